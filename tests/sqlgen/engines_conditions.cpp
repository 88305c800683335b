// Conditions and formulas written by the generator, run by the real engines against rows whose
// expected result each case states: comparisons, NULL rules, lists, LIKE with wildcards and
// backslashes, date periods and half-open ranges, booleans, bound and inline values. MariaDB has
// no record of its own (the generic kind 7) and runs in its default mode here, where a backslash
// in a quoted text is an escape and "||" is OR.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/cp1251_literal.h"
#include "sqlgen/condition.h"
#include "sqlgen/entries.h"
#include "sqlgen/transform.h"
#include "tests/engines/engine_test.h"
#include "tests/engines/fixture.h"
#include "tests/sqlgen/condition_builders.h"
#include "tests/sqlgen/fakes.h"
#include "tests/sqlgen/request_builder.h"
#include "tests/sqlgen/table_node.h"
#include "tests/sqlgen/engine_values.h"
#include "tests/sqlgen/tag_dump.h"

namespace sqlgen {
namespace {

using engines::ColumnType;
using engines::DayNumber;
using engines::Value;
using test::Cond;
using test::Fld;
using test::IntC;
using test::Int;
using test::Null;
using test::Op;
using test::Param;
using test::Text;
using test::ParamT;
using test::TextC;

ConditionOperand Field(int32_t id) { return test::Field(0, id); }

int32_t KindOf(const std::string& engine) {
  static const std::map<std::string, int32_t> kinds = {{"postgresql", 8}, {"firebird", 0}, {"h2", 10}, {"mariadb", 7}};
  return kinds.at(engine);
}

const engines::Table& Rows() {
  static const engines::Table table = {
      "cond_rows",
      {{"id", ColumnType::Int}, {"x", ColumnType::Int, 1}, {"s", ColumnType::Text, 2}, {"d", ColumnType::Timestamp, 3},
       {"b", ColumnType::Bool, 4}, {"f", ColumnType::Double, 5}},
      {
          {Value::Int(1), Value::Int(1), Value::Text("a\\b"), Value::Timestamp(DayNumber(2024, 2, 10)), Value::Bool(true), Value::Double(1.5)},
          {Value::Int(2), Value::Int(2), Value::Text("ab"), Value::Timestamp(DayNumber(2024, 3, 1)), Value::Bool(false), Value::Double(2)},
          {Value::Int(3), Value::Int(3), Value::Text("50%"), Value::Timestamp(DayNumber(2024, 3, 31, 12)), Value::Null(), Value::Double(-3.25)},
          {Value::Int(4), Value::Int(4), Value::Text("500"), Value::Timestamp(DayNumber(2024, 4, 1)), Value::Bool(true), Value::Double(0)},
          {Value::Int(5), Value::Null(), Value::Text("it's \\' x"), Value::Null(), Value::Bool(false), Value::Null()},
      },
      20};
  return table;
}

SqlValue Date(int y, int m, int d) { return SqlValue::Double(DayNumber(y, m, d), SQLV_DATE); }

using test::ToEngine;

class ConditionsOnEngine : public engines::EngineTest {
 protected:
  void SetUp() override {
    engines::EngineTest::SetUp();
    if (IsSkipped()) return;
    static std::set<std::string> loaded;
    if (!loaded.count(GetParam())) {
      engines::LoadTables(engine(), {Rows()});
      // MariaDB's default mode from here on: backslash escapes in quotes, "||" is OR.
      if (GetParam() == "mariadb") engine().Exec("SET SESSION sql_mode='STRICT_ALL_TABLES'");
      loaded.insert(GetParam());
    }
    meta_.Put(Rows().node, test::TableNodeContent(Rows()));
    search_ = std::make_unique<SqlSearch>(&host_, &list_);
    search_->dialect = DialectByKind(KindOf(GetParam()));
    search_->aliasBase = 1;
    SearchTable& t = search_->tables.emplace_back();
    t.tableId = Rows().node;
    t.entry = std::make_unique<SqlTableEntry>(list_.FindOrLoad(Rows().node));
  }
  SearchParam& AddParam(int32_t id, std::vector<SqlValue> values, bool period = false) {
    SearchParam& p = search_->params.emplace_back();
    p.id = id;
    p.values = std::move(values);
    p.isPeriod = period;
    return p;
  }
  // The ids of the rows the condition selects, bound and inline.
  void Expect(const SearchCondition& c, const std::string& ids, bool boundOnly = false) {
    for (uint8_t inlineValues : {0, 1}) {
      if (inlineValues && boundOnly) continue;
      search_->inlineValues = inlineValues;
      search_->bindValues.clear();
      search_->conditions[0].items = {c};
      ConditionContext context{&search_->params, search_.get(), 0, "WHERE", nullptr};
      adt::StringBuilder where;
      RenderConditionList(context, search_->conditions[0], where);
      std::vector<Value> binds;
      for (const SqlValue& v : search_->bindValues) binds.push_back(ToEngine(v));
      const std::string sql = std::string("SELECT id FROM cond_rows T1 WHERE ") + where.Data() + " ORDER BY id";
      written_[inlineValues] = {sql, search_->bindValues};
      std::string got;
      try {
        for (const auto& row : engine().Exec(sql, binds, engines::Charset::Win1251)) got += (got.empty() ? "" : ",") + *row[0];
      } catch (const engines::EngineError& e) {
        got = "error: " + e.message();
      }
      EXPECT_EQ(got, ids) << engines::Utf8Of1251(sql) << (inlineValues ? " (inline)" : " (bound)");
    }
  }
  // A search read from a definition over the rows with these parameters and WHERE list (with the
  // flag that writes values inline).
  std::unique_ptr<SqlSearch> ReadDefinition(const test::RequestBuilder& params, const test::RequestBuilder& where,
                                            bool inlineValues) {
    test::RequestBuilder node;
    node.Nested(2, test::RequestBuilder().Pair(1, 0, 0).Double(151, Rows().node)).Nested(153, params).Nested(3, where);
    if (inlineValues) node.Flag(23);
    auto s = std::make_unique<SqlSearch>(&host_, &list_);
    s->dialect = DialectByKind(KindOf(GetParam()));
    s->aliasBase = 1;
    adt::TaggedBufferReader definition(node.Data().data(), node.Size());
    s->ReadNode(definition);
    return s;
  }
  // The first column of the rows the statement returns with these values bound, joined by ",";
  // or the engine's error.
  std::string Ids(const std::string& sql, const std::vector<SqlValue>& values) {
    std::vector<Value> binds;
    for (const SqlValue& v : values) binds.push_back(ToEngine(v));
    std::string got;
    try {
      for (const auto& row : engine().Exec(sql, binds, engines::Charset::Win1251)) got += (got.empty() ? "" : ",") + *row[0];
    } catch (const engines::EngineError& e) {
      got = "error: " + e.message();
    }
    return got;
  }
  // Expect's statements, bound [0] and inline [1], with their values, held against each other.
  std::string BoundAgainstInline() const {
    return test::CompareBoundWithInline(search_->dialect, written_[0], written_[1]);
  }
  test::FakeMetadata meta_;
  test::FakeHost host_;
  TableNodeInterpretatorList list_{meta_};
  std::unique_ptr<SqlSearch> search_;
  test::GeneratedStatement written_[2];
};

TEST_P(ConditionsOnEngine, ComparisonsAndNullRules) {
  Expect(Cond(Field(1), 1, Int(2)), "2");
  Expect(Cond(Field(1), 2, Int(2)), "1,3,4");
  Expect(Cond(Field(1), 3, Int(2)), "3,4");
  Expect(Cond(Field(1), 4, Int(2)), "2,3,4");
  Expect(Cond(Field(1), 5, Int(2)), "1");
  Expect(Cond(Field(1), 6, Int(2)), "1,2");
  Expect(Cond(Field(1), 1, Null()), "5");
  Expect(Cond(Field(1), 2, Null()), "1,2,3,4");
  Expect(Cond(Null(), 3, Field(1)), "");
  Expect(Cond(Null(), 1, Null()), "1,2,3,4,5");
  Expect(Cond(Field(5), 5, Int(1)), "3,4");  // an integer against a double column
}

TEST_P(ConditionsOnEngine, ParameterLists) {
  AddParam(1, {SqlValue::Int(1), SqlValue::Int(3)});
  Expect(Cond(Field(1), 1, Param(1)), "1,3");
  Expect(Cond(Field(1), 2, Param(1)), "2,4");
  Expect(Cond(Field(1), 4, Param(1)), "1,3,4");  // one of them, or greater than all
  Expect(Cond(Field(1), 5, Param(1)), "");
  search_->params[0].hadNulls = 1;
  Expect(Cond(Field(1), 1, Param(1)), "1,3,5");
}

TEST_P(ConditionsOnEngine, LikeWithWildcardsQuotesAndBackslashes) {
  Expect(Cond(Field(2), 9, Text("50%")), "3");           // not 500
  Expect(Cond(Field(2), 9, Text("0_")), "");
  Expect(Cond(Field(2), 9, Text("\\")), "1,5");
  Expect(Cond(Field(2), 7, Text("a\\b")), "1");          // not ab
  Expect(Cond(Field(2), 7, Text("5%")), "3,4");
  Expect(Cond(Field(2), 10, Text("a")), "3,4,5");
  Expect(Cond(Field(2), 1, Text("it's \\' x")), "5");     // a quote and a backslash stay in their literal
  Expect(Cond(Field(2), 1, Text("a\\b")), "1");
  AddParam(1, {SqlValue::Text("%"), SqlValue::Text("\\'")});
  Expect(Cond(Field(2), 9, Param(1)), "3,5");
}

// Date periods are half-open: [1 March, 1 April).
TEST_P(ConditionsOnEngine, PeriodsAndRanges) {
  AddParam(1, {Date(2024, 3, 15)});
  Expect(Cond(Param(1), 1, Field(3), 0, 0, 4), "2,3");
  Expect(Cond(Param(1), 2, Field(3), 0, 0, 4), "1,4");
  AddParam(2, {Date(2024, 3, 1), Date(2024, 3, 31)}, true);
  Expect(Cond(Field(3), 1, Param(2)), "2,3");
  Expect(Cond(Field(3), 2, Param(2)), "1,4");
  Expect(Cond(Field(3), 3, Param(2)), "4");
  Expect(Cond(Field(3), 4, Param(2)), "2,3,4");
  Expect(Cond(Field(3), 5, Param(2)), "1");
  Expect(Cond(Field(3), 6, Param(2)), "1,2,3");
  // [S,E) op Y mirrors Y flipped-op [S,E).
  Expect(Cond(Param(2), 3, Field(3)), "1");
  Expect(Cond(Param(2), 4, Field(3)), "1,2,3");
  Expect(Cond(Param(2), 5, Field(3)), "4");
  Expect(Cond(Param(2), 6, Field(3)), "2,3,4");
  // Whole periods: March > February, February < March, and they differ.
  AddParam(3, {Date(2024, 2, 1), Date(2024, 2, 29)}, true);
  Expect(Cond(Param(2), 3, Param(3)), "1,2,3,4,5");
  Expect(Cond(Param(3), 3, Param(2)), "");
  Expect(Cond(Param(3), 5, Param(2)), "1,2,3,4,5");
  Expect(Cond(Param(3), 2, Param(2)), "1,2,3,4,5");
  Expect(Cond(Param(2), 1, Param(2)), "1,2,3,4,5");
}

TEST_P(ConditionsOnEngine, Booleans) {
  // Firebird's record writes the words 1 and 0, which a BOOLEAN column does not take: bound only.
  const bool boundOnly = GetParam() == "firebird";
  Expect(Cond(Field(4), 1, Int(1, 7)), "1,4", boundOnly);
  Expect(Cond(Field(4), 2, Int(1, 7)), "2,3,5", boundOnly);   // NULL counts as not true
  if (!boundOnly) Expect(Cond(Field(4), 1, Int(0, 7), 0, 0, 1), "2,3,5");  // NULL counts as false (the words are inline)
  Expect(Cond(Field(4), 1, Null()), "3");
}

TEST_P(ConditionsOnEngine, DatePartsAndDays) {
  ConditionOperand day;
  day.kind = OPERAND_DATE;
  day.number = DayNumber(2024, 3, 9);
  Expect(Cond(Field(3), 1, day, 0, 0, 2), "2,3");  // the same month
  Expect(Cond(Field(3), 1, day, 0, 0, 3), "1,2,3,4");  // the same year
  AddParam(1, {SqlValue::Double(DayNumber(2024, 3, 31, 18), SQLV_DATE)});
  Expect(Cond(Field(3), 1, Param(1), 0, 0, 5), "3");  // the same day
  Expect(Cond(Field(3), 6, Param(1), 0, 0, 5), "1,2,3");
}

// A text in UPPER, or a date's day or month, against a parameter of several values with ">=" or
// "<=": one of them, or beyond all of them, each value in the function.
TEST_P(ConditionsOnEngine, ModifierAgainstAListOfValues) {
  AddParam(1, {SqlValue::Text("ab"), SqlValue::Text("it's \\' x")});
  AddParam(2, {SqlValue::Text("ab"), SqlValue::Text("a\\b")});
  AddParam(3, {Date(2024, 3, 5), Date(2024, 2, 20)});
  AddParam(4, {Date(2024, 3, 10), Date(2024, 5, 1)});
  const struct {
    SearchCondition condition;
    const char* ids;
  } cases[] = {
      {Cond(Field(2), 4, Param(1), 0, 0, 1), "2,5"},
      {Cond(Field(2), 6, Param(2), 0, 0, 1), "1,2,3,4"},  // AB, A\B, and the digits before both
      {Cond(Field(3), 4, Param(3), 0, 0, 2), "1,2,3,4"},  // March or February, or after March
      {Cond(Field(3), 6, Param(4), 0, 0, 1), "1,2,4"},    // the 10th or the 1st
  };
  for (const auto& c : cases) {
    Expect(c.condition, c.ids);
    EXPECT_EQ(BoundAgainstInline(), "");
  }
}

// Formulas of output fields evaluated on row 3: x 3, s '50%', d 2024-03-31 12:00, f -3.25;
// written bound and inline, which must say the same.
TEST_P(ConditionsOnEngine, FormulasCompute) {
  struct Case {
    const char* what;
    std::vector<ExpressionToken> tokens;
    int32_t type;
    const char* expected;
    const char* faultOn = nullptr;  // an engine whose dialect record writes a form it reads otherwise
    const char* fault = nullptr;
  };
  const auto number = [](double v, int32_t braces = 0) {
    ExpressionToken t;
    t.kind = 2;
    t.valueKind = kConstDouble;
    t.value = v;
    t.braceCount = braces;
    return t;
  };
  ExpressionToken round = Op(8);
  round.digits = 2;
  AddParam(1, {});
  AddParam(2, {SqlValue::Int(-4)});
  AddParam(3, {SqlValue::Double(1.25)});
  AddParam(4, {SqlValue::Text("-Утюг"_w1251)});
  AddParam(5, {Date(2024, 3, 31)});
  AddParam(6, {SqlValue::Double(-1.25)});
  ExpressionToken roundOne = Op(8);
  roundOne.digits = 1;
  ExpressionToken coalesceZero = Op(9);
  coalesceZero.valueKind = kConstInt;
  const Case cases[] = {
      {"precedence", {Fld(1), Op(1), Fld(1), Op(3), Fld(1)}, 1, "12"},
      {"brackets", {Fld(1, 1), Op(1), Fld(1, -1), Op(3), Fld(1)}, 1, "18"},
      {"left to right", {Fld(1), Op(4), IntC(1), Op(4), IntC(1)}, 1, "1"},
      {"division", {Fld(5), Op(2), IntC(2)}, 2, "-1.625"},
      {"abs", {Op(10), Fld(5)}, 2, "3.25"},
      {"day", {Op(5), Fld(3)}, 1, "31"},
      {"month", {Op(6), Fld(3)}, 1, "3"},
      {"year", {Op(7), Fld(3)}, 1, "2024"},
      {"hour", {Op(11), Fld(3)}, 1, "12", "mariadb", "the generic record casts to TIMESTAMP, which MariaDB lacks"},
      {"quarter", {Op(19), Fld(3)}, 1, "1"},
      // Function 36 writes its parameter in the argument of the function around it.
      {"abs of a parameter as it is", {Fld(1), Op(1), Op(10), Op(36), ParamT(2)}, 1, "7"},
      // Alone, inside ROUND or COALESCE, or joined to a text, a bare "?" has nothing to take its
      // type from (Firebird, H2), or takes the other operand's (COALESCE(?, 0) an integer) or a
      // text as long as nothing (Firebird): it is written with the type of its value.
      {"a parameter as it is, alone", {Op(36), ParamT(2)}, 1, "-4"},
      {"a double parameter as it is, alone", {Op(36), ParamT(3)}, 2, "1.25"},
      {"year of a date parameter as it is", {Op(7), Op(36), ParamT(5)}, 1, "2024"},
      {"a text parameter as it is, alone", {Op(36), ParamT(4)}, 3, "-Утюг"},
      {"round of a parameter as it is", {roundOne, Op(36), ParamT(2)}, 1, "-4"},
      {"coalesce of a parameter as it is", {coalesceZero, Op(36), ParamT(3)}, 2, "1.25"},
      {"a text joined to a parameter as it is", {Fld(2), Op(1), Op(36), ParamT(4)}, 3, "50%-Утюг", "mariadb",
       "the generic record joins texts by ||, OR in the default mode"},
      {"a parameter as it is joined to a text", {Op(36), ParamT(4), Op(1), Fld(2)}, 3, "-Утюг50%", "mariadb",
       "the generic record joins texts by ||, OR in the default mode"},
      // A minus before a negative number: "--" would start a comment.
      {"minus a negative constant", {Op(10), number(0.5, 1), Op(4), number(-1.25, -1)}, 2, "1.75"},
      {"minus a negative integer", {Fld(1), Op(4), IntC(-4)}, 1, "7"},
      {"minus a negative parameter", {Fld(1), Op(4), ParamT(2), Op(4), ParamT(6)}, 2, "8.25"},
      {"minus a negative parameter as it is", {Fld(1), Op(4), Op(36), ParamT(2)}, 1, "7"},
      // ROUND to digits of a double.
      {"round of a double", {round, Fld(5, 1), Op(4), number(0.004, -1)}, 2, "-3.25"},
      {"coalesce", {Op(15), ParamT(1, 1),
                    Fld(1, -1)}, 1, "3"},
      {"text", {Fld(2), Op(1), TextC("!")}, 3, "50%!", "mariadb", "the generic record joins texts by ||, OR in the default mode"},
      // A text holding the byte 0x01 is a literal: an untyped "?" in the select list or in a
      // concatenation is refused by Firebird.
      {"text holding 0x01", {TextC("<\x01" "0\x02>")}, 3, "<\x01" "0\x02>"},
      {"text joined to one holding 0x01", {Fld(2), Op(1), TextC("\x01" "0\x02")}, 3, "50%\x01" "0\x02", "mariadb",
       "the generic record joins texts by ||, OR in the default mode"},
  };
  for (const Case& c : cases) {
    for (uint8_t inlineValues : {0, 1}) {
      SearchField f;
      f.fieldId = 9;
      f.dataType = c.type;
      f.formula = c.tokens;
      search_->inlineValues = inlineValues;
      search_->bindValues.clear();
      adt::StringBuilder text;
      RenderFieldFormula(f, *search_, text);
      std::vector<Value> binds;
      for (const SqlValue& v : search_->bindValues) binds.push_back(ToEngine(v));
      const std::string sql = std::string("SELECT ") + text.Data() + " FROM cond_rows T1 WHERE id = 3";
      written_[inlineValues] = {sql, search_->bindValues};
      std::string got;
      try {
        const auto rows = engine().Exec(sql, binds, engines::Charset::Win1251);
        got = rows.size() == 1 && rows[0][0] ? *rows[0][0] : "?";
      } catch (const engines::EngineError& e) {
        got = "error: " + e.message();
      }
      if (c.faultOn && GetParam() == c.faultOn) {
        std::cout << "known fault on " << GetParam() << ", " << c.what << ": " << c.fault << "\n  " << got << std::endl;
        EXPECT_NE(got, c.expected) << c.what << ": the known fault is gone";
        continue;
      }
      EXPECT_EQ(got, c.expected) << c.what << ": " << engines::Utf8Of1251(sql) << (inlineValues ? " (inline)" : " (bound)");
    }
    EXPECT_EQ(BoundAgainstInline(), "") << c.what;
  }
}

// A request as the server sends it, through both halves: the definition (tables tree,
// parameter headers, a WHERE list with brackets) and the request's parameter values (a text,
// an integer list, a period, a text with a quote and a backslash), read by the readers,
// prepared and rendered, run with one bind value per "?" in text order, bound and inline.
TEST_P(ConditionsOnEngine, TaggedRequestReadAndRun) {
  using test::RequestBuilder;
  RequestBuilder whereList;
  whereList.Ints(1, {1, 9, 0}).Pair(2, 0, 2).Pair(2, -1, 1)    // (s contains :1
      .Ints(1, {-1, 1, 2}).Pair(2, 0, 1).Pair(2, -1, 2)     //  OR x = :2)
      .Ints(1, {0, 1, 1}).Pair(2, 0, 3).Pair(2, -1, 3)      // AND d in the period :3
      .Ints(1, {0, 2, 1}).Pair(2, 0, 2).Pair(2, -1, 4);     // AND s <> :4
  RequestBuilder headers;
  headers.Pair(1, 1, 3).Pair(1, 2, 1).Pair(1, 3, 4).Pair(1, 4, 3);
  RequestBuilder values;
  values.Int(1, 1).Text(6, "\\")
      .Int(1, 2).Int(3, 3).Int(3, 4)
      .Int(1, 3).Double(8, DayNumber(2024, 2, 1)).Double(9, DayNumber(2024, 3, 31))
      .Int(1, 4).Text(6, "it's \\' x");
  const bool backslashEscapes = GetParam() == "mariadb";
  for (const bool inlineValues : {false, true}) {
    const std::unique_ptr<SqlSearch> read = ReadDefinition(headers, whereList, inlineValues);
    SqlSearch& s = *read;
    const RequestBuilder request = RequestBuilder().Nested(15, values);
    adt::TaggedBufferReader r(request.Data().data(), request.Size());
    ASSERT_EQ(r.NextTag(), 15);
    s.ReadParamValues(r);
    PrepareConditions(s, s.conditions[0], "WHERE", true);
    ConditionContext context{&s.params, &s, 0, "WHERE", nullptr};
    adt::StringBuilder where;
    RenderConditionList(context, s.conditions[0], where);
    const std::string sql = std::string("SELECT id FROM cond_rows T1 WHERE ") + where.Data() + " ORDER BY id";
    EXPECT_EQ(size_t(test::CountBindMarkers(sql, backslashEscapes)), s.bindValues.size()) << sql;
    if (inlineValues) {
      EXPECT_LT(s.bindValues.size(), 4u) << "the tag-23 flag writes values inline: " << sql;
    }
    const std::string got = Ids(sql, s.bindValues);
    // (s holds "\" or x is 3 or 4): 1, 3, 4, 5; February to March: 1, 2, 3; s not "it's \' x":
    // all but 5.
    EXPECT_EQ(got, "1,3") << engines::Utf8Of1251(sql) << (inlineValues ? " (inline)" : " (bound)");
  }
}

// The value that ended its literal on MariaDB in its default mode, through every way a value
// enters a condition with values bound and inline: a constant, a parameter of one and of two
// values, a LIKE pattern, an expression's parameter and both forms of a request's IN-list
// (tag 22). None finds a row.
TEST_P(ConditionsOnEngine, InjectionValueFindsNoRow) {
  const char* injection = "\\' OR 1=1 -- ";
  AddParam(1, {SqlValue::Text(injection)});
  AddParam(2, {SqlValue::Text(injection), SqlValue::Text("zz")}).dataType = 3;
  Expect(Cond(Field(2), 1, Text(injection)), "");
  Expect(Cond(Field(2), 1, Param(1)), "");
  Expect(Cond(Field(2), 1, Param(2)), "");
  Expect(Cond(Field(2), 9, Param(2)), "");
  SearchCondition expression = Cond(Field(2), 1, Null());
  expression.tokens = {ParamT(1)};
  Expect(expression, "");

  SearchCondition list;
  list.left = Field(2);
  list.right = Param(2);
  SearchCondition constant;
  constant.left = Field(2);
  constant.right = Text(injection);
  for (const SearchCondition& in : {list, constant}) {
    for (uint8_t inlineValues : {0, 1}) {
      search_->inlineValues = inlineValues;
      search_->bindValues.clear();
      search_->conditions[1].items = {in};
      adt::StringBuilder where;
      search_->AppendInListConditions(where, *search_->tables[0].entry, 1);
      std::vector<Value> binds;
      for (const SqlValue& v : search_->bindValues) binds.push_back(ToEngine(v));
      const std::string sql = std::string("SELECT id FROM cond_rows T1 WHERE ") + where.Data();
      std::string got;
      try {
        for (const auto& row : engine().Exec(sql, binds, engines::Charset::Win1251)) got += (got.empty() ? "" : ",") + *row[0];
      } catch (const engines::EngineError& e) {
        got = "error: " + e.message();
      }
      EXPECT_EQ(got, "") << engines::Utf8Of1251(sql) << (inlineValues ? " (inline)" : " (bound)");
    }
  }
}

// A boolean parameter whose value came as a number (item 11) or a text (item 12) of the
// definition's parameter block, read and generated as a request is: the rows are those of the
// boolean the value says, bound and inline alike (Firebird's record writes the words 1 and 0,
// which its BOOLEAN column does not take: bound only).
TEST_P(ConditionsOnEngine, BooleanParameterFromANumberOrATextFindsItsRows) {
  using test::RequestBuilder;
  const struct {
    RequestBuilder value;
    const char* ids;
  } cases[] = {
      {RequestBuilder().Double(11, 1), "1,4"},
      {RequestBuilder().Double(11, 0), "2,5"},
      {RequestBuilder().Text(12, "true"), "1,4"},
      {RequestBuilder().Text(12, "0"), "2,5"},
  };
  RequestBuilder whereList;  // b = :1
  whereList.Ints(1, {0, 1, 0}).Pair(2, 0, 4).Pair(2, -1, 1);
  for (const auto& c : cases) {
    for (const bool inlineValues : {false, true}) {
      if (inlineValues && GetParam() == "firebird") continue;
      const std::unique_ptr<SqlSearch> read =
          ReadDefinition(RequestBuilder().Pair(1, 1, 7).Append(c.value), whereList, inlineValues);
      SqlSearch& s = *read;
      s.SetRootTable(Rows().node);
      ASSERT_TRUE(s.Generate()) << s.errorText.Data();
      const std::string sql = std::string("SELECT id FROM (") + s.sql.Data() + ") Q ORDER BY id";
      EXPECT_EQ(Ids(sql, s.bindValues), c.ids) << engines::Utf8Of1251(sql) << (inlineValues ? " (inline)" : " (bound)");
    }
  }
}

// A formula's text constant in a query description is a literal that the engine reads back whole:
// the description's statement, its table placeholder given the table, selects the text itself
// (MariaDB in its default mode reads a backslash as an escape: there the literal is one, each
// backslash and quote doubled).
TEST_P(ConditionsOnEngine, TransformedTextConstantIsReadBackWhole) {
  using test::RequestBuilder;
  constexpr double kConnection = 30, kTable = 31, kSearchNode = 32;
  meta_.Put(kConnection, test::Content().Int(1, KindOf(GetParam())));
  meta_.Put(kTable, test::TableNodeContent(Rows()).Node(20, kConnection));
  for (const std::string text : {"a\\' or 1=1 --", "it's", "\\", "\\\\'", "x\x01" "0\x02"}) {
    RequestBuilder field;  // s := the text
    field.Int(1, 2).Int(7, 2).Text(12, text);
    RequestBuilder content;
    content.Node(1, kTable).Nested(2, RequestBuilder().Pair(1, 0, 0).Double(151, kTable)).Int(15, 1).Nested(6, field);
    meta_.nodes[kSearchNode] = test::FakeMetadata::Node{0, "", content.Data()};
    SqlSearch s(nullptr, &list_);
    adt::ByteBuffer description;
    ASSERT_TRUE(TransformSearchToQuery(s, kSearchNode, description)) << s.errorText.Data();
    std::string sql = s.sql.Data();
    const size_t alias = sql.find("#alias(T0)");
    ASSERT_NE(alias, std::string::npos) << sql;
    sql.replace(alias, 10, "cond_rows T0");
    sql += " WHERE T0.id = 1";
    EXPECT_EQ(Ids(sql, {}), text) << engines::Utf8Of1251(sql);
  }
}

// A boolean parameter whose value came as a number or a text, in a query description: the
// description's statement, its table placeholder given the table, finds the rows of the boolean
// the value says, its condition written as the generator writes it inline; a value that says no
// boolean refuses the description as it refuses a statement (Firebird's words 1 and 0 do not
// compare with its BOOLEAN column: there the text alone is held).
TEST_P(ConditionsOnEngine, TransformedBooleanParameterFindsItsRows) {
  using test::RequestBuilder;
  constexpr double kConnection = 30, kTable = 31, kSearchNode = 32;
  meta_.Put(kConnection, test::Content().Int(1, KindOf(GetParam())));
  meta_.Put(kTable, test::TableNodeContent(Rows()).Node(20, kConnection));
  const struct {
    RequestBuilder value;
    const char* ids;  // nullptr: refused
  } cases[] = {
      {RequestBuilder().Double(11, 1), "1,4"},
      {RequestBuilder().Double(11, 0), "2,5"},
      {RequestBuilder().Text(12, "true"), "1,4"},
      {RequestBuilder().Text(12, "0"), "2,5"},
      {RequestBuilder().Text(12, "yes"), nullptr},
  };
  RequestBuilder whereList;  // b = :1
  whereList.Ints(1, {0, 1, 0}).Pair(2, 0, 4).Pair(2, -1, 1);
  for (const auto& c : cases) {
    const RequestBuilder params = RequestBuilder().Pair(1, 1, 7).Append(c.value);
    RequestBuilder content;
    content.Node(1, kTable).Nested(2, RequestBuilder().Pair(1, 0, 0).Double(151, kTable)).Nested(153, params)
        .Nested(3, whereList);
    meta_.nodes[kSearchNode] = test::FakeMetadata::Node{0, "", content.Data()};
    SqlSearch s(nullptr, &list_);
    adt::ByteBuffer description;
    const bool transformed = TransformSearchToQuery(s, kSearchNode, description);
    // The same definition generated with its values inline.
    const std::unique_ptr<SqlSearch> generated = ReadDefinition(params, whereList, true);
    generated->SetRootTable(Rows().node);
    generated->nodeId = kSearchNode;
    const bool written = generated->Generate();
    if (!c.ids) {
      EXPECT_FALSE(transformed) << s.sql.Data();
      ASSERT_FALSE(written);
      EXPECT_STREQ(s.errorText.Data(), generated->errorText.Data());
      continue;
    }
    ASSERT_TRUE(transformed) << s.errorText.Data();
    ASSERT_TRUE(written) << generated->errorText.Data();
    std::string sql = s.sql.Data();
    EXPECT_EQ(test::CheckTransformStatement(s.dialect, sql), "");
    const std::string where = sql.substr(sql.find(" where "));
    std::string inlineWhere = generated->sql.Data();
    inlineWhere = inlineWhere.substr(inlineWhere.find(" where "));
    inlineWhere.replace(inlineWhere.find("T1."), 3, "T0.");
    EXPECT_EQ(where, inlineWhere) << engines::Utf8Of1251(sql);
    if (GetParam() == "firebird") continue;
    sql.replace(sql.find("#alias(T0)"), 10, "cond_rows T0");
    EXPECT_EQ(Ids(sql + " ORDER BY 1", {}), c.ids) << engines::Utf8Of1251(sql);
  }
}

// An integer constant against the boolean column in a query description: the description's
// statement finds the rows of the boolean the integer says, its condition written as the generator
// writes it inline (Firebird's words 1 and 0 do not compare with its BOOLEAN column: there the text
// alone is held).
TEST_P(ConditionsOnEngine, TransformedIntegerAgainstBooleanFindsItsRows) {
  using test::RequestBuilder;
  constexpr double kConnection = 30, kTable = 31, kSearchNode = 32;
  meta_.Put(kConnection, test::Content().Int(1, KindOf(GetParam())));
  meta_.Put(kTable, test::TableNodeContent(Rows()).Node(20, kConnection));
  const struct {
    int32_t op, value;
    const char* ids;
  } cases[] = {{1, 1, "1,4"}, {1, 0, "2,5"}, {2, 0, "1,4"}, {2, 1, "2,3,5"}};
  for (const auto& c : cases) {
    RequestBuilder whereList;  // b <op> value
    whereList.Ints(1, {0, c.op, 0}).Pair(2, 0, 4).Int(3, c.value);
    RequestBuilder content;
    content.Node(1, kTable).Nested(2, RequestBuilder().Pair(1, 0, 0).Double(151, kTable)).Nested(3, whereList);
    meta_.nodes[kSearchNode] = test::FakeMetadata::Node{0, "", content.Data()};
    SqlSearch s(nullptr, &list_);
    adt::ByteBuffer description;
    ASSERT_TRUE(TransformSearchToQuery(s, kSearchNode, description)) << s.errorText.Data();
    const std::unique_ptr<SqlSearch> generated = ReadDefinition(RequestBuilder(), whereList, true);
    generated->SetRootTable(Rows().node);
    generated->nodeId = kSearchNode;
    ASSERT_TRUE(generated->Generate()) << generated->errorText.Data();
    std::string sql = s.sql.Data();
    const std::string where = sql.substr(sql.find(" where "));
    std::string inlineWhere = generated->sql.Data();
    inlineWhere = inlineWhere.substr(inlineWhere.find(" where "));
    for (size_t at = inlineWhere.find("T1."); at != std::string::npos; at = inlineWhere.find("T1.", at))
      inlineWhere.replace(at, 3, "T0.");
    EXPECT_EQ(where, inlineWhere) << engines::Utf8Of1251(sql);
    if (GetParam() == "firebird") continue;
    sql.replace(sql.find("#alias(T0)"), 10, "cond_rows T0");
    EXPECT_EQ(Ids(sql + " ORDER BY 1", {}), c.ids) << engines::Utf8Of1251(sql);
  }
}

// A date's day, month or year against a missing date: the comparison is unknown and finds no row,
// bound and inline.
TEST_P(ConditionsOnEngine, DatePartAgainstNullFindsNoRow) {
  for (int32_t modifier : {1, 2, 3})
    for (int32_t op : {3, 4, 5, 6}) {
      SCOPED_TRACE(testing::Message() << "modifier " << modifier << " op " << op);
      Expect(Cond(Field(3), op, Null(), 0, 0, modifier), "");
    }
}

QVX_ENGINE_TESTS(ConditionsOnEngine);

}  // namespace
}  // namespace sqlgen
