// The key kit and the sign and check operations of the signature natives, over key files made by
// puttygen and ssh-keygen (tests/data/ssh, see make-keys there). Runs natively and under wine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "natives/eddsa.h"
#include "natives/sshkeys/files.h"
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

}  // namespace
