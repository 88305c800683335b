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

}  // namespace eddsa_test
