// Test helpers over generated output: a readable dump of a tagged stream (nested items 202
// indented), and a statement with its bind values in place of its markers (the markers are
// found by tests/support/bound_inline.h).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sqlgen/values.h"
#include "tests/support/bound_inline.h"

namespace sqlgen::test {

// One line per item: "<tag>" then " i:<int>" (4 bytes), " d:<double>" (8 bytes; " p:<a>,<b>"
// when they read as two small integers), " i3:<a>,<b>,<c>" (12 bytes of three small integers) or
// " \"<text>\"" (other sizes; bytes outside 0x20-0x7E as \xNN); item 202 as " {" ... "}"
// with its items indented by two blanks. A stream that ends inside an item ends with
// "!truncated".
std::string DumpTags(const uint8_t* data, size_t size);
inline std::string DumpTags(const std::vector<uint8_t>& data) { return DumpTags(data.data(), data.size()); }

// The statement with each marker replaced by its bind value, in order: NULL, an integer,
// b:<0|1>, a double as %.17g, d:<day number>, 'text' (quotes doubled), w'text' (UTF-16 units
// outside ASCII as \uXXXX). A marker without value stays "?<missing>"; values without marker
// follow as " <extra: value>". Equal texts prove one value per marker in text order.
std::string SpliceBinds(const std::string& sql, const std::vector<SqlValue>& values, bool backslashEscapes = false);
// The same with each marker replaced by text(value).
std::string SpliceValues(const std::string& sql, const std::vector<SqlValue>& values, bool backslashEscapes,
                         const std::function<std::string(const SqlValue&)>& text);

}  // namespace sqlgen::test
