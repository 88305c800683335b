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

// The files, by stem: the five EdDSA and ECDSA ones, then RSA.
inline const char* const kWycheproofFiles[] = {
    "ed25519", "ed448", "ecdsa_secp256r1_sha256", "ecdsa_secp384r1_sha384", "ecdsa_secp521r1_sha512",
    "rsa_signature_2048_sha256", "rsa_signature_2048_sha512",
};
#endif

}  // namespace eddsa_test
