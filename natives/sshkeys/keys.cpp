#include "natives/sshkeys/keys.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/exceptions.h"
#include "natives/sshkeys/edwards.h"
#include "natives/sshkeys/gcrypt_handles.h"

namespace sshkeys {

namespace {

const KeyAlg kAlgs[] = {
    {"ssh-ed25519", "ssh-ed25519", KeyFamily::kEdDsa, 0, "Ed25519", nullptr, 32},
    {"ssh-ed448", "ssh-ed448", KeyFamily::kEdDsa, 0, "Ed448", nullptr, 57},
    {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256", KeyFamily::kEcdsa, GCRY_MD_SHA256, "NIST P-256", "nistp256", 32},
    {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384", KeyFamily::kEcdsa, GCRY_MD_SHA384, "NIST P-384", "nistp384", 48},
    {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521", KeyFamily::kEcdsa, GCRY_MD_SHA512, "NIST P-521", "nistp521", 66},
    {"ssh-rsa", "ssh-rsa", KeyFamily::kRsa, GCRY_MD_SHA1, nullptr, nullptr, 0},
    {"rsa-sha2-256", "ssh-rsa", KeyFamily::kRsa, GCRY_MD_SHA256, nullptr, nullptr, 0},
    {"rsa-sha2-512", "ssh-rsa", KeyFamily::kRsa, GCRY_MD_SHA512, nullptr, nullptr, 0},
    {"ssh-dss", "ssh-dss", KeyFamily::kDsa, GCRY_MD_SHA1, nullptr, nullptr, 0},
};

// The unsigned big-endian bytes of m, left-padded with zeros to width (when it is larger).
void AppendMpiBytes(gcry_mpi_t m, size_t width, Bytes& out) {
  size_t n = 0;
  if (!Ok(gcry_mpi_print(GCRYMPI_FMT_USG, nullptr, 0, &n, m))) throw std::bad_alloc();
  Bytes raw;
  raw.Resize(n);
  if (!Ok(gcry_mpi_print(GCRYMPI_FMT_USG, raw.Data(), raw.Size(), &n, m))) throw std::bad_alloc();
  for (size_t i = n; i < width; ++i) out.AppendByte(0);
  out.Append(raw.Data(), n);
}

// Bounds of the keys taken: the sizes SSH implementations make and accept. DSA's q is the
// 160 bits its 40-byte signatures hold. An RSA exponent has at most 256 bits (FIPS 186; tools
// make 3, 37 or 65537): its size is the cost of every verification. Every number is checked
// against its bound before libgcrypt sees it (an S-expression item holds at most 65535 bytes,
// and libgcrypt aborts on a longer one).
constexpr unsigned kMinModulusBits = 512;
constexpr unsigned kMaxModulusBits = 16384;
constexpr size_t kMaxModulusBytes = kMaxModulusBits / 8;
constexpr unsigned kDsaQBits = 160;
constexpr size_t kDsaQBytes = kDsaQBits / 8;
constexpr size_t kMaxRsaExponentBytes = 256 / 8;

bool InRange(gcry_mpi_t v, unsigned long low, gcry_mpi_t high) {
  return gcry_mpi_cmp_ui(v, low) > 0 && gcry_mpi_cmp(v, high) < 0;
}

// (base ^ exponent) mod modulus.
gcry_mpi_t PowMod(gcry_mpi_t base, gcry_mpi_t exponent, gcry_mpi_t modulus) {
  gcry_mpi_t r = NewMpi();
  gcry_mpi_powm(r, base, exponent, modulus);
  return r;
}

// DSA domain parameters and public value that libgcrypt can work with: p of a usual size and odd,
// q a 160-bit prime dividing p - 1, g of order q (1 < g < p, g^q = 1), 0 < y < p. libgcrypt
// asserts on some others and signs forever with others (q = 1).
bool DsaPublicValid(gcry_mpi_t p, gcry_mpi_t q, gcry_mpi_t g, gcry_mpi_t y) {
  if (gcry_mpi_get_nbits(p) < kMinModulusBits || !gcry_mpi_test_bit(p, 0)) return false;
  if (gcry_mpi_get_nbits(q) != kDsaQBits || gcry_prime_check(q, 0) != 0) return false;
  Mpi pMinus1(NewMpi()), rest(NewMpi());
  gcry_mpi_sub_ui(pMinus1.p, p, 1);
  gcry_mpi_mod(rest.p, pMinus1.p, q);
  if (gcry_mpi_cmp_ui(rest.p, 0) != 0) return false;
  if (!InRange(g, 1, p) || !InRange(y, 0, p)) return false;
  Mpi order(PowMod(g, q, p));
  return gcry_mpi_cmp_ui(order.p, 1) == 0;
}

// An RSA public key: an odd modulus of a usual size (its upper bound is checked on its bytes),
// an odd exponent 3 <= e < n (at most 256 bits, checked likewise).
bool RsaPublicValid(gcry_mpi_t n, gcry_mpi_t e) {
  return gcry_mpi_get_nbits(n) >= kMinModulusBits && gcry_mpi_test_bit(n, 0) && gcry_mpi_test_bit(e, 0) &&
         InRange(e, 1, n);
}

// A strong probable prime to base 2 (one Miller-Rabin round): n odd and n > 2. libgcrypt's own
// check makes 64 rounds, seconds for the factors of a large key.
bool ProbablePrime(gcry_mpi_t n) {
  if (gcry_mpi_cmp_ui(n, 2) <= 0 || !gcry_mpi_test_bit(n, 0)) return false;
  Mpi nMinus1(NewMpi()), odd(NewMpi()), two(NewMpi());
  gcry_mpi_sub_ui(nMinus1.p, n, 1);
  unsigned shift = 0;
  while (!gcry_mpi_test_bit(nMinus1.p, shift)) ++shift;
  gcry_mpi_rshift(odd.p, nMinus1.p, shift);
  gcry_mpi_set_ui(two.p, 2);
  Mpi x(PowMod(two.p, odd.p, n));
  if (gcry_mpi_cmp_ui(x.p, 1) == 0 || gcry_mpi_cmp(x.p, nMinus1.p) == 0) return true;
  for (unsigned i = 1; i < shift; ++i) {
    gcry_mpi_mulm(x.p, x.p, x.p, n);
    if (gcry_mpi_cmp(x.p, nMinus1.p) == 0) return true;
  }
  return false;
}

// The private half of an RSA key agrees with its public half: n = p·q with p, q > 1, and
// e·d = 1 modulo p - 1 and modulo q - 1 (so d inverts e whether it was taken modulo φ or λ);
// p and q are probable primes. No factor is larger than those of the largest key taken (the
// work of signing and of these checks grows with it): n = 3·q is refused before any of it.
bool RsaPrivateMatches(gcry_mpi_t n, gcry_mpi_t e, gcry_mpi_t d, gcry_mpi_t p, gcry_mpi_t q) {
  if (gcry_mpi_cmp_ui(p, 1) <= 0 || gcry_mpi_cmp_ui(q, 1) <= 0 || !InRange(d, 0, n)) return false;
  if (gcry_mpi_get_nbits(p) > kMaxModulusBits / 2 || gcry_mpi_get_nbits(q) > kMaxModulusBits / 2) return false;
  Mpi product(NewMpi());
  gcry_mpi_mul(product.p, p, q);
  if (gcry_mpi_cmp(product.p, n) != 0) return false;
  Mpi ed(NewMpi()), factorMinus1(NewMpi()), rest(NewMpi());
  gcry_mpi_mul(ed.p, e, d);
  for (gcry_mpi_t factor : {p, q}) {
    gcry_mpi_sub_ui(factorMinus1.p, factor, 1);
    gcry_mpi_mod(rest.p, ed.p, factorMinus1.p);
    if (gcry_mpi_cmp_ui(rest.p, 1) != 0) return false;
  }
  return ProbablePrime(p) && ProbablePrime(q);
}

// An ECDSA public point: uncompressed (04 || x || y), both coordinates below the field prime, on
// the curve. The NIST curves have cofactor 1: every such point is of the group's order (the
// neutral point has no affine form).
bool EcdsaPointValid(const KeyAlg& alg, ByteView q) {
  const size_t n = alg.fieldBytes;
  if (q.size != 1 + 2 * n || q.data[0] != 4) return false;
  EcContext curve;
  if (!Ok(gcry_mpi_ec_new(&curve.p, nullptr, alg.curve))) return false;
  Mpi p(gcry_mpi_ec_get_mpi("p", curve.p, 1));
  if (!p.p) CryptoKitOutOfMemory();
  Mpi x(MpiFromBytes(ByteView(q.data + 1, n))), y(MpiFromBytes(ByteView(q.data + 1 + n, n)));
  if (gcry_mpi_cmp(x.p, p.p) >= 0 || gcry_mpi_cmp(y.p, p.p) >= 0) return false;
  Mpi one(NewMpi());
  gcry_mpi_set_ui(one.p, 1);
  Point point(NewPoint());
  gcry_mpi_point_set(point.p, x.p, y.p, one.p);
  return gcry_mpi_ec_curve_point(point.p, curve.p) != 0;
}

// The ECDSA private scalar d is in [1, n - 1] and d·G is the public point q (04 || x || y).
bool EcdsaPrivateMatches(const KeyAlg& alg, gcry_mpi_t d, ByteView q) {
  EcContext curve;
  if (!Ok(gcry_mpi_ec_new(&curve.p, nullptr, alg.curve))) return false;
  Mpi order(gcry_mpi_ec_get_mpi("n", curve.p, 1));
  Point base(gcry_mpi_ec_get_point("g", curve.p, 1));
  if (!order.p || !base.p) CryptoKitOutOfMemory();
  if (!InRange(d, 0, order.p)) return false;
  Point product(NewPoint());
  gcry_mpi_ec_mul(product.p, d, base.p, curve.p);
  Mpi x(NewMpi()), y(NewMpi());
  if (gcry_mpi_ec_get_affine(x.p, y.p, product.p, curve.p)) return false;
  Bytes encoded;
  encoded.AppendByte(4);
  AppendMpiBytes(x.p, alg.fieldBytes, encoded);
  AppendMpiBytes(y.p, alg.fieldBytes, encoded);
  return encoded.Size() == q.size && std::memcmp(encoded.Data(), q.data, q.size) == 0;
}

// The value of token `name` inside sexp as an MPI (null when missing).
gcry_mpi_t TokenMpi(gcry_sexp_t sexp, const char* name) {
  Sexp token;
  token.p = gcry_sexp_find_token(sexp, name, 0);
  return token.p ? gcry_sexp_nth_mpi(token.p, 1, GCRYMPI_FMT_USG) : nullptr;
}

void Digest(int algo, ByteView data, Bytes& out) {
  const size_t n = gcry_md_get_algo_dlen(algo);
  out.Resize(n);
  gcry_md_hash_buffer(algo, out.Data(), data.data, data.size);
}

// The data S-expression that the signature covers.
bool BuildData(const KeyAlg& alg, ByteView data, Sexp& out) {
  Bytes digest;
  Digest(alg.hash, data, digest);
  if (alg.family == KeyFamily::kRsa)
    return Ok(gcry_sexp_build(&out.p, nullptr, "(data (flags pkcs1) (hash %s %b))", gcry_md_algo_name(alg.hash),
                              int(digest.Size()), digest.Data()));
  return Ok(gcry_sexp_build(&out.p, nullptr, "(data (flags raw) (value %b))", int(digest.Size()), digest.Data()));
}

}  // namespace

namespace {

// libgcrypt's memory goes through these, so that its copies of key material (the keys'
// S-expressions above all) are wiped when it frees them, like the kit's own buffers.
constexpr size_t kBlockHeader = 16;  // keeps the alignment of malloc

void* WipedAlloc(size_t n) {
  auto* block = static_cast<uint8_t*>(std::malloc(n + kBlockHeader));
  if (!block) return nullptr;
  std::memcpy(block, &n, sizeof n);
  return block + kBlockHeader;
}

void WipedFree(void* p) {
  if (!p) return;
  uint8_t* block = static_cast<uint8_t*>(p) - kBlockHeader;
  size_t n;
  std::memcpy(&n, block, sizeof n);
  WipeForRelease(p, n);
  std::free(block);
}

void* WipedRealloc(void* p, size_t n) {
  if (!p) return WipedAlloc(n);
  size_t old;
  std::memcpy(&old, static_cast<uint8_t*>(p) - kBlockHeader, sizeof old);
  void* fresh = WipedAlloc(n);
  if (!fresh) return nullptr;
  std::memcpy(fresh, p, old < n ? old : n);
  WipedFree(p);
  return fresh;
}

int NeverSecure(const void*) { return 0; }

}  // namespace

// Without libgcrypt's secure memory (it wants locked pages): its allocations are wiped on
// release instead.
void InitCryptoKit() {
  static const bool done = [] {
    gcry_set_allocation_handler(WipedAlloc, WipedAlloc, NeverSecure, WipedRealloc, WipedFree);
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  (void)done;
}

void CryptoKitOutOfMemory() { throw adt::Exception("eddsa: out of memory"); }

bool Ok(gcry_error_t err) {
  if (gcry_err_code(err) == GPG_ERR_ENOMEM) CryptoKitOutOfMemory();
  return err == 0;
}

gcry_mpi_t NewMpi() {
  gcry_mpi_t m = gcry_mpi_new(0);
  if (!m) CryptoKitOutOfMemory();
  return m;
}

gcry_mpi_t MpiFromBytes(ByteView v) {
  gcry_mpi_t m = nullptr;
  // Unsigned scanning fails only for want of memory.
  if (!Ok(gcry_mpi_scan(&m, GCRYMPI_FMT_USG, v.data, v.size, nullptr)) || !m) CryptoKitOutOfMemory();
  return m;
}

void MakeSecret(Mpi& m) {
  // libgcrypt asserts when it moves a zero that still holds storage to secure memory.
  if (gcry_mpi_cmp_ui(m.p, 0) == 0) {
    gcry_mpi_release(m.p);
    m.p = gcry_mpi_snew(0);
    if (!m.p) CryptoKitOutOfMemory();
    return;
  }
  gcry_mpi_set_flag(m.p, GCRYMPI_FLAG_SECURE);
}

gcry_mpi_point_t NewPoint() {
  gcry_mpi_point_t p = gcry_mpi_point_new(0);
  if (!p) CryptoKitOutOfMemory();
  return p;
}

const KeyAlg* FindKeyAlg(std::string_view name) {
  for (const KeyAlg& alg : kAlgs)
    if (name == alg.name) return &alg;
  return nullptr;
}

Key::~Key() {
  gcry_sexp_release(public_);
  gcry_sexp_release(secret_);
}

std::unique_ptr<Key> Key::FromPublicBlob(const KeyAlg& alg, ByteView blob) {
  return FromPrivateBlobs(alg, blob, ByteView());
}

std::unique_ptr<Key> Key::FromPrivateBlobs(const KeyAlg& alg, ByteView publicBlob, ByteView privateBlob) {
  InitCryptoKit();
  const bool withSecret = privateBlob.data != nullptr;
  std::unique_ptr<Key> key(new Key(alg));
  // A public blob is read to its end in its one encoding; a private blob as key files hold it.
  WireReader pub(publicBlob), priv(privateBlob);
  if (!(pub.String() == std::string_view(alg.keyType))) return nullptr;
  bool built = false;
  switch (alg.family) {
    case KeyFamily::kEdDsa: {
      ByteView q = pub.String();
      if (pub.Failed() || !pub.AtEnd() || !EdDsaPublicKeyValid(alg, q)) return nullptr;
      key->point_.Append(q);
      if (withSecret) {
        ByteView d = priv.String();
        if (priv.Failed() || d.size != alg.fieldBytes) return nullptr;
        // The public half must be the seed's own: it is hashed into every signature.
        Bytes derived;
        if (!EdDsaPublicFromSeed(alg, d, derived) || derived.Size() != q.size ||
            std::memcmp(derived.Data(), q.data, q.size) != 0)
          return nullptr;
        key->seed_.Append(d);
      }
      built = true;
      break;
    }
    case KeyFamily::kEcdsa: {
      ByteView curveId = pub.String();
      ByteView q = pub.String();
      if (pub.Failed() || !pub.AtEnd() || !(curveId == std::string_view(alg.curveId)) || !EcdsaPointValid(alg, q))
        return nullptr;
      built = Ok(gcry_sexp_build(&key->public_, nullptr, "(public-key (ecc (curve %s) (q %b)))", alg.curve, int(q.size),
                                 q.data));
      if (built && withSecret) {
        ByteView d = priv.Mpint();
        if (priv.Failed() || d.size == 0 || d.size > alg.fieldBytes) return nullptr;
        Mpi dm(MpiFromBytes(d));
        MakeSecret(dm);
        if (!EcdsaPrivateMatches(alg, dm.p, q)) return nullptr;
        built = Ok(gcry_sexp_build(&key->secret_, nullptr, "(private-key (ecc (curve %s) (q %b) (d %m)))", alg.curve,
                                   int(q.size), q.data, dm.p));
      }
      break;
    }
    case KeyFamily::kRsa: {
      ByteView eb = pub.CanonicalMpint(), nb = pub.CanonicalMpint();
      if (pub.Failed() || !pub.AtEnd() || eb.size == 0 || eb.size > kMaxRsaExponentBytes || nb.size == 0 ||
          nb.size > kMaxModulusBytes)
        return nullptr;
      Mpi e(MpiFromBytes(eb)), n(MpiFromBytes(nb));
      if (!RsaPublicValid(n.p, e.p)) return nullptr;
      key->modulusBytes_ = (gcry_mpi_get_nbits(n.p) + 7) / 8;
      built = Ok(gcry_sexp_build(&key->public_, nullptr, "(public-key (rsa (n %m) (e %m)))", n.p, e.p));
      if (built && withSecret) {
        ByteView db = priv.Mpint(), pb = priv.Mpint(), qb = priv.Mpint();
        priv.Mpint();  // iqmp: recomputed below in the form libgcrypt wants
        if (priv.Failed() || db.size == 0 || pb.size == 0 || qb.size == 0 || db.size > nb.size ||
            pb.size > nb.size || qb.size > nb.size)
          return nullptr;
        Mpi d(MpiFromBytes(db)), p(MpiFromBytes(pb)), q(MpiFromBytes(qb)), u;
        if (!RsaPrivateMatches(n.p, e.p, d.p, p.p, q.p)) return nullptr;
        if (gcry_mpi_cmp(p.p, q.p) > 0) std::swap(p.p, q.p);  // libgcrypt wants p < q
        u.p = gcry_mpi_snew(0);
        if (!u.p) CryptoKitOutOfMemory();
        if (!gcry_mpi_invm(u.p, p.p, q.p)) return nullptr;
        built = Ok(gcry_sexp_build(&key->secret_, nullptr, "(private-key (rsa (n %m) (e %m) (d %m) (p %m) (q %m) (u %m)))",
                                   n.p, e.p, d.p, p.p, q.p, u.p));
      }
      break;
    }
    case KeyFamily::kDsa: {
      ByteView pb = pub.CanonicalMpint(), qb = pub.CanonicalMpint(), gb = pub.CanonicalMpint(),
               yb = pub.CanonicalMpint();
      if (pub.Failed() || !pub.AtEnd() || pb.size == 0 || pb.size > kMaxModulusBytes || qb.size != kDsaQBytes ||
          gb.size == 0 || gb.size > pb.size || yb.size == 0 || yb.size > pb.size)
        return nullptr;
      Mpi p(MpiFromBytes(pb)), q(MpiFromBytes(qb)), g(MpiFromBytes(gb)), y(MpiFromBytes(yb));
      if (!DsaPublicValid(p.p, q.p, g.p, y.p)) return nullptr;
      key->modulusBytes_ = (gcry_mpi_get_nbits(q.p) + 7) / 8;
      built = Ok(gcry_sexp_build(&key->public_, nullptr, "(public-key (dsa (p %m) (q %m) (g %m) (y %m)))", p.p, q.p,
                                 g.p, y.p));
      if (built && withSecret) {
        ByteView xb = priv.Mpint();
        if (priv.Failed() || xb.size == 0 || xb.size > kDsaQBytes) return nullptr;
        Mpi x(MpiFromBytes(xb));
        MakeSecret(x);
        if (!InRange(x.p, 0, q.p)) return nullptr;
        Mpi derived(PowMod(g.p, x.p, p.p));
        if (gcry_mpi_cmp(derived.p, y.p) != 0) return nullptr;  // y = g^x mod p
        built = Ok(gcry_sexp_build(&key->secret_, nullptr, "(private-key (dsa (p %m) (q %m) (g %m) (y %m) (x %m)))", p.p,
                                   q.p, g.p, y.p, x.p));
      }
      break;
    }
  }
  if (!built) return nullptr;
  return key;
}

bool Key::Sign(ByteView data, Bytes& out) const {
  if (alg_->family == KeyFamily::kEdDsa) {
    Bytes body;
    if (seed_.Empty() || !EdDsaSign(*alg_, seed_.View(), point_.View(), data, body)) return false;
    out.AppendString(std::string_view(alg_->name));
    out.AppendString(body);
    return true;
  }
  if (!secret_) return false;
  Sexp dataSexp, sig;
  if (!BuildData(*alg_, data, dataSexp)) return false;
  if (!Ok(gcry_pk_sign(&sig.p, dataSexp.p, secret_))) return false;
  Bytes body;
  switch (alg_->family) {
    case KeyFamily::kEdDsa:
      return false;  // signed above
    case KeyFamily::kEcdsa: {
      Mpi r, s;
      r.p = TokenMpi(sig.p, "r");
      s.p = TokenMpi(sig.p, "s");
      if (!r.p || !s.p) return false;
      Bytes rb, sb;
      AppendMpiBytes(r.p, 0, rb);
      AppendMpiBytes(s.p, 0, sb);
      body.AppendMpint(rb.View());
      body.AppendMpint(sb.View());
      break;
    }
    case KeyFamily::kRsa: {
      Mpi s;
      s.p = TokenMpi(sig.p, "s");
      if (!s.p) return false;
      AppendMpiBytes(s.p, modulusBytes_, body);
      break;
    }
    case KeyFamily::kDsa: {
      Mpi r, s;
      r.p = TokenMpi(sig.p, "r");
      s.p = TokenMpi(sig.p, "s");
      if (!r.p || !s.p || modulusBytes_ != 20) return false;
      AppendMpiBytes(r.p, 20, body);
      AppendMpiBytes(s.p, 20, body);
      break;
    }
  }
  out.AppendString(std::string_view(alg_->name));
  out.AppendString(body);
  return true;
}

bool Key::Verify(ByteView sigBlob, ByteView data) const {
  WireReader reader(sigBlob);
  if (!(reader.String() == std::string_view(alg_->name))) return false;
  ByteView body = reader.String();
  if (reader.Failed() || !reader.AtEnd()) return false;
  Sexp sig;
  bool built = false;
  switch (alg_->family) {
    case KeyFamily::kEdDsa:
      return EdDsaVerify(*alg_, point_.View(), body, data);
    case KeyFamily::kEcdsa: {
      // r and s in their one encoding, each no longer than the group order.
      WireReader parts(body);
      ByteView rb = parts.CanonicalMpint(), sb = parts.CanonicalMpint();
      if (parts.Failed() || !parts.AtEnd() || rb.size > alg_->fieldBytes || sb.size > alg_->fieldBytes) return false;
      Mpi r(MpiFromBytes(rb)), s(MpiFromBytes(sb));
      built = Ok(gcry_sexp_build(&sig.p, nullptr, "(sig-val (ecdsa (r %m) (s %m)))", r.p, s.p));
      break;
    }
    case KeyFamily::kRsa: {
      if (body.size != modulusBytes_) return false;  // s at the modulus's length (RFC 8332)
      Mpi s(MpiFromBytes(body)), n(TokenMpi(public_, "n"));
      if (!n.p || gcry_mpi_cmp(s.p, n.p) >= 0) return false;  // libgcrypt would reduce s + n to s
      built = Ok(gcry_sexp_build(&sig.p, nullptr, "(sig-val (rsa (s %m)))", s.p));
      break;
    }
    case KeyFamily::kDsa: {
      if (body.size != 40) return false;
      Mpi r(MpiFromBytes(ByteView(body.data, 20))), s(MpiFromBytes(ByteView(body.data + 20, 20)));
      Mpi q(TokenMpi(public_, "q"));
      if (!q.p || !InRange(r.p, 0, q.p) || !InRange(s.p, 0, q.p)) return false;  // 0 < r, s < q
      built = Ok(gcry_sexp_build(&sig.p, nullptr, "(sig-val (dsa (r %m) (s %m)))", r.p, s.p));
      break;
    }
  }
  Sexp dataSexp;
  if (!built || !BuildData(*alg_, data, dataSexp)) return false;
  return Ok(gcry_pk_verify(sig.p, dataSexp.p, public_));
}

}  // namespace sshkeys
