// The metadata bridge without the JVM: table structures read and qualified from in-memory
// contents (the connection node is read for every table, as in a request), the table
// structures of one request over 30 joined tables loaded into a request's list and freed, and
// the generateSql request over those tables decoded into its search and freed.
#include <benchmark/benchmark.h>

#include "natives/sql_generator_request.h"
#include "sqlgen/metadata.h"
#include "tests/natives/sqlgen_native_support.h"
#include "tests/sqlgen/fakes.h"

namespace {

using sqlgen::test::FakeMetadata;

constexpr int32_t kTables = 30;

// Tables 100.. over the PostgreSQL connection node 1, as the JVM benchmark has them: two
// fields each, and in the root table 100 one reference field per other table.
FakeMetadata& World() {
  static FakeMetadata meta = [] {
    FakeMetadata m;
    sqlgen::test::PutJoinedTables(m, kTables, 8);
    return m;
  }();
  return meta;
}

// One table structure read from its content: arg 0 the small table (2 fields), 1 the root (31).
void BM_ReadTableStructure(benchmark::State& state) {
  FakeMetadata& meta = World();
  const std::vector<uint8_t>& bytes = meta.nodes.at(state.range(0) ? 100.0 : 101.0).content;
  for (auto _ : state) {
    sqlgen::TableNodeInterpretator t(meta);
    t.Read(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(t.sqlName.Text());
  }
}
BENCHMARK(BM_ReadTableStructure)->Arg(0)->Arg(1);

// The table structures of one request: 30 tables found or loaded through the request's list,
// each table asked for twice, then all freed with the list.
void BM_LoadRequestTables(benchmark::State& state) {
  FakeMetadata& meta = World();
  for (auto _ : state) {
    sqlgen::TableNodeInterpretatorList list(meta);
    for (int pass = 0; pass < 2; ++pass)
      for (int32_t i = 0; i < kTables; ++i) benchmark::DoNotOptimize(list.FindOrLoad(100 + i));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadRequestTables);

// The request of the JVM benchmark without the JVM and the statement: the dialect chosen by the
// root table, the request decoded (tables loaded, conditions, fields and sort list read), then
// the search and the table structures freed.
void BM_DecodeRequest(benchmark::State& state) {
  FakeMetadata& meta = World();
  sqlgen::test::FakeHost host;
  auto request = sqlgen::test::JoinedSearchRequest(kTables, 20, 3);
  request.Double(33, 45000.5);
  const std::vector<uint8_t>& bytes = request.Data();
  for (auto _ : state) {
    sqlgen::TableNodeInterpretatorList list(meta);
    sqlgen::SqlSearch search(&host, &list);
    search.dialect = natives::ChooseDialect(list, -1, 0, 100);
    adt::TaggedBufferReader r(bytes.data(), bytes.size());
    natives::DecodeGenerateSqlRequest(search, r);
    benchmark::DoNotOptimize(search.tables.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeRequest);

}  // namespace

BENCHMARK_MAIN();
