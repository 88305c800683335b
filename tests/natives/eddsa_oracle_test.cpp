// The kit's signatures against independent implementations: libsodium and OpenSSL make the same
// Ed25519 (and OpenSSL the same Ed448) signatures from the same seed, byte for byte, and the
// kit verifies ECDSA and RSA signatures that OpenSSL makes with the fixtures' keys.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sodium.h>

#include <random>
#include <string>
#include <vector>

#include "natives/eddsa.h"
#include "natives/sshkeys/files.h"
#include "natives/sshkeys/keys.h"
#include "tests/natives/eddsa_test_util.h"

namespace {

using eddsa_test::Fixture;
using sshkeys::ByteView;
using sshkeys::Bytes;

// Each byte is the low eight bits of one generator output. The generator is passed by reference
// and advances with each call, so the order of the calls decides the values, and a fixed seed
// repeats them from run to run.
std::vector<uint8_t> Random(size_t n, std::mt19937& rng) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

// The raw signature inside an SSH-2 signature blob.
std::vector<uint8_t> RawSignature(const Bytes& blob) {
  // The blob holds two strings, the algorithm name and then the signature, so the first read just
  // steps past the name. The result is a copy and does not depend on the blob's lifetime.
  sshkeys::WireReader r(blob.View());
  r.String();
  return eddsa_test::ToVector(r.String());
}

// The digest argument stays null because Ed25519 and Ed448 hash the message inside the scheme. The
// first EVP_DigestSign asks for the length and the second writes the signature. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value.
std::vector<uint8_t> OpenSslSign(int type, const std::vector<uint8_t>& seed, const std::vector<uint8_t>& data) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(type, nullptr, seed.data(), seed.size());
  EXPECT_NE(pkey, nullptr);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t n = 0;
  EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey), 1);
  EXPECT_EQ(EVP_DigestSign(ctx, nullptr, &n, data.data(), data.size()), 1);
  std::vector<uint8_t> sig(n);
  EXPECT_EQ(EVP_DigestSign(ctx, sig.data(), &n, data.data(), data.size()), 1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return sig;
}

// Derives the public key from the seed, with one call for the length and one for the bytes. The
// Ed448 test takes its public keys from here.
std::vector<uint8_t> OpenSslPublic(int type, const std::vector<uint8_t>& seed) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(type, nullptr, seed.data(), seed.size());
  size_t n = 0;
  EVP_PKEY_get_raw_public_key(pkey, nullptr, &n);
  std::vector<uint8_t> pub(n);
  EVP_PKEY_get_raw_public_key(pkey, pub.data(), &n);
  EVP_PKEY_free(pkey);
  return pub;
}

// The public blob is the name and the public key, the private blob the seed alone. The name must
// be one that FindKeyAlg knows, as its result is dereferenced at once. A refused pair of blobs
// shows as a null key, which the callers assert against.
std::unique_ptr<sshkeys::Key> EdKey(const char* name, const std::vector<uint8_t>& pub, const std::vector<uint8_t>& seed) {
  Bytes publicBlob, privateBlob;
  publicBlob.AppendString(std::string_view(name));
  publicBlob.AppendString(ByteView(pub.data(), pub.size()));
  privateBlob.AppendString(ByteView(seed.data(), seed.size()));
  return sshkeys::Key::FromPrivateBlobs(*sshkeys::FindKeyAlg(name), publicBlob.View(), privateBlob.View());
}

TEST(EdDsaOracle, Ed25519SignaturesEqualLibsodiumAndOpenSsl) {
  // sodium_init returns 0 the first time, 1 when the library is already set up and -1 on failure,
  // so 1 has to pass too.
  ASSERT_GE(sodium_init(), 0);
  std::mt19937 rng(25519);
  for (size_t length : {0, 1, 63, 64, 65, 1000, 65535, 65536, 300000}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> seed = Random(32, rng), data = Random(length, rng);
    std::vector<uint8_t> pk(crypto_sign_PUBLICKEYBYTES), sk(crypto_sign_SECRETKEYBYTES), sodiumSig(crypto_sign_BYTES);
    // libsodium's secret key is 64 bytes, the seed followed by the public key. The kit and OpenSSL
    // are given the 32-byte seed instead.
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
    crypto_sign_detached(sodiumSig.data(), nullptr, data.data(), data.size(), sk.data());
    EXPECT_EQ(OpenSslPublic(EVP_PKEY_ED25519, seed), pk);

    auto key = EdKey("ssh-ed25519", pk, seed);
    ASSERT_NE(key, nullptr);
    Bytes blob;
    ASSERT_TRUE(key->Sign(ByteView(data.data(), data.size()), blob));
    // Ed25519 derives its nonce from the key and the message, so a correct signer has one possible
    // output and plain equality is a fair test.
    EXPECT_EQ(RawSignature(blob), sodiumSig);
    EXPECT_EQ(RawSignature(blob), OpenSslSign(EVP_PKEY_ED25519, seed, data));
    EXPECT_TRUE(key->Verify(blob.View(), ByteView(data.data(), data.size())));
  }
}

// The seed of a fixture PPK gives the same signature through OpenSSL.
TEST(EdDsaOracle, FixtureKeysSignLikeOpenSsl) {
  // The sk-ed25519 file is held to the same rule as the others: its raw signature must be plain
  // Ed25519 over the text as given.
  const struct {
    const char* file;
    int type;
  } cases[] = {{"ed25519.v3.ppk", EVP_PKEY_ED25519}, {"sk-ed25519.ppk", EVP_PKEY_ED25519}, {"ed448.v2.ppk", EVP_PKEY_ED448}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string ppk = Fixture(c.file);
    // The private lines hold one string: the seed.
    const size_t at = ppk.find("Private-Lines: ");
    // Takes the lines between the Private-Lines header and Private-MAC. They are decoded as they
    // stand, line breaks included, so this works only for a PPK whose private part is not
    // encrypted.
    std::string lines = ppk.substr(ppk.find('\n', at) + 1);
    lines = lines.substr(0, lines.find("Private-MAC"));
    Bytes privateBlob;
    ASSERT_TRUE(sshkeys::DecodeBase64(lines, privateBlob));
    sshkeys::WireReader r(privateBlob.View());
    const std::vector<uint8_t> seed = eddsa_test::ToVector(r.String());
    const std::string text = "signed by both";
    const std::vector<uint8_t> data(text.begin(), text.end());
    Bytes blob;
    std::string failure;
    // Signs from the PPK text, so loading the file is tested together with signing, while the
    // expected value comes from the seed read out above.
    ASSERT_TRUE(natives::SignWithPrivateKey(ppk, ByteView(text), blob, failure)) << failure;
    EXPECT_EQ(RawSignature(blob), OpenSslSign(c.type, seed, data));
  }
}

// Ed448 seeds are 57 bytes long. OpenSSL is the one reference here and supplies both the public
// key and the expected signature.
TEST(EdDsaOracle, Ed448SignaturesEqualOpenSsl) {
  std::mt19937 rng(448);
  for (size_t length : {0, 1, 200, 70000}) {
    const std::vector<uint8_t> seed = Random(57, rng), data = Random(length, rng);
    auto key = EdKey("ssh-ed448", OpenSslPublic(EVP_PKEY_ED448, seed), seed);
    ASSERT_NE(key, nullptr);
    Bytes blob;
    ASSERT_TRUE(key->Sign(ByteView(data.data(), data.size()), blob));
    EXPECT_EQ(RawSignature(blob), OpenSslSign(EVP_PKEY_ED448, seed, data));
  }
}

// The fixtures' keys exported by puttygen as PEM: OpenSSL's RSA PKCS#1 v1.5 signatures equal the
// kit's ssh-rsa and rsa-sha2 ones; its ECDSA signatures (random nonces) verify in the kit, and
// the kit's verify under OpenSSL.
EVP_PKEY* ReadPem(const std::string& name) {
  const std::string pem = Fixture(name);
  // The memory BIO reads from the string without copying it, so the string must outlive the BIO.
  // The key returned belongs to the caller, and is null when the PEM cannot be read.
  BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return pkey;
}

// Hashes the data with md and signs the digest; the key stays the caller's. RSA gives its
// signature as plain bytes, ECDSA as a DER sequence of r and s.
std::vector<uint8_t> OpenSslDigestSign(EVP_PKEY* pkey, const EVP_MD* md, const std::string& data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t n = 0;
  EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, md, nullptr, pkey), 1);
  EXPECT_EQ(EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const uint8_t*>(data.data()), data.size()), 1);
  std::vector<uint8_t> sig(n);
  EXPECT_EQ(EVP_DigestSign(ctx, sig.data(), &n, reinterpret_cast<const uint8_t*>(data.data()), data.size()), 1);
  // The first call gave the longest possible length, the second the real one. For P-256 the limit
  // is 72 bytes, but r and s of 32 bytes without a sign byte make 2 + 2 * 34 = 70, and the unused
  // tail must not reach the DER parser.
  sig.resize(n);
  EVP_MD_CTX_free(ctx);
  return sig;
}

// EVP_DigestVerify returns 1 for a match, 0 for a mismatch and possibly a negative value for other
// errors; all but 1 become false.
bool OpenSslDigestVerify(EVP_PKEY* pkey, const EVP_MD* md, const std::vector<uint8_t>& sig, const std::string& data) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, pkey);
  const int rc = EVP_DigestVerify(ctx, sig.data(), sig.size(), reinterpret_cast<const uint8_t*>(data.data()), data.size());
  EVP_MD_CTX_free(ctx);
  return rc == 1;
}

// A failed load is reported here with the loader's message, but EXPECT does not stop the test, so
// callers still have to check for null.
std::unique_ptr<sshkeys::Key> PrivateKey(const std::string& ppk) {
  std::string comment, error;
  auto key = sshkeys::LoadPpkPrivate(ppk, comment, error);
  EXPECT_NE(key, nullptr) << error;
  return key;
}

TEST(EdDsaOracle, RsaSignaturesEqualOpenSsl) {
  EVP_PKEY* pkey = ReadPem("rsa2048.pem");
  ASSERT_NE(pkey, nullptr);
  const std::string ppk = Fixture("rsa2048.v3.ppk"), data = "RSA oracle data";
  std::string algorithm, comment, error;
  Bytes publicBlob;
  ASSERT_TRUE(sshkeys::LoadPublicKey(ppk, algorithm, publicBlob, comment, error));
  auto base = PrivateKey(ppk);
  ASSERT_NE(base, nullptr);
  const struct {
    const char* name;
    const EVP_MD* md;
  } cases[] = {{"ssh-rsa", EVP_sha1()}, {"rsa-sha2-256", EVP_sha256()}, {"rsa-sha2-512", EVP_sha512()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes blob;
    if (std::string(c.name) == "ssh-rsa") {
      ASSERT_TRUE(base->Sign(ByteView(data), blob));
    } else {
      // The same key under the other names: sign through a key built from the PPK's blobs.
      const size_t at = ppk.find("Private-Lines: ");
      std::string lines = ppk.substr(ppk.find('\n', at) + 1);
      lines = lines.substr(0, lines.find("Private-MAC"));
      Bytes privateBlob;
      ASSERT_TRUE(sshkeys::DecodeBase64(lines, privateBlob));
      // The blobs are the same for each name; the algorithm passed here selects the hash, which
      // the comparison with OpenSSL's SHA-256 or SHA-512 signature confirms.
      auto key = sshkeys::Key::FromPrivateBlobs(*sshkeys::FindKeyAlg(c.name), publicBlob.View(), privateBlob.View());
      ASSERT_NE(key, nullptr);
      ASSERT_TRUE(key->Sign(ByteView(data), blob));
    }
    // PKCS#1 v1.5 padding has no random part, so equality holds. OpenSSL writes the full 256 bytes
    // for a 2048-bit modulus, so the kit's string must keep leading zeros as well.
    EXPECT_EQ(RawSignature(blob), OpenSslDigestSign(pkey, c.md, data));
  }
  EVP_PKEY_free(pkey);
}

std::vector<uint8_t> DerToSshEcdsa(const std::vector<uint8_t>& der) {
  const uint8_t* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(der.size()));
  const BIGNUM *r = nullptr, *s = nullptr;
  // r and s still belong to sig, so their bytes are copied out before it is freed.
  ECDSA_SIG_get0(sig, &r, &s);
  std::vector<uint8_t> rb(BN_num_bytes(r)), sb(BN_num_bytes(s));
  BN_bn2bin(r, rb.data());
  BN_bn2bin(s, sb.data());
  ECDSA_SIG_free(sig);
  Bytes body;
  // BN_bn2bin gives the bare magnitude, while an mpint needs a zero byte before a set high bit: an
  // r of 32 bytes beginning with 0x80 takes 33 in the body.
  body.AppendMpint(ByteView(rb.data(), rb.size()));
  body.AppendMpint(ByteView(sb.data(), sb.size()));
  return eddsa_test::ToVector(body.View());
}

std::vector<uint8_t> SshEcdsaToDer(const std::vector<uint8_t>& body) {
  sshkeys::WireReader r(ByteView(body.data(), body.size()));
  ByteView rb = r.Mpint(), sb = r.Mpint();
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // ECDSA_SIG_set0 takes ownership of both numbers, so freeing sig frees them too.
  ECDSA_SIG_set0(sig, BN_bin2bn(rb.data, int(rb.size), nullptr), BN_bin2bn(sb.data, int(sb.size), nullptr));
  uint8_t* der = nullptr;
  // With der null, i2d_ECDSA_SIG allocates the buffer itself, which is why it is copied and then
  // released with OPENSSL_free.
  const int n = i2d_ECDSA_SIG(sig, &der);
  std::vector<uint8_t> out(der, der + n);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return out;
}

TEST(EdDsaOracle, EcdsaSignaturesCrossVerifyWithOpenSsl) {
  const struct {
    const char* name;
    const EVP_MD* md;
  } cases[] = {{"nistp256", EVP_sha256()}, {"nistp521", EVP_sha512()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EVP_PKEY* pkey = ReadPem(std::string(c.name) + ".pem");
    ASSERT_NE(pkey, nullptr);
    const std::string ppk = Fixture(std::string(c.name) + ".v3.ppk"), data = "ECDSA oracle data";
    auto key = PrivateKey(ppk);
    ASSERT_NE(key, nullptr);
    // OpenSSL's nonce differs each time, so the rounds bring different r and s, whose encoded
    // lengths can differ too. The changed message shows that a pass depends on the data.
    for (int i = 0; i < 8; ++i) {
      Bytes ours;
      ASSERT_TRUE(key->Sign(ByteView(data), ours));
      EXPECT_TRUE(OpenSslDigestVerify(pkey, c.md, SshEcdsaToDer(RawSignature(ours)), data));
      EXPECT_FALSE(OpenSslDigestVerify(pkey, c.md, SshEcdsaToDer(RawSignature(ours)), data + "x"));
      Bytes theirs;
      theirs.AppendString(std::string_view(key->Alg().name));
      const std::vector<uint8_t> body = DerToSshEcdsa(OpenSslDigestSign(pkey, c.md, data));
      theirs.AppendString(ByteView(body.data(), body.size()));
      EXPECT_TRUE(key->Verify(theirs.View(), ByteView(data)));
      EXPECT_FALSE(key->Verify(theirs.View(), ByteView(data + "x")));
    }
    EVP_PKEY_free(pkey);
  }
}

// Uncompressed ECDSA points (04 || x || y) drawn at random around the curve: a multiple of the
// base point whose coordinates are kept, negated, moved by one, replaced by random bytes, by 0 or
// p - 1, written plus p where that fits, or swapped. The kit takes as a key exactly the points
// OpenSSL decodes (SEC 1: both coordinates below p, on the curve).
TEST(EdDsaOracle, EcdsaPublicPointsAgreeWithOpenSsl) {
  const struct {
    const char* name;
    int nid;
  } curves[] = {{"ecdsa-sha2-nistp256", NID_X9_62_prime256v1},
                {"ecdsa-sha2-nistp384", NID_secp384r1},
                {"ecdsa-sha2-nistp521", NID_secp521r1}};
  std::mt19937 rng(5656);
  for (const auto& c : curves) {
    SCOPED_TRACE(c.name);
    const sshkeys::KeyAlg& alg = *sshkeys::FindKeyAlg(c.name);
    const int n = int(alg.fieldBytes);
    EC_GROUP* group = EC_GROUP_new_by_curve_name(c.nid);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM *p = BN_new(), *k = BN_new(), *x = BN_new(), *y = BN_new(), *t = BN_new();
    EC_GROUP_get_curve(group, p, nullptr, nullptr, ctx);
    EC_POINT* point = EC_POINT_new(group);
    // One coordinate, changed as `how` says; empty when it does not fit n bytes.
    auto coordinate = [&](const BIGNUM* v, const BIGNUM* other, int how) {
      // t is scratch shared by all calls, so the result leaves as a string before the next call
      // overwrites it.
      BN_copy(t, v);
      switch (how) {
        case 0: break;
        case 1: BN_sub(t, p, v); break;  // its negation
        case 2: BN_add_word(t, 1); break;
        case 3: BN_sub_word(t, 1); break;
        // The same residue in a second spelling. It always fits P-521, where 66 bytes hold 528
        // bits, but for P-256 only when v is below about 2^224, so there the draw is nearly always
        // dropped.
        case 4: BN_add(t, v, p); break;
        case 5: BN_copy(t, other); break;
        case 6: BN_zero(t); break;
        case 7: BN_sub_word(BN_copy(t, p), 1); break;
        default: {
          // These bytes are not reduced modulo p: for P-521 only about one draw in 128 falls below
          // it.
          const std::vector<uint8_t> bytes = Random(size_t(n), rng);
          BN_bin2bn(bytes.data(), n, t);
        }
      }
      std::string out(size_t(n), '\0');
      // BN_bn2binpad ignores the sign, so a zero lowered by one needs its own check; it returns -1
      // for a number too long for n bytes.
      if (BN_is_negative(t) || BN_bn2binpad(t, reinterpret_cast<unsigned char*>(out.data()), n) != n) out.clear();
      return out;
    };
    int accepted = 0, refused = 0;
    for (int i = 0; i < 400; ++i) {
      const std::vector<uint8_t> scalar = Random(size_t(n), rng);
      BN_bin2bn(scalar.data(), n, k);
      EC_POINT_mul(group, point, k, nullptr, nullptr, ctx);
      EC_POINT_get_affine_coordinates(group, point, x, y, ctx);
      // Kept most often, so that about half the points are points of the curve.
      auto draw = [&] { return rng() % 3 == 0 ? int(rng() % 9) : 0; };
      // A coordinate is kept with chance 2/3 + 1/3 * 1/9 = 19/27, so both are kept in about 0.495
      // of the rounds.
      const std::string xs = coordinate(x, y, draw()), ys = coordinate(y, x, draw());
      if (xs.empty() || ys.empty()) continue;
      const std::string q = '\x04' + xs + ys;
      const bool theirs = EC_POINT_oct2point(group, point, reinterpret_cast<const unsigned char*>(q.data()), q.size(), ctx) == 1;
      const bool ours = sshkeys::Key::FromPublicBlob(alg, ByteView(eddsa_test::EcdsaBlob(alg, q))) != nullptr;
      EXPECT_EQ(ours, theirs) << eddsa_test::Hex(q);
      (theirs ? accepted : refused)++;
    }
    // About 200 of the 400 points should fall on each side, so these floors catch a run where
    // agreement means little because nearly all points were accepted or refused.
    EXPECT_GT(accepted, 50);
    EXPECT_GT(refused, 50);
    for (BIGNUM* b : {p, k, x, y, t}) BN_free(b);
    EC_POINT_free(point);
    BN_CTX_free(ctx);
    EC_GROUP_free(group);
  }
}

}  // namespace
