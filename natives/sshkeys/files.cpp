/*
 * Turns key file text into a Key, or into an algorithm name, blob and comment. A LineSource walks
 * the text once from front to back, so the loaders must ask for the parts in file order. Both PPK
 * paths share ReadPpkHead, which stops right after the public lines; LoadPpkPrivate goes on from
 * there to the private lines and the MAC. The views handed out on the way point into the caller's
 * text, which must outlive them; results are copied out.
 */
#include "natives/sshkeys/files.h"

#include <gcrypt.h>

#include <cstring>
#include <new>

namespace sshkeys {

namespace {

// Lines of a key text; a line ends at LF, and a CR before it is dropped.
class LineSource {
 public:
  explicit LineSource(std::string_view text) : rest_(text) {}
  bool AtEnd() const noexcept { return rest_.empty(); }
  std::string_view Peek() const noexcept { return rest_; }

  // The next line without its end; false at the end of the text.
  bool Line(std::string_view& line) {
    // An empty line gives true with an empty view, so only the return value tells the end of the
    // text. "a\r\n\nb" gives "a", "", "b"; a last line without LF still counts.
    if (rest_.empty()) return false;
    size_t end = rest_.find('\n');
    line = rest_.substr(0, end);
    rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

  // A "Name: value" line of a PPK; false when the next line is not one.
  bool Header(std::string_view& name, std::string_view& value) {
    // Splits at the first ": ", so "Comment: a: b" has the value "a: b". A line without one is put
    // back, still unread.
    std::string_view saved = rest_, line;
    if (!Line(line)) return false;
    size_t colon = line.find(": ");
    if (colon == std::string_view::npos) {
      rest_ = saved;
      return false;
    }
    name = line.substr(0, colon);
    value = line.substr(colon + 2);
    return true;
  }

  // A header that must carry the given name.
  bool Expect(std::string_view wanted, std::string_view& value) {
    // A header with another name is consumed all the same, so callers must treat false as final
    // and not try a second name.
    std::string_view name;
    return Header(name, value) && name == wanted;
  }

  // count lines of base64 appended to out.
  bool Base64Lines(long count, Bytes& out) {
    // A count of 0 reads nothing and succeeds. On failure the lines decoded before the bad one
    // stay in out.
    for (long i = 0; i < count; ++i) {
      std::string_view line;
      if (!Line(line) || !DecodeBase64Line(line, out)) return false;
    }
    return true;
  }

 private:
  static bool DecodeBase64Line(std::string_view line, Bytes& out) {
    // Each line of a PPK is decoded on its own, so it must hold whole groups of four characters.
    if (line.size() % 4 != 0) return false;
    return DecodeBase64(line, out);
  }

  std::string_view rest_;
};

// A line count of a PPK (decimal, at most a few thousand lines).
long LineCount(std::string_view value) {
  // Six digits at most keep n at or below 999999, so the sum below cannot overflow. Signs, blanks
  // and an empty value give -1.
  if (value.empty() || value.size() > 6) return -1;
  long n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Two digits make a byte: "1f" goes 1, then 16 | 15 = 31. Empty text succeeds with no bytes and is
// later refused by the length check of the MAC comparison.
bool ParseHex(std::string_view hex, Bytes& out) {
  if (hex.size() % 2) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int v = 0;
    for (char c : hex.substr(i, 2)) {
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return false;
    }
    out.AppendByte(uint8_t(v));
  }
  return true;
}

bool ConstantTimeEqual(ByteView a, ByteView b) {
  if (a.size != b.size) return false;
  uint8_t diff = 0;
  // Differences are gathered over the whole length without an early exit, so the time taken does
  // not tell where the first wrong byte is.
  for (size_t i = 0; i < a.size; ++i) diff |= uint8_t(a.data[i] ^ b.data[i]);
  return diff == 0;
}

void Mac(int algo, ByteView key, ByteView data, Bytes& out) {
  gcry_md_hd_t md = nullptr;
  gcry_error_t err = gcry_md_open(&md, algo, GCRY_MD_FLAG_HMAC);
  if (gcry_err_code(err) == GPG_ERR_ENOMEM) CryptoKitOutOfMemory();
  if (err) throw std::bad_alloc();
  // An empty HMAC key is set as one zero byte: HMAC pads short keys with zeros anyway.
  static const uint8_t kZero = 0;
  err = key.size ? gcry_md_setkey(md, key.data, key.size) : gcry_md_setkey(md, &kZero, 1);
  if (err) {
    gcry_md_close(md);
    if (gcry_err_code(err) == GPG_ERR_ENOMEM) CryptoKitOutOfMemory();
    throw std::bad_alloc();
  }
  gcry_md_write(md, data.data, data.size);
  // gcry_md_read finishes the HMAC and returns a pointer into md, so the copy must come before the
  // close.
  out.Append(gcry_md_read(md, algo), gcry_md_get_algo_dlen(algo));
  gcry_md_close(md);  // wipes its context
}

// The parts of a PPK up to the private lines.
struct PpkHead {
  // 1 to 3 once ReadPpkHead succeeds; it selects what the MAC covers and how it is keyed.
  int version = 0;
  std::string_view algorithm, encryption, comment;
  Bytes publicBlob;
};

// Reads the key-type line, Encryption, Comment and the public lines; error names the fault.
bool ReadPpkHead(LineSource& src, PpkHead& head, std::string& error) {
  std::string_view name, value;
  if (!src.Header(name, value)) {
    error = "no header line found in key file";
    return false;
  }
  // The known versions are compared first, so the 20-character prefix test only catches other
  // suffixes, such as "-4".
  if (name == "PuTTY-User-Key-File-3") head.version = 3;
  else if (name == "PuTTY-User-Key-File-2") head.version = 2;
  else if (name == "PuTTY-User-Key-File-1") head.version = 1;
  else if (name.substr(0, 20) == "PuTTY-User-Key-File-") {
    error = "PuTTY key format too new";
    return false;
  } else {
    error = "not a PuTTY SSH-2 private key";
    return false;
  }
  head.algorithm = value;
  // Set ahead so that each plain return below reports it; cleared at the end on success.
  error = "file format error";
  if (!src.Expect("Encryption", head.encryption)) return false;
  // aes256-cbc passes here because the public lines are readable without a passphrase;
  // LoadPpkPrivate refuses it itself.
  if (head.encryption != "none" && head.encryption != "aes256-cbc") return false;
  if (!src.Expect("Comment", head.comment)) return false;
  std::string_view lines;
  if (!src.Expect("Public-Lines", lines)) return false;
  const long count = LineCount(lines);
  if (count < 0 || !src.Base64Lines(count, head.publicBlob)) return false;
  error.clear();
  return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The algorithm name at the start of a public blob.
bool BlobAlgorithm(const Bytes& blob, std::string& algorithm) {
  // A blob starts with a length-prefixed string: 00 00 00 07 and then "ssh-rsa". The fields after
  // it are not looked at here.
  WireReader reader(blob.View());
  ByteView name = reader.String();
  if (reader.Failed()) return false;
  algorithm.assign(name.Text());
  return true;
}

bool LoadRfc4716(LineSource& src, std::string& algorithm, Bytes& blob, std::string& comment, std::string& error) {
  std::string_view line;
  if (!src.Line(line) || line != "---- BEGIN SSH2 PUBLIC KEY ----") {
    error = "invalid begin line in SSH-2 public key file";
    return false;
  }
  // Header lines ("Tag: value", continued by a trailing backslash), then base64 lines.
  for (;;) {
    if (!src.Line(line)) {
      error = "truncated SSH-2 public key file";
      return false;
    }
    size_t colon = line.find(": ");
    // The line that ends the headers is already the first base64 line; it stays in line for the
    // loop below.
    if (colon == std::string_view::npos) break;
    std::string value(line.substr(colon + 2));
    bool isComment = line.substr(0, colon) == "Comment";
    // The joined value is tested again, so a header may run over several lines: "ab\" followed by
    // "cd" gives "abcd".
    while (!value.empty() && value.back() == '\\') {
      value.pop_back();
      if (!src.Line(line)) {
        error = "truncated SSH-2 public key file";
        return false;
      }
      value.append(line);
    }
    if (isComment) {
      // The size test keeps a lone quote, which is both front and back, from being stripped as a
      // pair.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      comment = value;
    }
  }
  std::string base64;
  // Base64 has no '-', so a line starting with one ends the data. The lines are joined before
  // decoding, so unlike in a PPK a group of four may span two lines.
  while (line.empty() || line[0] != '-') {
    base64.append(line);
    if (!src.Line(line)) {
      error = "invalid end line in SSH-2 public key file";
      return false;
    }
  }
  if (line != "---- END SSH2 PUBLIC KEY ----") {
    error = "invalid end line in SSH-2 public key file";
    return false;
  }
  if (!DecodeBase64(base64, blob)) {
    error = "invalid base64 data in SSH-2 public key file";
    return false;
  }
  // Four bytes are the length field of the algorithm name, the least that can be parsed.
  if (blob.Size() < 4) {
    error = "not enough data in SSH-2 public key file";
    return false;
  }
  if (!BlobAlgorithm(blob, algorithm)) {
    error = "invalid algorithm prefix in SSH-2 public key file";
    return false;
  }
  return true;
}

bool LoadOpenSsh(LineSource& src, std::string& algorithm, Bytes& blob, std::string& comment, std::string& error) {
  std::string_view line;
  src.Line(line);
  size_t space = line.find(' ');
  if (space == std::string_view::npos) {
    error = "no key blob in OpenSSH public key file";
    return false;
  }
  std::string_view name = line.substr(0, space), base64 = line.substr(space + 1);
  // Only the first space after the base64 ends it; the comment is the whole rest, further spaces
  // included.
  space = base64.find(' ');
  if (space != std::string_view::npos) {
    comment.assign(base64.substr(space + 1));
    base64 = base64.substr(0, space);
  }
  if (base64.size() % 4 != 0 || !DecodeBase64(base64, blob)) {
    error = "invalid length for base64 data in OpenSSH public key file";
    return false;
  }
  // The name stands both in clear text and inside the blob. BlobAlgorithm must run first, as it
  // fills the algorithm compared here.
  if (!BlobAlgorithm(blob, algorithm) || algorithm != name) {
    error = "key algorithms do not match in OpenSSH public key file";
    return false;
  }
  return true;
}

// An OpenSSH one-line key starts with a known algorithm name and a space.
bool LooksLikeOpenSsh(std::string_view text) {
  // The text up to the first space must equal a name exactly, so a line break before that space
  // also gives false.
  const size_t space = text.find(' ');
  return space != std::string_view::npos && FindKeyAlg(text.substr(0, space)) != nullptr;
}

}  // namespace

bool PpkIsEncrypted(std::string_view text) {
  LineSource src(text);
  std::string_view name, value;
  if (!src.Header(name, value) || !StartsWith(name, "PuTTY-User-Key-File-")) return false;
  return src.Expect("Encryption", value) && value == "aes256-cbc";
}

std::unique_ptr<Key> LoadPpkPrivate(std::string_view text, std::string& comment, std::string& error) {
  // Needed before the digest calls below, which run before Key gets to initialize the library.
  InitCryptoKit();
  LineSource src(text);
  PpkHead head;
  if (!ReadPpkHead(src, head, error)) return nullptr;
  // ReadPpkHead cleared the error on success, so the default is set again for the returns up to
  // the MAC check.
  error = "file format error";
  const KeyAlg* alg = FindKeyAlg(head.algorithm);
  if (!alg) return nullptr;
  if (head.encryption != "none") return nullptr;  // encrypted keys are never decrypted here
  std::string_view value, name;
  if (!src.Expect("Private-Lines", value)) return nullptr;
  const long count = LineCount(value);
  Bytes privateBlob;
  if (count < 0 || !src.Base64Lines(count, privateBlob)) return nullptr;
  if (!src.Header(name, value)) return nullptr;
  // Version 1 files may carry a plain SHA-1 hash in place of a MAC; later versions must have
  // Private-MAC.
  const bool isHash = name == "Private-Hash";
  if (name != "Private-MAC" && !(isHash && head.version == 1)) return nullptr;
  Bytes expected;
  if (!ParseHex(value, expected)) return nullptr;

  // Version 1 covers the private blob alone; later versions the whole key.
  Bytes macData;
  if (head.version == 1) {
    macData.Append(privateBlob.View());
  } else {
    // The order of these five fields is part of the format. As the comment is covered too, editing
    // it in the file makes the MAC fail.
    macData.AppendString(head.algorithm);
    macData.AppendString(head.encryption);
    macData.AppendString(head.comment);
    macData.AppendString(head.publicBlob);
    macData.AppendString(privateBlob);
  }
  Bytes actual;
  if (isHash) {
    actual.Resize(gcry_md_get_algo_dlen(GCRY_MD_SHA1));
    gcry_md_hash_buffer(GCRY_MD_SHA1, actual.Data(), macData.Data(), macData.Size());
  } else if (head.version == 3) {
    Mac(GCRY_MD_SHA256, ByteView(), macData.View(), actual);  // an unencrypted key's MAC key is empty
  } else {
    static const char kMacKeyPrefix[] = "putty-private-key-file-mac-key";
    Bytes macKey;
    macKey.Resize(gcry_md_get_algo_dlen(GCRY_MD_SHA1));
    // The terminating zero of the array is not part of the hashed text, hence the minus one.
    gcry_md_hash_buffer(GCRY_MD_SHA1, macKey.Data(), kMacKeyPrefix, sizeof kMacKeyPrefix - 1);
    Mac(GCRY_MD_SHA1, macKey.View(), macData.View(), actual);
  }
  // Checked before the private blob is parsed. The lengths must agree too: 32 bytes for version 3,
  // 20 for the others.
  if (!ConstantTimeEqual(expected.View(), actual.View())) {
    error = "MAC failed";
    return nullptr;
  }
  // Also gives null when the private half does not belong to the public one.
  std::unique_ptr<Key> key = Key::FromPrivateBlobs(*alg, head.publicBlob.View(), privateBlob.View());
  if (!key) {
    error = "createkey failed";
    return nullptr;
  }
  comment.assign(head.comment);
  error.clear();
  return key;
}

bool LoadPublicKey(std::string_view text, std::string& algorithm, Bytes& blob, std::string& comment,
                   std::string& error) {
  LineSource src(text);
  // The prefix leaves out the closing dashes, so a damaged begin line still gets the specific
  // error of LoadRfc4716.
  if (StartsWith(text, "---- BEGIN SSH2 PUBLIC KEY")) return LoadRfc4716(src, algorithm, blob, comment, error);
  if (StartsWith(text, "PuTTY-User-Key-File-")) {
    PpkHead head;
    // Nothing past the public lines is read, so an encrypted PPK gives its public key as well.
    if (!ReadPpkHead(src, head, error)) return false;
    if (!FindKeyAlg(head.algorithm)) {
      error = "file format error";
      return false;
    }
    algorithm.assign(head.algorithm);
    blob.Append(head.publicBlob.View());
    comment.assign(head.comment);
    return true;
  }
  // Tried last, since this form has no fixed marker and is known only by its algorithm name.
  if (LooksLikeOpenSsh(text)) return LoadOpenSsh(src, algorithm, blob, comment, error);
  error = "not a public key or a PuTTY SSH-2 private key";
  return false;
}

}  // namespace sshkeys
