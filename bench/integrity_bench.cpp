// The installation integrity check over about 320 MiB of installed files (4 files of
// 64 MiB and 64 of 1 MiB, written to a temporary folder at start), beside `xxhsum -H1`
// over the same files. Both report bytes/second of file data; the files are in the page
// cache after the first pass, so both measure hashing and reading, not the disk.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host/integrity.h"

namespace fs = std::filesystem;

namespace {

// Builds the folder once from a fixed seed, so the file contents are the same in each run, while
// the random folder name keeps runs apart. The total is 4 * 64 + 64 * 1 = 320 MiB.
struct Installation {
  fs::path dir;
  std::string exe;
  int64_t bytes = 0;

  Installation() {
    dir = fs::temp_directory_path() / ("qvx-integrity-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir / "data");
    std::ofstream(dir / "qvx64.exe") << "MZ";
    exe = (dir / "qvx64.exe").string();

    std::string payload;
    // Appends one record: a tag byte, a length byte and the data, so n may be at most 255. The
    // name data\big0.bin gives 1, 13 and its 13 characters.
    auto item = [&](uint8_t tag, const void* p, size_t n) {
      payload.push_back(char(tag));
      payload.push_back(char(uint8_t(n)));
      payload.append(static_cast<const char*>(p), n);
    };
    std::mt19937_64 random(42);
    std::vector<uint64_t> block;
    // The size must be a multiple of 8: the block holds size / 8 words, while the write and the
    // hash take size bytes.
    auto add = [&](const std::string& name, size_t size) {
      block.resize(size / 8);
      for (uint64_t& v : block) v = random();
      std::ofstream(dir / "data" / name, std::ios::binary).write(reinterpret_cast<const char*>(block.data()),
                                                                  std::streamsize(size));
      const uint64_t hash = host::Xxh64OfBuffer(block.data(), size), length = size;
      const std::string listed = "data\\" + name;
      item(1, listed.data(), listed.size());
      item(2, &hash, 8);  // little-endian host
      item(3, &length, 8);
      bytes += int64_t(size);
    };
    for (int i = 0; i < 4; ++i) add("big" + std::to_string(i) + ".bin", size_t(64) << 20);
    for (int i = 0; i < 64; ++i) add("small" + std::to_string(i) + ".bin", size_t(1) << 20);

    // The 12-byte header holds the payload's hash in 8 bytes and its length in 4, both low byte
    // first. A length of 2562 is stored as 02 0A 00 00.
    std::string file(12, '\0');
    const uint64_t sum = host::Xxh64OfBuffer(payload.data(), payload.size());
    const uint32_t length = uint32_t(payload.size());
    for (int i = 0; i < 8; ++i) file[size_t(i)] = char(uint8_t(sum >> (8 * i)));
    for (int i = 0; i < 4; ++i) file[size_t(8 + i)] = char(uint8_t(length >> (8 * i)));
    std::ofstream(dir / "qvx64.win64", std::ios::binary) << file << payload;
  }
  ~Installation() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built by whichever benchmark runs first, before its timed loop, then shared; the folder is
// removed at process exit.
Installation& Install() {
  static Installation installation;
  return installation;
}

void BM_CheckAgentIntegrity(benchmark::State& state) {
  Installation& in = Install();
  for (auto _ : state) host::CheckAgentIntegrity(in.exe.c_str());
  state.SetBytesProcessed(state.iterations() * in.bytes);
}
BENCHMARK(BM_CheckAgentIntegrity)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_XxhsumH1(benchmark::State& state) {
  Installation& in = Install();
  const std::string command = "cd '" + in.dir.string() + "' && xxhsum -H1 data/* > /dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("xxhsum failed");
  state.SetBytesProcessed(state.iterations() * in.bytes);
}
// Real time is needed here because the hashing runs in a child process, whose CPU time is not
// counted as this one's.
BENCHMARK(BM_XxhsumH1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

BENCHMARK_MAIN();
