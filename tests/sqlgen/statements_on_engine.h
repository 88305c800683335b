// The fixture of whole statements run by the real engines: the fixture's tables loaded into
// the engine, their table nodes served to the generator, and a search run with its values
// bound and then inline.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "sqlgen/dialect.h"
#include "tests/engines/engine_test.h"
#include "tests/engines/fixture.h"
#include "tests/sqlgen/engine_values.h"
#include "tests/sqlgen/statement_fixture.h"
#include "tests/support/bound_inline.h"

namespace sqlgen::test {

// The dialect the generator writes for an engine: MariaDB has no record of its own.
inline int32_t KindOf(const std::string& engine) {
  static const std::map<std::string, int32_t> kinds = {{"postgresql", 8}, {"firebird", 0}, {"h2", 10}, {"mariadb", 7}};
  return kinds.at(engine);
}

// sku and, on Firebird, the QMD_LPAD function its padded sort keys call.
inline void LoadSku(engines::Engine& engine, const std::string& name, FakeMetadata& meta) {
  static std::set<std::string> loaded;
  PutTableNodes(meta, {SkuTable()});
  if (!loaded.insert(name).second) return;
  engines::LoadTables(engine, {SkuTable()});
  if (name == "firebird")
    engine.Exec("CREATE OR ALTER FUNCTION QMD_LPAD(S VARCHAR(200), W INTEGER) RETURNS VARCHAR(200) AS BEGIN "
                "RETURN LPAD(S, W); END",
                {}, engines::Charset::Win1251);
}

class StatementsOnEngine : public engines::EngineTest {
 protected:
  void SetUp() override {
    engines::EngineTest::SetUp();
    if (IsSkipped()) return;
    engines::LoadFixture(engine());
    PutStatementTables(meta_);
    host_.constants[-7] = {SqlValue::Double(engines::DayNumber(2024, 5, 1), SQLV_DATE)};
  }
  SearchBuilder Make(double root = kPerson) { return SearchBuilder(&host_, &list_, DialectByKind(KindOf(GetParam())), root); }

  // Builds the search twice (values bound, then inline), runs both and returns the rows of
  // the bound run; both runs must agree, and both statements must say the same once each
  // marker is replaced by its value's literal.
  engines::Rows Run(const std::function<void(SearchBuilder&)>& build, double root = kPerson) {
    engines::Rows bound;
    GeneratedStatement written[2];
    for (const uint8_t inlineValues : {0, 1}) {
      SearchBuilder b = Make(root);
      b.search->inlineValues = inlineValues;
      build(b);
      SqlSearch& s = *b.search;
      EXPECT_TRUE(s.Generate()) << s.errorText.Data();
      std::string sql = s.sql.Data();
      if (s.wantLegend) {
        EXPECT_GT(s.legend.Length(), 0);
      }
      if (s.wantLegend && s.legend.Length() > 0) sql += std::string("\r\n/*\r\n") + s.legend.Data() + "\r\n*/";
      written[inlineValues] = {sql, s.bindValues};
      const bool backslash = (s.dialect.flags & DF_BACKSLASH_ESCAPES) != 0;
      const engines::Rows rows = ExecGenerated(engine(), sql, s.bindValues, backslash);
      if (!inlineValues)
        bound = rows;
      else
        EXPECT_EQ(engines::Format(rows), engines::Format(bound)) << "inline: " << engines::Utf8Of1251(sql);
    }
    EXPECT_EQ(CompareBoundWithInline(DialectByKind(KindOf(GetParam())), written[0], written[1]), "");
    return bound;
  }
  // The first cell of every row, joined by ",".
  static std::string Ids(const engines::Rows& rows) {
    std::string ids;
    for (const auto& row : rows) ids += (ids.empty() ? "" : ",") + (row[0] ? *row[0] : std::string("NULL"));
    return ids;
  }
  FakeMetadata meta_;
  FakeHost host_;
  TableNodeInterpretatorList list_{meta_};
};

}  // namespace sqlgen::test
