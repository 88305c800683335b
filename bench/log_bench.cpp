// Log lines per second: synchronous and asynchronous writers against a baseline that
// appends to one open file. Every run counts the lines in the file afterwards.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "base/log.h"

namespace {

namespace fs = std::filesystem;

// Lines written in the current run. Each benchmark thread adds its own total once after its loop,
// and CountLines compares the sum with the file.
std::atomic<int64_t> gLogged{0};
std::string gBase;
std::atomic<bool> gFlushing{false};
std::thread gFlusher;
std::FILE* gBaseline = nullptr;
std::mutex gBaselineLock;
int gRun = 0;

// The run number gives each run a fresh file, such as sync-1 and then sync-2, so lines of an
// earlier run cannot be counted again.
void NewFiles(const char* kind) {
  const fs::path dir = fs::temp_directory_path() / "qvx-log-bench";
  fs::create_directories(dir);
  gBase = (dir / (std::string(kind) + "-" + std::to_string(++gRun))).string();
  adt::SetLogBasePath(gBase.c_str());
  adt::SetLogRetention(0);
  gLogged = 0;
}

void CountLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  int64_t found = 0, dropped = 0;
  while (std::getline(in, line)) {
    if (line.find("bench line ") != std::string::npos) ++found;
    // Lines dropped when the pending text overflows are counted by a marker line.
    const size_t marker = line.find("log overflow: ");
    // The count follows the first " (" after the marker, and adding 2 steps over the space and the
    // bracket: from " (12" atoll reads 12.
    if (marker != std::string::npos) dropped += std::atoll(line.c_str() + line.find(" (", marker) + 2);
  }
  in.close();
  fs::remove(path);
  if (dropped > 0)
    std::fprintf(stderr, "  %s: %lld of %lld lines dropped by the pending-text limit (counted by markers)\n",
                 fs::path(path).filename().string().c_str(), static_cast<long long>(dropped),
                 static_cast<long long>(gLogged.load()));
  // Reported drops count as accounted for: 1000 logged, 990 found and a marker for 10 pass. Any
  // other difference aborts the whole program, and the file has been removed by then.
  found += dropped;
  if (found != gLogged.load()) {
    std::fprintf(stderr, "LOST LINES in %s: logged %lld, found %lld\n", path.c_str(),
                 static_cast<long long>(gLogged.load()), static_cast<long long>(found));
    std::abort();
  }
}

void SyncSetup(const benchmark::State&) { NewFiles("sync"); }
void SyncTeardown(const benchmark::State&) { CountLines(gBase + ".log"); }

void AsyncSetup(const benchmark::State&) {
  NewFiles("async");
  adt::SetAsyncLogMode(true);
  // Set before the thread starts, which could otherwise read false and leave its loop at once.
  gFlushing = true;
  gFlusher = std::thread([] {  // what the log-flush thread does
    while (gFlushing.load())
      if (!adt::FlushSystemAsyncLog()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
}
void AsyncTeardown(const benchmark::State&) {
  gFlushing = false;
  // The flusher is joined before the mode is switched off, so the final flush has no second
  // flusher beside it, and the file is complete when counted.
  gFlusher.join();
  adt::SetAsyncLogMode(false);  // flushes what is left
  CountLines(gBase + ".log");
}

void BaselineSetup(const benchmark::State&) {
  NewFiles("baseline");
  gBaseline = std::fopen((gBase + ".log").c_str(), "ab");
}
void BaselineTeardown(const benchmark::State&) {
  // Closing writes out what stdio still buffers; counting earlier would miss those lines.
  std::fclose(gBaseline);
  CountLines(gBase + ".log");
}

const char* Text(char (&buffer)[64], const benchmark::State& state, int64_t i) {
  std::snprintf(buffer, sizeof buffer, "bench line %d.%lld", state.thread_index(), static_cast<long long>(i));
  return buffer;
}

void BM_SyncLog(benchmark::State& state) {
  char text[64];
  int64_t i = 0;
  for (auto _ : state) adt::SystemWriteLog(adt::kLogInfo, Text(text, state, i++));
  // Added once after the loop, so the threads do not contend for the shared counter while being
  // timed.
  gLogged += i;
  state.SetItemsProcessed(i);
}

void BM_AsyncLog(benchmark::State& state) {
  char text[64];
  int64_t i = 0;
  for (auto _ : state) adt::SystemAsyncPushLog(adt::kLogInfo, Text(text, state, i++));
  gLogged += i;
  state.SetItemsProcessed(i);
}

void BM_BaselineOpenFile(benchmark::State& state) {
  char text[64];
  int64_t i = 0;
  for (auto _ : state) {
    adt::StringBuilder line;
    adt::FormatLogLine(line, adt::kLogInfo, Text(text, state, i++));
    // Only the write is under the lock; the line is formatted outside it, so threads can format in
    // parallel.
    std::lock_guard<std::mutex> lock(gBaselineLock);
    std::fwrite(line.Data(), 1, size_t(line.Length()), gBaseline);
  }
  gLogged += i;
  state.SetItemsProcessed(i);
}

// Real time makes the rate lines per elapsed second, so time spent waiting for a lock or the disk
// counts too.
BENCHMARK(BM_SyncLog)->Setup(SyncSetup)->Teardown(SyncTeardown)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_AsyncLog)->Setup(AsyncSetup)->Teardown(AsyncTeardown)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_BaselineOpenFile)
    ->Setup(BaselineSetup)
    ->Teardown(BaselineTeardown)
    ->Threads(1)
    ->Threads(4)
    ->Threads(16)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
