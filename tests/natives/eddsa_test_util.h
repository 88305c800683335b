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

}  // namespace eddsa_test
