// Writing and reading about 10 MB of tagged items, beside a plain memcpy of the same bytes.
// Every benchmark reports bytes/second of stream, so the ratios read straight off one run.
#include <benchmark/benchmark.h>

#include <cstring>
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
  for (auto _ : state) {
    adt::ByteBuffer out;
    adt::TaggedBufferWriter w(out);
    Data().Write(w);
    benchmark::DoNotOptimize(out.Data());
  }
  SetBytes(state);
}

void BM_MemoryTaggedWriter(benchmark::State& state) {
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
  const adt::ByteBuffer& src = Data().bytes;
  adt::String text;
  for (auto _ : state) {
    adt::TaggedBufferReader r(src.Data(), src.Size());
    benchmark::DoNotOptimize(ReadAll(r, text));
  }
  SetBytes(state);
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaggedBufferWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryTaggedWriter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TaggedBufferReader)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
