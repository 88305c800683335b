// The metadata bridge without the JVM: table structures read and qualified from in-memory
// contents (the connection node is read for every table, as in a request), and the table
// structures of one request over 30 joined tables loaded into a request's list and freed.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
