// SSH key forms made from their parts: base64 and hex, SSH strings, and PPK files with a MAC that
// checks (an unencrypted key's MAC key is public). The signature tests and fuzz targets share them.
#pragma once
#include <gcrypt.h>

#include <sstream>
#include <string>
#include <vector>

#include "natives/codecs.h"
#include "natives/sshkeys/keys.h"
#include "natives/sshkeys/wire.h"

namespace eddsa_test {

inline std::string Base64(const std::string& bytes) {
  adt::String text;
  natives::EncodeBase64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), text);
  return std::string(text.Text(), size_t(text.Length()));
}

inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string Str(const sshkeys::Bytes& b) { return std::string(b.View().Text()); }

// An SSH string of each part, as key and signature blobs are made.
inline std::string WireStrings(const std::vector<std::string>& parts) {
  sshkeys::Bytes out;
  for (const std::string& part : parts) out.AppendString(sshkeys::ByteView(part));
  return Str(out);
}

// The public and private blobs of a PPK file, and its algorithm and comment.
struct PpkParts {
  std::string algorithm, comment, publicBlob, privateBlob;
};

inline PpkParts ReadPpk(const std::string& text) {
  PpkParts parts;
  std::istringstream in(text);
  std::string line, *target = nullptr;
  int remaining = 0;
  while (std::getline(in, line)) {
    if (remaining > 0) {
      *target += line;
      --remaining;
      continue;
    }
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon), value = line.substr(colon + 2);
    if (name.rfind("PuTTY-User-Key-File-", 0) == 0) parts.algorithm = value;
    if (name == "Comment") parts.comment = value;
    if (name == "Public-Lines" || name == "Private-Lines") {
      target = name == "Public-Lines" ? &parts.publicBlob : &parts.privateBlob;
      remaining = std::stoi(value);
    }
  }
  for (std::string* blob : {&parts.publicBlob, &parts.privateBlob}) {
    sshkeys::Bytes decoded;
    sshkeys::DecodeBase64(*blob, decoded);
    *blob = Str(decoded);
  }
  return parts;
}

// An unencrypted PPK of the given version with a MAC that checks: version 1 MACs the private
// blob alone, versions 2 and 3 the whole key (the MAC key of an unencrypted key is public).
inline std::string MakePpk(int version, const PpkParts& parts) {
  auto lines = [](const std::string& blob) {
    const std::string text = Base64(blob);
    std::string out;
    int count = 0;
    for (size_t i = 0; i < text.size(); i += 64, ++count) out += text.substr(i, 64) + "\n";
    return std::to_string(count) + "\n" + out;
  };
  std::string macData = version == 1 ? parts.privateBlob
                                      : WireStrings({parts.algorithm, "none", parts.comment, parts.publicBlob,
                                                     parts.privateBlob});
  sshkeys::InitCryptoKit();
  const int algo = version == 3 ? GCRY_MD_SHA256 : GCRY_MD_SHA1;
  std::string key(version == 3 ? 0 : 20, '\0');
  if (version != 3) {
    static const char kPrefix[] = "putty-private-key-file-mac-key";
    gcry_md_hash_buffer(GCRY_MD_SHA1, key.data(), kPrefix, sizeof kPrefix - 1);
  }
  gcry_md_hd_t md = nullptr;
  gcry_md_open(&md, algo, GCRY_MD_FLAG_HMAC);
  static const char kZero = 0;
  if (key.empty()) gcry_md_setkey(md, &kZero, 1);
  else gcry_md_setkey(md, key.data(), key.size());
  gcry_md_write(md, macData.data(), macData.size());
  const std::string mac(reinterpret_cast<const char*>(gcry_md_read(md, algo)), gcry_md_get_algo_dlen(algo));
  gcry_md_close(md);
  return "PuTTY-User-Key-File-" + std::to_string(version) + ": " + parts.algorithm + "\nEncryption: none\nComment: " +
         parts.comment + "\nPublic-Lines: " + lines(parts.publicBlob) + "Private-Lines: " + lines(parts.privateBlob) +
         "Private-MAC: " + Hex(mac) + "\n";
}

// The unsigned big-endian bytes of m.
inline std::string MpiBytes(gcry_mpi_t m) {
  unsigned char* buf = nullptr;
  size_t n = 0;
  gcry_mpi_aprint(GCRYMPI_FMT_USG, &buf, &n, m);
  std::string out(reinterpret_cast<const char*>(buf), n);
  gcry_free(buf);
  if (out == std::string(1, '\0')) out.clear();  // zero
  return out;
}

// An ssh-rsa public blob of e and n.
inline std::string RsaPublicBlob(gcry_mpi_t e, gcry_mpi_t n) {
  sshkeys::Bytes out;
  out.AppendString(std::string_view("ssh-rsa"));
  out.AppendMpint(sshkeys::ByteView(MpiBytes(e)));
  out.AppendMpint(sshkeys::ByteView(MpiBytes(n)));
  return Str(out);
}

// An unencrypted version 3 PPK of an RSA key made of the numbers given.
inline std::string RsaPpk(gcry_mpi_t n, gcry_mpi_t e, gcry_mpi_t d, gcry_mpi_t p, gcry_mpi_t q) {
  sshkeys::Bytes priv;
  for (gcry_mpi_t v : {d, p, q}) priv.AppendMpint(sshkeys::ByteView(MpiBytes(v)));
  priv.AppendMpint(sshkeys::ByteView(std::string("\x01")));  // iqmp: the reader computes its own
  return MakePpk(3, {"ssh-rsa", "rsa key", RsaPublicBlob(e, n), Str(priv)});
}

// 2^bits + add.
inline gcry_mpi_t PowerOfTwoPlus(unsigned bits, unsigned long add) {
  sshkeys::InitCryptoKit();  // libgcrypt's memory goes through the kit's handlers from the start
  gcry_mpi_t m = gcry_mpi_set_ui(nullptr, add);
  gcry_mpi_t power = gcry_mpi_set_ui(nullptr, 0);
  gcry_mpi_set_bit(power, bits);
  gcry_mpi_add(m, m, power);
  gcry_mpi_release(power);
  return m;
}

// A hostile RSA key file that agrees with itself in every other way: a 16384-bit n = 3·q with
// q = 2^16382 + 1, e·d = 1 modulo 2 and modulo q - 1. With a huge exponent e = d = q - 2
// (which inverts itself modulo q - 1), else e = 65537. Signing with it took seconds.
inline std::string HostileRsaPpk(bool hugeExponent) {
  sshkeys::InitCryptoKit();
  gcry_mpi_t p = gcry_mpi_set_ui(nullptr, 3), q = PowerOfTwoPlus(16382, 1), n = gcry_mpi_new(0);
  gcry_mpi_mul(n, p, q);
  gcry_mpi_t qMinus1 = gcry_mpi_new(0), e = gcry_mpi_new(0), d = gcry_mpi_new(0);
  gcry_mpi_sub_ui(qMinus1, q, 1);
  if (hugeExponent) {
    gcry_mpi_sub_ui(e, q, 2);
  } else {
    gcry_mpi_set_ui(e, 65537);
  }
  gcry_mpi_invm(d, e, qMinus1);
  std::string text = RsaPpk(n, e, d, p, q);
  for (gcry_mpi_t v : {p, q, n, qMinus1, e, d}) gcry_mpi_release(v);
  return text;
}

// An RSA key file of 2048 bits whose factors are no primes (p a multiple of 3, q of 5, with no
// common factor), with e = 65537 and d its inverse modulo (p - 1)(q - 1): the key agrees with
// itself but for that.
inline std::string CompositeFactorsRsaPpk() {
  gcry_mpi_t p = PowerOfTwoPlus(1023, 1), e = gcry_mpi_set_ui(nullptr, 65537), d = gcry_mpi_new(0);
  gcry_mpi_t n = gcry_mpi_new(0), phi = gcry_mpi_new(0), a = gcry_mpi_new(0), b = gcry_mpi_new(0);
  gcry_mpi_t five = gcry_mpi_set_ui(nullptr, 5), rest = gcry_mpi_new(0), q = nullptr;
  for (unsigned long add = 1;; add += 2) {
    gcry_mpi_release(q);
    q = PowerOfTwoPlus(1023, add);
    gcry_mpi_mod(rest, q, five);
    if (gcry_mpi_cmp_ui(rest, 0) != 0 || !gcry_mpi_gcd(rest, p, q)) continue;  // gcd true when 1
    gcry_mpi_sub_ui(a, p, 1);
    gcry_mpi_sub_ui(b, q, 1);
    gcry_mpi_mul(phi, a, b);
    if (gcry_mpi_invm(d, e, phi)) break;
  }
  gcry_mpi_mul(n, p, q);
  std::string text = RsaPpk(n, e, d, p, q);
  for (gcry_mpi_t v : {p, q, n, e, d, phi, a, b, five, rest}) gcry_mpi_release(v);
  return text;
}

}  // namespace eddsa_test
