/*
 * Renders a tagged byte stream as indented text and puts bind values into a statement in place of
 * its markers, so that tests can compare both as plain strings. DumpTags hands the stream to Dump,
 * which reads one header at a time, chooses a rendering by the value's size and calls itself for
 * item 202. SpliceBinds runs SpliceValues with ValueText as the renderer, and SpliceValues walks
 * marker offsets and values side by side.
 */
#include "tests/sqlgen/tag_dump.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>


namespace sqlgen::test {

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A 4-byte word that reads as an integer of at most five digits (condition headers are three).
bool SmallInt(const uint8_t* p) {
  const int32_t v = int32_t(Le32(p));
  return v > -65536 && v < 65536;
}

void Dump(const uint8_t* p, size_t n, int depth, std::string& out) {
  size_t i = 0;
  while (i < n) {
    uint8_t tag;
    uint32_t size;
    // 0xFF announces the long header: tag, then a four-byte little-endian size. Tag 12 with 300
    // bytes starts FF 0C 2C 01 00 00.
    if (p[i] == 0xFF) {
      // Leaving the loop with i still below n is what makes the check after it report the cut-off
      // header.
      if (n - i < 6) break;
      tag = p[i + 1];
      size = Le32(p + i + 2);
      i += 6;
    } else {
      if (n - i < 2) break;
      tag = p[i];
      size = p[i + 1];
      i += 2;
    }
    // Tag 0 ends this level quietly: the return skips the truncation check, and any bytes behind
    // it stay out of the dump.
    if (tag == 0) return;
    out.append(size_t(2 * depth), ' ');
    out += std::to_string(tag);
    // Comparing with the bytes left, not adding size to i, rules out overflow and keeps the reads
    // below within p.
    if (size > n - i) {
      out += " !truncated\n";
      return;
    }
    const uint8_t* v = p + i;
    if (tag == 202) {
      out += " {\n";
      // The nested call sees just the item's own bytes, so a cut-off inside it cannot swallow the
      // items that follow.
      Dump(v, size, depth + 1, out);
      out.append(size_t(2 * depth), ' ');
      out += "}";
    } else if (size == 4) {
      out += " i:" + std::to_string(int32_t(Le32(v)));
    } else if (size == 8) {
      double d;
      // Copied because v may be unaligned. On a little-endian host the second integer is the high
      // half: 4,5 reads as subnormal, while 0,0 is plain zero and prints d:0.
      std::memcpy(&d, v, 8);
      char text[48];
      // Two small integers (a key and a field id) read as a double are subnormal or NaN.
      if (std::isnan(d) || std::fpclassify(d) == FP_SUBNORMAL)
        std::snprintf(text, sizeof text, " p:%d,%d", int32_t(Le32(v)), int32_t(Le32(v + 4)));
      else
        std::snprintf(text, sizeof text, " d:%.17g", d);
      out += text;
    } else if (size == 12 && SmallInt(v) && SmallInt(v + 4) && SmallInt(v + 8)) {
      out += " i3:" + std::to_string(int32_t(Le32(v))) + "," + std::to_string(int32_t(Le32(v + 4))) + "," +
             std::to_string(int32_t(Le32(v + 8)));
    } else if (size) {
      out += " \"";
      for (uint32_t k = 0; k < size; ++k) {
        if (v[k] >= 0x20 && v[k] < 0x7F && v[k] != '"' && v[k] != '\\') {
          out += char(v[k]);
        } else {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\x%02X", v[k]);
          out += esc;
        }
      }
      out += "\"";
    }
    out += "\n";
    i += size;
  }
  if (i < n) {
    out.append(size_t(2 * depth), ' ');
    out += "!truncated\n";
  }
}

}  // namespace

std::string DumpTags(const uint8_t* data, size_t size) {
  std::string out;
  if (data) Dump(data, size, 0, out);
  return out;
}

namespace {

std::string ValueText(const SqlValue& v) {
  // Tested before the type, so a null date gives NULL, not a day number.
  if (v.isNull) return "NULL";
  char number[40];
  switch (v.type) {
    case SQLV_INT: return std::to_string(v.intValue);
    case SQLV_BOOL: return "b:" + std::to_string(v.intValue);
    case SQLV_DOUBLE: std::snprintf(number, sizeof number, "%.17g", v.doubleValue); return number;
    case SQLV_DATE: std::snprintf(number, sizeof number, "d:%.17g", v.doubleValue); return number;
    case SQLV_STRING:
    case SQLV_TEXT: {
      std::string out = "'";
      for (const char* p = v.text.Text(); *p; ++p) out += *p == '\'' ? std::string("''") : std::string(1, *p);
      return out + "'";
    }
    case SQLV_WSTRING: {
      std::string out = "w'";
      for (int32_t i = 0; i < v.wideText.Length(); ++i) {
        const char16_t u = v.wideText.Text()[i];
        if (u >= 0x20 && u < 0x7F && u != '\'') {
          out += char(u);
        } else {
          std::snprintf(number, sizeof number, "\\u%04X", unsigned(u));
          out += number;
        }
      }
      return out + "'";
    }
    default: return "<type " + std::to_string(v.type) + ">";
  }
}

}  // namespace

std::string SpliceValues(const std::string& sql, const std::vector<SqlValue>& values, bool backslashEscapes,
                         const std::function<std::string(const SqlValue&)>& text) {
  std::string out;
  size_t from = 0, next = 0;
  // Offsets must ascend, since each piece copied runs from behind the previous marker up to this
  // one.
  for (size_t at : BindMarkerOffsets(sql, backslashEscapes)) {
    out.append(sql, from, at - from);
    out += next < values.size() ? text(values[next++]) : std::string("?<missing>");
    from = at + 1;
  }
  out.append(sql, from, std::string::npos);
  for (; next < values.size(); ++next) out += " <extra: " + text(values[next]) + ">";
  return out;
}

std::string SpliceBinds(const std::string& sql, const std::vector<SqlValue>& values, bool backslashEscapes) {
  return SpliceValues(sql, values, backslashEscapes, ValueText);
}

}  // namespace sqlgen::test
