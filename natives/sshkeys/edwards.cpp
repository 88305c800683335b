#include "natives/sshkeys/edwards.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "natives/sshkeys/gcrypt_handles.h"

namespace sshkeys {

namespace {

bool IsEd448(const KeyAlg& alg) { return alg.fieldBytes == 57; }

void Check(gcry_error_t err) {
  if (!Ok(err)) throw std::bad_alloc();  // the remaining failures of these calls are of memory too
}

gcry_ctx_t NewCurve(const KeyAlg& alg) {
  gcry_ctx_t ctx = nullptr;
  Check(gcry_mpi_ec_new(&ctx, nullptr, alg.curve));
  return ctx;
}

// A little-endian number; a secret one is marked so before any arithmetic on it.
void ScanLittleEndian(ByteView v, Mpi& out, bool secret = false) {
  Bytes big(v);
  std::reverse(big.Data(), big.Data() + big.Size());
  gcry_mpi_release(out.p);
  out.p = nullptr;
  Check(gcry_mpi_scan(&out.p, GCRYMPI_FMT_USG, big.Data(), big.Size(), nullptr));
  if (secret) MakeSecret(out);
}

// n as `size` little-endian bytes (n fits).
void AppendLittleEndian(gcry_mpi_t n, size_t size, Bytes& out) {
  Bytes big;
  big.Resize(size);
  size_t written = 0;
  const size_t bytes = (gcry_mpi_get_nbits(n) + 7) / 8;
  if (bytes > size) throw std::bad_alloc();
  Check(gcry_mpi_print(GCRYMPI_FMT_USG, big.Data() + (size - bytes), bytes, &written, n));
  std::reverse(big.Data(), big.Data() + size);
  out.Append(big.View());
}

// The encoding of a point: y little-endian, the low bit of x in the top bit of the last byte.
bool AppendEncoded(gcry_mpi_point_t point, const EcContext& curve, size_t size, Bytes& out) {
  Mpi x(NewMpi()), y(NewMpi());
  if (gcry_mpi_ec_get_affine(x.p, y.p, point, curve.p)) return false;  // the neutral point
  const size_t at = out.Size();
  AppendLittleEndian(y.p, size, out);
  if (gcry_mpi_test_bit(x.p, 0)) out.Data()[at + size - 1] |= 0x80;
  return true;
}

// True for the neutral element (x = 0, y = 1 on an Edwards curve).
bool IsNeutral(gcry_mpi_point_t point, const EcContext& curve) {
  Mpi x(NewMpi()), y(NewMpi());
  if (gcry_mpi_ec_get_affine(x.p, y.p, point, curve.p)) return true;
  return gcry_mpi_cmp_ui(x.p, 0) == 0 && gcry_mpi_cmp_ui(y.p, 1) == 0;
}

// A curve parameter ("p", "a", "b" (the d of an Edwards curve), ...).
gcry_mpi_t CurveMpi(const EcContext& curve, const char* name) {
  gcry_mpi_t m = gcry_mpi_ec_get_mpi(name, curve.p, 1);
  if (!m) CryptoKitOutOfMemory();
  return m;
}

// Decodes a point strictly, as RFC 8032 section 5.1.3 / 5.2.3 does: y below the field prime,
// x recovered from the curve equation (no such x: not a point), no x = 0 with the sign bit set.
// The arithmetic is plain modular arithmetic on reduced numbers: libgcrypt's own decoding of
// Ed25519 takes y >= p and points off the curve, and its curve arithmetic aborts on what that
// decoding gives for some of them.
bool DecodePoint(ByteView encoded, const EcContext& curve, size_t size, Point& out) {
  if (encoded.size != size) return false;
  const bool xOdd = (encoded.data[size - 1] & 0x80) != 0;
  Bytes yBytes(encoded);
  yBytes.Data()[size - 1] &= 0x7f;
  Mpi y, p(CurveMpi(curve, "p")), a(CurveMpi(curve, "a")), d(CurveMpi(curve, "b"));  // libgcrypt names d "b"
  ScanLittleEndian(yBytes.View(), y);
  if (gcry_mpi_cmp(y.p, p.p) >= 0) return false;
  gcry_mpi_mod(a.p, a.p, p.p);
  // x^2 = (y^2 - 1) / (d·y^2 - a)
  Mpi yy(NewMpi()), u(NewMpi()), v(NewMpi()), w(NewMpi()), one(NewMpi());
  gcry_mpi_set_ui(one.p, 1);
  gcry_mpi_mulm(yy.p, y.p, y.p, p.p);
  gcry_mpi_subm(u.p, yy.p, one.p, p.p);
  gcry_mpi_mulm(v.p, d.p, yy.p, p.p);
  gcry_mpi_subm(v.p, v.p, a.p, p.p);
  if (!gcry_mpi_invm(v.p, v.p, p.p)) return false;
  gcry_mpi_mulm(w.p, u.p, v.p, p.p);
  // The square root: p = 3 mod 4 (Ed448) takes w^((p+1)/4); p = 5 mod 8 (Ed25519) takes
  // w^((p+3)/8), times sqrt(-1) = 2^((p-1)/4) when that squares to -w.
  const bool threeModFour = gcry_mpi_test_bit(p.p, 1);
  Mpi e(NewMpi()), x(NewMpi()), check(NewMpi());
  gcry_mpi_add_ui(e.p, p.p, threeModFour ? 1 : 3);
  gcry_mpi_rshift(e.p, e.p, threeModFour ? 2 : 3);
  gcry_mpi_powm(x.p, w.p, e.p, p.p);
  gcry_mpi_mulm(check.p, x.p, x.p, p.p);
  if (gcry_mpi_cmp(check.p, w.p) != 0) {
    if (threeModFour) return false;
    Mpi minusW(NewMpi()), i(NewMpi()), two(NewMpi());
    gcry_mpi_subm(minusW.p, p.p, w.p, p.p);
    if (gcry_mpi_cmp(check.p, minusW.p) != 0) return false;
    gcry_mpi_set_ui(two.p, 2);
    gcry_mpi_sub_ui(e.p, p.p, 1);
    gcry_mpi_rshift(e.p, e.p, 2);
    gcry_mpi_powm(i.p, two.p, e.p, p.p);
    gcry_mpi_mulm(x.p, x.p, i.p, p.p);
  }
  if (gcry_mpi_cmp_ui(x.p, 0) == 0 && xOdd) return false;
  if ((gcry_mpi_test_bit(x.p, 0) != 0) != xOdd) gcry_mpi_sub(x.p, p.p, x.p);
  gcry_mpi_point_set(out.p, x.p, y.p, one.p);
  return true;
}

// A public key must also not be of small order: its multiple by the cofactor is not neutral.
bool DecodePublicKey(const KeyAlg& alg, ByteView encoded, const EcContext& curve, Point& out) {
  if (!DecodePoint(encoded, curve, alg.fieldBytes, out)) return false;
  Mpi cofactor(NewMpi());
  gcry_mpi_set_ui(cofactor.p, IsEd448(alg) ? 4 : 8);
  Point multiple(NewPoint());
  gcry_mpi_ec_mul(multiple.p, cofactor.p, out.p, curve.p);
  return !IsNeutral(multiple.p, curve);
}

// The hash of RFC 8032: SHA-512 for Ed25519; SHAKE256 to 114 bytes behind dom4(0, "") for Ed448.
class Hash {
 public:
  Hash(const KeyAlg& alg, bool withDomain) : ed448_(IsEd448(alg)) {
    Check(gcry_md_open(&md_, ed448_ ? GCRY_MD_SHAKE256 : GCRY_MD_SHA512, 0));
    if (ed448_ && withDomain) {
      static const uint8_t kDom4[] = {'S', 'i', 'g', 'E', 'd', '4', '4', '8', 0, 0};
      Add(ByteView(kDom4, sizeof kDom4));
    }
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;
  ~Hash() { gcry_md_close(md_); }  // wipes its state

  void Add(ByteView v) {
    if (v.size) gcry_md_write(md_, v.data, v.size);
  }
  void Finish(Bytes& out) {
    if (ed448_) {
      out.Resize(114);
      Check(gcry_md_extract(md_, GCRY_MD_SHAKE256, out.Data(), out.Size()));
    } else {
      out.Append(gcry_md_read(md_, GCRY_MD_SHA512), 64);
    }
  }

 private:
  gcry_md_hd_t md_ = nullptr;
  bool ed448_;
};

// A hash output taken as a little-endian number modulo the group order (a secret one for the nonce).
void ReduceDigest(const Bytes& digest, gcry_mpi_t order, Mpi& out, bool secret = false) {
  ScanLittleEndian(digest.View(), out, secret);
  gcry_mpi_mod(out.p, out.p, order);
}

// The clamped secret scalar of RFC 8032 and the nonce prefix, from the hash of the seed.
void ExpandSeed(const KeyAlg& alg, ByteView seed, Mpi& scalar, Bytes& prefix) {
  const size_t size = alg.fieldBytes;
  Bytes h;
  {
    Hash hash(alg, false);
    hash.Add(seed);
    hash.Finish(h);
  }
  Bytes scalarBytes(ByteView(h.Data(), size));
  if (IsEd448(alg)) {
    scalarBytes.Data()[0] &= 252;
    scalarBytes.Data()[55] |= 128;
    scalarBytes.Data()[56] = 0;
  } else {
    scalarBytes.Data()[0] &= 248;
    scalarBytes.Data()[31] &= 127;
    scalarBytes.Data()[31] |= 64;
  }
  ScanLittleEndian(scalarBytes.View(), scalar, true);
  prefix.Append(ByteView(h.Data() + size, h.Size() - size));
}

}  // namespace

bool EdDsaPublicKeyValid(const KeyAlg& alg, ByteView publicKey) {
  EcContext curve(NewCurve(alg));
  Point a(NewPoint());
  return DecodePublicKey(alg, publicKey, curve, a);
}

bool EdDsaPublicFromSeed(const KeyAlg& alg, ByteView seed, Bytes& out) {
  if (seed.size != alg.fieldBytes) return false;
  InitCryptoKit();
  EcContext curve(NewCurve(alg));
  Point base(gcry_mpi_ec_get_point("g", curve.p, 1));
  if (!base.p) CryptoKitOutOfMemory();
  Mpi s;
  Bytes prefix;
  ExpandSeed(alg, seed, s, prefix);
  Point a(NewPoint());
  gcry_mpi_ec_mul(a.p, s.p, base.p, curve.p);
  return AppendEncoded(a.p, curve, alg.fieldBytes, out);
}

bool EdDsaSign(const KeyAlg& alg, ByteView seed, ByteView publicKey, ByteView data, Bytes& out) {
  const size_t size = alg.fieldBytes;
  if (seed.size != size || publicKey.size != size) return false;
  EcContext curve(NewCurve(alg));
  Mpi order(gcry_mpi_ec_get_mpi("n", curve.p, 1));
  Point base(gcry_mpi_ec_get_point("g", curve.p, 1));
  if (!order.p || !base.p) CryptoKitOutOfMemory();

  // The secret scalar (clamped) and the nonce prefix from the seed.
  Mpi s, r, k;
  Bytes prefix;
  ExpandSeed(alg, seed, s, prefix);

  Bytes digest;
  {
    Hash hash(alg, true);
    hash.Add(prefix.View());
    hash.Add(data);
    hash.Finish(digest);
  }
  ReduceDigest(digest, order.p, r, true);

  Point rPoint(NewPoint());
  gcry_mpi_ec_mul(rPoint.p, r.p, base.p, curve.p);
  Bytes signature;
  if (!AppendEncoded(rPoint.p, curve, size, signature)) return false;

  digest.Clear();
  {
    Hash hash(alg, true);
    hash.Add(signature.View());
    hash.Add(publicKey);
    hash.Add(data);
    hash.Finish(digest);
  }
  ReduceDigest(digest, order.p, k);

  Mpi sValue(NewMpi());  // (r + k·s) mod L
  MakeSecret(sValue);
  gcry_mpi_mulm(sValue.p, k.p, s.p, order.p);
  gcry_mpi_addm(sValue.p, sValue.p, r.p, order.p);
  AppendLittleEndian(sValue.p, size, signature);
  out.Append(signature.View());
  return true;
}

bool EdDsaVerify(const KeyAlg& alg, ByteView publicKey, ByteView sig, ByteView data) {
  const size_t size = alg.fieldBytes;
  if (publicKey.size != size || sig.size != 2 * size) return false;
  EcContext curve(NewCurve(alg));
  Mpi order(gcry_mpi_ec_get_mpi("n", curve.p, 1));
  Point base(gcry_mpi_ec_get_point("g", curve.p, 1));
  if (!order.p || !base.p) CryptoKitOutOfMemory();
  Point a(NewPoint()), rPoint(NewPoint());
  const ByteView rBytes(sig.data, size), sBytes(sig.data + size, size);
  if (!DecodePublicKey(alg, publicKey, curve, a) || !DecodePoint(rBytes, curve, size, rPoint)) return false;
  Mpi s, k;
  ScanLittleEndian(sBytes, s);
  if (gcry_mpi_cmp(s.p, order.p) >= 0) return false;  // S must be reduced

  Bytes digest;
  {
    Hash hash(alg, true);
    hash.Add(rBytes);
    hash.Add(publicKey);
    hash.Add(data);
    hash.Finish(digest);
  }
  ReduceDigest(digest, order.p, k);

  // [S]B - [k]A must be R.
  Point sb(NewPoint()), ka(NewPoint()), check(NewPoint());
  gcry_mpi_ec_mul(sb.p, s.p, base.p, curve.p);
  gcry_mpi_ec_mul(ka.p, k.p, a.p, curve.p);
  gcry_mpi_ec_sub(check.p, sb.p, ka.p, curve.p);
  Bytes encoded;
  if (!AppendEncoded(check.p, curve, size, encoded)) return false;
  return std::memcmp(encoded.Data(), rBytes.data, size) == 0;
}

}  // namespace sshkeys
