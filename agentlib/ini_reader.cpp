/*
 * Splits a configuration text into section and key tokens in one forward pass. Load reads a file
 * into memory and passes it to SetText, which rewinds the reader; each Next then calls ReadLine
 * until a non-empty line turns up and classifies it. line, comment and rawValue are views into
 * text, so they hold only until text is replaced.
 */
#include "agentlib/ini_reader.h"

#include "base/exceptions.h"
#include "base/files.h"
#include "base/log.h"

namespace host {

namespace {

bool IsLineBreak(char c) noexcept { return c == '\r' || c == '\n'; }

adt::StringView Trimmed(adt::StringView view) noexcept {
  view.Trim();
  return view;
}

// A text that the reader takes only up to its first 0 byte is read so, with one warning
// naming the file and the line: a UTF-16 file (its byte-order mark) or a 0 byte inside.
void WarnCutText(const char* path, const char* text, int64_t size) {
  int64_t at = 0;
  const bool utf16 = size >= 2 && ((uint8_t(text[0]) == 0xFF && uint8_t(text[1]) == 0xFE) ||
                                   (uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF));
  if (!utf16) {
    while (at < size && text[at] != 0) ++at;
    if (at == size) return;
  }
  uint64_t line = 1;
  for (int64_t i = 0; i < at; ++i)
    if (text[i] == '\n') ++line;
  adt::StringBuilder b;
  adt::AppendQuotedLogValue(b, adt::StringView(path));
  b.AppendText(", line ").AppendUInt64(line);
  b.AppendText(utf16 ? ": UTF-16 text (byte-order mark) is not read as such: only Windows-1251 or UTF-8 text is"
                     : ": a 0 byte ends the text here: the rest of the file is not read");
  adt::WriteLog(adt::kLogWarn, b.Data());
}

}  // namespace

void IniReader::Load(const char* path) {
  adt::File file(path, adt::kFileRead | adt::kShareRead | adt::kOpenExisting | adt::kRegularFile);
  int64_t size = file.SizeAtMost(kIniFileLimit);
  adt::String content;
  if (size > 0) {
    adt::CheckTextLength(size);
    char* out = content.Allocate(size);
    int64_t done = 0;
    while (done < size) {
      int32_t n = file.Read(out + done, int32_t(size - done));
      if (n <= 0) break;
      done += n;
    }
    // A file that shrank while being read keeps what was there.
    if (done < size) content.SetLength(done);
    WarnCutText(path, content.Text(), done);
  }
  SetText(content);
}

void IniReader::SetText(const adt::String& newText) {
  text = newText;
  // The comparisons below stop at the first mismatch, so a text shorter than the mark is not read
  // past its closing 0.
  const char* start = text.Text();
  // A UTF-8 byte-order mark in front of the first line is no part of it.
  if (uint8_t(start[0]) == 0xEF && uint8_t(start[1]) == 0xBB && uint8_t(start[2]) == 0xBF) start += 3;
  lineStart = position = start;
  line = comment = rawValue = adt::StringView();
  lineCount = 0;
}

// CR LF, LF and a lone CR each end a line, but only LF raises lineCount: "a", CR, "b" is two lines
// and counts none.
void IniReader::ReadLine() {
  lineStart = position;
  line = comment = adt::StringView();
  const char* p = position;
  bool inComment = false;
  uint64_t commentLength = 0;
  uint64_t contentLength = 0;
  // In the first column "#" starts a comment by itself; further on it needs a space or a line
  // break after it, so "a=b#c" keeps the value "b#c" while "a=b# c" gives "b".
  if (*p == '#') {
    ++p;
    inComment = true;
    commentLength = 1;
  }
  const char* breakStart = nullptr;
  while (*p != 0) {
    char c = *p;
    if (IsLineBreak(c)) {
      if (!breakStart) breakStart = p;
      ++p;
      if (c == '\n') {
        ++lineCount;
        break;
      }
      continue;
    }
    if (breakStart) break;  // the byte after a lone CR starts the next line
    if (inComment) {
      ++commentLength;
    } else if (slashComments && c == '/' && p[1] == '/') {
      inComment = true;
      commentLength = 1;
    } else if (c == '#' && (p[1] == ' ' || IsLineBreak(p[1]))) {
      inComment = true;
      commentLength = 1;
    } else {
      ++contentLength;
    }
    ++p;
  }
  position = p;
  const char* end = breakStart ? breakStart : p;
  if (commentLength != 0) comment = adt::StringView(end - commentLength, commentLength);
  line = adt::StringView(lineStart, contentLength);
}

IniTokenKind IniReader::Next() {
  for (;;) {
    ReadLine();
    while (!line.IsEmpty() && uint8_t(line[0]) <= 0x20) line.Skip(1);
    // Blank and comment lines are skipped; a last line without a line break still counts, because
    // the content is tested before the end of the text.
    if (!line.IsEmpty() || *position == 0) break;
  }
  if (line.IsEmpty()) return IniEnd;

  if (line[0] == '[') {
    if (line.Length() == 1) {
      line = adt::StringView();
      return IniNoSection;
    }
    adt::StringView rest = line;
    rest.Skip(1);
    // The first "]" closes the name and what follows it is ignored: "[a]b]" gives "a".
    for (uint64_t i = 0; i < rest.Length(); ++i) {
      if (rest[i] == ']') {
        section.AssignView(Trimmed(adt::StringView(rest.Data(), i)));
        return IniSection;
      }
    }
    return IniNoSection;
  }

  // Splits at the first separator, so "url=a=b" gives the key "url" and the value "a=b".
  for (uint64_t i = 0; i < line.Length(); ++i) {
    if (line[i] == separator) {
      key.AssignView(Trimmed(adt::StringView(line.Data(), i)));
      SetValue(adt::StringView(line.Data() + i + 1, line.Length() - i - 1));
      return IniKeyValue;
    }
  }
  key.AssignView(Trimmed(line));
  SetValue(adt::StringView());
  return IniKeyValue;
}

void IniReader::SetValue(adt::StringView view) {
  if (view.IsEmpty()) {
    rawValue = adt::StringView();
    value = adt::String();
    return;
  }
  // The comment directly follows the content in text, so lengthening the view takes in both
  // without a copy.
  rawValue = adt::StringView(view.Data(), view.Length() + comment.Length());
  rawValue.Trim();
  if (rawValue.IsEmpty()) rawValue = adt::StringView();
  value.AssignView(Trimmed(view));
}

}  // namespace host
