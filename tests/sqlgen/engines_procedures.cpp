// Stored procedure searches run by the real engines: a PostgreSQL set-returning SQL function,
// an H2 Java function returning a result set and a Firebird selectable procedure (SUSPEND),
// each with arguments and without. Every call is run with its values bound and inline, and
// both give the same rows. MariaDB has no table-valued functions (a stored function returns one
// value, a procedure is only CALLed), so SELECT ... FROM f() cannot be written for it at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "base/cp1251_literal.h"
#include "tests/sqlgen/statements_on_engine.h"

namespace sqlgen {
namespace {

using engines::ColumnType;
using engines::DayNumber;
using namespace test;

// The procedures' result table: the key, name and weight of a person.
constexpr double kPeopleResult = 910;

// people_of(d, b, who, f): the persons of department d or named who, born before b, whose flag
// is f. people_all(): every person.
void CreateProcedures(engines::Engine& e) {
  static std::set<std::string> created;
  if (created.count(e.Name())) return;
  const std::string name = e.Name();
  const std::string condition = "(dept_id = %d OR name = %who) AND born < %b AND flag = %f";
  // The condition over the arguments, each named with the prefix, or each a marker.
  auto with = [&](const std::string& prefix, bool markers = false) {
    std::string c = condition;
    for (const char* p : {"%d", "%who", "%b", "%f"})
      c.replace(c.find(p), std::strlen(p), markers ? std::string("?") : prefix + (p + 1));
    return c;
  };
  if (name == "postgresql") {
    // PostgreSQL picks a function by its argument types: the harness binds integers as bigint,
    // and the dialect's date literal (to_timestamp) is a timestamp with time zone.
    e.Exec("CREATE FUNCTION people_of(d bigint, b timestamptz, who varchar(200), f boolean) RETURNS SETOF person "
           "LANGUAGE sql STABLE AS 'SELECT * FROM person WHERE " + with("") + "'");
    e.Exec("CREATE FUNCTION people_all() RETURNS SETOF person LANGUAGE sql STABLE AS 'SELECT * FROM person'");
  } else if (name == "h2") {
    e.Exec("CREATE ALIAS people_of AS $$ java.sql.ResultSet peopleOf(java.sql.Connection c, Integer d, "
           "java.sql.Timestamp b, String who, Boolean f) throws java.sql.SQLException {\n"
           " java.sql.PreparedStatement s = c.prepareStatement(\"SELECT * FROM person WHERE " + with("", true) + "\");\n"
           " s.setObject(1, d); s.setObject(2, who); s.setObject(3, b); s.setObject(4, f);\n"
           " return s.executeQuery(); } $$");
    e.Exec("CREATE ALIAS people_all AS $$ java.sql.ResultSet peopleAll(java.sql.Connection c) "
           "throws java.sql.SQLException { return c.createStatement().executeQuery(\"SELECT * FROM person\"); } $$");
  } else if (name == "firebird") {
    const std::string out = "RETURNS (id INTEGER, name VARCHAR(200), weight DOUBLE PRECISION) AS BEGIN FOR SELECT id, "
                            "name, weight FROM person";
    e.Exec("CREATE PROCEDURE people_of (d INTEGER, b TIMESTAMP, who VARCHAR(200), f " + e.TypeName(ColumnType::Bool) +
           ") " + out + " WHERE " + with(":") + " INTO :id, :name, :weight DO SUSPEND; END");
    e.Exec("CREATE PROCEDURE people_all " + out + " INTO :id, :name, :weight DO SUSPEND; END");
  }
  created.insert(name);
}

class ProceduresOnEngine : public StatementsOnEngine {
 protected:
  void SetUp() override {
    // Its grammar has no function call in FROM: "SELECT ... FROM f(...)" is a syntax error.
    if (GetParam() == "mariadb") GTEST_SKIP() << "MariaDB has no table-valued functions";
    StatementsOnEngine::SetUp();
    if (IsSkipped()) return;
    CreateProcedures(engine());
    meta_.Put(kPeopleResult, Content()
                                 .Text(23, "people_result")
                                 .Int(10, 1).Text(11, "name").Int(12, 3)
                                 .Int(10, 2).Text(11, "weight").Int(12, 2));
  }
  // The rows of the call, sorted.
  engines::Rows Call(const char* procedure, const std::function<void(SearchBuilder&)>& params) {
    engines::Rows rows = Run([&](SearchBuilder& b) {
      b.search->searchKind = SEARCH_PROCEDURE;
      b.search->procedureName = procedure;
      params(b);
    }, kPeopleResult);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

// Department 10 (a range passes its start) or the Cyrillic name, born before 2024-02-01, flag
// set (an integer turned boolean): persons 1 and 3; without a name only person 1.
TEST_P(ProceduresOnEngine, CallWithArguments) {
  auto params = [](bool withName) {
    return [withName](SearchBuilder& b) {
      b.Param(1, {SqlValue::Int(10), SqlValue::Int(30)}).isPeriod = 1;
      b.Param(2, {SqlValue::Double(DayNumber(2024, 2, 1), SQLV_DATE)});
      SearchParam& who = b.Param(3, {SqlValue::Text("Ёлкина \"Эль\""_w1251)});
      who.isNull = withName ? 0 : 1;
      b.Param(4, {SqlValue::Int(1)}).dataType = 7;
    };
  };
  const engines::Rows rows = Call("people_of", params(true));
  ASSERT_EQ(Ids(rows), "1,3") << engines::Format(rows);
  EXPECT_EQ(rows[1][1], engines::Utf8Of1251("Ёлкина \"Эль\""_w1251));
  EXPECT_EQ(rows[1][2], engines::CanonicalDouble(-1.25));
  EXPECT_EQ(Ids(Call("people_of", params(false))), "1");
}

// PostgreSQL and H2 need people_all(), Firebird people_all.
TEST_P(ProceduresOnEngine, CallWithoutArguments) {
  EXPECT_EQ(Ids(Call("people_all", [](SearchBuilder&) {})), "1,2,3,4,5");
  // The row limit of each dialect applies to the call.
  EXPECT_EQ(Call("people_all", [](SearchBuilder& b) { b.search->maxRows = 2; }).size(), 2u);
}

QVX_ENGINE_TESTS(ProceduresOnEngine);

}  // namespace
}  // namespace sqlgen
