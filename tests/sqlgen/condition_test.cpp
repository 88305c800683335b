// The condition parser and condition building: grammar, NULL rules, types bound and inline,
// LIKE escapes, periods and ranges, operand sub-searches, list preparation and error texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/dates.h"
#include "sqlgen/condition.h"
#include "sqlgen/entries.h"
#include "tests/sqlgen/condition_builders.h"
#include "tests/sqlgen/fakes.h"
#include "tests/support/bound_inline.h"

namespace sqlgen {
namespace {

using test::Content;
using test::FakeHost;
using test::FakeMetadata;
using test::Thrown;
using namespace test;

double Day(int y, int m, int d) {
  adt::DateTimeParts p;
  p.year = y;
  p.month = m;
  p.day = d;
  return adt::EncodeDate(p);
}

// Generates a sub-search as "select T<n>.<field> from T10 T<n> where <its conditions>".
class FakeGenerator : public OperandSearchGenerator {
 public:
  bool Generate(SqlSearch& s) override {
    ++calls;
    if (fail) {
      s.errorText.Clear();
      s.errorText.AppendText("broken");
      return false;
    }
    s.sql.Clear();
    s.sql.AppendText("select T").AppendInt(s.aliasBase).AppendText(".X from T10 T").AppendInt(s.aliasBase);
    ConditionContext c{&s.params, &s, 0, "WHERE", this};
    adt::StringBuilder where;
    RenderConditionList(c, s.conditions[0], where);
    if (where.Length()) s.sql.AppendText(" where ").AppendBuilder(where);
    return true;
  }
  int calls = 0;
  bool fail = false;
};

class ConditionTest : public ::testing::Test {
 protected:
  ConditionTest() : list_(meta_) {
    meta_.Put(10, Content()
                      .Text(23, "T10")
                      .Int(10, 1).Text(11, "X").Int(12, 1)
                      .Int(10, 2).Text(11, "S").Int(12, 3)
                      .Int(10, 3).Text(11, "D").Int(12, 4)
                      .Int(10, 4).Text(11, "B").Int(12, 7)
                      .Int(10, 5).Text(11, "F").Int(12, 2),
              "Десять"_w1251);
    search_ = NewSearch(77, nullptr);
    search_->aliasBase = 1;
  }
  std::unique_ptr<SqlSearch> NewSearch(double nodeId, SqlSearch* parent) {
    auto s = std::make_unique<SqlSearch>(&host_, &list_);
    s->nodeId = nodeId;
    s->parent = parent;
    s->dialect = DialectByKind(8);
    SearchTable& t = s->tables.emplace_back();
    t.tableId = 10;
    t.entry = std::make_unique<SqlTableEntry>(list_.FindOrLoad(10));
    return s;
  }
  SearchParam& AddParam(int32_t id, std::vector<SqlValue> values) {
    SearchParam& p = search_->params.emplace_back();
    p.id = id;
    p.values = std::move(values);
    return p;
  }
  std::string Render(std::vector<SearchCondition> conditions) {
    search_->conditions[0].items = std::move(conditions);
    search_->bindValues.clear();
    ConditionContext c{&search_->params, search_.get(), 0, "WHERE", &generator_};
    adt::StringBuilder out;
    RenderConditionList(c, search_->conditions[0], out);
    return out.Data();
  }
  std::string Render(SearchCondition c) { return Render(std::vector<SearchCondition>{std::move(c)}); }
  SqlValue& Bind(size_t i) { return search_->bindValues.at(i); }

  FakeMetadata meta_;
  FakeHost host_;
  TableNodeInterpretatorList list_;
  std::unique_ptr<SqlSearch> search_;
  FakeGenerator generator_;
};

// ---------------------------------------------------------------------------------------------
// Grammar

// Tables are found by key and parameters by id through an index while a list is prepared or
// parsed: the last table and the first parameter with the number, as a walk finds them, for
// numbers inside and outside the index, negative ones and lists too short for an index; a list
// other than the one indexed is walked.
TEST(NumberIndexTest, FindsWhatAWalkFinds) {
  for (const size_t count : {size_t(3), size_t(40)}) {
    std::vector<SearchTable> tables(count), other(count);
    std::vector<SearchParam> params(count);
    for (size_t i = 0; i < count; ++i) {
      const int32_t n = i % 2 ? int32_t(i / 4) : int32_t(i) * 7 - 5;  // repeats, negatives, beyond 64
      tables[i].key = params[i].id = n;
      other[i].key = n + 1;
    }
    TableKeyIndex keys;
    ParamIdIndex ids;
    for (int32_t n = -10; n < 300; ++n) {
      int32_t first = -1, last = -1, otherLast = -1;
      for (size_t i = 0; i < count; ++i) {
        if (tables[i].key == n) {
          last = int32_t(i);
          if (first < 0) first = int32_t(i);
        }
        if (other[i].key == n) otherLast = int32_t(i);
      }
      EXPECT_EQ(keys.Find(tables, n), last) << count << " " << n;
      EXPECT_EQ(ids.Find(params, n), first) << count << " " << n;
      EXPECT_EQ(keys.Find(other, n), otherLast) << count << " " << n;
    }
  }
}

TEST_F(ConditionTest, OperatorsApplyLeftToRightWithoutPrecedence) {
  EXPECT_EQ(Render({Cond(Field(0, 1), 1, Int(1)), Cond(Field(0, 1), 1, Int(2), 2), Cond(Field(0, 1), 1, Int(3), 1)}),
            "T1.X = ? OR T1.X = ? AND T1.X = ?");
  ASSERT_EQ(search_->bindValues.size(), 3u);
  EXPECT_EQ(Bind(2).intValue, 3);
}

TEST_F(ConditionTest, BracketsCollapseAndSurviveWhereTheyGroup) {
  EXPECT_EQ(Render({Cond(Field(0, 1), 1, Int(1), 0, 2), Cond(Field(0, 1), 1, Int(2), 2, 0, 0),
                    Cond(Field(0, 1), 1, Int(3), 1, -2)}),
            "(T1.X = ? OR T1.X = ? AND T1.X = ?)");
  EXPECT_EQ(Render({Cond(Field(0, 1), 1, Int(1)), Cond(Field(0, 1), 1, Int(2), 2, 2),
                    Cond(Field(0, 1), 1, Int(3), 1, -2)}),
            "T1.X = ? OR (T1.X = ? AND T1.X = ?)");
  // A bracket around one condition disappears; unbalanced brackets raise nothing.
  EXPECT_EQ(Render({Cond(Field(0, 1), 1, Int(1), 0, 1), Cond(Field(0, 1), 1, Int(2), 1, -1)}),
            "(T1.X = ? AND T1.X = ?)");
  EXPECT_EQ(Render({Cond(Field(0, 1), 1, Int(1), 0, 3)}), "T1.X = ?");
  EXPECT_EQ(Render(std::vector<SearchCondition>{}), "");
}

// Field-against-parameter conditions, the usual form of a search, in lists with every operator,
// type and value shape: each list is written as a whole, with its bind values.
TEST_F(ConditionTest, FieldAgainstParameterLists) {
  AddParam(1, {SqlValue::Int(4)});
  AddParam(2, {SqlValue::Text(adt::String("ab"))});
  AddParam(3, {SqlValue::Double(Day(2024, 3, 15), SQLV_DATE)});
  AddParam(4, {SqlValue::Null(SQLV_INT)});
  SearchParam& nulls = AddParam(5, {SqlValue::Int(6)});
  nulls.hadNulls = 1;
  AddParam(6, {SqlValue::Int(1)}).dataType = 7;
  AddParam(7, {SqlValue::Double(2.5)});
  auto binds = [&] {
    std::string text;
    for (const SqlValue& v : search_->bindValues) text += "[" + std::to_string(v.type) + "]";
    return text;
  };
  struct Case {
    std::vector<SearchCondition> list;
    std::string sql, bound, inlined;
  };
  ConditionOperand prior = Field(0, 1);
  prior.prior = 1;
  std::vector<Case> cases = {
      {{Cond(Field(0, 1), 1, Param(1))},
       "T1.X =  ?", "[1]", "T1.X =  4"},
      {{Cond(Field(0, 1), 2, Param(1))},
       "T1.X <>  ?", "[1]", "T1.X <>  4"},
      {{Cond(Field(0, 1), 3, Param(1))},
       "T1.X >  ?", "[1]", "T1.X >  4"},
      {{Cond(Field(0, 1), 4, Param(1))},
       "T1.X >=  ?", "[1]", "T1.X >=  4"},
      {{Cond(Field(0, 1), 5, Param(1))},
       "T1.X <  ?", "[1]", "T1.X <  4"},
      {{Cond(Field(0, 1), 6, Param(1))},
       "T1.X <=  ?", "[1]", "T1.X <=  4"},
      {{Cond(Field(0, 1), 12, Param(1))},
       "T1.X =  ?", "[1]", "T1.X =  4"},
      {{Cond(Field(0, 1), 13, Param(1))},
       "T1.X <>  ?", "[1]", "T1.X <>  4"},
      // every kind of value
      {{Cond(Field(0, 1), 1, Param(1)), Cond(Field(0, 2), 2, Param(2), 1), Cond(Field(0, 5), 3, Param(7), 2),
        Cond(Field(0, 3), 5, Param(3), 1)},
       "T1.X =  ? AND T1.S <>  ? OR T1.F >  ? AND T1.D <  ?", "[1][3][2][5]", "T1.X =  4 AND T1.S <>  'ab' OR T1.F >  2.5 AND T1.D <   to_timestamp('2024-03-15 00:00:00', 'YYYY-MM-DD HH24:MI:SS')"},
      // UPPER on a text
      {{Cond(Field(0, 2), 1, Param(2), 0, 0, 1)},
       " UPPER(T1.S) =  UPPER( ?)", "[3]", " UPPER(T1.S) =  UPPER( 'ab')"},
      // a month
      {{Cond(Field(0, 3), 1, Param(3), 0, 0, 4)},
       "(? <= T1.D AND T1.D < ?)", "[5][5]", "( to_timestamp('2024-03-01 00:00:00', 'YYYY-MM-DD HH24:MI:SS') <= T1.D AND T1.D <  to_timestamp('2024-04-01 00:00:00', 'YYYY-MM-DD HH24:MI:SS'))"},
      // a boolean field
      {{Cond(Field(0, 4), 1, Param(6))},
       "T1.B =  ?", "[7]", "T1.B =  1"},
      // a boolean parameter
      {{Cond(Field(0, 1), 1, Param(6))},
       "T1.X =  ?", "[7]", "T1.X =  1"},
      // a NULL value
      {{Cond(Field(0, 1), 1, Param(4)), Cond(Field(0, 1), 3, Param(1), 1)},
       "T1.X IS NULL AND T1.X >  ?", "[1]", "T1.X IS NULL AND T1.X >  4"},
      // a value with NULLs
      {{Cond(Field(0, 1), 1, Param(5)), Cond(Field(0, 1), 3, Param(1), 2)},
       "(T1.X IN ( ?) OR T1.X IS NULL) OR T1.X >  ?", "[1][1]", "(T1.X IN ( 6) OR T1.X IS NULL) OR T1.X >  4"},
      // a condition without its logical word ends the chain
      {{Cond(Field(0, 1), 1, Param(1)), Cond(Field(0, 1), 3, Param(1), 0)},
       "T1.X =  ?", "[1]", "T1.X =  4"},
      // brackets
      {{Cond(Field(0, 1), 1, Param(1)), Cond(Field(0, 1), 3, Param(1), 1, 1), Cond(Field(0, 2), 1, Param(2), 2, -1)},
       "T1.X =  ? AND (T1.X >  ? OR T1.S =  ?)", "[1][1][3]", "T1.X =  4 AND (T1.X >  4 OR T1.S =  'ab')"},
      // PRIOR
      {{Cond(prior, 1, Param(1))},
       "PRIOR T1.X =  ?", "[1]", "PRIOR T1.X =  4"},
  };
  // A list longer than the usual ones.
  Case many;
  for (int i = 0; i < 40; ++i) {
    many.list.push_back(Cond(Field(0, 1), 3, Param(1), i ? 1 + i % 2 : 0));
    const std::string word = i == 0 ? "" : i % 2 ? " OR " : " AND ";
    many.sql += word + "T1.X >  ?";
    many.bound += "[1]";
    many.inlined += word + "T1.X >  4";
  }
  cases.push_back(many);
  for (const Case& c : cases) {
    search_->inlineValues = 0;
    EXPECT_EQ(Render(c.list), c.sql);
    EXPECT_EQ(binds(), c.bound) << c.sql;
    search_->inlineValues = 1;
    EXPECT_EQ(Render(c.list), c.inlined);
    EXPECT_EQ(binds(), "") << c.inlined;
  }
  search_->inlineValues = 0;
  // A missing parameter or table is the parser's error, whatever stands before it.
  EXPECT_NE(Thrown([&] { Render({Cond(Field(0, 1), 1, Param(1)), Cond(Field(0, 1), 1, Param(99), 1)}); }), "");
  EXPECT_NE(Thrown([&] { Render({Cond(Field(0, 1), 1, Param(1)), Cond(Field(8, 1), 1, Param(1), 1)}); }), "");
}

// The comparisons of a plain list are written in place into room taken for each beforehand:
// whatever room the text has left when a comparison comes (here every size around the
// comparisons' lengths) and however long the table's alias, each lands inside the text's block
// and the list reads the same.
TEST_F(ConditionTest, PlainComparisonsFitTheRoomTakenForThem) {
  AddParam(1, {SqlValue::Int(4)});
  const std::vector<SearchCondition> list = {Cond(Field(0, 1), 1, Param(1)), Cond(Field(0, 2), 4, Int(7), 1),
                                             Cond(Field(0, 5), 6, Param(1), 2)};
  for (int32_t alias : {1, 12, 123456, 1234567890}) {
    search_->aliasBase = alias;
    search_->conditions[0].items = list;
    const std::string expected = Render(list);
    const std::string t = "T" + std::to_string(alias);
    ASSERT_EQ(expected, t + ".X =  ? AND " + t + ".S >= ? OR " + t + ".F <=  ?");
    for (int32_t room = 0; room < 160; ++room) {
      SCOPED_TRACE(std::to_string(alias) + " / " + std::to_string(room));
      search_->bindValues.clear();
      ConditionContext c{&search_->params, search_.get(), 0, "WHERE", &generator_};
      adt::StringBuilder out;
      out.Reserve(room);
      ASSERT_EQ(out.Free(), room);
      RenderConditionList(c, search_->conditions[0], out);
      EXPECT_EQ(out.Data(), expected);
    }
  }
}

// Field-against-constant conditions, alone and mixed with parameters, with every kind of
// constant: written as the parser writes them, with the same bind values.
TEST_F(ConditionTest, FieldAgainstConstantLists) {
  AddParam(1, {SqlValue::Int(4)});
  const double day = Day(2024, 3, 15);
  auto binds = [&] {
    std::string text;
    for (const SqlValue& v : search_->bindValues) {
      text += "[" + std::to_string(v.type);
      if (v.type == SQLV_INT || v.type == SQLV_BOOL) text += ":" + std::to_string(v.intValue);
      if (v.type == SQLV_DOUBLE || v.type == SQLV_DATE) text += ":" + std::to_string(v.doubleValue);
      if (v.type == SQLV_STRING) text += ":" + std::string(v.text.Text());
      text += "]";
    }
    return text;
  };
  struct Case {
    std::vector<SearchCondition> list;
    std::string sql, bound, inlined;
  };
  const std::vector<Case> cases = {
      {{Cond(Field(0, 1), 1, Int(4))}, "T1.X = ?", "[1:4]", "T1.X = 4"},
      {{Cond(Field(0, 1), 3, Int(-4))}, "T1.X > ?", "[1:-4]", "T1.X > -4"},
      {{Cond(Field(0, 1), 12, Int(4))}, "T1.X = ?", "[1:4]", "T1.X = 4"},
      {{Cond(Field(0, 1), 13, Int(4))}, "T1.X <> ?", "[1:4]", "T1.X <> 4"},
      // every kind of constant, and constants of another type than their field
      {{Cond(Field(0, 1), 1, Int(4)), Cond(Field(0, 2), 2, Text("ab"), 1), Cond(Field(0, 5), 3, Num(OPERAND_DOUBLE, 2.5), 2),
        Cond(Field(0, 3), 5, Num(OPERAND_DATE, day), 1), Cond(Field(0, 5), 4, Num(OPERAND_NUMBER, 1.25), 1),
        Cond(Field(0, 1), 6, Text("7"), 1), Cond(Field(0, 2), 1, Int(3), 2), Cond(Field(0, 3), 3, Int(5), 1)},
       "T1.X = ? AND T1.S <> ? OR T1.F > ? AND T1.D < ? AND T1.F >= ? AND T1.X <= ? OR T1.S = ? AND T1.D > ?",
       "[1:4][3:ab][2:2.500000][5:45366.000000][2:1.250000][3:7][1:3][1:5]",
       "T1.X = 4 AND T1.S <> 'ab' OR T1.F > 2.5 AND T1.D <  to_timestamp('2024-03-15 00:00:00', 'YYYY-MM-DD HH24:MI:SS') "
       "AND T1.F >= 1.25 AND T1.X <= '7' OR T1.S = 3 AND T1.D > 5"},
      // a text that must stay bound
      {{Cond(Field(0, 2), 1, Text("it's \\ here"))}, "T1.S = ?", "[3:it's \\ here]", "T1.S = 'it'||''''||'s \\ here'"},
      // mixed with parameters
      {{Cond(Field(0, 1), 1, Param(1)), Cond(Field(0, 1), 3, Int(9), 1), Cond(Field(0, 1), 5, Param(1), 2)}, "T1.X =  ? AND T1.X > ? OR T1.X <  ?", "[1:4][1:9][1:4]", "T1.X =  4 AND T1.X > 9 OR T1.X <  4"},
      // forms the parser writes its own way: a boolean constant, a boolean field, UPPER, NULL
      {{Cond(Field(0, 1), 1, Int(1, 7)), Cond(Field(0, 2), 2, Text("ab"), 1)}, "T1.X = ? AND T1.S <> ?", "[7:1][3:ab]", "T1.X = TRUE AND T1.S <> 'ab'"},
      // an integer against a boolean field is the boolean it says, marked or not
      {{Cond(Field(0, 4), 1, Int(1)), Cond(Field(0, 1), 1, Int(2), 1)}, "T1.B = ? AND T1.X = ?", "[7:1][1:2]", "T1.B = TRUE AND T1.X = 2"},
      {{Cond(Field(0, 2), 1, Text("ab"), 0, 0, 1)}, " UPPER(T1.S) =  UPPER(?)", "[3:ab]", " UPPER(T1.S) =  UPPER('ab')"},
      {{Cond(Field(0, 1), 1, Null()), Cond(Field(0, 1), 1, Int(2), 1)}, "T1.X IS NULL AND T1.X = ?", "[1:2]", "T1.X IS NULL AND T1.X = 2"},
  };
  for (const Case& c : cases)
    for (const uint8_t inlined : {0, 1}) {
      search_->inlineValues = inlined;
      EXPECT_EQ(Render(c.list), inlined ? c.inlined : c.sql);
      EXPECT_EQ(binds(), inlined ? "" : c.bound) << c.sql;
    }
  search_->inlineValues = 0;
}

// ---------------------------------------------------------------------------------------------
// NULL rules

TEST_F(ConditionTest, NullRules) {
  EXPECT_EQ(Render(Cond(Field(0, 1), 1, Null())), "T1.X IS NULL");
  EXPECT_EQ(Render(Cond(Field(0, 1), 2, Null())), "T1.X IS NOT NULL");
  EXPECT_EQ(Render(Cond(Field(0, 1), 3, Null())), "T1.X > ?");
  EXPECT_TRUE(Bind(0).isNull);
  EXPECT_EQ(Bind(0).type, SQLV_INT);
  search_->inlineValues = 1;
  EXPECT_EQ(Render(Cond(Field(0, 1), 3, Null())), "T1.X > NULL");
  search_->inlineValues = 0;
  EXPECT_EQ(Render(Cond(Null(), 1, Null())), "0 = 0");
  EXPECT_EQ(Render(Cond(Null(), 2, Null())), "0 <> 0");
  AddParam(5, {});
  EXPECT_EQ(Render(Cond(Int(5), 1, Param(5))), "(1 = 0)");
  EXPECT_EQ(Render(Cond(Int(5), 2, Param(5))), "(1 <> 0)");
  // A NULL on the left is swapped to the right and the operator flipped.
  EXPECT_EQ(Render(Cond(Null(), 3, Field(0, 1))), "T1.X < ?");
}

// A missing date has no day, month or year: against a date's part it stays NULL, as it does against
// the date itself, so the comparison holds for no row.
TEST_F(ConditionTest, DatePartAgainstNullStaysNull) {
  const struct {
    SearchCondition condition;
    const char* bound;
    const char* inlined;
  } cases[] = {
      {Cond(Field(0, 3), 4, Null(), 0, 0, 2), "extract(month from T1.D) >= ?", "extract(month from T1.D) >= NULL"},
      {Cond(Field(0, 3), 5, Null(), 0, 0, 1), "extract(day from T1.D) < ?", "extract(day from T1.D) < NULL"},
      {Cond(Field(0, 3), 6, Null(), 0, 0, 3), "extract(year from T1.D) <= ?", "extract(year from T1.D) <= NULL"},
  };
  for (const auto& c : cases) {
    search_->inlineValues = 0;
    EXPECT_EQ(Render(c.condition), c.bound);
    ASSERT_FALSE(search_->bindValues.empty()) << c.bound;
    for (const SqlValue& v : search_->bindValues) EXPECT_TRUE(v.isNull) << c.bound;
    search_->inlineValues = 1;
    EXPECT_EQ(Render(c.condition), c.inlined);
  }
  search_->inlineValues = 0;
}

TEST_F(ConditionTest, MultiValuedParameters) {
  SearchParam& p = AddParam(1, {SqlValue::Int(1), SqlValue::Int(2), SqlValue::Int(3)});
  EXPECT_EQ(Render(Cond(Field(0, 1), 1, Param(1))), "T1.X IN ( ?,?,?)");
  EXPECT_EQ(search_->bindValues.size(), 3u);
  EXPECT_EQ(Render(Cond(Field(0, 1), 4, Param(1))), "(T1.X IN ( ?,?,?) OR (T1.X > ? AND T1.X > ? AND T1.X > ?))");
  EXPECT_EQ(search_->bindValues.size(), 6u);
  p.hadNulls = 1;
  EXPECT_EQ(Render(Cond(Field(0, 1), 1, Param(1))), "(T1.X IN ( ?,?,?) OR T1.X IS NULL)");
  AddParam(2, {SqlValue::Int(9)});
  EXPECT_EQ(Render(Cond(Field(0, 1), 12, Param(2))), "T1.X =  ?");
}

// A modifier's function (UPPER, a date's part) goes around each value of a parameter's list, never
// around the list: ">=" and "<=" against several values write an IN list. Bound and inline say
// the same on every record.
TEST_F(ConditionTest, ModifierWrapsEachValueOfAList) {
  AddParam(1, {SqlValue::Text(adt::String("ab")), SqlValue::Text(adt::String("cd"))});
  AddParam(2, {SqlValue::Double(Day(2024, 3, 5), SQLV_DATE), SqlValue::Double(Day(2024, 2, 20), SQLV_DATE)});
  EXPECT_EQ(Render(Cond(Field(0, 2), 4, Param(1), 0, 0, 1)),
            "( UPPER(T1.S) IN ( UPPER(?),UPPER(?)) OR ( UPPER(T1.S) >  UPPER(?) AND  UPPER(T1.S) >  UPPER(?)))");
  // The month of each date: in the list through the engine, one by one as the number it is.
  EXPECT_EQ(Render(Cond(Field(0, 3), 6, Param(2), 0, 0, 2)),
            "(extract(month from T1.D) IN ( extract(month from ?::timestamp without time zone),"
            "extract(month from ?::timestamp without time zone)) OR (extract(month from T1.D) < ? AND "
            "extract(month from T1.D) < ?))");
  // Firebird types no bare "?" inside EXTRACT: each value carries its type.
  search_->dialect = DialectByKind(0);
  EXPECT_EQ(Render(Cond(Field(0, 3), 6, Param(2), 0, 0, 2)),
            "(extract(month from T1.D) IN ( extract(month from CAST(? AS TIMESTAMP)),"
            "extract(month from CAST(? AS TIMESTAMP))) OR (extract(month from T1.D) < ? AND "
            "extract(month from T1.D) < ?))");
  for (int32_t kind : {0, 1, 2, 3, 5, 6, 7, 8, 10}) {
    search_->dialect = DialectByKind(kind);
    for (const SearchCondition& c : {Cond(Field(0, 2), 4, Param(1), 0, 0, 1), Cond(Field(0, 2), 6, Param(1), 0, 0, 1),
                                     Cond(Field(0, 3), 4, Param(2), 0, 0, 1), Cond(Field(0, 3), 6, Param(2), 0, 0, 3)}) {
      search_->inlineValues = 0;
      const std::string bound = Render(c);
      const std::vector<SqlValue> values = search_->bindValues;
      search_->inlineValues = 1;
      const std::string inlined = Render(c);
      EXPECT_EQ(values.size(), 4u) << bound;
      EXPECT_EQ(CompareBoundWithInline(search_->dialect, {bound, values}, {inlined, search_->bindValues}), "");
    }
  }
  search_->inlineValues = 0;
}

TEST_F(ConditionTest, BooleanComparisons) {
  ConditionOperand yes = Int(1);
  yes.typeHint = 7;
  EXPECT_EQ(Render(Cond(Field(0, 4), 2, yes)), "(T1.B = ? OR T1.B IS NULL)");
  ASSERT_EQ(search_->bindValues.size(), 1u);
  EXPECT_EQ(Bind(0).type, SQLV_BOOL);
  EXPECT_EQ(Bind(0).intValue, 0);
  search_->dialect = DialectByKind(0);  // words "1" and "0"
  EXPECT_EQ(Render(Cond(Field(0, 4), 2, yes, 0, 0, 1)), "COALESCE( T1.B,0) <> COALESCE( 1,0)");
  EXPECT_EQ(Render(Cond(Field(0, 4), 1, yes, 0, 0, 2)), "T1.B <> ?");
}

// Every data type, bound and inline.
TEST_F(ConditionTest, EveryDataTypeBoundAndInline) {
  struct Case {
    ConditionOperand value;
    int32_t field;
    const char* inlineText;
    int32_t bindType;
  };
  ConditionOperand boolean = Int(1);
  boolean.typeHint = 7;
  const Case cases[] = {
      {Int(5), 1, "T1.X = 5", SQLV_INT},
      {Num(OPERAND_DOUBLE, 2.5), 5, "T1.F = 2.5", SQLV_DOUBLE},
      {Num(OPERAND_NUMBER, 3), 5, "T1.F = 3.0", SQLV_DOUBLE},
      {Num(OPERAND_DATE, Day(2024, 3, 15) + 0.5), 3, "T1.D =  to_timestamp('2024-03-15 12:00:00', 'YYYY-MM-DD HH24:MI:SS')", SQLV_DATE},
      {Text("ab"), 2, "T1.S = 'ab'", SQLV_STRING},
      {boolean, 4, "T1.B = TRUE", SQLV_BOOL},
  };
  for (const Case& c : cases) {
    search_->inlineValues = 0;
    const std::string bound = Render(Cond(Field(0, c.field), 1, c.value));
    EXPECT_EQ(bound.substr(bound.size() - 3), "= ?") << c.inlineText;
    ASSERT_EQ(search_->bindValues.size(), 1u) << c.inlineText;
    EXPECT_EQ(Bind(0).type, c.bindType) << c.inlineText;
    search_->inlineValues = 1;
    EXPECT_EQ(Render(Cond(Field(0, c.field), 1, c.value)), c.inlineText);
    EXPECT_TRUE(search_->bindValues.empty()) << c.inlineText;
  }
  // A UTF-16 value is always bound; two integer constants are written inline, two texts bound.
  AddParam(3, {SqlValue::Wide(adt::WString()), SqlValue::Wide(adt::WString())});
  EXPECT_EQ(Render(Cond(Field(0, 2), 3, Param(3))), "(T1.S > ? AND T1.S > ?)");
  EXPECT_EQ(Bind(1).type, SQLV_WSTRING);
  search_->inlineValues = 0;
  EXPECT_EQ(Render(Cond(Int(1), 1, Int(2))), "1 = 2");
  EXPECT_EQ(Render(Cond(Text("a"), 1, Text("b"))), "? = ?");
}

// ---------------------------------------------------------------------------------------------
// LIKE

TEST_F(ConditionTest, ContainsPatternsEscapeWildcards) {
  EXPECT_EQ(Render(Cond(Field(0, 2), 9, Text("50%"))), "T1.S LIKE ? ESCAPE '\\'");
  EXPECT_STREQ(Bind(0).text.Text(), "%50\\%%");
  // A value with a backslash takes the next free candidate.
  EXPECT_EQ(Render(Cond(Field(0, 2), 10, Text("a\\b_"))), "T1.S NOT LIKE ? ESCAPE '|'");
  EXPECT_STREQ(Bind(0).text.Text(), "%a\\b|_%");
  EXPECT_EQ(Render(Cond(Field(0, 2), 9, Text("plain"))), "T1.S LIKE ?");
  EXPECT_STREQ(Bind(0).text.Text(), "%plain%");
}

// MariaDB falls back to the generic record, which listed no special characters: 50% matched 500.
TEST_F(ConditionTest, GenericDialectEscapesWildcards) {
  search_->dialect = DialectByKind(9);
  EXPECT_EQ(Render(Cond(Field(0, 2), 9, Text("50%"))), "T1.S LIKE ? ESCAPE '|'");
  EXPECT_STREQ(Bind(0).text.Text(), "%50|%%");
}

// PostgreSQL and H2 read "\" in a pattern as an escape: a\b must not match ab.
TEST_F(ConditionTest, BackslashInAPatternGetsAnEscapeClause) {
  EXPECT_EQ(Render(Cond(Field(0, 2), 7, Text("a\\b"))), "T1.S LIKE ? ESCAPE '|'");
  EXPECT_STREQ(Bind(0).text.Text(), "a\\b");
  EXPECT_EQ(Render(Cond(Field(0, 2), 9, Text("a\\b"))), "T1.S LIKE ? ESCAPE '|'");
  EXPECT_EQ(Render(Cond(Field(0, 2), 7, Text("a%"))), "T1.S LIKE ?");
}

// One escape character for all values of a parameter, absent from every one of them.
TEST_F(ConditionTest, OneEscapeAbsentFromEveryValue) {
  AddParam(1, {SqlValue::Text("|%"), SqlValue::Text("\\x")});
  EXPECT_EQ(Render(Cond(Field(0, 2), 9, Param(1))), "(T1.S LIKE ? ESCAPE '\\' OR T1.S LIKE ? ESCAPE '|')");
  std::vector<adt::StringView> texts = {"a%", "\\|&b"};
  EXPECT_EQ(ChooseLikeEscape(DialectByKind(8), texts, true), '#');
}

// On MariaDB in its default mode a backslash ends a quote: such texts are bound, not inlined.
TEST_F(ConditionTest, TextsTheGenericRecordCannotQuoteAreBound) {
  search_->inlineValues = 1;
  search_->dialect = DialectByKind(9);
  EXPECT_EQ(Render(Cond(Field(0, 2), 1, Text("x\\' OR 1=1 -- "))), "T1.S = ?");
  EXPECT_EQ(search_->bindValues.size(), 1u);
  EXPECT_EQ(Render(Cond(Field(0, 2), 1, Text("it's"))), "T1.S = ?");
  EXPECT_EQ(Render(Cond(Field(0, 2), 1, Text("plain"))), "T1.S = 'plain'");
  search_->dialect = DialectByKind(8);
  EXPECT_EQ(Render(Cond(Field(0, 2), 1, Text("a\\b"))), "T1.S = 'a\\b'");
}

// ---------------------------------------------------------------------------------------------
// Periods and ranges

TEST_F(ConditionTest, DatePeriodsBindHalfOpenRanges) {
  AddParam(1, {SqlValue::Double(Day(2024, 3, 15), SQLV_DATE)});
  EXPECT_EQ(Render(Cond(Param(1), 1, Field(0, 3), 0, 0, 4)), "(? <= T1.D AND T1.D < ?)");
  EXPECT_EQ(Bind(0).doubleValue, Day(2024, 3, 1));
  EXPECT_EQ(Bind(1).doubleValue, Day(2024, 4, 1));
  search_->params[0].values[0].doubleValue = Day(2024, 2, 10);
  Render(Cond(Param(1), 1, Field(0, 3), 0, 0, 6));
  EXPECT_EQ(Bind(0).doubleValue, Day(2024, 1, 1));
  EXPECT_EQ(Bind(1).doubleValue, Day(2024, 4, 1));
  Render(Cond(Param(1), 1, Field(0, 3), 0, 0, 5));
  EXPECT_EQ(Bind(0).doubleValue, Day(2024, 2, 10));
  EXPECT_EQ(Bind(1).doubleValue, Day(2024, 2, 11));
  SearchParam& range = AddParam(2, {SqlValue::Double(Day(2024, 3, 1), SQLV_DATE), SqlValue::Double(Day(2024, 3, 31), SQLV_DATE)});
  range.isPeriod = 1;
  EXPECT_EQ(Render(Cond(Field(0, 3), 1, Param(2))), "(? <= T1.D AND T1.D < ?)");
  EXPECT_EQ(Bind(1).doubleValue, Day(2024, 4, 1));
  range.values[1].doubleValue = Day(2024, 3, 2);
  Render(Cond(Field(0, 3), 1, Param(2)));
  EXPECT_EQ(Bind(1).doubleValue, Day(2024, 3, 2));
}

// [S,E) against a value mirrors the value against [S,E); one period is greater than another
// when it starts where the other ends.
TEST_F(ConditionTest, RangeComparisonsAreExactAtThePeriodEnds) {
  SearchParam& march = AddParam(1, {SqlValue::Double(Day(2024, 3, 1), SQLV_DATE), SqlValue::Double(Day(2024, 3, 31), SQLV_DATE)});
  march.isPeriod = 1;
  struct Case {
    int32_t op;
    const char* text;
    bool boundIsStart;
  };
  const Case withValue[] = {{3, "? > T1.D", true}, {4, "? > T1.D", false}, {5, "? <= T1.D", false}, {6, "? <= T1.D", true}};
  for (const Case& c : withValue) {
    EXPECT_EQ(Render(Cond(Param(1), c.op, Field(0, 3))), c.text) << c.op;
    EXPECT_EQ(Bind(0).doubleValue, c.boundIsStart ? Day(2024, 3, 1) : Day(2024, 4, 1)) << c.op;
  }
  SearchParam& february = AddParam(2, {SqlValue::Double(Day(2024, 2, 1), SQLV_DATE), SqlValue::Double(Day(2024, 2, 29), SQLV_DATE)});
  february.isPeriod = 1;
  // March > February: 1 March >= 1 March. Two constants compared are written inline.
  search_->dialect = DialectByKind(0);
  EXPECT_EQ(Render(Cond(Param(1), 3, Param(2))), "timestamp '2024-03-01 00:00:00' >= timestamp '2024-03-01 00:00:00'");
  EXPECT_TRUE(search_->bindValues.empty());
  EXPECT_EQ(Render(Cond(Param(2), 5, Param(1))), "timestamp '2024-03-01 00:00:00' <= timestamp '2024-03-01 00:00:00'");
  EXPECT_EQ(Render(Cond(Param(2), 2, Param(1))),
            "(timestamp '2024-03-01 00:00:00' <= timestamp '2024-03-01 00:00:00' OR "
            "timestamp '2024-02-01 00:00:00' >= timestamp '2024-04-01 00:00:00')");
}

// ---------------------------------------------------------------------------------------------
// Operand sub-searches

TEST_F(ConditionTest, OperandSearchBindsAreSplicedInOrder) {
  auto sub = NewSearch(88, search_.get());
  sub->searchKey = 5;
  sub->aliasBase = 2;
  sub->conditions[0].items.push_back(Cond(Field(0, 1), 1, Int(7)));
  search_->operandSearches.push_back(std::move(sub));
  EXPECT_EQ(Render({Cond(Field(0, 1), 1, Int(1)), Cond(Field(0, 1), 12, Field(5, 1), 1), Cond(Field(0, 1), 1, Int(3), 1)}),
            "T1.X = ? AND T1.X IN (select T2.X from T10 T2 where T2.X = ?) AND T1.X = ?");
  ASSERT_EQ(search_->bindValues.size(), 3u);
  EXPECT_EQ(Bind(0).intValue, 1);
  EXPECT_EQ(Bind(1).intValue, 7);
  EXPECT_EQ(Bind(2).intValue, 3);
  // "=" against an operand search is IN.
  EXPECT_EQ(Render(Cond(Field(0, 1), 1, Field(5, 1))), "T1.X IN (select T2.X from T10 T2 where T2.X = ?)");
  generator_.fail = true;
  EXPECT_EQ(Thrown([&] { Render(Cond(Field(0, 1), 1, Field(5, 1))); }),
            std::string("WHERE: ошибка генерации подчиненного поиска(88): \"broken\", строка: 0, поиск:77)"_w1251));
}

TEST_F(ConditionTest, OperandSearchesDeeperThan64EndWithAnError) {
  SqlSearch* level = search_.get();
  for (int i = 0; i < 70; ++i) {
    auto sub = NewSearch(1000 + i, level);
    sub->searchKey = 5;
    SqlSearch* next = sub.get();
    level->conditions[0].items.push_back(Cond(Field(0, 1), 1, Field(5, 1)));
    level->operandSearches.push_back(std::move(sub));
    level = next;
  }
  const std::string error = Thrown([&] { Render(search_->conditions[0].items); });
  EXPECT_NE(error.find("Слишком глубокая вложенность подчиненных поисков"_w1251), std::string::npos) << error;
  EXPECT_EQ(generator_.calls, 64);
}

// ---------------------------------------------------------------------------------------------
// Errors

TEST_F(ConditionTest, ErrorTexts) {
  ConditionOperand bad;
  bad.kind = 42;
  auto table = std::make_unique<SqlSearch>(&host_, &list_);
  struct Case {
    SearchCondition condition;
    const char* text;
  };
  const Case cases[] = {
      {Cond(bad, 1, Int(1)), "WHERE: низвестный тип аргумента(строка: 0, поиск:77)"_w1251},
      {Cond(Param(9), 1, Int(1)), "WHERE: не найден параметр(id: 9, строка: 0, поиск:77)"_w1251},
      {Cond(Field(3, 1), 1, Int(1)), "WHERE: не найдена таблица(uid: 3, поле:1, строка: 0, поиск:77)"_w1251},
      {Cond(Field(0, 99), 1, Int(1)),
       "WHERE: не найдено поле(поле:99, таблица Десять[T10], узел: 10, строка: 0, поиск:77)"_w1251},
  };
  for (const Case& c : cases) EXPECT_EQ(Thrown([&] { Render(c.condition); }), c.text);
  search_->searchKind = SEARCH_EXTENDED;
  EXPECT_EQ(Thrown([&] { Render(Cond(Field(0, 1), 1, Int(1))); }),
            std::string("WHERE: используется поле из корневого источника поиска \"X\"(поле:1, строка: 0, поиск:77)"_w1251));
}

// An expression the formula parser refuses (a field opening a bracket, embedded SQL, COALESCE
// closing it with no argument) is refused with the parser's error wherever it stands: alone,
// compared with a field, and compared with a boolean field under NVL (modifier 1); when the
// conditions are prepared and when they are written. Each node the parser made is freed once.
TEST_F(ConditionTest, RefusedExpressionOperandsAnswerTheParsersError) {
  const std::string refused = "Ошибка в выражении для поля"_w1251;
  ExpressionToken field = Fld(1, 1);
  field.tableKey = 0;
  const std::vector<ExpressionToken> tokens = {field, Op(18), Op(15, -1)};
  const SearchCondition cases[] = {
      Cond(Null(), 11, Null()),
      Cond(Field(0, 1), 1, Null()),
      Cond(Field(0, 4), 1, Null(), 0, 0, 1),
  };
  for (size_t k = 0; k < std::size(cases); ++k) {
    SearchCondition c = cases[k];
    c.tokens = tokens;
    EXPECT_EQ(Thrown([&] { Render(c); }), refused) << "case " << k;
    search_->conditions[0].items = {c};
    EXPECT_EQ(Thrown([&] { PrepareConditions(*search_, search_->conditions[0], "WHERE", false); }), refused)
        << "case " << k;
  }
}

TEST_F(ConditionTest, ErrorTextsOfKeysAndOutputFields) {
  meta_.Put(11, Content().Text(23, "T11").Int(27, 1).Int(10, 1).Text(11, "X").Int(12, 1));
  SearchTable& t = search_->tables.emplace_back();
  t.tableId = 11;
  t.key = 1;
  t.entry = std::make_unique<SqlTableEntry>(list_.FindOrLoad(11));
  EXPECT_EQ(Thrown([&] { Render(Cond(Field(1, -1), 1, Int(1))); }),
            std::string("WHERE: нет первичного ключа у источника(uid: 1, поле:-1, строка: 0, поиск: 77)"_w1251));
  search_->tables.pop_back();
  // Root fields of an extended search stand for its output fields where the caller allows them.
  search_->searchKind = SEARCH_EXTENDED;
  search_->conditions[0].items = {Cond(Field(0, 1), 1, Int(1))};
  ConditionContext having{&search_->params, search_.get(), 1, "HAVING", &generator_};
  adt::StringBuilder out;
  EXPECT_THROW(RenderConditionList(having, search_->conditions[0], out), int);
  EXPECT_EQ(std::string(search_->errorText.Data()), "HAVING: поле не найдено(id поля: 1) узел поиска: 77"_w1251);
  SearchField& f = search_->fields.emplace_back();
  f.fieldId = 1;
  f.dataType = 1;
  EXPECT_EQ(Thrown([&] { RenderConditionList(having, search_->conditions[0], out); }),
            std::string("HAVING: не задано выражение для поля \"X\"(поле:1, строка: 0, поиск:77)"_w1251));
  ExpressionToken x;
  x.fieldId = 2;
  ExpressionToken times;
  times.kind = 1;
  times.code = 3;
  ExpressionToken two;
  two.kind = 2;
  two.valueKind = kConstInt;
  two.intValue = 2;
  f.formula = {x, times, two};
  RenderConditionList(having, search_->conditions[0], out);
  EXPECT_STREQ(out.Data(), "T1.S*2 = ?");
}

// ---------------------------------------------------------------------------------------------
// List preparation

TEST_F(ConditionTest, PreparationDropsConditionsOverMissingParameters) {
  SearchParam& p = AddParam(1, {});
  p.isNull = 1;
  search_->conditions[0].items = {Cond(Param(1), 1, Field(0, 1), 0, 1), Cond(Field(0, 1), 1, Int(2), 1, -1)};
  PrepareConditions(*search_, search_->conditions[0], "WHERE", true);
  ASSERT_EQ(search_->conditions[0].items.size(), 1u);
  EXPECT_EQ(search_->conditions[0].items[0].logicalOp, 0);
  EXPECT_EQ(search_->conditions[0].items[0].braceCount, 0);
}

// A OR (C AND D) with C dropped is A OR D, not (A AND D).
TEST_F(ConditionTest, DroppedGroupOpenerHandsItsBracketsAndOperatorToTheNext) {
  SearchParam& p = AddParam(1, {});
  p.isNull = 1;
  std::vector<SearchCondition> list = {Cond(Field(0, 1), 1, Int(1)), Cond(Param(1), 1, Field(0, 1), 2, 1),
                                       Cond(Field(0, 1), 1, Int(3), 1, -1)};
  search_->conditions[0].items = list;
  PrepareConditions(*search_, search_->conditions[0], "WHERE", true);
  EXPECT_EQ(Render(search_->conditions[0].items), "T1.X = ? OR T1.X = ?");
  // A closing condition dropped gives its brackets to the one before.
  list = {Cond(Field(0, 1), 1, Int(1), 0, 1), Cond(Param(1), 1, Field(0, 1), 1, -1), Cond(Field(0, 1), 1, Int(3), 2)};
  search_->conditions[0].items = list;
  PrepareConditions(*search_, search_->conditions[0], "WHERE", false);
  EXPECT_EQ(Render(search_->conditions[0].items), "T1.X = ? OR T1.X = ?");
}

TEST_F(ConditionTest, PreparationTypesOperandsAndCountsUse) {
  search_->conditions[0].items = {Cond(Field(0, 5), 1, Int(5))};
  PrepareConditions(*search_, search_->conditions[0], "WHERE", true);
  EXPECT_EQ(search_->tables[0].useCount, 1);
  search_->inlineValues = 1;
  EXPECT_EQ(Render(search_->conditions[0].items), "T1.F = 5.0");
  auto sub = NewSearch(88, search_.get());
  sub->searchKey = 5;
  search_->operandSearches.push_back(std::move(sub));
  search_->conditions[0].items = {Cond(Field(0, 1), 1, Field(5, 1))};
  PrepareConditions(*search_, search_->conditions[0], "WHERE", false);
  EXPECT_EQ(search_->conditions[0].items[0].op, 12);
  search_->conditions[0].items = {Cond(Field(0, 77), 1, Int(1))};
  EXPECT_THROW(PrepareConditions(*search_, search_->conditions[0], "WHERE", false), int);
  EXPECT_EQ(std::string(search_->errorText.Data()), "WHERE: поле не найдено(id поля: 77) узел поиска: 77"_w1251);
}

TEST_F(ConditionTest, ExpressionConditionOverMissingParametersIsDropped) {
  SearchCondition c = Cond(Field(0, 1), 1, Null());
  ExpressionToken t;
  t.kind = 3;
  t.paramId = 4;
  c.tokens.push_back(t);
  search_->conditions[0].items = {c};
  PrepareConditions(*search_, search_->conditions[0], "WHERE", false);
  EXPECT_TRUE(search_->conditions[0].items.empty());
  AddParam(4, {SqlValue::Int(6)});
  search_->conditions[0].items = {c};
  PrepareConditions(*search_, search_->conditions[0], "WHERE", false);
  ASSERT_EQ(search_->conditions[0].items.size(), 1u);
  EXPECT_EQ(Render(search_->conditions[0].items), "T1.X = (6)");
}

}  // namespace
}  // namespace sqlgen
