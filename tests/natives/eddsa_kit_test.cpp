// The key kit and the sign and check operations of the signature natives, over key files made by
// puttygen and ssh-keygen (tests/data/ssh, see make-keys there). Runs natively and under wine.
#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "natives/eddsa.h"
#include "natives/sshkeys/edwards.h"
#include "natives/sshkeys/files.h"
#include "natives/sshkeys/gcrypt_handles.h"
#include "natives/sshkeys/keys.h"
#include "tests/natives/eddsa_test_util.h"

namespace {

using eddsa_test::Fixture;
using eddsa_test::gReleased;
using eddsa_test::Observe;
using natives::CheckSignatureWithPublicKey;
using natives::SignWithPrivateKey;
using sshkeys::ByteView;
using sshkeys::Bytes;

const std::string kData = "data to sign \x01\x02\xff";

std::string Sign(const std::string& ppk, const std::string& data = kData) {
  Bytes sig;
  std::string failure;
  EXPECT_TRUE(SignWithPrivateKey(ppk, ByteView(data), sig, failure)) << failure;
  return std::string(sig.View().Text());
}

std::string Check(const std::string& key, const std::string& sig, const std::string& data = kData) {
  std::string failure;
  const bool ok = CheckSignatureWithPublicKey(ByteView(data), key, ByteView(sig), failure);
  EXPECT_EQ(ok, failure.empty());
  return ok ? "ok" : failure;
}

std::string SignatureName(const std::string& sig) {
  sshkeys::WireReader r{ByteView(sig)};
  return std::string(r.String().Text());
}

struct KeyCase {
  const char* name;       // fixture base name
  const char* algorithm;  // the name inside its signatures
  size_t blobSize;        // of a signature; 0 where it varies
};

const KeyCase kKeys[] = {
    {"ed25519", "ssh-ed25519", 83},           {"ed448", "ssh-ed448", 4 + 9 + 4 + 114},
    {"nistp256", "ecdsa-sha2-nistp256", 0},   {"nistp384", "ecdsa-sha2-nistp384", 0},
    {"nistp521", "ecdsa-sha2-nistp521", 0},   {"rsa2048", "ssh-rsa", 4 + 7 + 4 + 256},
    {"dsa", "ssh-dss", 4 + 7 + 4 + 40},
};

// Every puttygen key type, PPK versions 2 and 3, checked with the PPK itself, the RFC 4716 file
// and the OpenSSH line; a changed data byte and a changed signature byte are refused.
TEST(EdDsaKit, EveryPuttygenKeySignsAndVerifiesAcrossThePublicForms) {
  for (const KeyCase& k : kKeys) {
    for (const char* version : {".v2.ppk", ".v3.ppk"}) {
      SCOPED_TRACE(std::string(k.name) + version);
      const std::string ppk = Fixture(std::string(k.name) + version);
      ASSERT_FALSE(ppk.empty());
      const std::string sig = Sign(ppk);
      EXPECT_EQ(SignatureName(sig), k.algorithm);
      if (k.blobSize) {
        EXPECT_EQ(sig.size(), k.blobSize);
      }
      for (const std::string& pub : {ppk, Fixture(std::string(k.name) + ".pub"), Fixture(std::string(k.name) + ".openssh.pub")}) {
        EXPECT_EQ(Check(pub, sig), "ok");
        std::string data = kData;
        data[3] ^= 1;
        EXPECT_EQ(Check(pub, sig, data), "Invalid signature");
        std::string bad = sig;
        bad[bad.size() - 5] ^= 0x10;
        EXPECT_EQ(Check(pub, bad), "Invalid signature");
      }
    }
  }
}

TEST(EdDsaKit, SshKeygenKeysConvertedByPuttygenSignAndVerify) {
  for (const char* name : {"sk-ed25519", "sk-ecdsa", "sk-rsa"}) {
    SCOPED_TRACE(name);
    const std::string sig = Sign(Fixture(std::string(name) + ".ppk"));
    EXPECT_EQ(Check(Fixture(std::string(name) + ".openssh.pub"), sig), "ok");
    EXPECT_EQ(Check(Fixture(std::string(name) + ".pub"), sig), "ok");
    EXPECT_EQ(Check(Fixture("ed25519.openssh.pub"), sig), "Invalid signature");
  }
}

// Version 1 files: a Private-MAC over the private blob alone, or a plain Private-Hash.
TEST(EdDsaKit, Version1KeysWithMacAndWithHash) {
  EXPECT_EQ(Check(Fixture("ed25519.pub"), Sign(Fixture("ed25519.v1.ppk"))), "ok");
  EXPECT_EQ(Check(Fixture("rsa2048.pub"), Sign(Fixture("rsa2048.v1.ppk"))), "ok");
}

// Windows texts: the same key with CR LF line ends.
TEST(EdDsaKit, CrLfKeyTexts) {
  auto crlf = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  const std::string sig = Sign(crlf(Fixture("nistp384.v3.ppk")));
  EXPECT_EQ(Check(crlf(Fixture("nistp384.pub")), sig), "ok");
  EXPECT_EQ(Check(crlf(Fixture("nistp384.openssh.pub")), sig), "ok");
}

TEST(EdDsaKit, Ed25519SignatureOfEmptyDataIs83Bytes) {
  const std::string sig = Sign(Fixture("ed25519.v3.ppk"), "");
  EXPECT_EQ(sig.size(), 83u);
  EXPECT_EQ(Check(Fixture("ed25519.pub"), sig, ""), "ok");
}

// A large key's signature is taken whole, whatever the data length.
TEST(EdDsaKit, Rsa8192SignatureOverOneByte) {
  const std::string ppk = Fixture("rsa8192.v3.ppk");
  const std::string sig = Sign(ppk, "x");
  EXPECT_EQ(sig.size(), 4u + 7 + 4 + 1024);
  EXPECT_EQ(Check(ppk, sig, "x"), "ok");
}

std::string SignFailure(const std::string& ppk) {
  Bytes sig;
  std::string failure;
  EXPECT_FALSE(SignWithPrivateKey(ppk, ByteView(kData), sig, failure));
  EXPECT_TRUE(sig.Empty());
  return failure;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(EdDsaKit, PrivateKeyFailures) {
  const std::string v2 = Fixture("ed25519.v2.ppk"), v3 = Fixture("ed25519.v3.ppk");
  const struct {
    std::string text, failure;
  } cases[] = {
      {Fixture("encrypted.v2.ppk"), "The private key is encrypted"},
      {Fixture("encrypted.v3.ppk"), "The private key is encrypted"},
      {Replace(v3, "ed25519 test key", "ed25519 test kez"), "Invalid private key: MAC failed"},
      {Replace(v2, "ed25519 test key", "ed25519 test kez"), "Invalid private key: MAC failed"},
      {Replace(Fixture("ed25519.v1.ppk"), "Private-MAC: ", "Private-MAC: 00"), "Invalid private key: MAC failed"},
      // A v2 MAC under a v3 header: the versions' MACs differ.
      {Replace(v2, "PuTTY-User-Key-File-2", "PuTTY-User-Key-File-3"), "Invalid private key: MAC failed"},
      {Replace(v3, "PuTTY-User-Key-File-3", "PuTTY-User-Key-File-4"), "Invalid private key: PuTTY key format too new"},
      {Replace(v3, "Encryption: none", "Encryption: aes128-ctr"), "Invalid private key: file format error"},
      {Replace(v3, "ssh-ed25519", "ssh-ed25518"), "Invalid private key: file format error"},
      {Replace(v3, "Private-Lines: 1", "Private-Lines: 9"), "Invalid private key: file format error"},
      {Replace(v2, "Private-MAC", "Private-Hash"), "Invalid private key: file format error"},
      {Fixture("ed25519.pub"), "Invalid private key: no header line found in key file"},
      {"Comment: no key\n", "Invalid private key: not a PuTTY SSH-2 private key"},
      {"", "Invalid private key: no header line found in key file"},
  };
  for (const auto& c : cases) EXPECT_EQ(SignFailure(c.text), c.failure) << c.text;
}

TEST(EdDsaKit, PublicKeyFailures) {
  const std::string sig = Sign(Fixture("ed25519.v3.ppk"));
  const std::string rfc = Fixture("ed25519.pub"), line = Fixture("ed25519.openssh.pub");
  const struct {
    std::string text, failure;
  } cases[] = {
      {"no key here", "Invalid public key: not a public key or a PuTTY SSH-2 private key"},
      {Replace(rfc, "---- END SSH2 PUBLIC KEY ----", "---- END ----"),
       "Invalid public key: invalid end line in SSH-2 public key file"},
      {"---- BEGIN SSH2 PUBLIC KEY ----\nComment: x\n", "Invalid public key: truncated SSH-2 public key file"},
      {Replace(line, "ssh-ed25519 ", "ssh-rsa "), "Invalid public key: key algorithms do not match in OpenSSH public key file"},
      {"ssh-ed25519\n", "Invalid public key: not a public key or a PuTTY SSH-2 private key"},
      {Replace(line, "AAAA", "AA!A"), "Invalid public key: invalid length for base64 data in OpenSSH public key file"},
      // Blobs that do not decode as a key of their algorithm.
      {"ssh-foo AAAAB3NzaC1mb28= x\n", "Invalid public key: not a public key or a PuTTY SSH-2 private key"},
      {"---- BEGIN SSH2 PUBLIC KEY ----\nAAAAB3NzaC1mb28=\n---- END SSH2 PUBLIC KEY ----", "puttygen: unable to decode public key"},
      {"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAAQA= short key\n", "puttygen: unable to decode public key"},
  };
  for (const auto& c : cases) {
    std::string failure;
    EXPECT_FALSE(CheckSignatureWithPublicKey(ByteView(kData), c.text, ByteView(sig), failure)) << c.text;
    EXPECT_EQ(failure, c.failure) << c.text;
  }
}

TEST(EdDsaKit, Rfc4716HeadersWithContinuationAndQuotedComment) {
  const std::string sig = Sign(Fixture("ed448.v3.ppk"));
  std::string pub = Fixture("ed448.pub");
  pub = Replace(pub, "Comment: \"ed448 test key\"\n", "Subject: someone\nComment: \"a long \\\ncomment\"\nx-tag: 1\n");
  std::string algorithm, comment, error;
  Bytes blob;
  ASSERT_TRUE(sshkeys::LoadPublicKey(pub, algorithm, blob, comment, error)) << error;
  EXPECT_EQ(algorithm, "ssh-ed448");
  EXPECT_EQ(comment, "a long comment");
  EXPECT_EQ(Check(pub, sig), "ok");
}

// A signature of one algorithm is not taken for another, even over the same key blob.
TEST(EdDsaKit, SignatureNameMustMatchTheKeysAlgorithm) {
  const std::string ppk = Fixture("rsa2048.v3.ppk");
  std::string algorithm, comment, error;
  Bytes blob;
  ASSERT_TRUE(sshkeys::LoadPublicKey(ppk, algorithm, blob, comment, error));
  auto sha256 = sshkeys::Key::FromPublicBlob(*sshkeys::FindKeyAlg("rsa-sha2-256"), blob.View());
  ASSERT_NE(sha256, nullptr);
  EXPECT_FALSE(sha256->Verify(ByteView(Sign(ppk)), ByteView(kData)));
  EXPECT_EQ(sshkeys::FindKeyAlg("ssh-foo"), nullptr);
}

// ssh-keygen -Y sign: the SSH-2 signature inside the armour signs the SSHSIG wrapping of the
// message. Ed25519 and ECDSA signatures verify through the public key files; the RSA one is
// rsa-sha2-512, which the key files' ssh-rsa algorithm refuses and the kit's rsa-sha2-512 takes.
TEST(EdDsaKit, SshKeygenSignaturesVerify) {
  const std::string message = Fixture("msg.txt");
  for (const char* name : {"sk-ed25519", "sk-ecdsa", "sk-rsa"}) {
    SCOPED_TRACE(name);
    eddsa_test::SshSig s;
    ASSERT_TRUE(eddsa_test::ParseSshSig(Fixture(std::string(name) + ".msg.sig"), message, s));
    std::string algorithm, comment, error;
    Bytes blob;
    ASSERT_TRUE(sshkeys::LoadPublicKey(Fixture(std::string(name) + ".openssh.pub"), algorithm, blob, comment, error));
    EXPECT_EQ(eddsa_test::ToVector(blob.View()), s.publicKey);
    const std::string sig(s.signature.begin(), s.signature.end()), data(s.signedData.begin(), s.signedData.end());
    const bool rsa = std::string(name) == "sk-rsa";
    for (const char* form : {".openssh.pub", ".pub"}) {
      EXPECT_EQ(Check(Fixture(std::string(name) + form), sig, data), rsa ? "Invalid signature" : "ok");
      EXPECT_EQ(Check(Fixture(std::string(name) + form), sig, data + "x"), "Invalid signature");
    }
    if (rsa) {
      EXPECT_EQ(SignatureName(sig), "rsa-sha2-512");
      auto key = sshkeys::Key::FromPublicBlob(*sshkeys::FindKeyAlg("rsa-sha2-512"), blob.View());
      ASSERT_NE(key, nullptr);
      EXPECT_TRUE(key->Verify(ByteView(sig), ByteView(data)));
      EXPECT_FALSE(key->Verify(ByteView(sig), ByteView(data + "x")));
    }
  }
}

// Key material goes through wiped buffers: every block the kit releases while loading a key and
// signing has been cleared first, the decoded private blob among them.

TEST(EdDsaKit, KeyMaterialIsWipedBeforeRelease) {
  gReleased.clear();
  sshkeys::SetWipeObserver(&Observe);
  Sign(Fixture("rsa2048.v3.ppk"));
  sshkeys::SetWipeObserver(nullptr);
  ASSERT_FALSE(gReleased.empty());
  size_t largest = 0;
  for (const auto& [size, zero] : gReleased) {
    EXPECT_TRUE(zero) << size;
    largest = std::max(largest, size);
  }
  // The private blob of a 2048-bit key (d, p, q, iqmp) is about 600 bytes.
  EXPECT_GE(largest, 600u);
}

// An empty or cut Private-MAC is no match for the key's MAC, in every version.
TEST(EdDsaKit, EmptyOrTruncatedMacIsRefused) {
  for (const char* name : {"ed25519.v1.ppk", "ed25519.v2.ppk", "ed25519.v3.ppk"}) {
    const std::string ppk = Fixture(name);
    const size_t at = ppk.find("Private-MAC: ") + 13, end = ppk.find('\n', at);
    const std::string mac = ppk.substr(at, end - at);
    for (const std::string& cut : {std::string(), mac.substr(0, 2), mac.substr(0, mac.size() - 2)}) {
      std::string text = ppk;
      text.replace(at, mac.size(), cut);
      EXPECT_EQ(SignFailure(text), "Invalid private key: MAC failed") << name << " with MAC '" << cut << "'";
    }
  }
}

// Another public key of the same algorithm, for the key-swap cases.
std::string OtherPublicBlob(const std::string& algorithm, const std::string& blob) {
  const sshkeys::KeyAlg& alg = *sshkeys::FindKeyAlg(algorithm);
  sshkeys::WireReader r{ByteView(blob)};
  const std::string type(r.String().Text());
  if (alg.family == sshkeys::KeyFamily::kEdDsa) {
    const std::string seed(alg.fieldBytes, '\x42');
    Bytes other;
    EXPECT_TRUE(sshkeys::EdDsaPublicFromSeed(alg, ByteView(seed), other));
    return eddsa_test::WireStrings({type, eddsa_test::Str(other)});
  }
  Bytes out;
  out.AppendString(std::string_view(type));
  gcry_mpi_t m = nullptr;
  auto scan = [&](ByteView v) {
    gcry_mpi_release(m);
    gcry_mpi_scan(&m, GCRYMPI_FMT_USG, v.data, v.size, nullptr);
    return m;
  };
  auto append = [&](gcry_mpi_t v) {
    unsigned char* buf = nullptr;
    size_t n = 0;
    gcry_mpi_aprint(GCRYMPI_FMT_USG, &buf, &n, v);
    out.AppendMpint(ByteView(buf, n));
    gcry_free(buf);
  };
  if (alg.family == sshkeys::KeyFamily::kEcdsa) {  // -Q: (x, p - y)
    const std::string curveId(r.String().Text());
    ByteView q = r.String();
    gcry_ctx_t ctx = nullptr;
    gcry_mpi_ec_new(&ctx, nullptr, alg.curve);
    gcry_mpi_t p = gcry_mpi_ec_get_mpi("p", ctx, 1), y = scan(ByteView(q.data + 1 + alg.fieldBytes, alg.fieldBytes));
    gcry_mpi_sub(y, p, y);
    std::string point(reinterpret_cast<const char*>(q.data), 1 + alg.fieldBytes);
    std::vector<unsigned char> yb(alg.fieldBytes);
    size_t n = 0;
    gcry_mpi_print(GCRYMPI_FMT_USG, yb.data(), yb.size(), &n, y);
    point += std::string(alg.fieldBytes - n, '\0') + std::string(reinterpret_cast<const char*>(yb.data()), n);
    out.AppendString(std::string_view(curveId));
    out.AppendString(ByteView(point));
    gcry_mpi_release(p);
    gcry_ctx_release(ctx);
  } else if (alg.family == sshkeys::KeyFamily::kRsa) {  // e + 2, same n
    gcry_mpi_t e = gcry_mpi_copy(scan(r.Mpint()));
    gcry_mpi_add_ui(e, e, 2);
    append(e);
    out.AppendMpint(r.Mpint());
    gcry_mpi_release(e);
  } else {  // DSA: y·g mod p
    ByteView pb = r.Mpint(), qb = r.Mpint(), gb = r.Mpint(), yb = r.Mpint();
    gcry_mpi_t p = gcry_mpi_copy(scan(pb)), g = gcry_mpi_copy(scan(gb)), y = gcry_mpi_copy(scan(yb));
    gcry_mpi_mulm(y, y, g, p);
    for (ByteView v : {pb, qb, gb}) out.AppendMpint(v);
    append(y);
    for (gcry_mpi_t v : {p, g, y}) gcry_mpi_release(v);
  }
  gcry_mpi_release(m);
  return eddsa_test::Str(out);
}

// A key file whose public lines were replaced (the MAC made anew where it covers them, as anyone
// can for an unencrypted key) is refused instead of signing: an EdDSA signature hashes the public
// key, and two signatures of one message under different public halves give the secret away.
// Every family checks its public half against the one its secret makes.
TEST(EdDsaKit, PrivateKeyWithReplacedPublicHalfIsRefused) {
  for (const char* name : {"ed25519", "ed448", "nistp256", "nistp384", "nistp521", "rsa2048", "dsa"}) {
    const eddsa_test::PpkParts real = eddsa_test::ReadPpk(Fixture(std::string(name) + ".v3.ppk"));
    eddsa_test::PpkParts swapped = real;
    swapped.publicBlob = OtherPublicBlob(real.algorithm, real.publicBlob);
    ASSERT_NE(swapped.publicBlob, real.publicBlob);
    ASSERT_NE(sshkeys::Key::FromPublicBlob(*sshkeys::FindKeyAlg(real.algorithm), ByteView(swapped.publicBlob)), nullptr)
        << name << ": the other public key is a valid key";
    for (int version : {1, 2, 3}) {
      SCOPED_TRACE(std::string(name) + " version " + std::to_string(version));
      EXPECT_EQ(Check(Fixture(std::string(name) + ".pub"), Sign(eddsa_test::MakePpk(version, real))), "ok");
      EXPECT_EQ(SignFailure(eddsa_test::MakePpk(version, swapped)), "Invalid private key: createkey failed");
    }
  }
  // Version 1 as puttygen wrote it, its public lines replaced in place.
  const std::string v1 = Fixture("ed25519.v1.ppk");
  const eddsa_test::PpkParts parts = eddsa_test::ReadPpk(v1);
  const std::string other = eddsa_test::Base64(OtherPublicBlob(parts.algorithm, parts.publicBlob));
  const size_t at = v1.find("Public-Lines: 2\n") + 16, end = v1.find("Private-Lines");
  std::string text = v1;
  text.replace(at, end - at, other.substr(0, 64) + "\n" + other.substr(64) + "\n");
  EXPECT_EQ(SignFailure(text), "Invalid private key: createkey failed");
}

// DSA parameters are checked before libgcrypt sees them: it asserts on some (q = 4 with r = 1,
// s = 2 aborted the process) and signs forever with others (q = 1).
TEST(EdDsaKit, DsaKeysLibgcryptCannotTakeAreRefused) {
  const std::string sig = eddsa_test::WireStrings({"ssh-dss", std::string(19, '\0') + '\1' + std::string(19, '\0') + '\2'});
  std::string failure;
  EXPECT_FALSE(CheckSignatureWithPublicKey(ByteView(kData), "ssh-dss AAAAB3NzaC1kc3MAAAABFwAAAAEEAAAAAQIAAAABAw==\n",
                                           ByteView(sig), failure));
  EXPECT_EQ(failure, "puttygen: unable to decode public key");

  // The fixture key with one value changed at a time.
  const eddsa_test::PpkParts real = eddsa_test::ReadPpk(Fixture("dsa.v3.ppk"));
  sshkeys::WireReader r{ByteView(real.publicBlob)};
  r.String();
  const std::string p(r.Mpint().Text()), q(r.Mpint().Text()), g(r.Mpint().Text()), y(r.Mpint().Text());
  auto pMinus = [&](unsigned char d) {
    std::string v = p;
    v.back() = char(static_cast<unsigned char>(v.back()) - d);  // p is odd: no borrow for d = 1
    return v;
  };
  auto blob = [](const std::string& p, const std::string& q, const std::string& g, const std::string& y) {
    Bytes out;
    out.AppendString(std::string_view("ssh-dss"));
    for (const std::string* v : {&p, &q, &g, &y}) out.AppendMpint(ByteView(*v));
    return eddsa_test::Str(out);
  };
  std::string qPlus2 = q;
  qPlus2.back() = char(static_cast<unsigned char>(qPlus2.back()) + 2);
  const struct {
    const char* what;
    std::string blob;
  } cases[] = {
      {"q = 1", blob(p, "\x01", g, y)},
      {"q = 4", blob(p, "\x04", g, y)},
      {"q not prime or not dividing p - 1", blob(p, qPlus2, g, y)},
      {"q of 168 bits", blob(p, std::string("\x01") + q, g, y)},
      {"p even", blob(pMinus(1), q, g, y)},
      {"g = 1", blob(p, q, "\x01", y)},
      {"g = p", blob(p, q, p, y)},
      {"g = p - 1 (order 2)", blob(p, q, pMinus(1), y)},
      {"y = 0", blob(p, q, g, "")},
      {"y = p", blob(p, q, g, p)},
  };
  ASSERT_NE(sshkeys::Key::FromPublicBlob(*sshkeys::FindKeyAlg("ssh-dss"), ByteView(blob(p, q, g, y))), nullptr);
  for (const auto& c : cases) {
    EXPECT_EQ(sshkeys::Key::FromPublicBlob(*sshkeys::FindKeyAlg("ssh-dss"), ByteView(c.blob)), nullptr) << c.what;
    // The private key with those parameters (its MAC correct) is refused before any signing.
    eddsa_test::PpkParts bad = real;
    bad.publicBlob = c.blob;
    EXPECT_EQ(SignFailure(eddsa_test::MakePpk(3, bad)), "Invalid private key: createkey failed") << c.what;
  }
  // x outside 0 < x < q.
  eddsa_test::PpkParts xIsQ = real;
  Bytes x;
  x.AppendMpint(ByteView(q));
  xIsQ.privateBlob = eddsa_test::Str(x);
  EXPECT_EQ(SignFailure(eddsa_test::MakePpk(3, xIsQ)), "Invalid private key: createkey failed");

  // Signatures of the real key with r or s out of 0 < r, s < q.
  auto key = sshkeys::Key::FromPublicBlob(*sshkeys::FindKeyAlg("ssh-dss"), ByteView(real.publicBlob));
  const std::string zero(20, '\0'), qBytes = std::string(20 - q.size(), '\0') + q;
  for (const std::string& body : {zero + qBytes.substr(0, 19) + '\1', qBytes + qBytes, std::string(40, '\xff')})
    EXPECT_FALSE(key->Verify(ByteView(eddsa_test::WireStrings({"ssh-dss", body})), ByteView(kData)));
}

// Ed25519 public keys decode strictly: a canonical y below the field prime, no x = 0 with the
// sign bit, a point of the curve and not of small order. With the neutral point as the key,
// R = neutral and S = 0 "verified" any data.
const char* const kBadEd25519Keys[] = {
    "0200000000000000000000000000000000000000000000000000000000000000",  // y = 2: not on the curve
    "0100000000000000000000000000000000000000000000000000000000000080",  // x = 0 with the sign bit
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // y = p + 1 (the neutral point)
    // The eight points of small order.
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
};

TEST(EdDsaKit, Ed25519PublicKeysDecodeStrictly) {
  const std::string neutralSig =
      eddsa_test::WireStrings({"ssh-ed25519", eddsa_test::FromHex(kBadEd25519Keys[4]) + std::string(32, '\0')});
  for (const char* hex : kBadEd25519Keys) {
    const std::string line =
        "ssh-ed25519 " + eddsa_test::Base64(eddsa_test::WireStrings({"ssh-ed25519", eddsa_test::FromHex(hex)})) + "\n";
    EXPECT_EQ(Check(line, neutralSig), "puttygen: unable to decode public key") << hex;
  }
  EXPECT_EQ(Check(Fixture("ed25519.pub"), Sign(Fixture("ed25519.v3.ppk"))), "ok");
}

// S is taken only below the group order L: S + L gives the same [S]B and must still be refused.
TEST(EdDsaKit, EdDsaSignatureWithSPlusOrderIsRefused) {
  const struct {
    const char* name;
    const char* order;  // L, little-endian
  } cases[] = {
      {"ed25519", "edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"},
      {"ed448", "f34458ab92c27823558fc58d72c26c219036d6ae49db4ec4e923ca7cffffffffffffffffffffffffffffffffffffffffffffff3f00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sig = Sign(Fixture(std::string(c.name) + ".v3.ppk"));
    sshkeys::WireReader r{ByteView(sig)};
    const std::string algorithm(r.String().Text()), body(r.String().Text());
    const std::string order = eddsa_test::FromHex(c.order);
    const size_t half = body.size() / 2;
    std::string raised = body;
    unsigned carry = 0;
    for (size_t i = 0; i < half; ++i) {
      carry += static_cast<unsigned char>(raised[half + i]) + static_cast<unsigned char>(order[i]);
      raised[half + i] = char(carry & 0xff);
      carry >>= 8;
    }
    ASSERT_EQ(carry, 0u);
    EXPECT_EQ(Check(Fixture(std::string(c.name) + ".pub"), sig), "ok");
    EXPECT_EQ(Check(Fixture(std::string(c.name) + ".pub"), eddsa_test::WireStrings({algorithm, raised})),
              "Invalid signature");
  }
}

// The OpenSSH line of a key blob.
std::string OpenSshLine(const std::string& blob) {
  sshkeys::WireReader r{ByteView(blob)};
  return std::string(r.String().Text()) + " " + eddsa_test::Base64(blob) + " key\n";
}

const char* const kKeyNames[] = {"ed25519", "ed448", "nistp256", "nistp384", "nistp521", "rsa2048", "dsa"};

// A signature and a public blob have one encoding each: bytes after either blob or after s, and
// mpints with a zero byte too many (or without the one they need) are refused for every type.
TEST(EdDsaKit, EachSignatureAndPublicBlobHasOneEncoding) {
  for (const char* name : kKeyNames) {
    SCOPED_TRACE(name);
    const std::string ppk = Fixture(std::string(name) + ".v3.ppk"), sig = Sign(ppk);
    const std::string blob = eddsa_test::ReadPpk(ppk).publicBlob;
    ASSERT_EQ(Check(OpenSshLine(blob), sig), "ok");
    for (const auto& c : eddsa_test::NonCanonicalForms(blob, sig)) {
      const bool keyChanged = c.keyBlob != blob;
      EXPECT_EQ(Check(OpenSshLine(c.keyBlob), c.signature),
                keyChanged ? "puttygen: unable to decode public key" : "Invalid signature")
          << c.what;
    }
  }
}

// Numbers far longer than their key takes are refused before libgcrypt sees them (it aborted the
// process on an ECDSA r of 65,536 bytes).
TEST(EdDsaKit, OversizedNumbersAreRefused) {
  for (const auto& c : eddsa_test::OversizedForms()) {
    const bool keyChanged = c.keyBlob != eddsa_test::ReadPpk(Fixture(c.fixture + ".v3.ppk")).publicBlob;
    EXPECT_EQ(Check(OpenSshLine(c.keyBlob), c.signature),
              keyChanged ? "puttygen: unable to decode public key" : "Invalid signature")
        << c.fixture << ": " << c.what;
  }
}

gcry_mpi_t MpiOf(const std::string& bytes) {
  sshkeys::InitCryptoKit();
  gcry_mpi_t m = nullptr;
  gcry_mpi_scan(&m, GCRYMPI_FMT_USG, bytes.data(), bytes.size(), nullptr);
  return m;
}

// An RSA exponent is odd, at least 3 and of at most 256 bits: its size is the cost of a
// verification (e = n - 2 took seconds with a large n).
TEST(EdDsaKit, RsaExponentsAreBounded) {
  const std::string blob = eddsa_test::ReadPpk(Fixture("rsa2048.v3.ppk")).publicBlob;
  sshkeys::WireReader r{ByteView(blob)};
  r.String();
  r.String();
  gcry_mpi_t n = MpiOf(std::string(r.Mpint().Text()));
  gcry_mpi_t nMinus2 = gcry_mpi_new(0);
  gcry_mpi_sub_ui(nMinus2, n, 2);
  gcry_mpi_t top = eddsa_test::PowerOfTwoPlus(256, 0);
  gcry_mpi_sub_ui(top, top, 1);  // 2^256 - 1
  const struct {
    const char* what;
    gcry_mpi_t e;
    bool taken;
  } cases[] = {
      {"1", gcry_mpi_set_ui(nullptr, 1), false},
      {"2", gcry_mpi_set_ui(nullptr, 2), false},
      {"3", gcry_mpi_set_ui(nullptr, 3), true},
      {"37", gcry_mpi_set_ui(nullptr, 37), true},
      {"65536", gcry_mpi_set_ui(nullptr, 65536), false},
      {"65537", gcry_mpi_set_ui(nullptr, 65537), true},
      {"2^256 - 1", top, true},
      {"2^256 + 1", eddsa_test::PowerOfTwoPlus(256, 1), false},
      {"n - 2", nMinus2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sshkeys::Key::FromPublicBlob(*sshkeys::FindKeyAlg("ssh-rsa"), ByteView(eddsa_test::RsaPublicBlob(c.e, n))) !=
                  nullptr,
              c.taken)
        << "e = " << c.what;
    gcry_mpi_release(c.e);
  }
  gcry_mpi_release(n);
}

// The modulus has at most 16384 bits (the public key itself is all that is checked: n odd).
TEST(EdDsaKit, RsaModulusOfMoreThan16384BitsIsRefused) {
  sshkeys::InitCryptoKit();
  gcry_mpi_t e = gcry_mpi_set_ui(nullptr, 65537);
  for (unsigned bits : {16384u, 16385u}) {
    gcry_mpi_t n = eddsa_test::PowerOfTwoPlus(bits - 1, 1);
    EXPECT_EQ(sshkeys::Key::FromPublicBlob(*sshkeys::FindKeyAlg("ssh-rsa"), ByteView(eddsa_test::RsaPublicBlob(e, n))) !=
                  nullptr,
              bits == 16384)
        << bits;
    gcry_mpi_release(n);
  }
  gcry_mpi_release(e);
}

// Private RSA keys that agree with themselves but for the shape of their factors fail before any
// signing: n = 3·q of 16384 bits (with a huge or a usual exponent) and factors that are no primes.
TEST(EdDsaKit, HostileRsaKeyFilesAreRefusedBeforeSigning) {
  EXPECT_EQ(SignFailure(eddsa_test::HostileRsaPpk(true)), "Invalid private key: createkey failed");
  EXPECT_EQ(SignFailure(eddsa_test::HostileRsaPpk(false)), "Invalid private key: createkey failed");
  EXPECT_EQ(SignFailure(eddsa_test::CompositeFactorsRsaPpk()), "Invalid private key: createkey failed");
}

// An EdDSA point has one encoding: y below the field prime. y = 3 is a point of both curves, and
// p + 3 in the same bits is the same point written otherwise.
TEST(EdDsaKit, EdDsaPointsWithYOfAtLeastTheFieldPrimeAreRefused) {
  const struct {
    const char* name;
    const char* yIs3;
    const char* yIsPPlus3;  // little-endian, sign bit clear
  } cases[] = {
      {"ssh-ed25519", "0300000000000000000000000000000000000000000000000000000000000000",
       "f0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"ssh-ed448",
       "0300000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "00000000000000",
       "02000000000000000000000000000000000000000000000000000000ffffffffffffffffffffffffffffffffffffffffffff"
       "ffffffffffff00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const sshkeys::KeyAlg& alg = *sshkeys::FindKeyAlg(c.name);
    auto taken = [&](const char* hex) {
      return sshkeys::Key::FromPublicBlob(alg, ByteView(eddsa_test::WireStrings({c.name, eddsa_test::FromHex(hex)}))) != nullptr;
    };
    EXPECT_TRUE(taken(c.yIs3));
    EXPECT_FALSE(taken(c.yIsPPlus3));
  }
}

// A number marked secret is one libgcrypt takes as secret (here and under wine, where its secure
// allocations are the kit's wiped ones), zero included: libgcrypt itself aborts when it moves a
// zero that holds storage to secure memory. Its constant-time multiple is the same point.
TEST(EdDsaKit, SecretNumbersMultiplyAsPublicOnesDo) {
  sshkeys::InitCryptoKit();
  for (const char* curveName : {"Ed25519", "Ed448", "NIST P-256", "NIST P-521"}) {
    SCOPED_TRACE(curveName);
    sshkeys::EcContext curve;
    ASSERT_EQ(gcry_mpi_ec_new(&curve.p, nullptr, curveName), 0u);
    sshkeys::Point base(gcry_mpi_ec_get_point("g", curve.p, 1));
    for (const std::string& bytes : {std::string(8, '\0'), std::string("\x01"), std::string(20, '\xa5'),
                                    std::string("\x80") + std::string(15, '\0') + "\x01"}) {
      sshkeys::Mpi plain(sshkeys::MpiFromBytes(ByteView(bytes))), secret(sshkeys::MpiFromBytes(ByteView(bytes)));
      sshkeys::MakeSecret(secret);
      EXPECT_NE(gcry_mpi_get_flag(secret.p, GCRYMPI_FLAG_SECURE), 0);
      EXPECT_EQ(gcry_mpi_cmp(plain.p, secret.p), 0);
      sshkeys::Point a(sshkeys::NewPoint()), b(sshkeys::NewPoint());
      gcry_mpi_ec_mul(a.p, plain.p, base.p, curve.p);
      gcry_mpi_ec_mul(b.p, secret.p, base.p, curve.p);
      sshkeys::Mpi ax(sshkeys::NewMpi()), ay(sshkeys::NewMpi()), bx(sshkeys::NewMpi()), by(sshkeys::NewMpi());
      const int aNeutral = gcry_mpi_ec_get_affine(ax.p, ay.p, a.p, curve.p);
      EXPECT_EQ(gcry_mpi_ec_get_affine(bx.p, by.p, b.p, curve.p), aNeutral);
      if (!aNeutral) {
        EXPECT_TRUE(gcry_mpi_cmp(ax.p, bx.p) == 0 && gcry_mpi_cmp(ay.p, by.p) == 0);
      }
    }
  }
}

// An ECDSA public point is checked when the key is read, as an EdDSA point is: off the curve, a
// coordinate at or above the field prime or another encoding is no key. Such keys used to be
// taken and then refused every signature.
TEST(EdDsaKit, EcdsaPublicPointsAreCheckedWhenRead) {
  for (const char* name : {"nistp256", "nistp384", "nistp521"}) {
    SCOPED_TRACE(name);
    const std::string sig = Sign(Fixture(std::string(name) + ".v3.ppk"));
    const sshkeys::KeyAlg& alg = *sshkeys::FindKeyAlg(SignatureName(sig));
    EXPECT_EQ(Check(Fixture(std::string(name) + ".openssh.pub"), sig), "ok");
    for (const auto& c : eddsa_test::EcdsaPointForms(alg)) {
      const std::string line = std::string(alg.name) + " " + eddsa_test::Base64(eddsa_test::EcdsaBlob(alg, c.q)) + "\n";
      EXPECT_EQ(Check(line, sig), c.valid ? "Invalid signature" : "puttygen: unable to decode public key") << c.what;
    }
  }
}

// Project Wycheproof's vectors, each key and signature in the SSH forms: every valid one
// verifies, every invalid one is refused; acceptable ones may go either way. EdDSA and ECDSA go
// through the public key file check; RSA through the kit's rsa-sha2 algorithms (a key file's
// ssh-rsa verifies SHA-1 signatures only).
class EdDsaKitWycheproof : public ::testing::TestWithParam<const char*> {};

TEST_P(EdDsaKitWycheproof, VectorsGiveTheirResults) {
  const std::vector<eddsa_test::WycheproofVector> vectors = eddsa_test::ReadWycheproof(GetParam());
  const int declared = eddsa_test::WycheproofDeclaredCount(GetParam());
  ASSERT_GT(declared, 0);
  eddsa_test::WycheproofCounts counts;
  for (const auto& v : vectors) {
    bool verified = false;
    if (v.hasSshForm) {
      const bool rsa = v.algorithm.rfind("rsa", 0) == 0;
      const std::string keyFile = (rsa ? "ssh-rsa " : v.algorithm + " ") + eddsa_test::Base64(v.publicBlob) + " wycheproof\n";
      if (rsa) {
        std::string algorithm, comment, error;
        Bytes blob;
        ASSERT_TRUE(sshkeys::LoadPublicKey(keyFile, algorithm, blob, comment, error)) << error;
        auto key = sshkeys::Key::FromPublicBlob(*sshkeys::FindKeyAlg(v.algorithm), blob.View());
        ASSERT_NE(key, nullptr) << v.id;
        verified = key->Verify(ByteView(v.signature), ByteView(v.message));
      } else {
        std::string failure;
        verified = CheckSignatureWithPublicKey(ByteView(v.message), keyFile, ByteView(v.signature), failure);
      }
    }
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

INSTANTIATE_TEST_SUITE_P(Files, EdDsaKitWycheproof, ::testing::ValuesIn(eddsa_test::kWycheproofFiles),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
