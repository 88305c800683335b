#include "agentlib/log_masking.h"

#include <array>
#include <cstring>
#include <iterator>

#include "base/cp1251_literal.h"
#include "base/encodings.h"

namespace host {

namespace {

// ---------------------------------------------------------------------------------------------
// Names and their parts

// One character of a name at p (n > 0 bytes left) as a Windows-1251 byte: a whole UTF-8
// sequence of two or three bytes where one stands (a settings file may be written in UTF-8),
// otherwise the byte itself. Returns the bytes it takes.
uint64_t NameCharAt(const char* p, uint64_t n, uint8_t& out) noexcept {
  const uint8_t b = uint8_t(p[0]);
  out = b;
  const uint64_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 1;
  if (length == 1 || length > n) return 1;
  uint32_t cp = b & (length == 2 ? 0x1F : 0x0F);
  for (uint64_t k = 1; k < length; ++k) {
    if ((uint8_t(p[k]) & 0xC0) != 0x80) return 1;
    cp = cp << 6 | (uint8_t(p[k]) & 0x3F);
  }
  out = adt::UnicodeToCp1251(cp);
  return length;
}

enum class Letter { kNone, kSmall, kCapital };

// Latin and Russian letters of Windows-1251; every other byte parts a name.
Letter LetterOf(uint8_t c) noexcept {
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF) || c == 0xA8) return Letter::kCapital;
  if ((c >= 'a' && c <= 'z') || c >= 0xE0 || c == 0xB8) return Letter::kSmall;
  return Letter::kNone;
}

// The longest secret word, "passphrase".
constexpr uint64_t kWordRoom = 10;

// The letters of one part, folded: its last kWordRoom letters (all of a part no longer than
// any word) and its length.
struct Part {
  uint8_t letters[kWordRoom] = {};
  uint64_t length = 0;

  void Add(uint8_t c) noexcept {
    letters[length % kWordRoom] = adt::FoldCp1251(c);
    ++length;
  }
  // The part ends with the word of n letters (n <= kWordRoom).
  bool EndsWith(const char* word, uint64_t n) const noexcept {
    if (n > length) return false;
    for (uint64_t i = 0; i < n; ++i)
      if (letters[(length - n + i) % kWordRoom] != adt::FoldCp1251(uint8_t(word[i]))) return false;
    return true;
  }
  // The part is the word of n letters.
  bool Is(const char* word, uint64_t n) const noexcept { return n == length && EndsWith(word, n); }
  bool IsKey() const noexcept { return Is("key", 3); }
  // "file" or "path": the name names a file, and its value is the file's path.
  bool IsFile() const noexcept { return Is("file", 4) || Is("path", 4); }
  bool IsSecretWord() const noexcept {
    // Words a part may end with ("sslpassword", "authtoken"), and words that must be a whole
    // part ("bypass", "compass" and "monkey" are no secrets); "key" counts only as a name's
    // last part, which the caller decides.
    static const char* const kEndings[] = {"password", "passwd", "passphrase", "secret", "token"};
    static const char* const kWholeWords[] = {
        "pass",            "pwd",             "apikey",          "пароль"_w1251,     "пароля"_w1251,
        "паролю"_w1251,    "паролем"_w1251,   "пароле"_w1251,    "пароли"_w1251,     "паролей"_w1251,
        "паролям"_w1251,   "паролями"_w1251,  "паролях"_w1251};
    static const auto kEndingLengths = Lengths(kEndings);
    static const auto kWholeLengths = Lengths(kWholeWords);
    if (length == 0) return false;
    for (size_t i = 0; i < kEndingLengths.size(); ++i)
      if (EndsWith(kEndings[i], kEndingLengths[i])) return true;
    for (size_t i = 0; i < kWholeLengths.size(); ++i)
      if (Is(kWholeWords[i], kWholeLengths[i])) return true;
    return false;
  }

 private:
  template <size_t N>
  static std::array<uint64_t, N> Lengths(const char* const (&words)[N]) {
    std::array<uint64_t, N> lengths{};
    for (size_t i = 0; i < N; ++i) lengths[i] = std::strlen(words[i]);
    return lengths;
  }
};

// ---------------------------------------------------------------------------------------------
// The reader of a value

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t'; }

// A key starts after one of these (or at the value's start), and its name ends at one. Every
// byte of a value passes here, so it is one look-up.
constexpr std::array<bool, 256> kKeyBoundaries = [] {
  std::array<bool, 256> t{};
  for (const char c : {'?', '&', ';', ',', '=', ':', ' ', '\t'}) t[uint8_t(c)] = true;
  return t;
}();
inline bool IsKeyBoundary(char c) noexcept { return kKeyBoundaries[uint8_t(c)]; }

// A list's separator: a key after blanks that follow one belongs to that list.
bool IsListSeparator(char c) noexcept { return c == '?' || c == '&' || c == ';' || c == ','; }

// A word (the bytes a login "user/password@database" stands in) ends at one of these.
bool EndsWord(char c) noexcept { return IsBlank(c) || c == '='; }

// A URL's authority ends at one of these.
bool EndsAuthority(char c) noexcept { return c == '/' || c == '?' || c == '#' || IsBlank(c); }

// The next byte of a kind (a closing mark or a separator) at or after a position, remembered
// per kind: the keys inside one value all look for the same ends, and a text of many of them
// must not be read again for each.
class NextByte {
 public:
  explicit NextByte(adt::StringView text) noexcept : text_(text) {}
  uint64_t Find(uint64_t from, char kind) noexcept {
    Known& k = known_[Slot(kind)];
    if (k.valid && k.from <= from && from <= k.at) return k.at;
    const uint64_t n = text_.Length();
    uint64_t i = from;
    while (i < n && !Is(text_[i], kind)) {
      if (k.valid && i == k.from) {  // the rest up to the remembered one holds none
        i = k.at;
        break;
      }
      ++i;
    }
    k = {true, from, i};
    return i;
  }

 private:
  struct Known {
    bool valid;
    uint64_t from, at;  // [from, at) holds no byte of the kind; at is one, or the end
  };
  static constexpr char kKinds[] = {'}', '"', '\'', '&', ';', ',', ' '};
  static size_t Slot(char kind) noexcept {
    size_t i = 0;
    while (kKinds[i] != kind) ++i;
    return i;
  }
  static bool Is(char c, char kind) noexcept { return kind == ' ' ? IsBlank(c) : c == kind; }

  adt::StringView text_;
  Known known_[sizeof kKinds] = {};
};

// Reads a value once from its start, finding its secrets, and writes it with them hidden. The
// parts to hide are found ahead of where the reader stands (a key's value after the key, a
// password after its user) and handed to the writer when the reader reaches them, so they come
// in the order of the text.
class Masker {
 public:
  Masker(adt::LogValueWriter& writer, adt::StringView text, bool databaseText) noexcept
      : writer_(writer), text_(text), next_(text), databaseText_(databaseText) {}

  void Write(uint64_t limit) {
    const uint64_t n = text_.Length();
    const char* p = text_.Data();
    bool keyMayStart = true;  // the start, or the byte before is a key's boundary
    for (uint64_t i = 0; i < n; ++i) {
      if (i == due_) TakeDue();
      // Past what the writer can show, nothing more is looked for.
      if (limit != adt::kLogValueWhole && Counted(i) >= limit) break;
      const char c = p[i];
      if (!IsKeyBoundary(c)) {  // a byte of a name or a word
        if (keyMayStart) Key(i);
        keyMayStart = false;
        if (c == '/' && !wordSlash_) {
          wordSlash_ = true;
          if (userFrom_ < i && LoginMayStand()) Login(i);
        }
        continue;
      }
      keyMayStart = true;
      if (c == ':') {
        if (i + 2 < n && p[i + 1] == '/' && p[i + 2] == '/') Authority(i + 3);
        userFrom_ = i + 1;
        pastFirstWords_ = true;
      } else if (EndsWord(c)) {
        if (i > wordFrom_) firstWordRead_ = true;
        wordFrom_ = userFrom_ = i + 1;
        wordSlash_ = false;
        if (c == '=') pastFirstWords_ = true;
      }
    }
    // What was found past the limit, in the order of the text.
    while (due_ != kNone) TakeDue();
    writer_.Hidden(hideTo_ - hideFrom_);
    writer_.Text(adt::StringView(p + hideTo_, n - hideTo_));
  }

 private:
  static constexpr uint64_t kNone = UINT64_MAX;
  struct Span {
    uint64_t from = kNone, to = kNone;  // [from, to) to hide; kNone when there is none
  };

  // Hands a part to hide to the writer: it joins the part hidden last when it meets it; the
  // text between them is written first otherwise.
  void Take(const Span& s) {
    if (hideTo_ > hideFrom_ && s.from <= hideTo_) {
      if (s.to > hideTo_) hideTo_ = s.to;
    } else {
      if (hideTo_ > hideFrom_) {
        hiddenBytes_ += hideTo_ - hideFrom_;
        ++hiddenParts_;
      }
      writer_.Hidden(hideTo_ - hideFrom_);
      writer_.Text(adt::StringView(text_.Data() + hideTo_, s.from - hideTo_));
      hideFrom_ = s.from;
      hideTo_ = s.to;
    }
  }
  // The bytes the writer counts for the text before i, all parts hidden there handed over: a
  // hidden part counts as its "***".
  uint64_t Counted(uint64_t i) const noexcept {
    uint64_t hidden = hiddenBytes_;
    uint64_t parts = hiddenParts_;
    if (hideTo_ > hideFrom_) {
      hidden += (i < hideTo_ ? i : hideTo_) - hideFrom_;
      ++parts;
    }
    return i - hidden + 3 * parts;
  }
  // Hands over the parts that start where the reader stands (due_).
  void TakeDue() {
    uint64_t next = kNone;
    for (Span& s : found_) {
      if (s.from == due_) {
        Take(s);
        s = {kNone, kNone};
      } else if (s.from < next) {
        next = s.from;
      }
    }
    due_ = next;
  }
  // A part to hide, found ahead of where the reader stands.
  void Found(int kind, uint64_t from, uint64_t to) noexcept {
    if (to <= from) return;
    found_[kind] = {from, to};
    if (from < due_) due_ = from;
  }

  // A key whose name starts at i: when the name is secret, its value is hidden.
  void Key(uint64_t i) {
    const uint64_t n = text_.Length();
    uint64_t end = i;
    while (end < n && !IsKeyBoundary(text_[end])) ++end;
    uint64_t from = i;
    if (end - from > 2 && text_[from] == '-' && text_[from + 1] == 'D') from += 2;  // a system property
    if (!IsSecretName(adt::StringView(text_.Data() + from, end - from))) return;
    // Where the key stands: the byte before it, or the list separator before the blanks there.
    char opener = i == 0 ? '=' : text_[i - 1];
    if (IsBlank(opener)) {
      uint64_t b = i - 1;
      while (b > 0 && IsBlank(text_[b - 1])) --b;
      if (b > 0 && IsListSeparator(text_[b - 1])) opener = text_[b - 1];
    }
    const bool firstWords = !pastFirstWords_ && (opener == '=' || IsBlank(opener));
    // The separator: "=" or ":" with blanks around them, or blanks alone among the first words.
    uint64_t v = end;
    while (v < n && IsBlank(text_[v])) ++v;
    if (v < n && (text_[v] == '=' || text_[v] == ':')) {
      ++v;
      while (v < n && IsBlank(text_[v])) ++v;
    } else if (!(firstWords && v > end)) {
      return;
    }
    if (v >= n) return;
    Found(kKeyValue, v, firstWords || opener == '=' || opener == ':' ? n : ValueEnd(v, opener));
  }

  // The end of a value that starts at from, of a key that followed opener.
  uint64_t ValueEnd(uint64_t from, char opener) noexcept {
    const uint64_t n = text_.Length();
    uint64_t i = from;
    if (text_[i] == '{' || text_[i] == '"' || text_[i] == '\'') {
      i = next_.Find(i + 1, text_[i] == '{' ? '}' : text_[i]);
      if (i < n) ++i;
    }
    return next_.Find(i, opener == '?' ? '&' : IsBlank(opener) ? ' ' : opener);
  }

  // A URL's authority starting at from: the password of "user:password@" in it.
  void Authority(uint64_t from) noexcept {
    const uint64_t n = text_.Length();
    uint64_t at = n;  // the last "@"
    uint64_t end = from;
    for (; end < n && !EndsAuthority(text_[end]); ++end)
      if (text_[end] == '@') at = end;
    if (at == n) return;
    uint64_t colon = from;
    while (colon < at && text_[colon] != ':') ++colon;
    if (colon + 1 < at) Found(kUrlPassword, colon + 1, at);
  }

  // A login "user/password@database" is read only where a database's login stands: in the
  // first word of a database's connection text, and in a word that is a JDBC URL
  // ("jdbc:oracle:thin:scott/tiger@db"). Elsewhere the same form is a Kerberos principal
  // ("HTTP/host@REALM") or a path ("certs/agent@prod.p12"), and both hold no secret.
  bool LoginMayStand() const noexcept {
    if (databaseText_ && !firstWordRead_) return true;
    uint64_t w = wordFrom_;
    const uint64_t n = text_.Length();
    if (w < n && (text_[w] == '"' || text_[w] == '\'')) ++w;  // a quoted URL
    static const char kJdbc[] = "jdbc:";
    for (uint64_t k = 0; k + 1 < sizeof kJdbc; ++k)
      if (w + k >= n || adt::FoldCp1251(uint8_t(text_[w + k])) != adt::FoldCp1251(uint8_t(kJdbc[k]))) return false;
    return true;
  }

  // The first "/" of a word at slash, after a user: the password of "user/password@" up to
  // the word's last "@".
  void Login(uint64_t slash) noexcept {
    const uint64_t n = text_.Length();
    uint64_t at = n;
    for (uint64_t i = slash + 1; i < n && !EndsWord(text_[i]); ++i)
      if (text_[i] == '@') at = i;
    if (at != n) Found(kLoginPassword, slash + 1, at);
  }

  enum { kKeyValue, kUrlPassword, kLoginPassword, kKinds };

  adt::LogValueWriter& writer_;
  adt::StringView text_;
  NextByte next_;
  Span found_[kKinds];
  uint64_t due_ = kNone;  // where the first part found starts
  uint64_t hideFrom_ = 0;  // the part hidden last, [hideFrom_, hideTo_); all before it is written
  uint64_t hideTo_ = 0;
  uint64_t hiddenBytes_ = 0;  // the bytes of the parts hidden before it, and how many parts
  uint64_t hiddenParts_ = 0;
  bool databaseText_;      // the text is a database's connection text
  uint64_t wordFrom_ = 0;  // where the word being read starts
  bool firstWordRead_ = false;  // a word has ended
  uint64_t userFrom_ = 0;  // where a login's user would start: the word's start or after its last ":"
  bool wordSlash_ = false;       // the word's first "/" has been read
  bool pastFirstWords_ = false;  // an "=" or ":" has been read
};

}  // namespace

bool IsSecretName(adt::StringView name) noexcept {
  const uint64_t n = name.Length();
  Part run;    // the run of letters being read
  Part piece;  // the piece of it being read
  bool secretPart = false;
  bool lastPieceIsKey = false, lastPieceIsFile = false;
  bool lastIsKey = false, lastIsFile = false;  // the last part read so far is "key", or "file" or "path"
  Letter before = Letter::kNone;
  for (uint64_t i = 0;;) {
    uint8_t c = 0;
    uint64_t length = 0;
    if (i < n && uint8_t(name[i]) < 0x80) {
      c = uint8_t(name[i]);
      length = 1;
    } else if (i < n) {
      length = NameCharAt(name.Data() + i, n - i, c);
    }
    const Letter letter = length ? LetterOf(c) : Letter::kNone;
    bool cut = letter == Letter::kNone;
    if (!cut && before != Letter::kNone && letter == Letter::kCapital) {
      cut = before == Letter::kSmall;
      if (!cut && i + length < n) {  // "APIKey": the capitals' last one starts a word
        uint8_t after = 0;
        NameCharAt(name.Data() + i + length, n - i - length, after);
        cut = LetterOf(after) == Letter::kSmall;
      }
    }
    if (cut && piece.length > 0) {
      secretPart = secretPart || piece.IsSecretWord();
      lastPieceIsKey = piece.IsKey();
      lastPieceIsFile = piece.IsFile();
      piece.length = 0;
    }
    if (letter == Letter::kNone) {
      if (run.length > 0) {
        secretPart = secretPart || run.IsSecretWord();
        lastIsKey = lastPieceIsKey || run.IsKey();
        lastIsFile = lastPieceIsFile;
        run.length = 0;
      }
      if (length == 0) return (secretPart || lastIsKey) && !lastIsFile;
    } else {
      run.Add(c);
      piece.Add(c);
    }
    before = letter;
    i += length;
  }
}

namespace {

void Mask(adt::StringBuilder& out, adt::StringView text, uint64_t limit, bool databaseText, adt::LogTabs tabs) {
  adt::LogValueWriter writer(out, limit, tabs);
  Masker(writer, text, databaseText).Write(limit);
  writer.End();
}

void AppendMaskedEntryLine(adt::StringBuilder& out, adt::StringView line) {
  Mask(out, line, adt::kLogValueWhole, false, adt::LogTabs::kKept);
}

}  // namespace

void AppendMaskedForLog(adt::StringBuilder& out, adt::StringView text, uint64_t limit) {
  Mask(out, text, limit, false, adt::LogTabs::kEscaped);
}

void AppendDatabaseForLog(adt::StringBuilder& out, adt::StringView text) {
  Mask(out, text, adt::kLogValueWhole, true, adt::LogTabs::kEscaped);
}

void AppendSettingForLog(adt::StringBuilder& out, const char* name, adt::StringView value, uint64_t limit) {
  adt::StringBuilder text;
  text.AppendText(name).AppendChar('=').AppendView(value);
  AppendMaskedForLog(out, adt::StringView(text.Data(), uint64_t(text.Length())), limit);
}

adt::String MaskedLogEntry(const adt::String& text) { return adt::OneLogEntry(text, AppendMaskedEntryLine); }

}  // namespace host
