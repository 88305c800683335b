// The metadata bridge without the JVM: table structures read and qualified from in-memory
// contents (the connection node is read for every table, as in a request), and the table
// structures of one request over 30 joined tables loaded into a request's list and freed.
#include <benchmark/benchmark.h>

#include <string>

#include "sqlgen/metadata.h"
#include "tests/sqlgen/fakes.h"

namespace {

using sqlgen::test::Content;
using sqlgen::test::FakeMetadata;

constexpr int32_t kTables = 30;

// Table 100 + i over connection node 1 (PostgreSQL): fields NAME and AMOUNT; the root table 100
// also holds one reference field per other table.
Content TableContent(int32_t i) {
  const std::string name = "T" + std::to_string(100 + i);
  Content table;
  table.Text(23, name.c_str()).Node(20, 1).Int(10, 1).Text(11, "NAME").Int(12, 3).Int(10, 2).Text(11, "AMOUNT").Int(12, 1);
  if (i == 0) {
    for (int32_t k = 1; k < kTables; ++k) {
      const std::string ref = "REF" + std::to_string(100 + k);
      table.Int(10, 100 + k).Text(11, ref.c_str()).Int(12, 1).Node(16, 100 + k);
    }
  }
  return table;
}

FakeMetadata& World() {
  static FakeMetadata meta = [] {
    FakeMetadata m;
    m.Put(1, Content().Int(1, 8));
    for (int32_t i = 0; i < kTables; ++i) m.Put(100 + i, TableContent(i), ("T" + std::to_string(100 + i)).c_str());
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
