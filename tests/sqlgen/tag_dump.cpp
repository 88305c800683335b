#include "tests/sqlgen/tag_dump.h"

#include <cstdio>
#include <cstring>

namespace sqlgen::test {

namespace {

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void Dump(const uint8_t* p, size_t n, int depth, std::string& out) {
  size_t i = 0;
  while (i < n) {
    uint8_t tag;
    uint32_t size;
    if (p[i] == 0xFF) {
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
    if (tag == 0) return;
    out.append(size_t(2 * depth), ' ');
    out += std::to_string(tag);
    if (size > n - i) {
      out += " !truncated\n";
      return;
    }
    const uint8_t* v = p + i;
    if (tag == 202) {
      out += " {\n";
      Dump(v, size, depth + 1, out);
      out.append(size_t(2 * depth), ' ');
      out += "}";
    } else if (size == 4) {
      out += " i:" + std::to_string(int32_t(Le32(v)));
    } else if (size == 8) {
      double d;
      std::memcpy(&d, v, 8);
      char text[40];
      std::snprintf(text, sizeof text, " d:%.17g", d);
      out += text;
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

int CountBindMarkers(const std::string& sql, bool backslashEscapes) {
  int count = 0;
  const size_t n = sql.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      for (++i; i < n; ++i) {
        if (backslashEscapes && c == '\'' && sql[i] == '\\') {
          ++i;
        } else if (sql[i] == c) {
          if (i + 1 < n && sql[i + 1] == c) {
            ++i;
          } else {
            break;
          }
        }
      }
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      i = end == std::string::npos ? n : end + 1;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      const size_t end = sql.find('\n', i);
      i = end == std::string::npos ? n : end;
    } else if (c == '?') {
      ++count;
    }
  }
  return count;
}

}  // namespace sqlgen::test
