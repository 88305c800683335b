// Helpers of the signature tests: the key fixtures and the SSHSIG armour of `ssh-keygen -Y sign`.
#pragma once
#include <gcrypt.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "natives/sshkeys/keys.h"
#include "natives/sshkeys/wire.h"
#include "tests/natives/ssh_key_forms.h"

namespace eddsa_test {

inline std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(QVX_TEST_DATA) + "/ssh/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<uint8_t> ToVector(sshkeys::ByteView v) { return std::vector<uint8_t>(v.data, v.data + v.size); }

// The body of an RFC 4716 block: the base64 lines between the header lines and the end line.
inline std::string Rfc4716Body(const std::string& file) {
  std::istringstream in(file);
  std::string line, body;
  while (std::getline(in, line)) {
    if (line.rfind("----", 0) == 0 || line.find(": ") != std::string::npos) continue;
    body += line + "\n";
  }
  return body;
}

// What `ssh-keygen -Y sign` signs and the signature it made: the SSHSIG armour holds the signer's
// public key, the namespace, the hash algorithm and an SSH-2 signature blob; the blob signs
// "SSHSIG", string namespace, string reserved, string hash algorithm, string H(message).
struct SshSig {
  std::vector<uint8_t> publicKey, signedData, signature;
};

inline bool ParseSshSig(const std::string& armour, const std::string& message, SshSig& out) {
  std::istringstream in(armour);
  std::string line, base64;
  while (std::getline(in, line))
    if (line.rfind("-----", 0) != 0) base64 += line;
  sshkeys::Bytes blob;
  if (!sshkeys::DecodeBase64(base64, blob) || blob.Size() < 6 || std::string(blob.View().Text().substr(0, 6)) != "SSHSIG")
    return false;
  sshkeys::WireReader r(sshkeys::ByteView(blob.Data() + 6, blob.Size() - 6));
  if (r.U32() != 1) return false;
  sshkeys::ByteView key = r.String(), ns = r.String(), reserved = r.String(), hash = r.String(), sig = r.String();
  if (r.Failed()) return false;
  sshkeys::InitCryptoKit();
  const int algo = hash == "sha512" ? GCRY_MD_SHA512 : hash == "sha256" ? GCRY_MD_SHA256 : 0;
  if (!algo) return false;
  std::vector<uint8_t> digest(gcry_md_get_algo_dlen(algo));
  gcry_md_hash_buffer(algo, digest.data(), message.data(), message.size());
  sshkeys::Bytes data;
  data.Append(std::string_view("SSHSIG"));
  data.AppendString(ns);
  data.AppendString(reserved);
  data.AppendString(hash);
  data.AppendString(sshkeys::ByteView(digest.data(), digest.size()));
  out.publicKey = ToVector(key);
  out.signedData = ToVector(data.View());
  out.signature = ToVector(sig);
  return true;
}

// A key blob and signature in a form other than their one encoding, made from canonical ones:
// bytes after a blob or after s, mpints with a zero byte too many or without the one they need.
struct EncodingCase {
  std::string what, keyBlob, signature;
};

inline std::vector<EncodingCase> NonCanonicalForms(const std::string& keyBlob, const std::string& sig) {
  sshkeys::WireReader sr{sshkeys::ByteView(sig)};
  const std::string name(sr.String().Text()), body(sr.String().Text());
  sshkeys::WireReader kr{sshkeys::ByteView(keyBlob)};
  std::vector<std::string> keyParts;  // the blob's strings, mpints as they stand
  while (!kr.AtEnd() && !kr.Failed()) keyParts.emplace_back(kr.String().Text());
  std::vector<EncodingCase> out = {
      {"a byte after the signature blob", keyBlob, sig + '\0'},
      {"a byte after the public blob", keyBlob + '\0', sig},
  };
  // The key blob with one of its mpints changed.
  auto keyWith = [&](size_t index, const std::string& value) {
    std::vector<std::string> parts = keyParts;
    parts[index] = value;
    return WireStrings(parts);
  };
  if (name.rfind("ecdsa-", 0) == 0) {
    sshkeys::WireReader br{sshkeys::ByteView(body)};
    const std::string r(br.String().Text()), s(br.String().Text());
    out.push_back({"a byte after s", keyBlob, WireStrings({name, WireStrings({r, s}) + '\0'})});
    out.push_back({"r with a zero byte too many", keyBlob, WireStrings({name, WireStrings({'\0' + r, s})})});
    out.push_back({"s with a zero byte too many", keyBlob, WireStrings({name, WireStrings({r, '\0' + s})})});
  } else if (name == "ssh-rsa") {  // e, n
    out.push_back({"e with a zero byte too many", keyWith(1, '\0' + keyParts[1]), sig});
    out.push_back({"n with a zero byte too many", keyWith(2, '\0' + keyParts[2]), sig});
    out.push_back({"n without the zero byte before its high bit", keyWith(2, keyParts[2].substr(1)), sig});
    out.push_back({"s with a zero byte in front", keyBlob, WireStrings({name, '\0' + body})});
  } else if (name == "ssh-dss") {  // p, q, g, y
    out.push_back({"p with a zero byte too many", keyWith(1, '\0' + keyParts[1]), sig});
    out.push_back({"g with a zero byte too many", keyWith(3, '\0' + keyParts[3]), sig});
  }
  return out;
}

// Signatures and key blobs holding a number far longer than its key takes, each beside the fixture
// key of its type (name of tests/data/ssh): libgcrypt takes at most 65535 bytes in an item and
// aborts on more. Each must be refused.
struct OversizedCase {
  std::string what, fixture, keyBlob, signature;
};

inline std::vector<OversizedCase> OversizedForms() {
  std::vector<OversizedCase> out;
  auto blob = [](const std::string& name) { return ReadPpk(Fixture(name + ".v3.ppk")).publicBlob; };
  auto longNumber = [](size_t size) { return '\x01' + std::string(size - 1, '\0'); };
  const struct {
    const char* name;
    const char* algorithm;
    size_t orderBytes;
  } curves[] = {{"nistp256", "ecdsa-sha2-nistp256", 32}, {"nistp384", "ecdsa-sha2-nistp384", 48},
                {"nistp521", "ecdsa-sha2-nistp521", 66}};
  for (const auto& c : curves) {
    const std::string key = blob(c.name), one = "\x01";
    auto sig = [&](const std::string& r, const std::string& s) { return WireStrings({c.algorithm, WireStrings({r, s})}); };
    out.push_back({"r of 65,536 bytes", c.name, key, sig(longNumber(65536), one)});
    out.push_back({"r of 65,535 bytes", c.name, key, sig(longNumber(65535), one)});
    out.push_back({"s of 70,000 bytes", c.name, key, sig(one, longNumber(70000))});
    out.push_back({"r one byte longer than the order", c.name, key, sig(longNumber(c.orderBytes + 1), one)});
  }
  const std::string rsa = blob("rsa2048"), dsa = blob("dsa"), ed = blob("ed25519");
  sshkeys::WireReader r{sshkeys::ByteView(rsa)};
  r.String();
  const std::string e(r.String().Text()), n(r.String().Text());
  out.push_back({"s of 70,000 bytes", "rsa2048", rsa, WireStrings({"ssh-rsa", longNumber(70000)})});
  out.push_back({"s of 257 bytes", "rsa2048", rsa, WireStrings({"ssh-rsa", longNumber(257)})});
  out.push_back({"n of 70,000 bytes", "rsa2048", WireStrings({"ssh-rsa", e, longNumber(70000)}),
                 WireStrings({"ssh-rsa", longNumber(256)})});
  out.push_back({"e of 70,000 bytes", "rsa2048", WireStrings({"ssh-rsa", longNumber(70000), n}),
                 WireStrings({"ssh-rsa", longNumber(256)})});
  out.push_back({"signature of 70,000 bytes", "dsa", dsa, WireStrings({"ssh-dss", longNumber(70000)})});
  sshkeys::WireReader d{sshkeys::ByteView(dsa)};
  d.String();
  const std::string dp(d.String().Text()), dq(d.String().Text()), dg(d.String().Text()), dy(d.String().Text());
  out.push_back({"p of 70,000 bytes", "dsa", WireStrings({"ssh-dss", longNumber(70000), dq, dg, dy}),
                 WireStrings({"ssh-dss", std::string(40, '\x01')})});
  out.push_back({"signature of 70,000 bytes", "ed25519", ed, WireStrings({"ssh-ed25519", longNumber(70000)})});
  return out;
}

// ECDSA public points (04 || x || y and other encodings) for a curve, each named, with whether a
// key may have it: built from the curve's own numbers. (0,0), (1,0) and (p,0) are off the curve;
// the point of smallest x on the curve is valid, and so is its negation, but not written with
// x + p, nor with y + p where that fits the coordinate's bytes (P-521); the point at infinity
// and the compressed and hybrid forms have another length or leading byte.
struct PointCase {
  std::string what, q;
  bool valid;
};

inline std::vector<PointCase> EcdsaPointForms(const sshkeys::KeyAlg& alg) {
  sshkeys::InitCryptoKit();
  const size_t n = alg.fieldBytes;
  gcry_ctx_t ctx = nullptr;
  gcry_mpi_ec_new(&ctx, nullptr, alg.curve);
  gcry_mpi_t p = gcry_mpi_ec_get_mpi("p", ctx, 1), a = gcry_mpi_ec_get_mpi("a", ctx, 1),
             b = gcry_mpi_ec_get_mpi("b", ctx, 1);
  auto fixed = [&](gcry_mpi_t m) {
    const std::string bytes = MpiBytes(m);
    return bytes.size() > n ? std::string() : std::string(n - bytes.size(), '\0') + bytes;
  };
  auto point = [&](gcry_mpi_t x, gcry_mpi_t y) { return '\x04' + fixed(x) + fixed(y); };
  // The smallest x whose x^3 + a·x + b is a square; its root by w^((p+1)/4), the three primes
  // being 3 modulo 4.
  gcry_mpi_t x = gcry_mpi_new(0), y = gcry_mpi_new(0), rhs = gcry_mpi_new(0), e = gcry_mpi_new(0),
             check = gcry_mpi_new(0), zero = gcry_mpi_new(0), one = gcry_mpi_set_ui(nullptr, 1);
  gcry_mpi_add_ui(e, p, 1);
  gcry_mpi_rshift(e, e, 2);
  for (unsigned long i = 0;; ++i) {
    gcry_mpi_set_ui(x, i);
    gcry_mpi_mulm(rhs, x, x, p);
    gcry_mpi_addm(rhs, rhs, a, p);
    gcry_mpi_mulm(rhs, rhs, x, p);
    gcry_mpi_addm(rhs, rhs, b, p);
    gcry_mpi_powm(y, rhs, e, p);
    gcry_mpi_mulm(check, y, y, p);
    if (gcry_mpi_cmp(check, rhs) == 0) break;
  }
  gcry_mpi_t negY = gcry_mpi_new(0), xPlusP = gcry_mpi_new(0), yPlusP = gcry_mpi_new(0), yPlus1 = gcry_mpi_new(0);
  gcry_mpi_sub(negY, p, y);
  gcry_mpi_add(xPlusP, x, p);
  gcry_mpi_add(yPlusP, y, p);
  gcry_mpi_add_ui(yPlus1, y, 1);
  std::vector<PointCase> out = {
      {"the point of smallest x", point(x, y), true},
      {"its negation", point(x, negY), true},
      {"(0, 0)", point(zero, zero), false},
      {"(1, 0)", point(one, zero), false},
      {"(p, 0)", point(p, zero), false},
      {"(x, y + 1)", point(x, yPlus1), false},
      {"x written as x + p", point(xPlusP, y), false},
      {"the point at infinity", std::string(1, '\0'), false},
      {"the compressed form", std::string(1, char(gcry_mpi_test_bit(y, 0) ? 3 : 2)) + fixed(x), false},
      {"the hybrid form", std::string(1, char(gcry_mpi_test_bit(y, 0) ? 7 : 6)) + fixed(x) + fixed(y), false},
      {"a byte short", point(x, y).substr(0, 2 * n), false},
      {"a byte over", point(x, y) + '\0', false},
  };
  if (!fixed(yPlusP).empty()) out.push_back({"y written as y + p", point(x, yPlusP), false});
  for (gcry_mpi_t m : {p, a, b, x, y, rhs, e, check, zero, one, negY, xPlusP, yPlusP, yPlus1}) gcry_mpi_release(m);
  gcry_ctx_release(ctx);
  return out;
}

// The public blob of an ECDSA key with point q.
inline std::string EcdsaBlob(const sshkeys::KeyAlg& alg, const std::string& q) {
  return WireStrings({alg.keyType, alg.curveId, q});
}

// The blocks released through the kit's wiping, as (size, all bytes zero): the tests install
// Observe with sshkeys::SetWipeObserver.
inline std::vector<std::pair<size_t, bool>> gReleased;
inline void Observe(const void* p, size_t n) {
  bool zero = true;
  for (size_t i = 0; i < n; ++i) zero = zero && static_cast<const uint8_t*>(p)[i] == 0;
  gReleased.emplace_back(n, zero);
}

#ifdef QVX_WYCHEPROOF_TEXT
// Project Wycheproof's verification vectors as the build wrote them (wycheproof_to_text.py):
// the key and signature in the SSH forms the kit reads.
struct WycheproofVector {
  std::string file, id, result, algorithm;
  std::string publicBlob, message, signature;
  bool hasSshForm = true;  // false for an ECDSA signature that is no strict DER
};

// The vectors of one file, named by its stem ("ed25519" for ed25519_test.json).
inline std::vector<WycheproofVector> ReadWycheproof(const std::string& stem) {
  std::vector<WycheproofVector> out;
  std::ifstream in(QVX_WYCHEPROOF_TEXT);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    WycheproofVector v;
    std::string key1, key2, msg, sig1, sig2;
    fields >> v.file >> v.id >> v.result >> v.algorithm >> key1 >> key2 >> msg >> sig1 >> sig2;
    if (v.file != stem + "_test.json") continue;
    auto bytes = [](const std::string& hex) { return hex == "." ? std::string() : FromHex(hex); };
    v.message = bytes(msg);
    std::string body;
    if (v.algorithm.rfind("ssh-ed", 0) == 0) {
      v.publicBlob = WireStrings({v.algorithm, bytes(key1)});
      body = bytes(sig1);
    } else if (v.algorithm.rfind("ecdsa", 0) == 0) {
      v.publicBlob = WireStrings({v.algorithm, v.algorithm.substr(11), bytes(key1)});
      v.hasSshForm = sig1 != "-";
      body = WireStrings({bytes(sig1), bytes(sig2)});  // the INTEGERs' contents are mpints already
    } else {
      sshkeys::Bytes blob;
      blob.AppendString(std::string_view("ssh-rsa"));
      const std::string e = bytes(key1), n = bytes(key2);
      blob.AppendMpint(sshkeys::ByteView(e));
      blob.AppendMpint(sshkeys::ByteView(n));
      v.publicBlob = Str(blob);
      body = bytes(sig1);
    }
    v.signature = WireStrings({v.algorithm, body});
    out.push_back(std::move(v));
  }
  return out;
}

// What a file's vectors gave.
struct WycheproofCounts {
  int valid = 0, validOk = 0, invalid = 0, invalidRefused = 0, noSshForm = 0, acceptable = 0, acceptableOk = 0;
  int Total() const { return valid + invalid + acceptable; }
  void Add(const WycheproofVector& v, bool verified) {
    if (v.result == "valid") {
      ++valid;
      validOk += verified;
    } else if (v.result == "invalid") {
      ++invalid;
      invalidRefused += !verified;
      noSshForm += !v.hasSshForm;
    } else {
      ++acceptable;
      acceptableOk += verified;
    }
  }
};

inline std::string Report(const std::string& stem, const WycheproofCounts& c) {
  std::ostringstream out;
  out << stem << "_test.json: valid " << c.validOk << "/" << c.valid << " verified, invalid " << c.invalidRefused << "/"
      << c.invalid << " refused (" << c.noSshForm << " without an SSH form), acceptable " << c.acceptable << " ("
      << c.acceptableOk << " verified)\n";
  return out.str();
}

// The number of vectors a file says it holds (its numberOfTests), read from the file itself.
inline int WycheproofDeclaredCount(const std::string& stem) {
  std::ifstream in(std::string(QVX_TEST_DATA) + "/wycheproof/" + stem + "_test.json", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  const size_t at = text.find("\"numberOfTests\"");
  const size_t colon = at == std::string::npos ? at : text.find(':', at);
  return colon == std::string::npos ? -1 : std::stoi(text.substr(colon + 1, 20));
}

// The files, by stem: the five EdDSA and ECDSA ones, then RSA.
inline const char* const kWycheproofFiles[] = {
    "ed25519", "ed448", "ecdsa_secp256r1_sha256", "ecdsa_secp384r1_sha384", "ecdsa_secp521r1_sha512",
    "rsa_signature_2048_sha256", "rsa_signature_2048_sha512",
};
#endif

}  // namespace eddsa_test
