/*
 * Compares generated SQL statements as text, with the values written in place of their markers.
 * One scanner, Scan, cuts a statement into code, quoted and comment runs, and the marker count,
 * the splicing, the case folding and the backslash check are visitors that pick out the runs they
 * need. A comparison splices both statements, looks at the faults first and at the bytes second,
 * and returns an empty string for agreement or a report with both statements. A separate walk
 * rewrites a search in place, with one table of replacements shared by its nested searches.
 */
#include "tests/support/bound_inline.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "base/exceptions.h"
#include "base/strings.h"
#include "sqlgen/literals.h"

namespace sqlgen::test {

namespace {

// Literals and identifiers share Quoted; a visitor that must tell them apart looks at the first
// byte of the run, which is the opening quote.
enum class Run { Code, Quoted, Comment };

// Walks the text run by run: code, a quoted literal or identifier with its quotes, a comment.
// True when the text ends inside quotes or a /* comment.
template <class Visit>
bool Scan(std::string_view sql, bool backslashEscapes, Visit visit) {
  const size_t n = sql.size();
  // code is where the pending code run starts and i is the read position. flush drops an empty
  // run, so adjacent quotes or comments yield no zero-length Code run between them.
  size_t code = 0, i = 0;
  auto flush = [&](size_t end) {
    if (end > code) visit(Run::Code, code, end);
  };
  while (i < n) {
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      flush(i);
      const size_t start = i++;
      bool closed = false;
      while (i < n) {
        // The escape counts in '...' only; in a "..." identifier a backslash is an ordinary byte.
        // Skipping two bytes keeps an escaped quote from closing the literal.
        if (backslashEscapes && c == '\'' && sql[i] == '\\') {
          i += 2;
        } else if (sql[i] != c) {
          ++i;
        } else if (i + 1 < n && sql[i + 1] == c) {
          // A doubled quote stays inside the run: 'it''s' is visited once, as 7 bytes.
          i += 2;
        } else {
          ++i;
          closed = true;
          break;
        }
      }
      if (i > n) i = n;
      visit(Run::Quoted, start, i);
      if (!closed) return true;
      code = i;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      flush(i);
      const size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) {
        visit(Run::Comment, i, n);
        return true;
      }
      visit(Run::Comment, i, end + 2);
      code = i = end + 2;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      flush(i);
      // The line end stays out of the comment and begins the next code run. Without one, npos is
      // cut to n, and the comment ends with the text without counting as open.
      const size_t end = std::min(sql.find('\n', i), n);
      visit(Run::Comment, i, end);
      code = i = end;
    } else {
      ++i;
    }
  }
  flush(n);
  return false;
}

bool BackslashEscapes(const SqlDialect& dialect) { return (dialect.flags & DF_BACKSLASH_ESCAPES) != 0; }

std::string KindName(const SqlDialect& dialect) {
  const int32_t kind = KindOfDialect(dialect);
  return kind < 0 ? std::string("a record of no kind") : "kind " + std::to_string(kind);
}

// Printable ASCII and line ends as they are, every other byte as \xNN.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // A signed char such as 0xE9 would widen to FFFFFFE9 in the hex output; the cast keeps it at
    // two digits.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 0x20 && u < 0x7F) || c == '\n' || c == '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(u));
      out += hex;
    }
  }
  return out;
}

const char* TypeName(int32_t type) {
  // Indexed by the type number, so the order of the names has to follow the numbering of the value
  // types, and the bound 8 below has to grow with the table.
  static const char* const kNames[] = {"none", "int", "double", "string", "text", "date", "wide", "bool"};
  return type >= 0 && type < 8 ? kNames[type] : "type?";
}

// The value's literal, or what keeps it from having one.
std::string LiteralOf(const SqlDialect& dialect, const SqlValue& value, std::string& fault) {
  // fault is written only when the writer throws an adt::Exception, so the caller passes it in
  // empty and tests it afterwards. Other exceptions pass through.
  adt::StringBuilder literal;
  try {
    AppendParamLiteral(dialect, value, literal);
  } catch (const adt::Exception& e) {
    fault = e.what();
    return {};
  }
  return std::string(literal.Data(), size_t(literal.Length()));
}

// On a record whose engines read a backslash in a literal as an escape, a literal that holds a
// lone backslash is read one way by those engines and another by the rest, and may end early
// for one of them: the generator writes a backslash there doubled or not at all.
bool HoldsLoneBackslash(std::string_view sql) {
  bool lone = false;
  // Scanned with escapes on, so that each literal is cut where an engine that reads escapes would
  // end it.
  Scan(sql, true, [&](Run run, size_t begin, size_t end) {
    if (run != Run::Quoted || sql[begin] != '\'') return;
    // Runs between the quotes, taking a backslash together with the byte after it. In 'a\\b' the
    // two form a pair and pass; in 'a\b' the backslash is lone. Of three in a row the first two
    // pair up and the third is judged by what follows it.
    for (size_t i = begin + 1; i + 1 < end; ++i) {
      if (sql[i] != '\\') continue;
      if (sql[i + 1] != '\\') lone = true;
      ++i;
    }
  });
  return lone;
}

constexpr const char* kLoneBackslash = "a literal holds a lone backslash, which engines that read escapes take otherwise";

// ASCII only and independent of the locale, so the bytes of UTF-8 characters stay as they are and
// a text keeps its length.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The text with its code outside quotes and comments in lower case.
std::string Folded(std::string_view text, bool backslashEscapes) {
  // The copy has the same length as the text, so the offsets of the scan hold in both.
  std::string out(text);
  Scan(text, backslashEscapes, [&](Run run, size_t begin, size_t end) {
    if (run == Run::Code)
      for (size_t i = begin; i < end; ++i) out[i] = Lower(out[i]);
  });
  return out;
}

// A few bytes either side of a place, for the report.
std::string Around(const std::string& text, size_t at) {
  // at may equal the size of the text, which leaves the right side empty; a larger one would make
  // substr throw. For at = 100 the report shows bytes 60 to 99, the mark, then up to 40 bytes from
  // 100 on.
  const size_t from = at > 40 ? at - 40 : 0;
  return Printable(std::string_view(text).substr(from, at - from)) + "<<>>" +
         Printable(std::string_view(text).substr(at, 40));
}

}  // namespace

// For a = ? AND b = '?' the result is {4}: the second "?" lies in a quoted run.
std::vector<size_t> BindMarkerOffsets(std::string_view sql, bool backslashEscapes) {
  std::vector<size_t> offsets;
  Scan(sql, backslashEscapes, [&](Run run, size_t begin, size_t end) {
    if (run != Run::Code) return;
    for (size_t i = begin; i < end; ++i)
      if (sql[i] == '?') offsets.push_back(i);
  });
  return offsets;
}

int CountBindMarkers(std::string_view sql, bool backslashEscapes) {
  return int(BindMarkerOffsets(sql, backslashEscapes).size());
}

bool EndsInsideQuotes(std::string_view sql, bool backslashEscapes) {
  return Scan(sql, backslashEscapes, [](Run, size_t, size_t) {});
}

// Pairs the markers with the values in text order. fault has to be empty on entry: a text already
// in it stops the splicing and empties the result.
std::string SpliceLiterals(const SqlDialect& dialect, const GeneratedStatement& statement, std::string& fault) {
  const std::string& sql = statement.sql;
  std::string out;
  // next counts the values used up and markers counts the "?" seen; they are kept apart so that
  // surplus markers still show in the count check after the scan.
  size_t next = 0, markers = 0;
  const bool backslash = BackslashEscapes(dialect);
  const bool open = Scan(sql, backslash, [&](Run run, size_t begin, size_t end) {
    // Quoted text and comments are copied byte for byte, since a difference in case there is a
    // real difference.
    if (run != Run::Code) {
      out.append(sql, begin, end - begin);
      return;
    }
    for (size_t i = begin; i < end; ++i) {
      const char c = sql[i];
      if (c != '?') {
        out += Lower(c);
        continue;
      }
      ++markers;
      if (next >= statement.values.size() || !fault.empty()) continue;
      std::string why;
      // The literal gets the same folding as the surrounding text, because the other statement may
      // hold it already written out, where its code part is lowered as well.
      const std::string literal = Folded(LiteralOf(dialect, statement.values[next], why), backslash);
      // A negative literal after a minus is parted from it by a blank, as the inline writing
      // parts them: "--" would start a comment.
      if (!out.empty() && out.back() == '-' && !literal.empty() && literal[0] == '-') out += ' ';
      out += literal;
      if (!why.empty()) fault = "value " + std::to_string(next + 1) + " has no literal: " + why;
      ++next;
    }
  });
  // The first fault is kept: a value without a literal, then the count, then open quotes, then a
  // lone backslash. Three markers with two values give "3 markers, 2 values".
  if (fault.empty() && markers != statement.values.size())
    fault = std::to_string(markers) + " markers, " + std::to_string(statement.values.size()) + " values";
  if (fault.empty() && open) fault = "the text ends inside quotes";
  if (fault.empty() && backslash && HoldsLoneBackslash(sql)) fault = kLoneBackslash;
  // A partly spliced text is not handed out beside a fault.
  if (!fault.empty()) out.clear();
  return out;
}

std::string CompareBoundWithInline(const SqlDialect& dialect, const GeneratedStatement& bound,
                                   const GeneratedStatement& inlined) {
  std::string boundFault, inlineFault, what;
  // The inline statement is spliced too, as it may still carry markers for values that have to be
  // bound.
  const std::string a = SpliceLiterals(dialect, bound, boundFault);
  const std::string b = SpliceLiterals(dialect, inlined, inlineFault);
  // The faults come before the texts: a fault empties its text, so two faulty statements would
  // otherwise compare as equal.
  if (!boundFault.empty()) {
    what = "bound: " + boundFault;
  } else if (!inlineFault.empty()) {
    what = "inline: " + inlineFault;
  } else if (a != b) {
    // Stops at the end of the shorter text when it is a prefix of the other: "ab" and "abc" part
    // at byte 2. The offset counts in the spliced texts, not in the statements as generated.
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    what = "the texts with literals in place of the markers part at byte " + std::to_string(at) + "\n  bound:  " +
           Around(a, at) + "\n  inline: " + Around(b, at);
  }
  if (what.empty()) return {};
  return "bound and inline statements differ on " + KindName(dialect) + ": " + what + "\n" +
         DescribeStatement(dialect, "bound", bound) + DescribeStatement(dialect, "inline", inlined);
}

std::string CheckTransformStatement(const SqlDialect& dialect, std::string_view sql) {
  const bool backslash = BackslashEscapes(dialect);
  // The dialect's flag decides where literals end and so which "?" count as markers. One reason is
  // reported, with markers ahead of the others.
  const int markers = CountBindMarkers(sql, backslash);
  std::string what;
  if (markers > 0) what = std::to_string(markers) + " markers that no value fills";
  else if (EndsInsideQuotes(sql, backslash)) what = "the text ends inside quotes";
  else if (backslash && HoldsLoneBackslash(sql)) what = kLoneBackslash;
  if (what.empty()) return {};
  return "transform-mode statement on " + KindName(dialect) + ": " + what + "\n" +
         DescribeStatement(dialect, "transform", GeneratedStatement{std::string(sql), {}});
}

std::string DescribeStatement(const SqlDialect& dialect, const char* mode, const GeneratedStatement& statement) {
  std::string out = std::string(mode) + " statement (" + KindName(dialect) + "): " + Printable(statement.sql) +
                    "\n" + mode + " values (" + std::to_string(statement.values.size()) + "):";
  for (size_t i = 0; i < statement.values.size(); ++i) {
    const SqlValue& v = statement.values[i];
    // A fresh fault text for each value, so one without a literal is marked in its place and the
    // rest are still listed. Numbering starts at 1, as in the fault messages of SpliceLiterals.
    std::string why;
    const std::string literal = LiteralOf(dialect, v, why);
    out += " [" + std::to_string(i + 1) + "] " + TypeName(v.type) + (v.isNull ? " null" : "");
    if (v.type == SQLV_INT || v.type == SQLV_BOOL) out += " " + std::to_string(v.intValue);
    out += " " + (why.empty() ? Printable(literal) : "<no literal: " + why + ">");
  }
  return out + "\n";
}

namespace {

// Use one object for a whole search: the table maps equal texts to one replacement and gives a new
// text the next number. The dialect is held by reference and has to outlive the object.
class TextReplacer {
 public:
  explicit TextReplacer(const SqlDialect& dialect) : dialect_(dialect) {}

  // Nested searches are walked with the dialect given to the constructor, not with one of their
  // own.
  void Search(SqlSearch& s) {
    for (SearchParam& p : s.params)
      for (SqlValue& v : p.values)
        if (ValueNeedsBinding(dialect_, v)) {
          // A UTF-16 text is keyed by its units, apart from the byte texts.
          const std::string text = v.type == SQLV_WSTRING
                                       ? "w" + std::string(reinterpret_cast<const char*>(v.wideText.Text()),
                                                           size_t(v.wideText.Length()) * 2)
                                       : Bytes(v.text);
          v = SqlValue::Text(adt::String(Replacement(text).c_str()));
        }
    for (SearchConditionList& list : s.conditions) Conditions(list);
    for (SearchTable& t : s.tables)
      if (t.linkConditions) Conditions(*t.linkConditions);
    for (SearchField& f : s.fields)
      for (ExpressionToken& t : f.formula) Token(t);
    for (auto& part : s.unionParts) Search(*part);
    for (auto& operand : s.operandSearches) Search(*operand);
  }
  // Counts distinct texts, not places: a text found in two conditions adds 1.
  int count = 0;

 private:
  // Taken by length, so a zero byte inside a text does not cut its key short.
  static std::string Bytes(const adt::String& text) { return std::string(text.Text(), size_t(text.Length())); }

  bool Needs(const adt::String& text) const { return TextNeedsBinding(dialect_, adt::StringView(text)); }

  std::string Replacement(const std::string& text) {
    // The name is built before the insertion, so the first text gets "v1" and the second "v2". For
    // a known text try_emplace leaves the entry alone and the older name is returned.
    auto [at, added] = made_.try_emplace(text, "v" + std::to_string(made_.size() + 1));
    if (added) ++count;
    return at->second;
  }

  void Token(ExpressionToken& t) {
    if (Needs(t.text)) t.text = adt::String(Replacement(Bytes(t.text)).c_str());
  }

  void Conditions(SearchConditionList& list) {
    for (SearchCondition& c : list.items) {
      for (ConditionOperand* o : {&c.left, &c.right})
        if (Needs(o->text)) o->text = adt::String(Replacement(Bytes(o->text)).c_str());
      for (ExpressionToken& t : c.tokens) Token(t);
    }
  }

  const SqlDialect& dialect_;
  std::map<std::string, std::string> made_;
};

}  // namespace

int MakeTextsLiteral(SqlSearch& search) {
  // The replacer refers to the dialect inside the search it changes; this works because the walk
  // does not write to that member.
  TextReplacer replacer(search.dialect);
  replacer.Search(search);
  return replacer.count;
}

// Compares four members instead of the address, so a copied record is recognised. The kinds are
// tried in list order and the first match wins; a copy with a changed flag can fall through to -1.
int32_t KindOfDialect(const SqlDialect& dialect) noexcept {
  for (const int32_t kind : {0, 1, 2, 3, 5, 6, 7, 8, 10}) {
    const SqlDialect& record = DialectByKind(kind);
    if (record.flags == dialect.flags && record.appendDateLiteral == dialect.appendDateLiteral &&
        record.appendStringLiteral == dialect.appendStringLiteral && record.truncDate == dialect.truncDate)
      return kind;
  }
  return -1;
}

}  // namespace sqlgen::test
