// A generated statement held against itself: the one statement written with bound values and
// with inline values must say the same once each "?" of either is replaced by its value's literal;
// a transform-mode statement, which carries no values, must hold no "?" at all. The tests and the
// fuzz targets share this (it needs the generator's literal writer, nothing of the test kit).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sqlgen/dialect.h"
#include "sqlgen/search.h"
#include "sqlgen/values.h"

namespace sqlgen::test {

// The byte offsets, in text order, of the "?" markers outside '...' literals ('' inside),
// "..." identifiers ("" inside), /* */ and -- comments. With backslashEscapes a backslash inside a
// literal escapes the next byte (the records with DF_BACKSLASH_ESCAPES: MariaDB's default mode).
std::vector<size_t> BindMarkerOffsets(std::string_view sql, bool backslashEscapes = false);
int CountBindMarkers(std::string_view sql, bool backslashEscapes = false);
// True when the text ends inside a literal, an identifier or a /* comment.
bool EndsInsideQuotes(std::string_view sql, bool backslashEscapes = false);

// A statement as the generator left it: its text and the values of its markers.
struct GeneratedStatement {
  std::string sql;
  std::vector<SqlValue> values;
};

// The text with each marker replaced by its value's literal as the dialect's literal writer
// (AppendParamLiteral) gives it, and the text outside literals, identifiers and comments in
// lower case (keywords may be written either way). Empty with fault set when the markers and the
// values do not pair up, a value has no literal, the text ends inside quotes, or (on a record
// with DF_BACKSLASH_ESCAPES) a literal holds a lone backslash, which one engine reads as an escape
// and another as a backslash.
std::string SpliceLiterals(const SqlDialect& dialect, const GeneratedStatement& statement, std::string& fault);

// Empty when the bound and the inline statement of the dialect say the same: as many markers as
// values on each side, and equal texts once spliced. Otherwise a report that names the dialect,
// where they part, and both statements with their values.
std::string CompareBoundWithInline(const SqlDialect& dialect, const GeneratedStatement& bound,
                                   const GeneratedStatement& inlined);

// Empty when a transform-mode statement holds no marker, ends outside quotes and holds no lone
// backslash in a literal where the engines read escapes; else a report with the dialect and the
// statement.
std::string CheckTransformStatement(const SqlDialect& dialect, std::string_view sql);

// Where the search's own values have no literal (ValueNeedsBinding), both writings bind them, so a
// value bound out of its place reads the same in both. Replaces each such text of the search
// (parameter values, condition texts, formula constants, of its union parts and operand searches
// too) by a text of letters and digits, distinct for distinct texts, so that a writing of the
// changed search binds no value inline. Returns how many texts it replaced.
int MakeTextsLiteral(SqlSearch& search);

// The dialect's kind and the statement with its values, non-printable bytes as \xNN.
std::string DescribeStatement(const SqlDialect& dialect, const char* mode, const GeneratedStatement& statement);

// The kind whose record (DialectByKind) the dialect is a copy of; -1 for none.
int32_t KindOfDialect(const SqlDialect& dialect) noexcept;

}  // namespace sqlgen::test
