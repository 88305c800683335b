// Arbitrary bytes as a value from outside written for a log line: masked and as a plain value.
// The first byte picks the length limit. Whatever the input, the line holds no control byte and
// stays within its bound, and a limit only cuts the line: what it shows is the start of the
// line written whole. The same bytes also plant a secret and a readable value in a mix:
// - a secret after a secret key, with arbitrary bytes before and after it, never shows, in a
//   value nor in a Java exception's text (one entry, each line masked);
// - a readable value (a principal, a path, a file's path) after a readable or near-miss name,
//   among readable names and separators, shows whole: the value is written as a plain one.
// A crash, a sanitizer report or an abort below is a fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agentlib/log_masking.h"
#include "base/cp1251_literal.h"
#include "base/log.h"
#include "base/strings.h"

namespace {

std::string Text(const adt::StringBuilder& b) { return std::string(b.Data(), size_t(b.Length())); }

// No control byte; with a limit, at most four bytes (an escape) per byte repeated, the "***"
// of hidden pieces and the note of what was left out.
void Check(const adt::StringBuilder& out, uint64_t limit) {
  const char* p = out.Data();
  const uint64_t n = uint64_t(out.Length());
  for (uint64_t i = 0; i < n; ++i)
    if (uint8_t(p[i]) < 0x20 || uint8_t(p[i]) == 0x7F) std::abort();
  if (limit != adt::kLogValueWhole && n > 4 * limit + 3 + 64) std::abort();
}

// The line cut by a limit is the whole line's start, followed by the note when anything was
// left out.
void CheckCut(const adt::StringBuilder& cut, const adt::StringBuilder& whole) {
  const std::string a = Text(cut);
  const std::string b = Text(whole);
  if (a == b) return;
  const size_t note = a.rfind(" ... (ещё "_w1251);
  if (note == std::string::npos || b.compare(0, note, a, 0, note) != 0) std::abort();
}

// The input after its first byte, read as choices; past its end every choice is 0.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  template <size_t N>
  const char* Pick(const char* const (&list)[N]) { return list[Next() % N]; }
  std::string Rest() { return std::string(reinterpret_cast<const char*>(data_ + at_), size_ - at_); }
  bool Left() const { return at_ < size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Letters that no escape writes (\xNN has only x and hex digits), and no separator.
constexpr char kSecret[] = "QzWvKsRtNm";

// Secret keys: whole-part words, words that end one-word names, camel case, Russian.
const char* const kSecretKeys[] = {
    "password", "sslpassword", "PGPASSWORD", "authtoken", "clientsecret", "dbpassword", "keystorepassword",
    "db.pass", "pwd", "-Dpasswd", "api_key", "apiKey", "accessToken", "passphrase", "keyStorePassword",
    "x.SECRET.y", "-Dmy.ПАРОЛЬ", "пароль", "Пароли"_w1251};
// Where the key starts: after one of the bytes that start a key.
const char* const kKeyStarts[] = {"?", "&", ";", ",", "=", ":", " ", "\t"};
const char* const kSecretSeparators[] = {"=", ":", " = ", " : ", "= ", "\t:"};

// Planted after a secret key: the secret never shows, whatever stands around it. The text is
// cut nowhere; a Java exception's text of the same bytes (its lines masked one by one) neither
// shows it.
void CheckPlantedSecret(Choices& in) {
  std::string text = in.Rest();
  const size_t middle = text.size() / 2;
  std::string prefix = text.substr(0, middle), suffix = text.substr(middle);
  if (prefix.find(kSecret) != std::string::npos || suffix.find(kSecret) != std::string::npos) return;
  Choices pick(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size() < 3 ? prefix.size() : 3);
  const std::string planted = prefix + pick.Pick(kKeyStarts) + pick.Pick(kSecretKeys) +
                              pick.Pick(kSecretSeparators) + kSecret + suffix;
  adt::StringBuilder out;
  host::AppendMaskedForLog(out, adt::StringView(planted.data(), planted.size()));
  Check(out, adt::kLogValueWhole);
  if (Text(out).find(kSecret) != std::string::npos) std::abort();
  const adt::String entry = host::MaskedLogEntry(adt::String(adt::StringView(planted.data(), planted.size())));
  const std::string e(entry.Text(), size_t(entry.Length()));
  if (e.find(kSecret) != std::string::npos) std::abort();
  for (size_t i = 0; i < e.size(); ++i) {
    const uint8_t c = uint8_t(e[i]);
    if (c == '\r' && e.compare(i, 3, "\r\n\t") == 0) {
      i += 2;
      continue;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7F) std::abort();
  }
}

// Readable names (near misses of secret words, names of files) and values that look like a
// login but are none: a principal, a path holding "@", a file's path.
const char* const kReadableNames[] = {
    "krb.service", "--krb.service", "krb.httpservice", "krb.keytab", "serverSpn", "bypass", "compass",
    "monkey", "keyboard", "keytab", "passive", "passwordless", "tokens", "jmxremote.password.file",
    "-Dcom.sun.management.jmxremote.password.file", "ldap.auth.password_file", "keyStorePasswordPath",
    "host", "node_7", "x.y"};
const char* const kReadableValues[] = {
    "HTTP/agent.example.com@EXAMPLE.COM", "MSSQLSvc/h:1433@REALM", "postgres/db.example@EXAMPLE.COM",
    "keys/x@EXAMPLE.COM.keytab", "certs/agent@prod.p12", "/etc/jmx.password", "C:\\krb\\http.keytab",
    "user/db", "host:1521", "a/b@c"};
const char* const kReadableSeparators[] = {" ", "&", ";", ",", "?", "=", ":", "\t", "  "};
const char* const kValueEnds[] = {" ", "&", ";", ",", "?", "\t"};

// Planted among readable names and separators: the value shows whole, as a plain value.
void CheckPlantedReadable(Choices& in) {
  std::string text;
  for (int n = in.Next() % 4; n > 0; --n) text += std::string(in.Pick(kReadableNames)) + in.Pick(kReadableSeparators);
  text += in.Pick(kReadableNames);
  text += in.Pick({"=", " = ", "= "});
  text += in.Pick(kReadableValues);
  // No "=" or ":" right after the value: that would make it a key ("/etc/jmx.password=x").
  for (int n = in.Next() % 4, first = 1; n > 0; --n, first = 0)
    text += std::string(first ? in.Pick(kValueEnds) : in.Pick(kReadableSeparators)) + in.Pick(kReadableNames);
  adt::StringBuilder masked, plain;
  host::AppendMaskedForLog(masked, adt::StringView(text.data(), text.size()));
  adt::AppendLogValue(plain, adt::StringView(text.data(), text.size()));
  if (Text(masked) != Text(plain)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t limit = data[0] == 0xFF ? adt::kLogValueWhole : data[0];
  const adt::StringView text(reinterpret_cast<const char*>(data + 1), size - 1);
  adt::StringBuilder out;
  host::AppendMaskedForLog(out, text, limit);
  Check(out, limit);
  adt::StringBuilder whole;
  host::AppendMaskedForLog(whole, text);
  Check(whole, adt::kLogValueWhole);
  CheckCut(out, whole);
  out.Clear();
  adt::AppendLogValue(out, text, limit);
  Check(out, limit);

  Choices secret(data + 1, size - 1);
  CheckPlantedSecret(secret);
  Choices readable(data + 1, size - 1);
  CheckPlantedReadable(readable);
  return 0;
}
