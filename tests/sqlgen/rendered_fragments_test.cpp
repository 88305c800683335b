// Rendered pieces written by the dialect functions of every record: each piece binds its values
// where a function writes it, as often as it writes it, and never where it leaves it out.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sqlgen/dialect.h"
#include "sqlgen/rendered_fragments.h"
#include "tests/sqlgen/fakes.h"
#include "tests/sqlgen/tag_dump.h"

namespace sqlgen {
namespace {

using test::Thrown;
// A dialect function over the pieces a and b.
using Form = std::function<void(adt::StringBuilder&, const SqlDialect&, SqlPiece, SqlPiece)>;

Form Two(void (*SqlDialect::*slot)(adt::StringBuilder&, SqlPiece, SqlPiece)) {
  return [=](adt::StringBuilder& out, const SqlDialect& d, SqlPiece a, SqlPiece b) { (d.*slot)(out, a, b); };
}
Form One(void (*SqlDialect::*slot)(adt::StringBuilder&, SqlPiece)) {
  return [=](adt::StringBuilder& out, const SqlDialect& d, SqlPiece a, SqlPiece) { (d.*slot)(out, a); };
}
Form Trunc(int32_t unit) {
  return [=](adt::StringBuilder& out, const SqlDialect& d, SqlPiece a, SqlPiece) { d.truncDate(out, a, unit); };
}

std::string IntText(const SqlValue& v) { return std::to_string(v.intValue); }

// Every function that takes pieces, on every record that has it: the piece a binds two values,
// b one, c (left out) one; a value bound before the pieces stays first. The text with each "?"
// replaced by its value is the function's text over the pieces written with their values.
TEST(RenderedFragmentsTest, EveryDialectFunctionBindsEachPieceWhereItWritesIt) {
  const struct {
    const char* name;
    Form form;
  } forms[] = {
      {"regexpSubstr", Two(&SqlDialect::regexpSubstr)},
      {"addMonths", Two(&SqlDialect::addMonths)},
      {"addDays", Two(&SqlDialect::addDays)},
      {"daysBetween", Two(&SqlDialect::daysBetween)},
      {"monthsBetween", Two(&SqlDialect::monthsBetween)},
      {"mod", [](adt::StringBuilder& out, const SqlDialect& d, SqlPiece a, SqlPiece b) {
         if (d.mod) d.mod(out, a, b);
       }},
      {"toNumber", One(&SqlDialect::toNumber)},
      {"toText", One(&SqlDialect::toText)},
      {"dateToNumber", [](adt::StringBuilder& out, const SqlDialect& d, SqlPiece a, SqlPiece) { d.dateToNumber(out, a, d); }},
      {"truncDate year", Trunc(kTruncYear)},
      {"truncDate quarter", Trunc(kTruncQuarter)},
      {"truncDate month", Trunc(kTruncMonth)},
      {"truncDate hour", Trunc(kTruncHour)},
      {"truncDate week", Trunc(kTruncWeek)},
  };
  size_t written = 0;
  for (int32_t kind : {0, 1, 2, 3, 5, 6, 7, 8, 10}) {
    const SqlDialect& d = DialectByKind(kind);
    for (const auto& f : forms) {
      SCOPED_TRACE(std::string(f.name) + " kind " + std::to_string(kind));
      adt::StringBuilder expected;
      const std::string refusal = Thrown([&] { f.form(expected, d, "(1+2)", "3"); });
      std::vector<SqlValue> binds = {SqlValue::Int(0)};
      RenderedFragments pieces(binds);
      adt::StringBuilder a, b, c, out;
      a.AppendText("(?+?)");
      binds.push_back(SqlValue::Int(1));
      binds.push_back(SqlValue::Int(2));
      pieces.Add(a);
      b.AppendChar('?');
      binds.push_back(SqlValue::Int(3));
      pieces.Add(b);
      c.AppendChar('?');
      binds.push_back(SqlValue::Int(4));
      pieces.Add(c);
      EXPECT_EQ(Thrown([&] { pieces.Write(out, [&](adt::StringBuilder& to, const SqlPiece* p) { f.form(to, d, p[0], p[1]); }); }),
                refusal);
      if (!refusal.empty()) continue;
      const std::string sql(out.Data(), size_t(out.Length()));
      ASSERT_FALSE(binds.empty());
      EXPECT_EQ(binds[0].intValue, 0);
      binds.erase(binds.begin());
      EXPECT_EQ(size_t(test::CountBindMarkers(sql)), binds.size()) << sql;
      EXPECT_EQ(test::SpliceValues(sql, binds, false, IntText), std::string(expected.Data())) << sql;
      for (const SqlValue& v : binds) EXPECT_NE(v.intValue, 4) << sql;
      if (!binds.empty()) ++written;
    }
  }
  EXPECT_GT(written, 80u);
}

// Pieces are copied, never read: a piece holding what looks like a mark is written as it
// stands, and pieces that bind nothing are written straight through.
TEST(RenderedFragmentsTest, PiecesAreCopiedAsTheyStand) {
  const std::string forged = std::string("'\x01") + "0\x02'";
  const SqlDialect& d = DialectByKind(3);
  for (const bool binding : {true, false}) {
    std::vector<SqlValue> binds;
    RenderedFragments pieces(binds);
    adt::StringBuilder a, b, out;
    a.AppendText((forged + (binding ? "+?" : "")).c_str());
    if (binding) binds.push_back(SqlValue::Int(7));
    pieces.Add(a);
    b.AppendText("'\x01");
    pieces.Add(b);
    pieces.Write(out, [&](adt::StringBuilder& to, const SqlPiece* p) { d.addMonths(to, p[0], p[1]); });
    const std::string x = forged + (binding ? "+?" : "");
    EXPECT_EQ(std::string(out.Data()), "DATEADD(month, '\x01, " + x + ")");
    EXPECT_EQ(binds.size(), binding ? 1u : 0u);
  }
}

}  // namespace
}  // namespace sqlgen
