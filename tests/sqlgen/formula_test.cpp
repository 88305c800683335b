// Field formulas: precedence, NULL subtrees, NULL-safe concatenation, every function code per
// date family, parameters, sub-searches, and the locale-free number reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "base/cp1251_literal.h"
#include "sqlgen/condition.h"
#include "sqlgen/entries.h"
#include "sqlgen/formula.h"
#include "sqlgen/literals.h"
#include "tests/sqlgen/condition_builders.h"
#include "tests/sqlgen/fakes.h"
#include "tests/sqlgen/tag_dump.h"

namespace sqlgen {
namespace {

using test::Content;
using test::FakeHost;
using test::FakeMetadata;
using test::Thrown;
using namespace test;

class FormulaTest : public ::testing::Test {
 protected:
  FormulaTest() : list_(meta_) {
    meta_.Put(10, Content()
                      .Text(23, "T10")
                      .Int(10, 1).Text(11, "A").Int(12, 1)
                      .Int(10, 2).Text(11, "B").Int(12, 1)
                      .Int(10, 3).Text(11, "C").Int(12, 1)
                      .Int(10, 4).Text(11, "N").Int(12, 3)
                      .Int(10, 5).Text(11, "M").Int(12, 3)
                      .Int(10, 6).Text(11, "D").Int(12, 4)
                      .Int(10, 7).Text(11, "L").Int(12, 7));
    search_ = std::make_unique<SqlSearch>(&host_, &list_);
    search_->nodeId = 5;
    search_->dialect = DialectByKind(8);
    SearchTable& t = search_->tables.emplace_back();
    t.tableId = 10;
    t.entry = std::make_unique<SqlTableEntry>(list_.FindOrLoad(10));
  }
  std::string Formula(std::vector<ExpressionToken> tokens, int32_t dataType = 1) {
    SearchField f;
    f.fieldId = 100;
    f.dataType = dataType;
    f.formula = std::move(tokens);
    search_->bindValues.clear();
    adt::StringBuilder out;
    RenderFieldFormula(f, *search_, out);
    return out.Data();
  }
  FakeMetadata meta_;
  FakeHost host_;
  TableNodeInterpretatorList list_;
  std::unique_ptr<SqlSearch> search_;
};

TEST_F(FormulaTest, PrecedenceAndBrackets) {
  EXPECT_EQ(Formula({Fld(1), Op(1), Fld(2), Op(3), Fld(3)}), "T0.A+T0.B*T0.C");
  EXPECT_EQ(Formula({Fld(1), Op(4), Fld(2), Op(4), Fld(3)}), "T0.A-T0.B-T0.C");
  EXPECT_EQ(Formula({Fld(1, 1), Op(1), Fld(2, -1), Op(3), Fld(3)}), "(T0.A+T0.B)*T0.C");
  ExprTreeNode* root = nullptr;
  std::vector<ExpressionToken> tokens = {Fld(1), Op(1), Fld(2), Op(3), Fld(3)};
  std::vector<FormulaToken> list;
  int32_t source = 0;
  BuildFormulaTokens(tokens, {}, list, source);
  root = ParseFormulaTree(list);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->item.token->code, 1);       // a + (b * c)
  EXPECT_EQ(root->right->item.token->code, 3);
  FreeExprTree(root);
  EXPECT_EQ(root, nullptr);
}

TEST_F(FormulaTest, TextFormulasConcatenateNullSafely) {
  EXPECT_EQ(Formula({Fld(4), Op(1), TextC(" "), Op(1), Fld(5)}, 3),
            "(case when T0.N is null then '' else ''||T0.N end)||' '::text||"
            "(case when T0.M is null then '' else ''||T0.M end)");
  EXPECT_EQ(Formula({Fld(4)}, 3), "T0.N");
  // Only "+" keeps a formula textual.
  EXPECT_EQ(Formula({Fld(4), Op(1), Fld(5), Op(4), IntC(1)}, 3), "T0.N+T0.M-1");
  search_->dialect = DialectByKind(3);
  EXPECT_EQ(Formula({Fld(4), Op(1), Fld(5)}, 3), "T0.N+T0.M");
}

TEST_F(FormulaTest, NullParametersDropOutOfCoalesceAndWholeFormulas) {
  SearchParam& x = search_->params.emplace_back();
  x.id = 2;
  x.values = {SqlValue::Int(4)};
  EXPECT_EQ(Formula({Op(15), ParamT(1, 1), ParamT(2), ParamT(3, -1)}), "(4)");
  EXPECT_EQ(Formula({Op(15), ParamT(1, 1), ParamT(2), Fld(1, -1)}), "COALESCE( 4,T0.A)");
  EXPECT_EQ(Formula({ParamT(1), Op(1), ParamT(3)}), "");
  // A COALESCE with no argument left is a NULL operand, written as a NULL constant is.
  EXPECT_EQ(Formula({Fld(1), Op(1), Op(15), ParamT(1, 1), ParamT(3, -1)}), "T0.A+0");
  EXPECT_EQ(Formula({Fld(4), Op(1), Op(15), ParamT(1, 1), ParamT(3, -1)}, 3), "T0.N||''");
  search_->inlineValues = 0;
  x.values = {SqlValue::Text("it's")};
  search_->dialect = DialectByKind(9);
  // A text the generic record cannot quote safely is bound.
  EXPECT_EQ(Formula({Fld(4), Op(1), ParamT(2)}, 3), "T0.N||?");
  ASSERT_EQ(search_->bindValues.size(), 1u);
}

TEST_F(FormulaTest, ModuloRoundAndDigitsFromParameters) {
  EXPECT_EQ(Formula({Fld(1), Op(17), Fld(2)}), "T0.A % T0.B");
  search_->dialect = DialectByKind(6);
  EXPECT_EQ(Formula({Fld(1), Op(17), Fld(2)}), " MOD(T0.A,T0.B)");
  SearchParam& p = search_->params.emplace_back();
  p.id = 9;
  p.values = {SqlValue::Double(2.6)};
  ExpressionToken round = Op(8);
  round.paramId = 9;
  EXPECT_EQ(Formula({round, Fld(1)}), " ROUND(T0.A, 3)");
  p.values = {SqlValue::Text("2")};
  EXPECT_EQ(Formula({round, Fld(1)}), " ROUND(T0.A, 2)");
  // PostgreSQL rounds to digits only a numeric.
  search_->dialect = DialectByKind(8);
  EXPECT_EQ(Formula({round, Fld(1)}), " ROUND(CAST(T0.A AS NUMERIC), 2)");
  p.values = {SqlValue::Text("0x10")};
  EXPECT_NE(Thrown([&] { Formula({round, Fld(1)}); }), "");
}

// A minus before a negative number, a constant or a parameter's value written inline, is
// kept apart from it: "--" would start a comment and cut the statement short.
TEST_F(FormulaTest, MinusBeforeANegativeNumberStartsNoComment) {
  const auto number = [](double v, int32_t kind = kConstDouble, int32_t braces = 0) {
    ExpressionToken t;
    t.kind = 2;
    t.valueKind = kind;
    t.value = v;
    t.braceCount = braces;
    return t;
  };
  SearchParam& p = search_->params.emplace_back();
  p.id = 2;
  p.values = {SqlValue::Int(-4)};
  SearchParam& q = search_->params.emplace_back();
  q.id = 3;
  q.values = {SqlValue::Double(-2.5)};
  const struct {
    std::vector<ExpressionToken> tokens;
    int32_t type;
    const char* postgres;  // inline, on PostgreSQL
  } cases[] = {
      {{Fld(1), Op(4), number(-1.25)}, 2, "T0.A- -1.25"},
      {{Op(10), number(0.5, kConstDouble, 1), Op(4), number(-1.25, kConstDouble, -1)}, 2, "ABS((0.5- -1.25))"},
      {{Fld(1), Op(4), IntC(-4)}, 1, "T0.A- -4"},
      {{Fld(1), Op(4), ParamT(2)}, 1, "T0.A- -4"},
      {{Fld(1), Op(4), ParamT(3), Op(4), IntC(-1, 1), Op(3), Fld(2, -1)}, 2, "T0.A- -2.5-(-1*T0.B)"},
      {{Fld(1), Op(4), Op(36), ParamT(3)}, 2, "T0.A- -2.5"},
      {{Fld(1), Op(4), Op(10), Op(36), ParamT(3)}, 2, "T0.A-ABS(-2.5)"},
      {{Fld(6), Op(4), number(-1.5, kConstInterval)}, 4, "T0.D-interval '-129600' second"},
      // Nothing changes where no minus meets another.
      {{Fld(1), Op(1), IntC(-4)}, 1, "T0.A+-4"},
      {{Fld(1), Op(3), ParamT(2)}, 1, "T0.A*-4"},
      {{Fld(1), Op(4), IntC(4), Op(4), Fld(2)}, 1, "T0.A-4-T0.B"},
  };
  for (int32_t kind : {0, 1, 2, 3, 5, 6, 7, 8, 10}) {
    search_->dialect = DialectByKind(kind);
    for (uint8_t inlineValues : {0, 1}) {
      search_->inlineValues = inlineValues;
      for (size_t k = 0; k < std::size(cases); ++k) {
        const std::string text = Formula(cases[k].tokens, cases[k].type);
        EXPECT_EQ(text.find("--"), std::string::npos) << "kind " << kind << ", formula " << k << ": " << text;
        if (kind == 8 && inlineValues) {
          EXPECT_EQ(text, cases[k].postgres) << "formula " << k;
        }
      }
    }
  }
  // The transformation writes its constants the same way.
  search_->dialect = DialectByKind(8);
  search_->transformMode = 1;
  EXPECT_EQ(Formula({Fld(1), Op(4), number(-1.25)}, 2), "T0.A- -1.25");
}

// One row per one-argument function code and date family.
TEST_F(FormulaTest, FunctionCodesPerDateFamily) {
  struct Case {
    int32_t kind;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {8, 5, "EXTRACT(day from T0.D)"},
      {3, 6, "month(T0.D)"},
      {0, 7, "EXTRACT(year from T0.D)"},
      {8, 10, "ABS(T0.D)"},
      {0, 11, "EXTRACT(hour from CAST(T0.D as TIMESTAMP))"},
      {3, 12, " datepart(minute, T0.D)"},
      {8, 13, "extract(second from T0.D)"},
      {6, 14, " CAST(TRUNC(T0.D) as DATE)"},
      {3, 14, " CONVERT(datetime, ROUND( CONVERT(float, T0.D), 0, 1))"},
      {8, 14, "cast(T0.D as date)"},
      {8, 19, " (CASE EXTRACT(month from T0.D) WHEN  1 THEN 1 WHEN  2 THEN 1 WHEN  3 THEN 1 WHEN  4 THEN 2 WHEN  5 THEN 2"
              " WHEN  6 THEN 2 WHEN  7 THEN 3 WHEN  8 THEN 3 WHEN  9 THEN 3 WHEN 10 THEN 4 WHEN 11 THEN 4 WHEN 12 THEN 4"
              " ELSE null END)"},
      {8, 20, "TRUNC(T0.D)"},
      {8, 22, "date_trunc('year', T0.D)"},
      {8, 23, "date_trunc('month', T0.D)"},
      {8, 24, "date_trunc('quarter', T0.D)"},
      {8, 25, "date_trunc('hour', T0.D)"},
      {8, 33, "date_trunc('week', T0.D)"},
      {3, 26, "CONVERT(datetime, T0.D, 103)"},
      {8, 26, "TO_DATE(T0.D, 'DD MM YYYY HH24:MI:SS')"},
      {6, 27, "TO_NUMBER(T0.D)"},
      {8, 32, "(''||(T0.D))"},
      {8, 38, "((date_trunc('month', T0.D)+cast(cast(1 as text)||'months' as interval))+cast(cast(-1 as text)||'days' as interval))"},
  };
  for (const Case& c : cases) {
    search_->dialect = DialectByKind(c.kind);
    EXPECT_EQ(Formula({Op(c.code), Fld(6)}, 2), c.text) << c.code << " kind " << c.kind;
  }
  search_->dialect = DialectByKind(8);
  EXPECT_EQ(Formula({Op(31, 0), Fld(6, 1), Fld(6, -1)}, 2), "cast(extract(epoch from (T0.D)-(T0.D))/86400 as numeric)");
  EXPECT_EQ(Formula({Op(34), Fld(6, 1), IntC(3, -1)}, 4), "(T0.D+cast(cast(3 as text)||'days' as interval))");
}

TEST_F(FormulaTest, JoinWritesASeparatorOnlyBeforeALaterValue) {
  EXPECT_EQ(Formula({Op(30), Fld(4, 1), TextC("-"), Fld(5, -1)}, 3),
            "case when T0.N is not null then case when T0.M is not null then ''||T0.N || '-'::text else ''||T0.N end"
            " else '' end || case when T0.M is not null then  ''||T0.M else '' end");
}

// A function may write an argument more than once: its bound values come as often as its
// markers, in the order of the text, and a text holding the mark of a bound piece is bound too.
TEST_F(FormulaTest, BoundValuesFollowTheirTextWhereAFunctionRepeatsIt) {
  search_->dialect = DialectByKind(9);  // binds texts with a quote
  SearchParam& p = search_->params.emplace_back();
  p.id = 2;
  p.values = {SqlValue::Text("it's")};
  const std::string forged = std::string("\x01") + "0\x02";
  struct Case {
    int inlineValues;
    std::vector<ExpressionToken> tokens;
    std::vector<std::string> values;  // one per marker, in text order
  };
  ExpressionToken forgedFirst = TextC(forged.c_str());
  forgedFirst.braceCount = 1;
  const std::string p2 = "it's";
  const Case cases[] = {
      {0, {Op(30), ParamT(2, 1), TextC("a'b"), Fld(5, -1)}, {p2, p2, "a'b", p2}},
      {1, {Op(30), ParamT(2, 1), TextC("x"), ParamT(2, -1)}, {p2, p2, p2, p2, p2, p2}},
      // A text that looks like a mark is a literal like any other.
      {1, {Op(30), forgedFirst, TextC("x"), ParamT(2, -1)}, {p2, p2, p2}},
  };
  for (const Case& c : cases) {
    search_->inlineValues = uint8_t(c.inlineValues);
    const std::string sql = Formula(c.tokens, 3);
    SCOPED_TRACE(sql);
    const bool forgedWritten = c.tokens[1].text == adt::String(forged.c_str());
    EXPECT_EQ(std::count(sql.begin(), sql.end(), '\x01'), forgedWritten ? 3 : 0);
    std::vector<std::string> values;
    for (const SqlValue& v : search_->bindValues) values.emplace_back(v.text.Text());
    EXPECT_EQ(size_t(std::count(sql.begin(), sql.end(), '?')), c.values.size());
    EXPECT_EQ(values, c.values);
  }
}

// Every dialect function of every kind, and the join of function 30, given arguments that bind
// their values (texts holding a zero byte have no literal): each "?" takes the value of the
// argument written there, so the text with each value spliced in as its literal is the text of
// the same formula over literal arguments. An argument a function leaves out binds nothing.
TEST_F(FormulaTest, DialectFunctionsBindTheArgumentsTheyWrite) {
  const auto text = [](const char* name, bool bound, int32_t braces) {
    ExpressionToken t = TextC(name);
    if (bound) t.text = adt::String(adt::StringView(name, std::strlen(name) + 1));
    t.braceCount = braces;
    return t;
  };
  // The formulas over the texts a, b, c, bound or literal.
  const auto formulas = [&](bool bound) {
    const ExpressionToken a = text("a", bound, 0), b = text("b", bound, 0);
    std::vector<std::vector<ExpressionToken>> list;
    for (int32_t code : {22, 23, 24, 25, 33, 27, 32, 35, 38}) list.push_back({Op(code), a});
    for (int32_t code : {21, 28, 29, 31, 34}) {
      list.push_back({Op(code), text("a", bound, 1), text("b", bound, -1)});
      list.push_back({Op(code), text("a", bound, 1), b, text("c", bound, -1)});  // c is left out
    }
    list.push_back({a, Op(17), b});
    list.push_back({Op(30), text("a", bound, 1), b, text("c", bound, -1)});
    return list;
  };
  const auto literalFormulas = formulas(false), boundFormulas = formulas(true);
  size_t checked = 0;
  for (int32_t kind : {0, 1, 2, 3, 5, 6, 7, 8, 10}) {
    search_->dialect = DialectByKind(kind);
    for (size_t k = 0; k < boundFormulas.size(); ++k) {
      std::string literal, refusal;
      try {
        literal = Formula(literalFormulas[k], 3);
      } catch (const adt::Exception& e) {
        refusal = e.what();
      }
      SCOPED_TRACE("kind " + std::to_string(kind) + ", formula " + std::to_string(k) + ": " + literal);
      if (!refusal.empty()) {
        EXPECT_EQ(Thrown([&] { Formula(boundFormulas[k], 3); }), refusal);
        continue;
      }
      const std::string sql = Formula(boundFormulas[k], 3);
      const std::vector<SqlValue> values = search_->bindValues;
      EXPECT_EQ(size_t(CountBindMarkers(sql, (search_->dialect.flags & DF_BACKSLASH_ESCAPES) != 0)), values.size()) << sql;
      EXPECT_FALSE(values.empty()) << sql;
      // Each value as the literal of its text without the zero byte.
      EXPECT_EQ(SpliceValues(sql, values, (search_->dialect.flags & DF_BACKSLASH_ESCAPES) != 0,
                             [&](const SqlValue& v) {
                               adt::StringBuilder b;
                               search_->dialect.appendStringLiteral(v.text.Text(), b, search_->dialect.concatOperator);
                               return std::string(b.Data());
                             }),
                literal);
      ++checked;
    }
  }
  EXPECT_GT(checked, 100u);
}

// Function 36 writes its parameter as it is, values and all, where it stands: nested in another
// function's argument it is that argument, as at the top of a formula. Bound, each "?" holds the
// value written there, so splicing each value in as its literal gives the text written with the
// values inline; a record without the function refuses both alike.
TEST_F(FormulaTest, ParameterAsItIsInsideAnotherFunction) {
  const auto param = [&](int32_t id, SqlValue v) {
    SearchParam& p = search_->params.emplace_back();
    p.id = id;
    p.values = {v};
  };
  param(1, SqlValue::Double(45000.5, SQLV_DATE));
  param(2, SqlValue::Double(-2.5));
  param(3, SqlValue::Text("p"));
  const std::string month = "CONVERT(datetime, CONVERT(varchar, YEAR(?))+'-'+CONVERT(varchar, MONTH(?))+'-01', 121)";
  const struct {
    int32_t type;
    std::vector<ExpressionToken> tokens;
    std::string msSql;  // bound, on SQL Server
  } cases[] = {
      {4, {Op(36), ParamT(1)}, "?"},
      {4, {Op(22), Op(36), ParamT(1)}, "CONVERT(datetime, CONVERT(varchar, YEAR(?))+'-01-01', 121)"},
      {4, {Op(23), Op(36), ParamT(1)}, month},  // the date written twice
      {4, {Op(38), Op(36), ParamT(1)}, "((DATEADD(month, 1, " + month + "))+(-1))"},
      {1, {Op(5), Op(36), ParamT(1)}, "day(?)"},
      {2, {Op(10), Op(36), ParamT(2)}, "ABS(?)"},
      {3, {Op(32), Op(36), ParamT(2)}, "CONVERT(VARCHAR(MAX), ?)"},
      {2, {Op(15), Op(36, 1), ParamT(2), Fld(1, -1)}, "COALESCE( ?,T0.A)"},
      {4, {Op(34), Op(36, 1), ParamT(1), IntC(3, -1)}, "((?)+(3))"},
      {3, {Op(30), Op(36, 1), ParamT(3), TextC("-"), Fld(4, -1)},  // the first text written twice
       "case when ? is not null then case when T0.N is not null then ''||? || '-' else ''||? end else '' end || "
       "case when T0.N is not null then  ''||T0.N else '' end"},
      {2, {Fld(1), Op(17), Op(36), ParamT(2)}, "T0.A % ?"},
  };
  search_->inlineValues = 0;
  EXPECT_EQ(Formula(cases[1].tokens, 4), "date_trunc('year', ?)");
  EXPECT_EQ(Formula(cases[7].tokens, 2), "COALESCE( ?,T0.A)");
  size_t checked = 0;
  for (int32_t kind : {0, 1, 2, 3, 5, 6, 7, 8, 10}) {
    search_->dialect = DialectByKind(kind);
    for (size_t k = 0; k < std::size(cases); ++k) {
      SCOPED_TRACE("kind " + std::to_string(kind) + ", formula " + std::to_string(k));
      std::string bound, inlined;
      std::vector<SqlValue> values;
      search_->inlineValues = 0;
      const std::string refusal = Thrown([&] {
        bound = Formula(cases[k].tokens, cases[k].type);
        values = search_->bindValues;
      });
      search_->inlineValues = 1;
      EXPECT_EQ(Thrown([&] { inlined = Formula(cases[k].tokens, cases[k].type); }), refusal);
      if (!refusal.empty()) continue;
      EXPECT_TRUE(search_->bindValues.empty()) << inlined;
      EXPECT_FALSE(values.empty()) << bound;
      EXPECT_EQ(size_t(CountBindMarkers(bound)), values.size()) << bound;
      EXPECT_EQ(CompareBoundWithInline(search_->dialect, {bound, values}, {inlined, {}}), "");
      if (kind == 3) {
        EXPECT_EQ(bound, cases[k].msSql);
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 60u);
}

// Firebird and H2 cannot type a bare "?" alone, inside ROUND or COALESCE, and Firebird types one
// joined to a text as long as the other side: there a parameter written where it stands is cast
// to its value's own type, bound and inline alike (a text to its own length); other records
// write the bare marker and the bare literal.
TEST_F(FormulaTest, ParameterAsItIsCarriesItsTypeWhereMarkersAreUntyped) {
  adt::WString wide;
  wide.Assign(u"x\\'", 3);
  SqlValue nullInt = SqlValue::Int(0);
  nullInt.isNull = true;
  const struct {
    int32_t kind;
    std::vector<SqlValue> values;
    std::string bound, inlined;  // inlined empty: the value is bound in both writings
  } cases[] = {
      {0, {SqlValue::Int(-4)}, "CAST(? AS INTEGER)", "CAST(-4 AS INTEGER)"},
      {10, {SqlValue::Int(-4)}, "CAST(? AS INTEGER)", "CAST(-4 AS INTEGER)"},
      {0, {SqlValue::Double(1.25)}, "CAST(? AS DOUBLE PRECISION)", "CAST(1.25 AS DOUBLE PRECISION)"},
      {10, {SqlValue::Text("it's")}, "CAST(? AS VARCHAR(4))", "CAST('it'||''''||'s' AS VARCHAR(4))"},
      {0, {SqlValue::Text("")}, "CAST(? AS VARCHAR(1))", "CAST('' AS VARCHAR(1))"},
      {0, {SqlValue::Wide(wide)}, "CAST(? AS VARCHAR(3))", ""},
      {10, {SqlValue::Double(45000.5, SQLV_DATE)}, "CAST(? AS TIMESTAMP)",
       "CAST((TIMESTAMP '2023-03-15 12:00:00') AS TIMESTAMP)"},
      {0, {SqlValue::Int(1, SQLV_BOOL)}, "CAST(? AS INTEGER)", "CAST(1 AS INTEGER)"},
      {10, {SqlValue::Int(1, SQLV_BOOL)}, "CAST(? AS BOOLEAN)", "CAST(true AS BOOLEAN)"},
      {10, {nullInt}, "CAST(? AS INTEGER)", "CAST(null AS INTEGER)"},
      {0, {SqlValue::Int(1), SqlValue::Text("ab")}, "CAST(? AS INTEGER),CAST(? AS VARCHAR(2))",
       "CAST(1 AS INTEGER),CAST('ab' AS VARCHAR(2))"},
      {8, {SqlValue::Int(-4)}, "?", "-4"},
      {7, {SqlValue::Text("ab")}, "?", "'ab'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + ": " + c.bound);
    search_->dialect = DialectByKind(c.kind);
    search_->params.clear();
    SearchParam& p = search_->params.emplace_back();
    p.id = 1;
    p.values = c.values;
    search_->inlineValues = 0;
    const std::string bound = Formula({Op(36), ParamT(1)}, 1);
    const std::vector<SqlValue> values = search_->bindValues;
    EXPECT_EQ(bound, c.bound);
    EXPECT_EQ(values.size(), c.values.size());
    search_->inlineValues = 1;
    const std::string inlined = Formula({Op(36), ParamT(1)}, 1);
    EXPECT_EQ(inlined, c.inlined.empty() ? c.bound : c.inlined);
    EXPECT_EQ(CompareBoundWithInline(search_->dialect, {bound, values}, {inlined, search_->bindValues}), "");
  }
}

// Text from the request or from the metadata is written as it stands, whatever bytes it holds:
// nothing in it is ever taken for a bound piece. A text constant holding such bytes is a literal.
TEST_F(FormulaTest, TextsThatLookLikeBoundPiecesAreWrittenAsTheyAre) {
  const std::string forged = std::string("\x01") + "0\x02";
  meta_.Put(11, Content().Text(23, "T11").Int(10, 1).Text(11, ("X" + forged).c_str()).Int(12, 3));
  SearchTable& t = search_->tables.emplace_back();
  t.tableId = 11;
  t.key = 1;
  t.entry = std::make_unique<SqlTableEntry>(list_.FindOrLoad(11));
  search_->dialect = DialectByKind(9);  // binds a text with a quote
  ExpressionToken sql = Op(18);
  sql.text = ("|| '" + forged + "'").c_str();
  ExpressionToken named = Fld(1);
  named.tableKey = 1;
  EXPECT_EQ(Formula({TextC("it's"), sql}, 3), "? || '" + forged + "' ");
  EXPECT_EQ(search_->bindValues.size(), 1u);
  EXPECT_EQ(Formula({TextC("it's"), Op(1), named}, 3), "?||T1.X" + forged);
  EXPECT_EQ(search_->bindValues.size(), 1u);
  EXPECT_EQ(Formula({Fld(4), Op(1), TextC(forged.c_str())}, 3), "T0.N||'" + forged + "'");
  EXPECT_TRUE(search_->bindValues.empty());
}

TEST_F(FormulaTest, BooleanMarksAndSystemFields) {
  ExpressionToken asNumber = Fld(7);
  asNumber.boolMark = 2;
  EXPECT_EQ(Formula({asNumber}), "(case when T0.L is null then null when T0.L = FALSE then 0 else 1 end)");
  ExpressionToken level;
  level.kind = 4;
  level.fieldId = 1;
  search_->dialect = DialectByKind(6);
  EXPECT_EQ(Formula({level}), "LEVEL");
  ExpressionToken missing = Fld(1);
  missing.tableKey = 9;
  EXPECT_EQ(Thrown([&] { Formula({missing}); }),
            std::string("Не найдена таблица для выражения поля 100(таблица: 0, источник: 9) узел поиска: 5"_w1251));
}

TEST_F(FormulaTest, ErrorTexts) {
  ExpressionToken param = Fld(3);
  param.tableKey = -1;
  EXPECT_EQ(Thrown([&] { Formula({param}); }),
            std::string("Не найден параметр для условия или для выражения поля  узел поиска: 5"_w1251));
  EXPECT_EQ(Thrown([&] { Formula({Op(15), Fld(1, -1)}); }), std::string("Ошибка в выражении для поля"_w1251));
  // A sub-search used as an operand that fails names itself and the main search.
  struct Failing : OperandSearchGenerator {
    bool Generate(SqlSearch& s) override {
      s.errorText.AppendText("broken");
      return false;
    }
  } failing;
  auto sub = std::make_unique<SqlSearch>(&host_, &list_);
  sub->nodeId = 6;
  sub->searchKey = 4;
  sub->parent = search_.get();
  SearchTable& t = sub->tables.emplace_back();
  t.tableId = 10;
  t.entry = std::make_unique<SqlTableEntry>(list_.FindOrLoad(10));
  search_->operandSearches.push_back(std::move(sub));
  ExpressionToken field = Fld(1);
  field.tableKey = 4;
  SearchField f;
  f.fieldId = 100;
  f.dataType = 1;
  f.formula = {field};
  adt::StringBuilder out;
  EXPECT_EQ(Thrown([&] { RenderFieldFormula(f, *search_, out, &failing); }),
            std::string("Выражение поля: ошибка формирования подчиненного поиска(6): \r\n\"broken\"\r\n(основной поиск: 5)"_w1251));
}

// A refused formula frees each node it made once, whatever node was open when the refusal came:
// the tree joining two terms around embedded SQL (18) most of all. Run under ASan, which reports
// a node freed twice or left behind; a plain build aborts on the double free.
TEST_F(FormulaTest, RefusedFormulasFreeEveryNodeOnce) {
  const std::string refused = "Ошибка в выражении для поля"_w1251;
  const std::vector<std::vector<ExpressionToken>> cases = {
      {Fld(1, 1), Op(18), Op(15, -1)},                  // (A SQL COALESCE) with no argument
      {Fld(1, 1), Op(18), Fld(2), Op(18), Op(15, -1)},  // a join inside a join
      {Fld(1, 1), Op(1), Fld(2), Op(18), Op(15, -1)},   // a join under "+"
      {Op(15), Fld(1, 1), Op(18), Op(15, -1)},          // a join in a list function's argument
      {Op(5), Fld(1, 1), Op(18), Op(15, -1)},           // in a one-argument function's group
      {Fld(1, 1), Op(1), Op(15, -1)},                   // no join: an operator node open
  };
  for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(Thrown([&] { Formula(cases[k]); }), refused) << "case " << k;
  // The same on the parser alone: operand, embedded SQL, function 15 with no argument, ")".
  std::vector<ExpressionToken> items = {Fld(1), Op(18), Op(15)};
  const std::vector<FormulaToken> list = {
      {FT_OPERAND, &items[0]}, {FT_SQL, &items[1]}, {FT_FUNCTION, &items[2]}, {FT_CLOSE, nullptr}};
  EXPECT_EQ(Thrown([&] { ParseFormulaTree(list); }), refused);
}

// Random short formulas over operands, operators, functions, embedded SQL and brackets: each is
// written or refused with the parser's error, and what is written has balanced parentheses.
// Under ASan a node freed twice or left behind fails the test.
TEST_F(FormulaTest, RandomFormulasAreWrittenOrRefusedCleanly) {
  const std::string refused = "Ошибка в выражении для поля"_w1251;
  std::mt19937 random(41);
  const auto draw = [&](int32_t n) { return int32_t(random() % uint32_t(n)); };
  for (int round = 0; round < 20000; ++round) {
    std::vector<ExpressionToken> tokens;
    for (int32_t k = 0, n = 1 + draw(6); k < n; ++k) {
      const int32_t braces = draw(4) == 0 ? draw(3) - 1 : 0;
      switch (draw(8)) {
        case 0: case 1: tokens.push_back(Fld(1 + draw(3), braces)); break;
        case 2: tokens.push_back(IntC(draw(9), braces)); break;
        default: {
          static const int32_t kCodes[] = {1, 3, 4, 15, 5, 18, 18, 21, 10, 17};
          tokens.push_back(Op(kCodes[draw(10)], braces));
          break;
        }
      }
    }
    std::string sql;
    const std::string error = Thrown([&] { sql = Formula(tokens); });
    if (!error.empty()) {
      EXPECT_EQ(error, refused) << "round " << round;
      continue;
    }
    int32_t open = 0;
    for (const char c : sql) {
      open += c == '(' ? 1 : c == ')' ? -1 : 0;
      ASSERT_GE(open, 0) << "round " << round << ": " << sql;
    }
    EXPECT_EQ(open, 0) << "round " << round << ": " << sql;
  }
}

TEST(DecimalNumberTest, PlainDecimalsOnlyWhateverTheLocale) {
  EXPECT_EQ(ReadDecimalNumber("2.5"), 2.5);
  EXPECT_EQ(ReadDecimalNumber(" -12 "), -12);
  EXPECT_EQ(ReadDecimalNumber("1e3"), 1000);
  EXPECT_EQ(ReadDecimalNumber("0.1"), 0.1);
  for (const char* bad : {"nan", "inf", "-Infinity", "0x1p3", "0x10", "1,5", "", "1e", "1e999", "abc"})
    EXPECT_NE(Thrown([&] { ReadDecimalNumber(bad); }), "") << bad;
}

}  // namespace
}  // namespace sqlgen
