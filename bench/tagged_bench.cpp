// Writing and reading about 10 MB of tagged items, beside a plain memcpy of the same bytes.
// Every benchmark reports bytes/second of stream, so the ratios read straight off one run.
//
// The small-item workload (10^6 WriteInt items) sets the tagged writers and reader beside a
// naive coder that appends tag, size and the 4 value bytes to a std::vector and decodes them
// again. Each small-item benchmark of the tagged stream reports "x_naive": the naive coder's
// time per item over its own, measured in turns within the benchmark (1.0 or more: at least
// as fast as the naive coder).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "base/containers.h"
#include "base/tagged.h"

namespace {

constexpr size_t kStreamBytes = 10 * 1024 * 1024;

struct Item {
  enum Kind { Int, Double, Text, Nested };
  Item(Kind k, uint8_t t) : kind(k), tag(t) {}
  Kind kind;
  uint8_t tag;
  int32_t i = 0;
  double d = 0;
  std::string text;
  int nested = -1;
};

// A reply-like mix: ints, doubles and short texts, every 16th group a long text,
// every 64th group a nested stream of a few small items.
struct Workload {
  std::vector<Item> items;
  std::vector<std::unique_ptr<adt::MemoryTaggedWriter>> nested;
  adt::ByteBuffer bytes;

  Workload() {
    size_t total = 0;
    for (int g = 0; total < kStreamBytes; ++g) {
      auto add = [&](Item item, size_t size) {
        items.push_back(std::move(item));
        total += size;
      };
      Item i(Item::Int, 1);
      i.i = g;
      add(std::move(i), 6);
      Item d(Item::Double, 2);
      d.d = g * 0.25;
      add(std::move(d), 10);
      Item t(Item::Text, 3);
      t.text = "field_" + std::to_string(g);
      const size_t shortSize = t.text.size() + 2;
      add(std::move(t), shortSize);
      if (g % 16 == 0) {
        Item l(Item::Text, 4);
        l.text.assign(1000, char('a' + g % 26));
        add(std::move(l), 1006);
      }
      if (g % 64 == 0) {
        auto inner = std::make_unique<adt::MemoryTaggedWriter>();
        for (int k = 0; k < 8; ++k) {
          inner->WriteInt(1, k);
          inner->WriteText(3, "nested value text");
        }
        const size_t size = inner->Size() + (inner->Size() > 240 ? 6 : 2);
        Item item(Item::Nested, adt::kNestedTag);
        item.nested = int(nested.size());
        nested.push_back(std::move(inner));
        add(std::move(item), size);
      }
    }
    adt::TaggedBufferWriter w(bytes);
    Write(w);
  }

  void Write(adt::TaggedWriter& w) const {
    for (const Item& item : items) {
      switch (item.kind) {
        case Item::Int: w.WriteInt(item.tag, item.i); break;
        case Item::Double: w.WriteDouble(item.tag, item.d); break;
        case Item::Text: w.WriteView(item.tag, adt::StringView(item.text.data(), item.text.size())); break;
        case Item::Nested: w.WriteNested(*nested[size_t(item.nested)]); break;
      }
    }
  }
};

const Workload& Data() {
  static const Workload w;
  return w;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Data().bytes.Size()));
  state.counters["stream_MB"] = double(Data().bytes.Size()) / (1024 * 1024);
}

void BM_Memcpy(benchmark::State& state) {
  const adt::ByteBuffer& src = Data().bytes;
  std::vector<uint8_t> dst(src.Size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.Data(), src.Size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void BM_TaggedBufferWriter(benchmark::State& state) {
  Data();  // built before the timing, whichever benchmark runs first
  for (auto _ : state) {
    adt::ByteBuffer out;
    adt::TaggedBufferWriter w(out);
    Data().Write(w);
    benchmark::DoNotOptimize(out.Data());
  }
  SetBytes(state);
}

void BM_MemoryTaggedWriter(benchmark::State& state) {
  Data();
  for (auto _ : state) {
    adt::MemoryTaggedWriter w;
    Data().Write(w);
    benchmark::DoNotOptimize(w.Data());
  }
  SetBytes(state);
}

// Reads every item the way the agent's users do: ints and doubles by value, texts into a
// String, nested streams through a MemoryTaggedReader.
int64_t ReadAll(adt::TaggedReader& r, adt::String& text) {
  int64_t sum = 0;
  while (uint8_t tag = r.NextTag()) {
    switch (tag) {
      case 1: sum += r.ReadInt(); break;
      case 2: sum += int64_t(r.ReadDouble()); break;
      case 3:
      case 4: r.ReadString(text); sum += text.Length(); break;
      case adt::kNestedTag: {
        adt::MemoryTaggedReader inner(r);
        sum += ReadAll(inner, text);
        break;
      }
    }
  }
  return sum;
}

void BM_TaggedBufferReader(benchmark::State& state) {
  const adt::ByteBuffer& src = Data().bytes;  // built before the timing
  adt::String text;
  for (auto _ : state) {
    adt::TaggedBufferReader r(src.Data(), src.Size());
    benchmark::DoNotOptimize(ReadAll(r, text));
  }
  SetBytes(state);
}

// ---------------------------------------------------------------------------------------------
// Small items

constexpr int kSmallItems = 1000000;

uint8_t SmallTag(int i) { return uint8_t(1 + i % 8); }

void NaiveEncode(std::vector<uint8_t>& out) {
  for (int i = 0; i < kSmallItems; ++i) {
    uint8_t value[4];
    std::memcpy(value, &i, sizeof value);
    out.push_back(SmallTag(i));
    out.push_back(4);
    out.insert(out.end(), value, value + 4);
  }
}

// Decodes what NaiveEncode wrote, checking each item against the bytes left.
int64_t NaiveDecode(const uint8_t* p, size_t n) {
  const uint8_t* end = p + n;
  int64_t sum = 0;
  while (end - p >= 2) {
    const uint8_t tag = p[0];
    const size_t size = p[1];
    if (size_t(end - p) - 2 < size) break;
    if (size == 4) {
      int32_t v;
      std::memcpy(&v, p + 2, 4);
      sum += tag == 1 ? v : -v;
    }
    p += 2 + size;
  }
  return sum;
}

void TaggedEncode(adt::TaggedWriter& w) {
  for (int i = 0; i < kSmallItems; ++i) w.WriteInt(SmallTag(i), i);
}

int64_t TaggedDecode(adt::TaggedReader& r) {
  int64_t sum = 0;
  while (uint8_t tag = r.NextTag()) {
    const int32_t v = r.ReadInt();
    sum += tag == 1 ? v : -v;
  }
  return sum;
}

const adt::ByteBuffer& SmallStream() {
  static const adt::ByteBuffer* bytes = [] {
    auto* b = new adt::ByteBuffer;
    adt::TaggedBufferWriter w(*b);
    TaggedEncode(w);
    return b;
  }();
  return *bytes;
}

void RunNaiveWrite() {
  std::vector<uint8_t> out;
  NaiveEncode(out);
  benchmark::DoNotOptimize(out.data());
}

void RunNaiveRead() {
  const adt::ByteBuffer& src = SmallStream();
  benchmark::DoNotOptimize(NaiveDecode(src.Data(), src.Size()));
}

double ThreadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The processor time of one run of f on this thread (time spent preempted by other work on a
// shared machine does not count).
template <typename F>
double Seconds(F&& f) {
  const double begin = ThreadSeconds();
  f();
  return ThreadSeconds() - begin;
}

// The naive coder's best time over ours, the two run in turns.
template <typename Naive, typename Ours>
double SpeedOverNaive(Naive&& naive, Ours&& ours) {
  double bestNaive = 1e9, bestOurs = 1e9;
  for (int round = 0; round < 21; ++round) {
    bestNaive = std::min(bestNaive, Seconds(naive));
    bestOurs = std::min(bestOurs, Seconds(ours));
  }
  return bestNaive / bestOurs;
}

void SetSmallItems(benchmark::State& state) {
  state.SetItemsProcessed(int64_t(state.iterations()) * kSmallItems);
}

void BM_SmallNaiveWrite(benchmark::State& state) {
  for (auto _ : state) RunNaiveWrite();
  SetSmallItems(state);
}

void RunBufferWrite() {
  adt::ByteBuffer out;
  adt::TaggedBufferWriter w(out);
  TaggedEncode(w);
  benchmark::DoNotOptimize(out.Data());
}

void BM_SmallTaggedBufferWriter(benchmark::State& state) {
  state.counters["x_naive"] = SpeedOverNaive(RunNaiveWrite, RunBufferWrite);
  for (auto _ : state) RunBufferWrite();
  SetSmallItems(state);
}

void RunMemoryWrite() {
  adt::MemoryTaggedWriter w;
  TaggedEncode(w);
  benchmark::DoNotOptimize(w.Data());
}

void BM_SmallMemoryTaggedWriter(benchmark::State& state) {
  state.counters["x_naive"] = SpeedOverNaive(RunNaiveWrite, RunMemoryWrite);
  for (auto _ : state) RunMemoryWrite();
  SetSmallItems(state);
}

void BM_SmallNaiveRead(benchmark::State& state) {
  SmallStream();  // built before the timing
  for (auto _ : state) RunNaiveRead();
  SetSmallItems(state);
}

void RunBufferRead() {
  const adt::ByteBuffer& src = SmallStream();
  adt::TaggedBufferReader r(src.Data(), src.Size());
  benchmark::DoNotOptimize(TaggedDecode(r));
}

void BM_SmallTaggedBufferReader(benchmark::State& state) {
  state.counters["x_naive"] = SpeedOverNaive(RunNaiveRead, RunBufferRead);
  for (auto _ : state) RunBufferRead();
  SetSmallItems(state);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaggedBufferWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryTaggedWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaggedBufferReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallNaiveWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallTaggedBufferWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallMemoryTaggedWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallNaiveRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallTaggedBufferReader)->Unit(benchmark::kMillisecond);

}  // namespace

// Freed blocks stay with the process: every run then builds its stream in memory that is
// already mapped, whatever ran before it, and page faults do not blur the comparison.
int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
