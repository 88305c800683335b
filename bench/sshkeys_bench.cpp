// The work an RSA key can make the signature natives do. A verification with the largest public
// key taken (n of 16384 bits, e of 256 bits) against one with e = 65537; private key files that
// agree with themselves but would make signing take seconds (n = 3·q of 16384 bits with a huge
// or a usual exponent, factors that are no primes), which fail their checks before any signing.
#include <benchmark/benchmark.h>

#include <string>

#include "natives/eddsa.h"
#include "natives/sshkeys/keys.h"
#include "tests/natives/ssh_key_forms.h"

namespace {

// An ssh-rsa key with n = 2^16384 - 1 and e = 2^exponentBits - 1 (or 65537 for 17 bits).
std::unique_ptr<sshkeys::Key> LargestKey(unsigned exponentBits) {
  gcry_mpi_t n = eddsa_test::PowerOfTwoPlus(16384, 0), e = eddsa_test::PowerOfTwoPlus(exponentBits, 0);
  gcry_mpi_sub_ui(n, n, 1);
  gcry_mpi_sub_ui(e, e, exponentBits == 17 ? 65535 : 1);
  auto key = sshkeys::Key::FromPublicBlob(*sshkeys::FindKeyAlg("ssh-rsa"), sshkeys::ByteView(eddsa_test::RsaPublicBlob(e, n)));
  gcry_mpi_release(n);
  gcry_mpi_release(e);
  return key;
}

void BM_RsaVerifyLargestKey(benchmark::State& state) {
  const auto key = LargestKey(unsigned(state.range(0)));
  if (!key) {
    state.SkipWithError("key refused");
    return;
  }
  std::string s(2048, '\x5a');
  const std::string sig = eddsa_test::WireStrings({"ssh-rsa", s}), data = "data";
  for (auto _ : state) benchmark::DoNotOptimize(key->Verify(sshkeys::ByteView(sig), sshkeys::ByteView(data)));
}
BENCHMARK(BM_RsaVerifyLargestKey)->ArgName("eBits")->Arg(17)->Arg(256)->Unit(benchmark::kMillisecond);

void SignFails(benchmark::State& state, const std::string& ppk) {
  const std::string data = "data";
  for (auto _ : state) {
    sshkeys::Bytes sig;
    std::string failure;
    if (natives::SignWithPrivateKey(ppk, sshkeys::ByteView(data), sig, failure)) state.SkipWithError("the key signed");
  }
}

void BM_HostileKeyFile16384HugeExponent(benchmark::State& state) { SignFails(state, eddsa_test::HostileRsaPpk(true)); }
void BM_HostileKeyFile16384Exponent65537(benchmark::State& state) { SignFails(state, eddsa_test::HostileRsaPpk(false)); }
void BM_KeyFileWithCompositeFactors(benchmark::State& state) { SignFails(state, eddsa_test::CompositeFactorsRsaPpk()); }
BENCHMARK(BM_HostileKeyFile16384HugeExponent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileKeyFile16384Exponent65537)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyFileWithCompositeFactors)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
