// Line reader of the key files (qvx.conf, the positional ini file, db.conf): comment
// lines, "[section]" lines and "key = value" lines with trailing "# comments".
// The reader only splits the text; what a key means is up to the caller.
#pragma once
#include <cstdint>

#include "base/strings.h"

namespace host {

enum IniTokenKind {
  IniEnd = 0,        // no further non-empty line
  IniNoSection = 1,  // "[" alone, or "[" without "]"
  IniSection = 2,    // section holds the name
  IniKeyValue = 3,   // key, value and raw value hold the line's parts
};

// The largest settings file read: far above any real one, and still a bounded allocation.
inline constexpr int64_t kIniFileLimit = int64_t(64) << 20;

class IniReader {
 public:
  IniReader() noexcept { lineStart = position = text.Text(); }
  IniReader(const IniReader&) = delete;
  IniReader& operator=(const IniReader&) = delete;

  // Reads the whole file (an existing regular file of at most kIniFileLimit bytes, shared
  // for reading). Throws adt::IOException "\"path\": <system text>" when the file cannot be
  // opened or read, is no regular file (a pipe, a device: refused at once) or is larger.
  void Load(const char* path);
  // Takes a text already in memory, as Load does with the file's bytes.
  void SetText(const adt::String& text);

  IniTokenKind Next();
  void ReadLine();
  void SetValue(adt::StringView view);

  const adt::String& Section() const noexcept { return section; }
  const adt::String& Key() const noexcept { return key; }
  const adt::String& Value() const noexcept { return value; }
  // The value with its trailing comment, trimmed (empty view when there is none).
  adt::StringView RawValue() const noexcept { return rawValue; }
  uint64_t LineCount() const noexcept { return lineCount; }

  const char* lineStart = nullptr;
  const char* position = nullptr;
  adt::StringView line;
  adt::StringView comment;
  adt::StringView rawValue;
  adt::String text;
  adt::String section;
  adt::String key;
  adt::String value;
  uint64_t lineCount = 0;
  char separator = '=';
  bool slashComments = false;
};

}  // namespace host
