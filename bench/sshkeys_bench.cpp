// The work an RSA key can make the signature natives do. A verification with the largest public
// key taken (n of 16384 bits, e of 256 bits) against one with e = 65537; private key files that
// agree with themselves but would make signing take seconds (n = 3·q of 16384 bits with a huge
// or a usual exponent, factors that are no primes), which fail their checks before any signing.
// Ed25519 signing against the bits of its secret nonce: libgcrypt multiplies a point by a number
// it takes as public in time that grows with its set bits, by a secret one in the same time.
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "natives/eddsa.h"
#include "natives/sshkeys/edwards.h"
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

// One multiplication of Ed25519's base point by a scalar of 2 or 252 set bits, taken by libgcrypt
// as public or as secret.
void BM_Ed25519PointMultiple(benchmark::State& state) {
  sshkeys::InitCryptoKit();
  const bool secret = state.range(1) != 0;
  gcry_ctx_t curve = nullptr;
  gcry_mpi_ec_new(&curve, nullptr, "Ed25519");
  gcry_mpi_point_t base = gcry_mpi_ec_get_point("g", curve, 1), product = gcry_mpi_point_new(0);
  gcry_mpi_t scalar = secret ? gcry_mpi_snew(256) : gcry_mpi_new(256);
  gcry_mpi_set_bit(scalar, 251);
  for (unsigned bit = 0; bit < unsigned(state.range(0)) - 1; ++bit) gcry_mpi_set_bit(scalar, bit);
  for (auto _ : state) gcry_mpi_ec_mul(product, scalar, base, curve);
  gcry_mpi_release(scalar);
  gcry_mpi_point_release(product);
  gcry_mpi_point_release(base);
  gcry_ctx_release(curve);
}
BENCHMARK(BM_Ed25519PointMultiple)->ArgNames({"setBits", "secret"})->ArgsProduct({{2, 252}, {0, 1}})->Unit(benchmark::kMicrosecond);

// Messages whose Ed25519 nonce (SHA-512 of the seed's second half and the message, modulo the
// group order) has the fewest and the most set bits, picked from `candidates` messages.
struct NonceExtremes {
  std::string seed, publicKey, fewest, most;
  unsigned fewestBits = 1000, mostBits = 0;
};

const NonceExtremes& Extremes() {
  static const NonceExtremes picked = [] {
    constexpr int kCandidates = 200000;
    sshkeys::InitCryptoKit();
    NonceExtremes e;
    e.seed = std::string(32, '\x5a');
    const sshkeys::KeyAlg& alg = *sshkeys::FindKeyAlg("ssh-ed25519");
    sshkeys::Bytes pub;
    sshkeys::EdDsaPublicFromSeed(alg, sshkeys::ByteView(e.seed), pub);
    e.publicKey = std::string(pub.View().Text());
    unsigned char h[64];
    gcry_md_hash_buffer(GCRY_MD_SHA512, h, e.seed.data(), e.seed.size());
    gcry_ctx_t curve = nullptr;
    gcry_mpi_ec_new(&curve, nullptr, "Ed25519");
    gcry_mpi_t order = gcry_mpi_ec_get_mpi("n", curve, 1), r = nullptr;
    for (int i = 0; i < kCandidates; ++i) {
      const std::string message = "message " + std::to_string(i);
      gcry_md_hd_t md = nullptr;
      gcry_md_open(&md, GCRY_MD_SHA512, 0);
      gcry_md_write(md, h + 32, 32);
      gcry_md_write(md, message.data(), message.size());
      unsigned char digest[64];
      std::reverse_copy(gcry_md_read(md, GCRY_MD_SHA512), gcry_md_read(md, GCRY_MD_SHA512) + 64, digest);
      gcry_md_close(md);
      gcry_mpi_release(r);
      gcry_mpi_scan(&r, GCRYMPI_FMT_USG, digest, sizeof digest, nullptr);
      gcry_mpi_mod(r, r, order);
      unsigned bits = 0;
      for (unsigned b = 0; b < 253; ++b) bits += gcry_mpi_test_bit(r, b) != 0;
      if (bits < e.fewestBits) e.fewestBits = bits, e.fewest = message;
      if (bits > e.mostBits) e.mostBits = bits, e.most = message;
    }
    gcry_mpi_release(r);
    gcry_mpi_release(order);
    gcry_ctx_release(curve);
    return e;
  }();
  return picked;
}

bool SignOnce(const NonceExtremes& e, const std::string& message) {
  sshkeys::Bytes sig;
  return sshkeys::EdDsaSign(*sshkeys::FindKeyAlg("ssh-ed25519"), sshkeys::ByteView(e.seed),
                            sshkeys::ByteView(e.publicKey), sshkeys::ByteView(message), sig);
}

// Signing the message of the fewest (0) or the most (1) nonce bits.
void BM_Ed25519SignByNonceBits(benchmark::State& state) {
  const NonceExtremes& e = Extremes();
  const std::string& message = state.range(0) ? e.most : e.fewest;
  for (auto _ : state) benchmark::DoNotOptimize(SignOnce(e, message));
  state.counters["nonceBits"] = state.range(0) ? e.mostBits : e.fewestBits;
}
BENCHMARK(BM_Ed25519SignByNonceBits)->ArgName("most")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The two signings alternated, each timed on its own and the best of all kept: the ratio of the
// best times (most bits over fewest) is 1 where the nonce's bits do not show.
void BM_Ed25519SignNonceBitsRatio(benchmark::State& state) {
  const NonceExtremes& e = Extremes();
  using Clock = std::chrono::steady_clock;
  Clock::duration bestFewest = Clock::duration::max(), bestMost = Clock::duration::max();
  for (auto _ : state) {
    for (int which = 0; which < 2; ++which) {
      const Clock::time_point start = Clock::now();
      benchmark::DoNotOptimize(SignOnce(e, which ? e.most : e.fewest));
      const Clock::duration took = Clock::now() - start;
      Clock::duration& best = which ? bestMost : bestFewest;
      best = std::min(best, took);
    }
  }
  state.counters["fewestBits"] = e.fewestBits;
  state.counters["mostBits"] = e.mostBits;
  state.counters["ratio"] = double(bestMost.count()) / double(bestFewest.count());
}
BENCHMARK(BM_Ed25519SignNonceBitsRatio)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
