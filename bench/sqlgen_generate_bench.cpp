// SqlSearch::Generate alone, in C++, on one fixed search: a root table with 29 reference tables
// joined to it (30 tables), 20 conditions with bound parameter values and a 3-column ORDER BY,
// over fake metadata, once per dialect. items_per_second is statements per second.
// A field formula written alone: functions that write an argument more than once, with texts
// that have literals or that are bound.
// Where the build hosts the JVM, also the first Generate of the search that the JNI benchmark
// sends: its request decoded by the real readers over the same tables in memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sqlgen/dialect.h"
#include "sqlgen/entries.h"
#include "sqlgen/formula.h"
#include "sqlgen/search.h"
#include "tests/sqlgen/condition_builders.h"
#include "tests/sqlgen/fakes.h"
#if QVX_JOINED_SEARCH_BENCH
#include "natives/sql_generator_request.h"
#include "tests/natives/sqlgen_native_support.h"
#endif

namespace {

using namespace sqlgen;

constexpr int kRefs = 29;
constexpr double kRoot = 1000;

struct Fixture {
  Fixture() : list(meta) {
    test::Content root;
    root.Text(23, "doc").Int(10, 1).Text(11, "name").Int(12, 3).Int(10, 2).Text(11, "amount").Int(12, 2);
    root.Int(10, 3).Text(11, "created").Int(12, 4);
    for (int i = 1; i <= kRefs; ++i) {
      const std::string column = "ref" + std::to_string(i) + "_id";
      root.Int(10, 100 + i).Text(11, column.c_str()).Int(12, 1);
      const std::string table = "ref" + std::to_string(i);
      meta.Put(2000 + i, test::Content().Text(23, table.c_str()).Int(10, 1).Text(11, "name").Int(12, 3)
                             .Int(10, 2).Text(11, "code").Int(12, 1));
    }
    meta.Put(kRoot, root);
  }
  std::unique_ptr<SqlSearch> Search(int32_t kind) {
    auto s = std::make_unique<SqlSearch>(&host, &list);
    s->dialect = DialectByKind(kind);
    s->aliasBase = 1;
    s->nodeId = 5;
    s->SetRootTable(kRoot);
    for (int i = 1; i <= kRefs; ++i) {
      SearchTable& t = s->tables.emplace_back();
      t.tableId = 2000 + i;
      t.key = i;
      t.parentIndex = 0;
      t.linkKind = LINK_REFERENCE;
      t.linkFieldId = 100 + i;
      t.optional = 0;
      t.entry = std::make_unique<SqlTableEntry>(list.FindOrLoad(2000 + i));
    }
    s->filterMode = 1;
    for (int c = 0; c < 20; ++c) {
      SearchCondition& cond = s->conditions[0].items.emplace_back();
      cond.logicalOp = c == 0 ? 0 : (c % 5 == 0 ? 2 : 1);
      cond.left.kind = OPERAND_FIELD;
      cond.left.value = c % 2 ? 0 : 1 + c;  // root or one of the references
      cond.left.fieldId = c % 2 ? 2 : 1;
      cond.op = c % 2 ? 3 : 1;
      cond.right.kind = OPERAND_PARAM;
      cond.right.value = c + 1;
      SearchParam& p = s->params.emplace_back();
      p.id = c + 1;
      if (c % 2)
        p.values.push_back(SqlValue::Double(c * 1.5));
      else
        p.values.push_back(SqlValue::Text(adt::String(("name " + std::to_string(c)).c_str())));
    }
    s->sortItems.push_back({1, 1, 0});
    s->sortItems.push_back({1, 0, 3});
    s->sortItems.push_back({-1, 1, 0});
    return s;
  }
  test::FakeMetadata meta;
  test::FakeHost host;
  TableNodeInterpretatorList list;
};

void BM_Generate(benchmark::State& state) {
  Fixture fixture;
  auto search = fixture.Search(int32_t(state.range(0)));
  if (!search->Generate()) {
    state.SkipWithError(search->errorText.Data());
    return;
  }
  state.counters["sql_bytes"] = double(search->sql.Length());
  state.counters["binds"] = double(search->bindValues.size());
  for (auto _ : state) {
    const bool ok = search->Generate();
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(search->sql.Data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// Firebird, SQL Server, Oracle, generic (MariaDB), PostgreSQL, H2.
BENCHMARK(BM_Generate)->ArgName("kind")->Arg(0)->Arg(3)->Arg(6)->Arg(7)->Arg(8)->Arg(10);

// Function 30 joins the name and two texts (it writes each more than once) behind SQL Server's
// month truncation of the creation date (written twice); range 1 binds the texts (a zero byte
// has no literal).
void BM_RenderFormula(benchmark::State& state) {
  Fixture fixture;
  auto search = fixture.Search(3);
  const bool bound = state.range(0) != 0;
  auto text = [&](const char* t, int32_t braces) {
    ExpressionToken x = test::TextC(t);
    if (bound) x.text = adt::String(adt::StringView(t, std::strlen(t) + 1));
    x.braceCount = braces;
    return x;
  };
  ExpressionToken name = test::Fld(1, 1), created = test::Fld(3);
  name.tableKey = created.tableKey = 0;
  SearchField field;
  field.fieldId = 1;
  field.dataType = 3;
  field.formula = {test::Op(30), name, text(" ", 0), test::Op(32), test::Op(23), created, text("-", 0),
                   text("x", -1)};
  adt::StringBuilder out;
  for (auto _ : state) {
    search->bindValues.clear();
    out.Clear();
    RenderFieldFormula(field, *search, out);
    benchmark::DoNotOptimize(out.Data());
  }
  state.counters["sql_bytes"] = double(out.Length());
  state.counters["binds"] = double(search->bindValues.size());
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RenderFormula)->ArgName("bound")->Arg(0)->Arg(1);

#if QVX_JOINED_SEARCH_BENCH
// The JNI benchmark's request: 30 joined tables, 20 conditions, a 3-column ORDER BY and a date
// through the host, over tables 100.. on a connection of the dialect's kind.
struct JoinedRequest {
  static constexpr int32_t kTables = 30, kConditions = 20, kSortColumns = 3;
  explicit JoinedRequest(int32_t kind) {
    test::PutJoinedTables(meta, kTables, kind);
    request = test::JoinedSearchRequest(kTables, kConditions, kSortColumns).Double(33, 45000.5).Data();
  }
  // A search of one request as the native builds it: its own table list, the dialect of the
  // root table's connection, the request decoded.
  struct Decoded {
    std::unique_ptr<TableNodeInterpretatorList> list;
    std::unique_ptr<SqlSearch> search;
  };
  Decoded Decode() {
    Decoded d;
    d.list = std::make_unique<TableNodeInterpretatorList>(meta);
    d.search = std::make_unique<SqlSearch>(&host, d.list.get());
    DecodeInto(*d.list, *d.search);
    return d;
  }
  void DecodeInto(TableNodeInterpretatorList& list, SqlSearch& search) {
    search.dialect = natives::ChooseDialect(list, -1, 0, 100);
    adt::TaggedBufferReader r(request.data(), request.size());
    natives::DecodeGenerateSqlRequest(search, r);
    search.runsOnce = 1;  // the native generates the request's search once
  }
  test::FakeMetadata meta;
  test::FakeHost host;
  std::vector<uint8_t> request;
};

// The first Generate of freshly decoded searches, as every request runs it (later runs of the
// same search skip the used-field collection). Searches are decoded and freed in batches
// outside the timing.
void BM_GenerateJoinedRequest(benchmark::State& state) {
  JoinedRequest joined(int32_t(state.range(0)));
  {
    JoinedRequest::Decoded d = joined.Decode();
    if (!d.search->Generate()) {
      state.SkipWithError(d.search->errorText.Data());
      return;
    }
    state.counters["sql_bytes"] = double(d.search->sql.Length());
    state.counters["binds"] = double(d.search->bindValues.size());
  }
  constexpr int kBatch = 32;
  std::vector<JoinedRequest::Decoded> batch;
  int next = kBatch;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      batch.clear();
      for (int i = 0; i < kBatch; ++i) batch.push_back(joined.Decode());
      next = 0;
      state.ResumeTiming();
    }
    const bool ok = batch[size_t(next++)].search->Generate();
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// One request after the other as the native runs them: decoded, generated once and freed, so
// what a thread keeps between its requests is reused. BM_DecodeJoinedRequest is the same cycle
// without the Generate: the difference is what the Generate of a request costs.
void JoinedRequestCycle(benchmark::State& state, bool generate) {
  JoinedRequest joined(int32_t(state.range(0)));
  for (auto _ : state) {
    JoinedRequest::Decoded d = joined.Decode();
    if (generate) {
      const bool ok = d.search->Generate();
      benchmark::DoNotOptimize(ok);
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
void BM_JoinedRequestCycle(benchmark::State& state) { JoinedRequestCycle(state, true); }
void BM_DecodeJoinedRequest(benchmark::State& state) { JoinedRequestCycle(state, false); }

// SQL Server, Oracle, generic (MariaDB), PostgreSQL.
BENCHMARK(BM_JoinedRequestCycle)->ArgName("kind")->Arg(3);
BENCHMARK(BM_DecodeJoinedRequest)->ArgName("kind")->Arg(3);
BENCHMARK(BM_GenerateJoinedRequest)->ArgName("kind")->Arg(3)->Arg(6)->Arg(7)->Arg(8);

// The request's own work around Generate: its search decoded (table loads included) and torn
// down with its table list, once per iteration. As in the native, the list and the search are
// on the stack.
void BM_DecodeRequest(benchmark::State& state) {
  JoinedRequest joined(3);
  for (auto _ : state) {
    TableNodeInterpretatorList list(joined.meta);
    SqlSearch search(&joined.host, &list);
    joined.DecodeInto(list, search);
    benchmark::DoNotOptimize(search.tables.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_DecodeRequest);

// A whole request as the native runs it, without the JVM: decoded, generated, its reply written
// into a buffer of the thread, torn down.
void BM_Request(benchmark::State& state) {
  JoinedRequest joined(3);
  for (auto _ : state) {
    adt::ScratchBuffer reply;
    {
      TableNodeInterpretatorList list(joined.meta);
      SqlSearch search(&joined.host, &list);
      joined.DecodeInto(list, search);
      adt::TaggedBufferWriter writer(*reply);
      natives::WriteGenerateSqlReply(search, search.Generate(), writer);
    }
    benchmark::DoNotOptimize(reply->Data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Request);
#endif

}  // namespace

BENCHMARK_MAIN();
