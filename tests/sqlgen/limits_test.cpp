// Requests of any depth and length get an answer, on a thread with the stack of a Java thread:
// bracket counts of any size, long condition lists, long value lists of LIKE and IN, formulas of
// output fields and condition expressions with bracket counts of any size and long operand chains.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "tests/sqlgen/small_stack.h"
#include "tests/sqlgen/statement_fixture.h"

namespace sqlgen {
namespace {

using namespace test;

constexpr int32_t kLong = 100000;

class LimitsTest : public ::testing::Test {
 protected:
  LimitsTest() : list_(meta_) { PutStatementTables(meta_); }
  SearchBuilder Make() {
    SearchBuilder b(&host_, &list_, DialectByKind(8), kPerson);
    b.search->filterMode = 1;
    return b;
  }
  // Generates on a 1 MB stack: the statement, or "error: " and the error text (the search's,
  // or the exception's that the request's handler answers).
  static std::string Generate(SqlSearch& s) {
    std::string result;
    RunOnStack(kJavaThreadStack, [&] {
      try {
        result = s.Generate() ? std::string(s.sql.Data()) : "error: " + std::string(s.errorText.Data());
      } catch (const adt::Exception& e) {
        result = "error: " + std::string(e.what());
      }
    });
    return result;
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  }
  FakeMetadata meta_;
  FakeHost host_;
  TableNodeInterpretatorList list_;
};

const std::string kTooDeep = " слишком глубокая вложенность скобок (больше 64, строка: "_w1251;

// A bracket count opens that many brackets: beyond 64 the list is refused before a token is
// made (two billion tokens would ask for tens of GB), whether or not they are closed again.
TEST_F(LimitsTest, DeepBracketsAreRefused) {
  for (const int32_t braces : {65, 10000, 1000000, 2000000000, INT_MAX}) {
    for (const bool closed : {false, true}) {
      SearchBuilder b = Make();
      b.Where(Cond(Field(0, kPName), 1, Text("x"), 0, braces));
      if (closed) b.Where(Cond(Field(0, kPWeight), 3, Int(1), 1, -braces));
      const std::string sql = Generate(*b.search);
      EXPECT_NE(sql.find(kTooDeep + "0, поиск:77)"_w1251), std::string::npos) << braces << ": " << sql;
    }
  }
  // 64 brackets around two conditions are one pair.
  SearchBuilder b = Make();
  b.Where(Cond(Field(0, kPName), 1, Text("x"), 0, 64)).Where(Cond(Field(0, kPWeight), 3, Int(1), 2, -64));
  const std::string sql = Generate(*b.search);
  EXPECT_NE(sql.find("where (T1.name = ? OR T1.weight > ?)"), std::string::npos) << sql;
}

// Closing brackets beyond those open end what the parser reads: of any count, one is made.
TEST_F(LimitsTest, SurplusClosingBracketsEndTheList) {
  for (const int32_t braces : {-2, -2000000000, INT_MIN}) {
    SearchBuilder b = Make();
    b.Where(Cond(Field(0, kPName), 1, Text("x"), 0, braces)).Where(Cond(Field(0, kPWeight), 3, Int(1), 2));
    const std::string sql = Generate(*b.search);
    EXPECT_EQ(sql.substr(sql.find(" where")), " where T1.name = ?") << braces << ": " << sql;
    EXPECT_EQ(b.search->bindValues.size(), 1u);
  }
}

// Long lists are chains, not nesting: 10^5 conditions, each bracketed or plain, and 10^5
// conditions of which every second one is dropped (its parameter is not given).
TEST_F(LimitsTest, LongConditionListsAreWritten) {
  for (const int32_t shape : {0, 1, 2}) {
    SearchBuilder b = Make();
    b.Param(1, {}).isNull = 1;
    for (int32_t k = 0; k < kLong; ++k) {
      if (shape == 2 && k % 2) {
        b.Where(Cond(Field(0, kPName), 1, Param(1), k ? 1 : 0));
        continue;
      }
      b.Where(Cond(Field(0, kPWeight), 3, Int(k), k ? (k % 3 ? 1 : 2) : 0, shape == 1 && k % 2 == 0 ? 1 : 0));
      if (shape == 1 && k % 2) b.search->conditions[0].items.back().braceCount = -1;
    }
    const std::string sql = Generate(*b.search);
    const size_t kept = shape == 2 ? kLong / 2 : kLong;
    EXPECT_EQ(Count(sql, "T1.weight > ?"), kept) << shape << ": " << sql.substr(0, 300);
    EXPECT_EQ(b.search->bindValues.size(), kept);
    EXPECT_EQ(Count(sql, "("), shape == 1 ? kLong / 2 : 0) << shape;
  }
}

// A pasted list of 10^5 values: a LIKE "contains" is one condition per value, an IN-list of
// the request one list.
TEST_F(LimitsTest, LongValueListsAreWritten) {
  std::vector<SqlValue> values;
  for (int32_t k = 0; k < kLong; ++k) values.push_back(SqlValue::Text(adt::String(("v" + std::to_string(k)).c_str())));
  {
    SearchBuilder b = Make();
    b.Param(1, values);
    b.Where(Cond(Field(0, kPName), 9, Param(1)));
    const std::string sql = Generate(*b.search);
    EXPECT_EQ(Count(sql, "T1.name LIKE ?"), size_t(kLong)) << sql.substr(0, 300);
    ASSERT_EQ(b.search->bindValues.size(), size_t(kLong));
    EXPECT_STREQ(b.search->bindValues.back().text.Text(), "%v99999%");
  }
  for (const uint8_t inlineValues : {0, 1}) {
    SearchBuilder b = Make();
    b.search->inlineValues = inlineValues;
    b.Param(1, values).dataType = 3;
    SearchCondition in;
    in.left = Field(0, kPName);
    in.right = Param(1);
    b.search->conditions[1].items.push_back(in);
    const std::string sql = Generate(*b.search);
    EXPECT_NE(sql.find(inlineValues ? "T1.name in ('v0','v1'," : "T1.name in (?,?,"), std::string::npos)
        << sql.substr(0, 300);
    EXPECT_EQ(b.search->bindValues.size(), inlineValues ? 0u : size_t(kLong));
  }
}

// Formulas as an extended search's output field (false) or as the expression a condition
// compares with (true).
class FormulaLimitsTest : public LimitsTest, public ::testing::WithParamInterface<bool> {
 protected:
  // The statement, or "error: " and the error text, of a search with this formula.
  std::string Formula(std::vector<ExpressionToken> formula) {
    SearchBuilder b = Make();
    if (GetParam()) {
      SearchCondition c = Cond(Field(0, kPWeight), 3, Null());
      c.tokens = std::move(formula);
      b.Where(std::move(c));
    } else {
      b.Extended();
      b.Output(kPWeight, std::move(formula));
    }
    return Generate(*b.search);
  }
};

INSTANTIATE_TEST_SUITE_P(FieldAndCondition, FormulaLimitsTest, ::testing::Bool());

// A formula's bracket count opens that many brackets: beyond 64 the formula is refused before
// a token is made, whether or not they are closed again; 64 are written.
TEST_P(FormulaLimitsTest, DeepBracketsAreRefused) {
  for (const int32_t braces : {65, 10000, 1000000, 2000000000, INT_MAX}) {
    for (const bool closed : {false, true}) {
      const std::string sql = Formula({Fld(kPWeight), Op(1), IntC(1, braces), Op(1), IntC(2, closed ? -braces : 0)});
      EXPECT_NE(sql.find("Ошибка в выражении для поля:"_w1251 + kTooDeep + "2, поиск:77)"_w1251), std::string::npos)
          << braces << ": " << sql;
    }
  }
  const std::string sql = Formula({Fld(kPWeight, 64), Op(1), IntC(1, -64)});
  EXPECT_NE(sql.find(std::string(64, '(') + "T1.weight+1" + std::string(64, ')')), std::string::npos) << sql;
}

// Closing brackets beyond those open end what the formula reads, of any count.
TEST_P(FormulaLimitsTest, SurplusClosingBracketsEndTheFormula) {
  for (const int32_t braces : {-2, -2000000000, INT_MIN}) {
    const std::string sql = Formula({Fld(kPWeight), Op(1), IntC(1, braces), Op(3), IntC(2, 1000000)});
    EXPECT_NE(sql.find("T1.weight+1"), std::string::npos) << braces << ": " << sql;
    EXPECT_EQ(sql.find("*"), std::string::npos) << braces << ": " << sql.substr(0, 300);
  }
}

// Long formulas are chains, not nesting: 10^5 operands added, every second one a NULL
// parameter, and the same between brackets.
TEST_P(FormulaLimitsTest, LongOperandChainsAreWritten) {
  for (const bool braced : {false, true}) {
    std::vector<ExpressionToken> formula{Fld(kPWeight, braced ? 1 : 0)};
    for (int32_t k = 1; k < kLong; ++k) {
      formula.push_back(Op(1));
      formula.push_back(k % 2 ? ParamT(9) : IntC(k));
    }
    formula.back().braceCount = braced ? -1 : 0;
    const std::string sql = Formula(std::move(formula));
    EXPECT_EQ(Count(sql, "+null"), size_t(kLong / 2)) << braced << ": " << sql.substr(0, 300);
    EXPECT_NE(sql.find(braced ? "(T1.weight+null+2+null+4+" : "T1.weight+null+2+null+4+"), std::string::npos)
        << sql.substr(0, 300);
    EXPECT_NE(sql.find("+99998+null"), std::string::npos);
  }
}

// A chain of "%" is written nested, one operation inside the next: 150 are written, 10^5 are
// refused.
TEST_P(FormulaLimitsTest, LongRemainderChainsAreBounded) {
  for (const int32_t operands : {150, kLong}) {
    std::vector<ExpressionToken> formula{Fld(kPWeight)};
    for (int32_t k = 1; k < operands; ++k) {
      formula.push_back(Op(17));
      formula.push_back(IntC(k));
    }
    const std::string sql = Formula(std::move(formula));
    const std::string expected = operands == kLong ? "error: Ошибка в выражении для поля"_w1251 : " % 148 % 149";
    EXPECT_NE(sql.find(expected), std::string::npos) << sql.substr(0, 300);
  }
}

}  // namespace
}  // namespace sqlgen
