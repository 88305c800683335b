// The bound-against-inline check itself: where the scanner finds markers on each dialect's
// literal forms, and what the comparison of a bound statement with its inline twin lets pass.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/bound_inline.h"

namespace sqlgen::test {
namespace {

// Kind 7 (the generic record) reads a backslash in a literal as an escape; kind 8 does not.
constexpr int32_t kBackslash = 7, kPostgres = 8, kFirebird = 0, kMsSql = 3;

TEST(BoundInline, MarkersOnlyOutsideLiteralsIdentifiersAndComments) {
  struct Case {
    int32_t kind;
    const char* sql;
    int markers;
    bool open;  // ends inside quotes
  } cases[] = {
      {kPostgres, "a = ? and b = ?", 2, false},
      {kPostgres, "a = '?' and b = ?", 1, false},
      {kPostgres, "a = 'it''s ?' and b = ?", 1, false},
      {kPostgres, "\"col?\" = ? and \"a\"\"?\" = 1", 1, false},
      {kPostgres, "/*+ ? */ a = ? -- ?\r\n and b = ?", 2, false},
      {kBackslash, "a = 'x\\' ?' and b = ?", 1, false},
      {kBackslash, "a = 'x\\\\' and b = ?", 1, false},
      {kBackslash, "a = \"x\\\" and b = ?", 1, false},  // no escapes in identifiers
      {kPostgres, "a = 'x\\' and b = ?", 1, false},
      {kPostgres, "a = 'x\\' ?' and b = ?", 1, true},
      {kBackslash, "a = 'x\\' and b = ?", 0, true},
      {kFirebird, "a = '?''?' || ? /* ?", 1, true},
      {kMsSql, "a = '?'+''''+? and \"?", 1, true},
  };
  for (const Case& c : cases) {
    const bool backslash = c.kind == kBackslash;
    EXPECT_EQ(CountBindMarkers(c.sql, backslash), c.markers) << c.kind << ": " << c.sql;
    EXPECT_EQ(EndsInsideQuotes(c.sql, backslash), c.open) << c.kind << ": " << c.sql;
  }
  EXPECT_EQ(BindMarkerOffsets("x ? '?' ?"), (std::vector<size_t>{2, 8}));
}

TEST(BoundInline, ACopyOfARecordNamesItsKind) {
  for (const int32_t kind : {0, 1, 2, 3, 5, 6, 7, 8, 10}) {
    const SqlDialect copy = DialectByKind(kind);
    EXPECT_EQ(KindOfDialect(copy), kind);
  }
  EXPECT_EQ(KindOfDialect(kMinimalDialect), -1);
}

GeneratedStatement Stmt(const char* sql, std::vector<SqlValue> values) { return {sql, std::move(values)}; }

TEST(BoundInline, StatementsThatSayTheSame) {
  struct Case {
    int32_t kind;
    GeneratedStatement bound, inlined;
  } cases[] = {
      // Texts, numbers and dates as the dialect writes their literals.
      {kPostgres,
       Stmt("where T0.A = ? and T0.B in ( ?, ?)", {SqlValue::Text("it's"), SqlValue::Int(1), SqlValue::Double(2.5)}),
       Stmt("where T0.A = 'it'||''''||'s' and T0.B in ( 1, 2.5)", {})},
      {kMsSql,
       Stmt("where T0.A = ? and T0.D < ?", {SqlValue::Text("it's"), SqlValue::Double(45000.5, SQLV_DATE)}),
       Stmt("where T0.A = 'it'+''''+'s' and T0.D < convert(DATETIME, '2023-03-15 12:00:00.000', 121)", {})},
      // A text the dialect cannot quote stays bound inline: it is spliced on both sides.
      {kBackslash, Stmt("x = ? and y = ?", {SqlValue::Text("a\\b"), SqlValue::Int(3)}),
       Stmt("x = ? and y = 3", {SqlValue::Text("a\\b")})},
      // Keywords in either case; a "?" inside a literal is no marker.
      {kFirebird, Stmt("x IS ? or z = '?'", {SqlValue::Null(SQLV_INT)}), Stmt("x is NULL or z = '?'", {})},
      {kBackslash, Stmt("a = 'a\\\\?' and b = ?", {SqlValue::Int(5)}), Stmt("a = 'a\\\\?' and b = 5", {})},
      {kPostgres, Stmt("w = ?", {SqlValue::Int(1, SQLV_BOOL)}), Stmt("w = true", {})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareBoundWithInline(DialectByKind(c.kind), c.bound, c.inlined), "") << c.bound.sql;
}

TEST(BoundInline, StatementsThatPartAreReportedWithBothSides) {
  struct Case {
    int32_t kind;
    GeneratedStatement bound, inlined;
    const char* report;  // a part of the report
  } cases[] = {
      // A piece written twice that binds once.
      {kMsSql, Stmt("DATEADD(month, DATEDIFF(month, 0, ?), 0) = DATEADD(month, DATEDIFF(month, 0, ?), 0) and x = ?",
                     {SqlValue::Int(1), SqlValue::Int(2)}),
       Stmt("DATEADD(month, DATEDIFF(month, 0, 1), 0) = DATEADD(month, DATEDIFF(month, 0, 1), 0) and x = 2", {}),
       "bound: 3 markers, 2 values"},
      {kPostgres, Stmt("a = 1", {}), Stmt("a = ?", {}), "inline: 1 markers, 0 values"},
      // A value on the wrong marker.
      {kPostgres, Stmt("a = ? and b = ?", {SqlValue::Int(2), SqlValue::Int(1)}), Stmt("a = 1 and b = 2", {}),
       "part at byte 4\n  bound:  a = <<>>2 and b = 1\n  inline: a = <<>>1 and b = 2"},
      // A value bound with another meaning than its literal.
      {kPostgres, Stmt("w = ?", {SqlValue::Int(0, SQLV_BOOL)}), Stmt("w = 1.0", {}), "bound:  w = <<>>false"},
      // The same texts read on a record without backslash escapes: the literal ends early.
      {kPostgres, Stmt("a = 'a\\'?' and b = ?", {SqlValue::Int(5)}), Stmt("a = 'a\\'?' and b = 5", {}),
       "bound: the text ends inside quotes"},
      {kPostgres, Stmt("a = ?", {SqlValue::Double(NAN)}), Stmt("a = ?", {SqlValue::Double(NAN)}),
       "bound: value 1 has no literal"},
      // A literal that engines reading escapes end elsewhere than the others.
      {kBackslash, Stmt("a = ? and b = 'a\\'||''''||' or 1=1 --'", {SqlValue::Int(5)}),
       Stmt("a = 5 and b = 'a\\'||''''||' or 1=1 --'", {}), "bound: a literal holds a lone backslash"},
  };
  for (const Case& c : cases) {
    const std::string report = CompareBoundWithInline(DialectByKind(c.kind), c.bound, c.inlined);
    EXPECT_NE(report.find(c.report), std::string::npos) << report;
    // Enough to reproduce: the dialect, both statements, both value lists.
    EXPECT_NE(report.find("on kind " + std::to_string(c.kind)), std::string::npos) << report;
    EXPECT_NE(report.find("bound statement (kind " + std::to_string(c.kind) + "): " + c.bound.sql), std::string::npos)
        << report;
    EXPECT_NE(report.find("inline statement (kind " + std::to_string(c.kind) + "): " + c.inlined.sql), std::string::npos)
        << report;
    EXPECT_NE(report.find("bound values (" + std::to_string(c.bound.values.size()) + ")"), std::string::npos) << report;
  }
  const std::string report =
      CompareBoundWithInline(DialectByKind(kPostgres),
                             Stmt("a = ? and b = ?", {SqlValue::Text("x\x01y"), SqlValue::Int(0, SQLV_BOOL)}),
                             Stmt("a = 'x\x01y' and b = 1", {}));
  EXPECT_NE(report.find("bound values (2): [1] string 'x\\x01y' [2] bool 0 FALSE"), std::string::npos) << report;
}

TEST(BoundInline, TransformStatementsHoldNoMarker) {
  const SqlDialect& postgres = DialectByKind(kPostgres);
  EXPECT_EQ(CheckTransformStatement(postgres, "select T0.A from  #alias(T0) where T0.A = '?' or T0.A = \"?\""), "");
  const std::string report =
      CheckTransformStatement(DialectByKind(kBackslash), "select COALESCE(T0.NAME, ?) from  #alias(T0)");
  EXPECT_NE(report.find("kind 7: 1 markers that no value fills\ntransform statement (kind 7): select COALESCE("),
            std::string::npos)
      << report;
  EXPECT_NE(CheckTransformStatement(DialectByKind(kBackslash), "select 'a\\' from  #alias(T0)").find("ends inside quotes"),
            std::string::npos);
  // The constant a\' or 1=1 -- written as a literal: engines that read escapes end it early.
  const char* early = "select T0.NAME||'a\\'||''''||' or 1=1 --' from  #alias(T0)";
  EXPECT_NE(CheckTransformStatement(DialectByKind(kBackslash), early).find("lone backslash"), std::string::npos);
  EXPECT_EQ(CheckTransformStatement(postgres, early), "");
  EXPECT_EQ(CheckTransformStatement(DialectByKind(kBackslash), "select 'a\\\\b''c' from  #alias(T0)"), "");
}

// A value bound in both writings reads the same in both wherever it is bound: the texts that
// have no literal are replaced, the same text by the same replacement and no other text, in the
// search, its union parts and its operand searches.
TEST(BoundInline, TextsWithoutALiteralAreReplaced) {
  for (const int32_t kind : {kBackslash, kPostgres}) {
    SqlSearch s(nullptr, nullptr);
    s.dialect = DialectByKind(kind);
    SearchParam& p = s.params.emplace_back();
    const std::string zero("z\0", 2);
    for (const char* text : {"it's", "plain", "it's", "a\\b"}) p.values.push_back(SqlValue::Text(adt::String(text)));
    p.values.push_back(SqlValue::Text(adt::String(adt::StringView(zero.data(), zero.size()))));
    SearchCondition& c = s.conditions[0].items.emplace_back();
    c.right.kind = OPERAND_STRING;
    c.right.text = adt::String("O'Brien");
    ExpressionToken t;
    t.kind = 2;
    t.valueKind = kConstText;
    t.text = adt::String("it's");
    s.fields.emplace_back().formula.push_back(t);
    s.unionParts.push_back(std::make_unique<SqlSearch>(nullptr, nullptr));
    s.unionParts[0]->dialect = s.dialect;
    s.unionParts[0]->params.emplace_back().values.push_back(SqlValue::Text(adt::String("a\\b")));
    auto text = [](const adt::String& x) { return std::string(x.Text(), size_t(x.Length())); };
    if (kind == kBackslash) {
      EXPECT_EQ(MakeTextsLiteral(s), 4);
      EXPECT_EQ(text(p.values[0].text) + text(p.values[1].text) + text(p.values[2].text) + text(p.values[3].text) +
                    text(p.values[4].text),
                "v1plainv1v2v3");
      EXPECT_EQ(text(c.right.text), "v4");
      EXPECT_EQ(text(s.fields[0].formula[0].text), "v1");
      EXPECT_EQ(text(s.unionParts[0]->params[0].values[0].text), "v2");
    } else {
      // Only the zero byte has no literal where backslashes do not escape.
      EXPECT_EQ(MakeTextsLiteral(s), 1);
      EXPECT_EQ(text(p.values[0].text) + text(p.values[4].text) + text(c.right.text), "it'sv1O'Brien");
    }
  }
}

}  // namespace
}  // namespace sqlgen::test
