// The natives of norvel/agent/EdDsa called from Java through the host's registration, against
// the real JVM under -Xcheck:jni, with keys made by puttygen and ssh-keygen (tests/data/ssh).
// One JVM per process: ctest runs each case on its own.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "base/log.h"
#include "agentlib/jni_helpers.h"
#include "host/jvm_host.h"
#include "agentlib/settings.h"
#include "natives/sshkeys/edwards.h"
#include "natives/sshkeys/wire.h"
#include "tests/natives/eddsa_test_util.h"
#include "tests/natives/gcrypt_scalar_seam.h"
#include "tests/support/jvm_case.h"

namespace fs = std::filesystem;
using eddsa_test::Fixture;
using eddsa_test::gReleased;
using eddsa_test::Observe;

namespace {

std::vector<std::string> gLogLines;
void CollectLog(int level, const char* text) { gLogLines.push_back(std::to_string(level) + " " + text); }

// What a call gave: its value, or the class and message of the Java exception it raised.
struct Outcome {
  std::string value, exception, message;
  bool Ok() const { return exception.empty(); }
};

class EdDsaJvmTest : public ::testing::Test {
 protected:
  void StartJvm(const char* jar) {
    if (host::JvmState.load() != 0) GTEST_SKIP() << "one JVM per process: run each case on its own (ctest does)";
    dir_ = qvx_test::MakeCaseDir("qvx-eddsa-jvm-");
    qvx_test::PrepareJvmSettings(dir_ / "qvx", std::string(QVX_JAVA_JARS) + "/" + jar);
    host::CreateJvm();
    ASSERT_EQ(host::JvmState.load(), 1);
    env_ = host::GetThreadJniEnv();
    ASSERT_EQ(env_->PushLocalFrame(400), 0);
    cls_ = host::FindJavaClass(env_, "norvel/agent/EdDsa");
  }
  void SetUp() override { StartJvm("agent.jar"); }
  void TearDown() override {
    if (env_) {
      EXPECT_FALSE(env_->ExceptionCheck());
      env_->PopLocalFrame(nullptr);
    }
    adt::LogCallback = nullptr;
    sshkeys::SetWipeObserver(nullptr);
    host::DestroyJvm();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  jbyteArray Array(const std::string& bytes) {
    jbyteArray a = env_->NewByteArray(jsize(bytes.size()));
    env_->SetByteArrayRegion(a, 0, jsize(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    return a;
  }
  jstring Str(const std::string& text) { return env_->NewStringUTF(text.c_str()); }

  Outcome Taken(std::string value) {
    Outcome out;
    jthrowable t = env_->ExceptionOccurred();
    if (!t) {
      out.value = std::move(value);
      return out;
    }
    env_->ExceptionClear();
    jclass tc = env_->GetObjectClass(t);
    jmethodID getName = env_->GetMethodID(env_->FindClass("java/lang/Class"), "getName", "()Ljava/lang/String;");
    jmethodID getMessage = env_->GetMethodID(env_->FindClass("java/lang/Throwable"), "getMessage", "()Ljava/lang/String;");
    auto name = static_cast<jstring>(env_->CallObjectMethod(tc, getName));
    EXPECT_FALSE(env_->ExceptionCheck());
    auto message = static_cast<jstring>(env_->CallObjectMethod(t, getMessage));
    EXPECT_FALSE(env_->ExceptionCheck());
    out.exception = host::JavaStringToUtf8(env_, name).Text();
    if (message) out.message = host::JavaStringToUtf8(env_, message).Text();
    return out;
  }

  Outcome CreateSign(const std::string& key, const std::string& data, jint count) {
    return CreateSign(Str(key), Array(data), count);
  }
  Outcome CreateSign(jstring key, jbyteArray data, jint count) {
    auto sig = static_cast<jbyteArray>(env_->CallStaticObjectMethod(
        cls_, env_->GetStaticMethodID(cls_, "createSign", "(Ljava/lang/String;[BI)[B"), key, data, count));
    std::string value;
    if (!env_->ExceptionCheck() && sig) {
      value.resize(size_t(env_->GetArrayLength(sig)));
      env_->GetByteArrayRegion(sig, 0, jsize(value.size()), reinterpret_cast<jbyte*>(value.data()));
    }
    if (!env_->ExceptionCheck() && !sig) value = "null";
    return Taken(value);
  }
  std::string Sign(const std::string& key, const std::string& data) {
    Outcome o = CreateSign(key, data, jint(data.size()));
    EXPECT_TRUE(o.Ok()) << o.exception << ": " << o.message;
    return o.value;
  }
  Outcome OpenSign(const std::string& data, jint count, const std::string& key, const std::string& sig, jint sigCount) {
    env_->CallStaticVoidMethod(cls_, env_->GetStaticMethodID(cls_, "openSign", "([BILjava/lang/String;[BI)V"),
                               Array(data), count, Str(key), Array(sig), sigCount);
    return Taken("returned");
  }
  Outcome OpenSign(const std::string& data, const std::string& key, const std::string& sig) {
    return OpenSign(data, jint(data.size()), key, sig, jint(sig.size()));
  }
  Outcome Verify(jstring body, jbyteArray data, jint count, jbyteArray sig, jint sigCount) {
    const jboolean ok = env_->CallStaticBooleanMethod(
        cls_, env_->GetStaticMethodID(cls_, "verifyAuthorizedKey", "(Ljava/lang/String;[BI[BI)Z"), body, data, count,
        sig, sigCount);
    return Taken(ok ? "true" : "false");
  }
  std::string Verify(const std::string& body, const std::string& data, const std::string& sig) {
    Outcome o = Verify(Str(body), Array(data), jint(data.size()), Array(sig), jint(sig.size()));
    EXPECT_TRUE(o.Ok()) << o.exception << ": " << o.message;
    return o.value;
  }

  static std::string Failure(const Outcome& o) { return o.exception + ": " + o.message; }

  fs::path dir_;
  JNIEnv* env_ = nullptr;
  jclass cls_ = nullptr;
};

const char kNorvel[] = "norvel.adt.NorvelException: ";

// Every key type from puttygen (PPK v2 and v3) and ssh-keygen, checked with each public form;
// a changed byte of the data is refused by openSign and verifyAuthorizedKey.
TEST_F(EdDsaJvmTest, EveryKeyTypeSignsAndVerifiesAcrossThePublicForms) {
  const std::string data = "payload \x00\x01\xfe\xff of the test";
  std::string changed = data;
  changed[5] ^= 0x20;
  std::vector<std::pair<std::string, std::string>> keys;  // private key file, base name of the public ones
  for (const char* name : {"ed25519", "ed448", "nistp256", "nistp384", "nistp521", "rsa2048", "dsa"})
    for (const char* version : {".v2.ppk", ".v3.ppk"}) keys.emplace_back(std::string(name) + version, name);
  for (const char* name : {"sk-ed25519", "sk-ecdsa", "sk-rsa"}) keys.emplace_back(std::string(name) + ".ppk", name);
  for (const auto& [ppkName, base] : keys) {
    SCOPED_TRACE(ppkName);
    ASSERT_EQ(env_->PushLocalFrame(100), 0);
    const std::string ppk = Fixture(ppkName), rfc = Fixture(base + ".pub");
    const std::string sig = Sign(ppk, data);
    ASSERT_FALSE(sig.empty());
    for (const std::string& pub : {ppk, rfc, Fixture(base + ".openssh.pub")}) {
      EXPECT_TRUE(OpenSign(data, pub, sig).Ok());
      EXPECT_EQ(Failure(OpenSign(changed, pub, sig)), std::string(kNorvel) + "Invalid signature");
    }
    std::string body = eddsa_test::Rfc4716Body(rfc);
    EXPECT_EQ(Verify(body, data, sig), "true");
    body.pop_back();  // without its last line feed
    EXPECT_EQ(Verify(body, data, sig), "true");
    EXPECT_EQ(Verify(body, changed, sig), "false");
    env_->PopLocalFrame(nullptr);
  }
}

// Key texts reach the kit as Windows-1251: a comment in that encoding (as PuTTYgen writes it on
// a Russian Windows) keeps the key's MAC intact.
TEST_F(EdDsaJvmTest, KeyCommentInWindows1251) {
  const std::string ppk = Fixture("cp1251.v3.ppk");
  ASSERT_NE(ppk.find("\xea\xeb\xfe\xf7"), std::string::npos);
  const Outcome sig = CreateSign(host::TextToJavaString(env_, ppk.c_str()), Array("data"), 4);
  ASSERT_TRUE(sig.Ok()) << Failure(sig);
  EXPECT_TRUE(OpenSign("data", Fixture("cp1251.openssh.pub"), sig.value).Ok());
}

// Only the counted bytes are signed and checked.
TEST_F(EdDsaJvmTest, CountsTakeTheStartOfTheArrays) {
  const std::string ppk = Fixture("ed25519.v3.ppk"), pub = Fixture("ed25519.openssh.pub");
  const Outcome sig = CreateSign(ppk, "abcdef", 3);
  ASSERT_TRUE(sig.Ok());
  EXPECT_TRUE(OpenSign("abcxyz", 3, pub, sig.value + "tail", jint(sig.value.size())).Ok());
  EXPECT_EQ(Failure(OpenSign("abcxyz", 4, pub, sig.value, jint(sig.value.size()))), std::string(kNorvel) + "Invalid signature");
  const Outcome empty = CreateSign(ppk, "ignored", 0);
  ASSERT_TRUE(empty.Ok());
  EXPECT_EQ(empty.value.size(), 83u);
  EXPECT_TRUE(OpenSign("", pub, empty.value).Ok());
}

TEST_F(EdDsaJvmTest, FailureTexts) {
  const std::string ppk = Fixture("ed25519.v3.ppk");
  std::string damaged = ppk;
  damaged.replace(damaged.find("test key"), 8, "test kez");
  EXPECT_EQ(Failure(CreateSign(Fixture("encrypted.v3.ppk"), "x", 1)), std::string(kNorvel) + "The private key is encrypted");
  EXPECT_EQ(Failure(CreateSign(Fixture("encrypted.v2.ppk"), "x", 1)), std::string(kNorvel) + "The private key is encrypted");
  EXPECT_EQ(Failure(CreateSign(damaged, "x", 1)), std::string(kNorvel) + "Invalid private key: MAC failed");
  EXPECT_EQ(Failure(CreateSign("", "x", 1)), std::string(kNorvel) + "Invalid private key: no header line found in key file");
  const std::string sig = Sign(ppk, "x");
  EXPECT_EQ(Failure(OpenSign("x", "no key here", sig)),
            std::string(kNorvel) + "Invalid public key: not a public key or a PuTTY SSH-2 private key");
  EXPECT_EQ(Failure(OpenSign("x", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAAQA= short\n", sig)),
            std::string(kNorvel) + "puttygen: unable to decode public key");
  EXPECT_EQ(Failure(OpenSign("x", Fixture("ed448.pub"), sig)), std::string(kNorvel) + "Invalid signature");
  // verifyAuthorizedKey answers false and raises nothing for key and signature failures.
  EXPECT_EQ(Verify("not base64 at all", "x", sig), "false");
  EXPECT_EQ(Verify(eddsa_test::Rfc4716Body(Fixture("ed448.pub")), "x", sig), "false");
  EXPECT_EQ(Verify(eddsa_test::Rfc4716Body(Fixture("ed25519.pub")), "x", "garbage"), "false");
}

// An empty key body answers false before the arrays are read, even when they could not be.
TEST_F(EdDsaJvmTest, EmptyKeyBodyAnswersFalseAtOnce) {
  const Outcome o = Verify(Str(""), nullptr, 100, nullptr, -1);
  EXPECT_EQ(Failure(o), ": ");
  EXPECT_EQ(o.value, "false");
  EXPECT_EQ(Verify(nullptr, Array("x"), 5, Array("y"), 5).value, "false");
}

TEST_F(EdDsaJvmTest, NegativeCountsAndCountsBeyondTheArrays) {
  const std::string ppk = Fixture("ed25519.v3.ppk"), pub = Fixture("ed25519.openssh.pub");
  const std::string body = eddsa_test::Rfc4716Body(Fixture("ed25519.pub"));
  const std::string sig = Sign(ppk, "data");
  const std::string tooBig = std::string(kNorvel) + "MemoryBuffer is too big";
  EXPECT_EQ(Failure(CreateSign(ppk, "data", -1)), tooBig);
  EXPECT_EQ(Failure(OpenSign("data", -1, pub, sig, jint(sig.size()))), tooBig);
  EXPECT_EQ(Failure(OpenSign("data", 4, pub, sig, -5)), tooBig);
  EXPECT_EQ(Failure(Verify(Str(body), Array("data"), -1, Array(sig), jint(sig.size()))), tooBig);
  EXPECT_EQ(Failure(Verify(Str(body), Array("data"), 4, Array(sig), -1)), tooBig);
  // A count beyond the array ends the call with the JVM's own exception; a null array with a
  // count raises NullPointerException.
  EXPECT_EQ(CreateSign(Str(ppk), nullptr, 3).exception, "java.lang.NullPointerException");
  EXPECT_EQ(CreateSign(Str(ppk), nullptr, 0).value.size(), 83u);
  EXPECT_EQ(CreateSign(ppk, "data", 5).exception, "java.lang.ArrayIndexOutOfBoundsException");
  EXPECT_EQ(CreateSign(ppk, "data", INT32_MAX).exception, "java.lang.ArrayIndexOutOfBoundsException");
  EXPECT_EQ(OpenSign("data", 4, pub, sig, jint(sig.size()) + 1).exception, "java.lang.ArrayIndexOutOfBoundsException");
  EXPECT_EQ(Verify(Str(body), Array("data"), 9, Array(sig), jint(sig.size())).exception,
            "java.lang.ArrayIndexOutOfBoundsException");
}

// The process's peak resident memory in bytes.
uint64_t PeakResidentBytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return uint64_t(u.ru_maxrss) * 1024;
}

// A count beyond its array is refused before a buffer of its size is made: no block of that
// size passes through the kit's buffers and the process's peak memory does not grow by it. A
// buffer of Integer.MAX_VALUE bytes, zeroed and wiped, cost seconds and 2 GB before the
// refusal came.
TEST_F(EdDsaJvmTest, CountBeyondTheArrayAllocatesNothingOfItsSize) {
  const std::string ppk = Fixture("ed25519.v3.ppk"), pub = Fixture("ed25519.openssh.pub");
  const std::string body = eddsa_test::Rfc4716Body(Fixture("ed25519.pub"));
  const std::string sig = Sign(ppk, "data");
  const jint huge = 64 << 20;
  const std::string aioobe = "java.lang.ArrayIndexOutOfBoundsException";
  const std::string region = "Array region 0..67108864 out of bounds for length ";
  sshkeys::SetWipeObserver(&Observe);
  gReleased.clear();
  const uint64_t peakBefore = PeakResidentBytes();
  const Outcome outcomes[] = {
      CreateSign(ppk, "data", huge),
      OpenSign("data", huge, pub, sig, jint(sig.size())),
      OpenSign("data", 4, pub, sig, huge),
      Verify(Str(body), Array("data"), huge, Array(sig), jint(sig.size())),
      Verify(Str(body), Array("data"), 4, Array(sig), huge),
  };
  const uint64_t growth = PeakResidentBytes() - peakBefore;
  sshkeys::SetWipeObserver(nullptr);
  for (size_t i = 0; i < std::size(outcomes); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i].exception, aioobe);
    const bool ofTheSignature = i == 2 || i == 4;
    EXPECT_EQ(outcomes[i].message, region + std::to_string(ofTheSignature ? sig.size() : 4));
  }
  for (const auto& [n, zero] : gReleased) EXPECT_LT(n, size_t(huge)) << "a buffer of the count's size was made";
  EXPECT_LT(growth, uint64_t(huge) / 2) << "peak memory grew by " << growth << " bytes";
}

// The signature is returned at its own length: an RSA 8192 signature (1039 bytes) is longer than
// the data length plus 1024, which used to fail after signing.
TEST_F(EdDsaJvmTest, LargeRsaKeySignatureIsNotCutByTheDataLength) {
  const std::string ppk = Fixture("rsa8192.v3.ppk");
  const Outcome sig = CreateSign(ppk, "x", 1);
  ASSERT_TRUE(sig.Ok()) << Failure(sig);
  EXPECT_EQ(sig.value.size(), 4u + 7 + 4 + 1024);
  EXPECT_TRUE(OpenSign("x", ppk, sig.value).Ok());
}

// The narrow copy of the key text and the decoded blobs are wiped before their memory goes.

TEST_F(EdDsaJvmTest, KeyTextCopyAndBlobsAreWipedAfterUse) {
  const std::string ppk = Fixture("rsa2048.v3.ppk"), pub = Fixture("rsa2048.pub");
  sshkeys::SetWipeObserver(&Observe);
  const std::string sig = Sign(ppk, "data");
  auto sawWiped = [](size_t size) {
    for (const auto& [n, zero] : gReleased)
      if (n == size && zero) return true;
    return false;
  };
  EXPECT_TRUE(sawWiped(ppk.size())) << "the key text's narrow copy";
  size_t largest = 0;
  for (const auto& [n, zero] : gReleased) {
    EXPECT_TRUE(zero) << n;
    largest = std::max(largest, n);
  }
  EXPECT_GE(largest, 600u) << "the private blob";
  gReleased.clear();
  EXPECT_TRUE(OpenSign("data", pub, sig).Ok());
  EXPECT_TRUE(sawWiped(pub.size())) << "the public key text's narrow copy";
  for (const auto& [n, zero] : gReleased) EXPECT_TRUE(zero) << n;
}

// ssh-keygen -Y sign: its SSH-2 signature covers the SSHSIG wrapping of the message, which is
// the data handed to openSign. Ed25519 and ECDSA verify; the RSA one is rsa-sha2-512, which the
// key files' ssh-rsa algorithm refuses.
TEST_F(EdDsaJvmTest, SshKeygenSignaturesVerify) {
  const std::string message = Fixture("msg.txt");
  for (const char* name : {"sk-ed25519", "sk-ecdsa", "sk-rsa"}) {
    SCOPED_TRACE(name);
    eddsa_test::SshSig s;
    ASSERT_TRUE(eddsa_test::ParseSshSig(Fixture(std::string(name) + ".msg.sig"), message, s));
    const std::string sig(s.signature.begin(), s.signature.end()), data(s.signedData.begin(), s.signedData.end());
    const bool rsa = std::string(name) == "sk-rsa";
    const Outcome o = OpenSign(data, Fixture(std::string(name) + ".openssh.pub"), sig);
    EXPECT_EQ(Failure(o), rsa ? std::string(kNorvel) + "Invalid signature" : ": ");
    EXPECT_EQ(Verify(eddsa_test::Rfc4716Body(Fixture(std::string(name) + ".pub")), data, sig), rsa ? "false" : "true");
  }
}

// A DSA key whose q is 4 with r = 1, s = 2 made libgcrypt assert and end the process; a private
// key with q = 1 made the signing call loop. Both are refused before libgcrypt sees them.
TEST_F(EdDsaJvmTest, DsaKeysLibgcryptCannotTakeAreRefused) {
  const std::string body = "AAAAB3NzaC1kc3MAAAABFwAAAAEEAAAAAQIAAAABAw==";
  const std::string sig =
      eddsa_test::WireStrings({"ssh-dss", std::string(19, '\0') + '\1' + std::string(19, '\0') + '\2'});
  EXPECT_EQ(Verify(body, "data", sig), "false");
  EXPECT_EQ(Verify(body + "\n", "data", sig), "false");
  EXPECT_EQ(Failure(OpenSign("data", "ssh-dss " + body + "\n", sig)),
            std::string(kNorvel) + "puttygen: unable to decode public key");

  eddsa_test::PpkParts key = eddsa_test::ReadPpk(Fixture("dsa.v3.ppk"));
  sshkeys::WireReader r{sshkeys::ByteView(key.publicBlob)};
  r.String();
  const std::string p(r.Mpint().Text()), q(r.Mpint().Text()), g(r.Mpint().Text()), y(r.Mpint().Text());
  sshkeys::Bytes blob;
  blob.AppendString(std::string_view("ssh-dss"));
  for (const std::string* v : {&p, &q, &g, &y}) blob.AppendMpint(sshkeys::ByteView(v == &q ? std::string("\x01") : *v));
  key.publicBlob = eddsa_test::Str(blob);
  EXPECT_EQ(Failure(CreateSign(eddsa_test::MakePpk(3, key), "data", 4)),
            std::string(kNorvel) + "Invalid private key: createkey failed");
}

// A key file whose public lines were replaced (its MAC made anew, as anyone can for an unencrypted
// key) signs nothing: the signature would hash the false public key and give the secret away.
TEST_F(EdDsaJvmTest, PrivateKeyWithReplacedPublicHalfIsRefused) {
  const eddsa_test::PpkParts real = eddsa_test::ReadPpk(Fixture("ed25519.v3.ppk"));
  const std::string seed(32, '\x42');
  sshkeys::Bytes other;
  ASSERT_TRUE(sshkeys::EdDsaPublicFromSeed(*sshkeys::FindKeyAlg("ssh-ed25519"), sshkeys::ByteView(seed), other));
  eddsa_test::PpkParts swapped = real;
  swapped.publicBlob = eddsa_test::WireStrings({"ssh-ed25519", eddsa_test::Str(other)});
  for (int version : {1, 2, 3}) {
    SCOPED_TRACE(version);
    EXPECT_TRUE(CreateSign(eddsa_test::MakePpk(version, real), "data", 4).Ok());
    EXPECT_EQ(Failure(CreateSign(eddsa_test::MakePpk(version, swapped), "data", 4)),
              std::string(kNorvel) + "Invalid private key: createkey failed");
  }
}

// The neutral point as an Ed25519 key with R = neutral, S = 0 verified any data.
TEST_F(EdDsaJvmTest, SmallOrderEd25519KeyVerifiesNothing) {
  const std::string neutral = eddsa_test::FromHex("0100000000000000000000000000000000000000000000000000000000000000");
  const std::string body = eddsa_test::Base64(eddsa_test::WireStrings({"ssh-ed25519", neutral}));
  const std::string sig = eddsa_test::WireStrings({"ssh-ed25519", neutral + std::string(32, '\0')});
  for (const std::string data : {"", "any data", "other data"}) EXPECT_EQ(Verify(body, data, sig), "false");
}

// The OpenSSH line of a key blob.
std::string OpenSshLine(const std::string& blob) {
  sshkeys::WireReader r{sshkeys::ByteView(blob)};
  return std::string(r.String().Text()) + " " + eddsa_test::Base64(blob) + "\n";
}

// Numbers far longer than their key takes: an ECDSA r of 65,536 bytes made libgcrypt abort the
// process through openSign, one of 65,535 bytes crashed the JVM through verifyAuthorizedKey.
// Every one is a refusal now.
TEST_F(EdDsaJvmTest, OversizedNumbersAreRefusedWithTheProcessAlive) {
  for (const auto& c : eddsa_test::OversizedForms()) {
    SCOPED_TRACE(c.fixture + ": " + c.what);
    ASSERT_EQ(env_->PushLocalFrame(20), 0);
    const bool keyChanged = c.keyBlob != eddsa_test::ReadPpk(Fixture(c.fixture + ".v3.ppk")).publicBlob;
    EXPECT_EQ(Failure(OpenSign("data", OpenSshLine(c.keyBlob), c.signature)),
              std::string(kNorvel) + (keyChanged ? "puttygen: unable to decode public key" : "Invalid signature"));
    EXPECT_EQ(Verify(eddsa_test::Base64(c.keyBlob), "data", c.signature), "false");
    env_->PopLocalFrame(nullptr);
  }
}

// One encoding per signature and public blob, for every key type, through both natives.
TEST_F(EdDsaJvmTest, EachSignatureAndPublicBlobHasOneEncoding) {
  for (const char* name : {"ed25519", "ed448", "nistp256", "nistp384", "nistp521", "rsa2048", "dsa"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(env_->PushLocalFrame(100), 0);
    const std::string ppk = Fixture(std::string(name) + ".v3.ppk"), sig = Sign(ppk, "data");
    const std::string blob = eddsa_test::ReadPpk(ppk).publicBlob;
    EXPECT_TRUE(OpenSign("data", OpenSshLine(blob), sig).Ok());
    EXPECT_EQ(Verify(eddsa_test::Base64(blob), "data", sig), "true");
    for (const auto& c : eddsa_test::NonCanonicalForms(blob, sig)) {
      const bool keyChanged = c.keyBlob != blob;
      EXPECT_EQ(Failure(OpenSign("data", OpenSshLine(c.keyBlob), c.signature)),
                std::string(kNorvel) + (keyChanged ? "puttygen: unable to decode public key" : "Invalid signature"))
          << c.what;
      EXPECT_EQ(Verify(eddsa_test::Base64(c.keyBlob), "data", c.signature), "false") << c.what;
    }
    env_->PopLocalFrame(nullptr);
  }
}

// Signing multiplies by secrets only with numbers libgcrypt treats as secret, which it multiplies
// in constant time: the EdDSA secret scalar (deriving the public key) and nonce and the ECDSA
// private scalar (checking the key's public half) times a point, the DSA private exponent (the
// same check) as a power. The kit's only other such multiplications while signing are by public
// numbers: the cofactor, DSA's q.
TEST_F(EdDsaJvmTest, SecretScalarsReachLibgcryptAsSecret) {
  const struct {
    const char* name;
    size_t secrets;  // at least
  } cases[] = {{"ed25519", 2}, {"ed448", 2}, {"nistp256", 1}, {"nistp384", 1}, {"nistp521", 1}, {"dsa", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string ppk = Fixture(std::string(c.name) + ".v3.ppk");
    const eddsa_test::PpkParts parts = eddsa_test::ReadPpk(ppk);
    const bool dsa = parts.algorithm == "ssh-dss";
    std::vector<std::string> publicNumbers = {"\x08", "\x04"};
    if (dsa) {
      sshkeys::WireReader r{sshkeys::ByteView(parts.publicBlob)};
      r.String();
      r.Mpint();
      publicNumbers = {std::string(r.Mpint().Text())};  // q
    }
    scalar_seam::Uses().clear();
    ASSERT_FALSE(Sign(ppk, "data").empty());
    size_t secrets = 0;
    for (const auto& use : scalar_seam::Uses()) {
      if (use.pointMultiple == dsa) continue;  // EdDSA's point decoding takes powers by public exponents
      secrets += use.secret;
      const bool isPublic = std::find(publicNumbers.begin(), publicNumbers.end(), use.value) != publicNumbers.end();
      EXPECT_TRUE(use.secret || isPublic) << "libgcrypt took a secret as public: " << eddsa_test::Hex(use.value);
    }
    EXPECT_GE(secrets, c.secrets);
  }
}

// An ECDSA public point off the curve, or with a coordinate at or above the field prime, is no key:
// openSign says so instead of "Invalid signature", verifyAuthorizedKey answers false.
TEST_F(EdDsaJvmTest, EcdsaPublicPointsOffTheCurveAreRefused) {
  for (const char* name : {"nistp256", "nistp384", "nistp521"}) {
    SCOPED_TRACE(name);
    const std::string sig = Sign(Fixture(std::string(name) + ".v3.ppk"), "data");
    const sshkeys::KeyAlg& alg = *sshkeys::FindKeyAlg(eddsa_test::ReadPpk(Fixture(std::string(name) + ".v3.ppk")).algorithm);
    for (const auto& c : eddsa_test::EcdsaPointForms(alg)) {
      ASSERT_EQ(env_->PushLocalFrame(20), 0);
      const std::string blob = eddsa_test::EcdsaBlob(alg, c.q);
      EXPECT_EQ(Failure(OpenSign("data", OpenSshLine(blob), sig)),
                std::string(kNorvel) + (c.valid ? "Invalid signature" : "puttygen: unable to decode public key"))
          << c.what;
      EXPECT_EQ(Verify(eddsa_test::Base64(blob), "data", sig), "false") << c.what;
      env_->PopLocalFrame(nullptr);
    }
  }
}

// RSA keys that cost seconds: a private key file of 16384 bits with n = 3·q and a huge exponent
// (8.5 s to fail signing), one whose factors are no primes, and a public key with e = n - 2.
TEST_F(EdDsaJvmTest, HostileRsaKeysAreRefused) {
  const std::string refused = std::string(kNorvel) + "Invalid private key: createkey failed";
  EXPECT_EQ(Failure(CreateSign(eddsa_test::HostileRsaPpk(true), "data", 4)), refused);
  EXPECT_EQ(Failure(CreateSign(eddsa_test::CompositeFactorsRsaPpk(), "data", 4)), refused);
  gcry_mpi_t n = eddsa_test::PowerOfTwoPlus(16383, 1), e = gcry_mpi_new(0);
  gcry_mpi_sub_ui(e, n, 2);
  const std::string blob = eddsa_test::RsaPublicBlob(e, n);
  gcry_mpi_release(n);
  gcry_mpi_release(e);
  const std::string sig = eddsa_test::WireStrings({"ssh-rsa", '\x01' + std::string(2047, '\0')});
  EXPECT_EQ(Failure(OpenSign("data", OpenSshLine(blob), sig)),
            std::string(kNorvel) + "puttygen: unable to decode public key");
  EXPECT_EQ(Verify(eddsa_test::Base64(blob), "data", sig), "false");
}

// Project Wycheproof's EdDSA and ECDSA vectors through verifyAuthorizedKey: every valid one
// answers true, every invalid one false. (RSA vectors are rsa-sha2 signatures, which a key
// body's ssh-rsa never takes; the kit test runs them.)
class EdDsaJvmWycheproofTest : public EdDsaJvmTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(EdDsaJvmWycheproofTest, VectorsThroughVerifyAuthorizedKey) {
  const int declared = eddsa_test::WycheproofDeclaredCount(GetParam());
  ASSERT_GT(declared, 0);
  eddsa_test::WycheproofCounts counts;
  for (const auto& v : eddsa_test::ReadWycheproof(GetParam())) {
    if (!v.hasSshForm) {  // an ECDSA signature that is no strict DER has nothing to hand over
      EXPECT_EQ(v.result, "invalid") << "tcId " << v.id;
      counts.Add(v, false);
      continue;
    }
    ASSERT_EQ(env_->PushLocalFrame(20), 0);
    const bool verified = Verify(eddsa_test::Base64(v.publicBlob), v.message, v.signature) == "true";
    env_->PopLocalFrame(nullptr);
    if (v.result == "valid") {
      EXPECT_TRUE(verified) << "tcId " << v.id;
    } else if (v.result == "invalid") {
      EXPECT_FALSE(verified) << "tcId " << v.id;
    }
    counts.Add(v, verified);
  }
  EXPECT_EQ(counts.Total(), declared) << "every vector of the file is run";
  std::cout << eddsa_test::Report(GetParam(), counts);
}

INSTANTIATE_TEST_SUITE_P(Files, EdDsaJvmWycheproofTest,
                         ::testing::ValuesIn(eddsa_test::kWycheproofFiles, eddsa_test::kWycheproofFiles + 5),
                         [](const auto& info) { return std::string(info.param); });

// Without norvel/adt/NorvelException the failure comes as java.lang.Error after an ERR line.
class EdDsaJvmNoExceptionClassTest : public EdDsaJvmTest {
 protected:
  void SetUp() override { StartJvm("agent-no-adt-exception.jar"); }
};

TEST_F(EdDsaJvmNoExceptionClassTest, FailureFallsBackToJavaLangError) {
  gLogLines.clear();
  adt::LogCallback = &CollectLog;
  EXPECT_EQ(Failure(CreateSign(Fixture("encrypted.v3.ppk"), "x", 1)), "java.lang.Error: The private key is encrypted");
  adt::LogCallback = nullptr;
  EXPECT_EQ(gLogLines, std::vector<std::string>{"3 class not found: norvel/adt/NorvelException"});
}

}  // namespace
