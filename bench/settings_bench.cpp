// Reading the agent configuration file: N classpath lines beside N lines of other text keys
// with the same values, from a file on disk through ReadAgentConf. Both should grow linearly
// with N and take about the same time per line.
//
// Masking a value for the log (AppendMaskedForLog): values of N bytes of four shapes. The time
// per byte should not grow with N.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "agentlib/process_inputs.h"
#include "agentlib/settings.h"

namespace fs = std::filesystem;

namespace {

// A configuration file of n lines made by line(i), removed at the end.
class ConfFile {
 public:
  template <class Line>
  ConfFile(int64_t n, Line line) {
    path_ = fs::temp_directory_path() / ("qvx-settings-bench-" + std::to_string(std::random_device{}()) + ".conf");
    std::ofstream out(path_, std::ios::binary);
    for (int64_t i = 0; i < n; ++i) out << line(i) << "\n";
  }
  ~ConfFile() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  std::string Path() const { return path_.string(); }

 private:
  fs::path path_;
};

template <class Line>
void ReadConf(benchmark::State& state, Line line) {
  const int64_t n = state.range(0);
  ConfFile file(n, line);
  const std::string path = file.Path();
  const char* args[] = {"qvx64", "--conf.path", path.c_str()};
  host::SetProcessArguments(3, args);
  for (auto _ : state) {
    state.PauseTiming();
    host::ResetAgentSettings();
    state.ResumeTiming();
    host::ReadAgentConf();
    benchmark::DoNotOptimize(host::Settings.JvmClassPath.Length());
  }
  state.SetItemsProcessed(state.iterations() * n);
  host::SetProcessArguments(0, nullptr);
}

std::string Value(int64_t i) { return "lib/ext/library-" + std::to_string(i) + ".jar"; }

void ClassPathLines(benchmark::State& state) {
  ReadConf(state, [](int64_t i) { return "classpath = " + Value(i); });
}

void OtherKeyLines(benchmark::State& state) {
  static const char* const kKeys[] = {"name = ", "serverid = ", "minclient = ", "maxclient = ", "jvm.extdir = "};
  ReadConf(state, [](int64_t i) { return kKeys[i % 5] + Value(i); });
}

// A value of n bytes: 0 options and keyword strings with secret keys, 1 URLs and logins with
// passwords, 2 keys whose hidden values all run to the far end of the text, 3 one long word
// with a login's "/" at its start and its "@" at its end.
std::string MaskedValue(int64_t shape, int64_t n) {
  static const char* const kPieces[] = {
      "-Dfoo=1 -Dbar.password=x host=h user=u password = y -Durl=h?a=1&apiKey=z&keyStore=k ",
      "-Dmy=jdbc:mysql://root:pw@db/x -Dora=jdbc:oracle:thin:scott/tiger@db:1521:orcl ",
      "pwd={a,token='b,",
  };
  std::string text = shape == 3 ? "-Dx=u/" : "-Dx=1,";
  while (int64_t(text.size()) < n) text += shape == 3 ? "k" : kPieces[shape];
  text.resize(size_t(n));
  if (shape == 3) text += "@h";
  return text;
}

void MaskValue(benchmark::State& state) {
  const std::string text = MaskedValue(state.range(0), state.range(1));
  const adt::StringView view(text.data(), text.size());
  for (auto _ : state) {
    adt::StringBuilder out;
    host::AppendMaskedForLog(out, view);
    benchmark::DoNotOptimize(out.Length());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}

}  // namespace

BENCHMARK(MaskValue)->ArgNames({"shape", "bytes"})->ArgsProduct({{0, 1, 2, 3}, {1 << 10, 1 << 16, 1 << 22}});
BENCHMARK(ClassPathLines)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(OtherKeyLines)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
