// generateSql through the real JVM: Java calls the native <count> times for one fixed search
// over 30 joined tables with 20 bound conditions and a 3-column ORDER BY; the table structures
// come from the stand-in's MtdEngine and a date goes through its SqlGenerator object.
//   sqlgen_jni_bench <dialect> <count>     dialect: firebird, mssql, oracle, generic, postgresql, h2
// Prints stmts_per_s=<n>, and the reply of the last call and the calling thread's processor time
// per statement (the Java loop, the native and its up-calls; not the collector's threads) on
// standard error. Then, also on standard error, upcalls_us_per_request: the Java up-calls alone
// that every such request makes to read its metadata (per table the placement, the name and the
// content, and the connection node's placement and content), made from C++ <count> times.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>

#include "platform/measurements.h"
#include "sqlgen/metadata.h"
#include "tests/natives/sqlgen_native_support.h"

namespace {

constexpr int32_t kTables = 30, kConditions = 20, kSortColumns = 3;

struct Dialect {
  const char* name;
  int32_t kind;
};
constexpr Dialect kDialects[] = {{"firebird", 0}, {"mssql", 3},      {"oracle", 6},
                                 {"generic", 7},  {"postgresql", 8}, {"h2", 10}};

// Processor time of the calling thread, kernel and user.
double ThreadSeconds() {
  uint64_t kernel = 0, user = 0;
  plat::ThreadTimes(&kernel, &user);
  return double(kernel + user) * 1e-7;
}

// The metadata up-calls of `count` requests over `tables` tables, through the generator's own
// Java bridge, in processor seconds of this thread.
double UpcallSeconds(int32_t tables, long count) {
  adt::ByteBuffer content;
  const double start = ThreadSeconds();
  for (long i = 0; i < count; ++i) {
    sqlgen::JniMetadataSource source;  // one per request, as a request binds it
    source.NodePlacement(sqlgen::test::kConnectionNode);
    source.NodeContent(sqlgen::test::kConnectionNode, content);
    for (int32_t t = 0; t < tables; ++t) {
      source.NodePlacement(100 + t);
      source.NodeName(100 + t);
      source.NodeContent(100 + t, content);
    }
  }
  return ThreadSeconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const Dialect* dialect = nullptr;
  if (argc == 3)
    for (const Dialect& d : kDialects)
      if (std::strcmp(argv[1], d.name) == 0) dialect = &d;
  const long count = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (!dialect || count <= 0 || count > 100000000) {
    std::fprintf(stderr, "usage: sqlgen_jni_bench <firebird|mssql|oracle|generic|postgresql|h2> <count>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path logs = fs::temp_directory_path() / "qvx-sqlgen-jni-bench";
  fs::create_directories(logs);
  try {
    // The heap is touched at start, as a server's is after its first minutes: otherwise every
    // reply array of the run lands on a page the process touches for the first time.
    sqlgen::test::NativeJvm jvm(QVX_JAVA_JARS, logs.string(), false, {"-XX:+AlwaysPreTouch"});
    jvm.RecordUpcalls(false);
    sqlgen::test::PutJoinedTables(jvm, kTables, dialect->kind);
    // With a date through the callback object's toServerTime.
    auto request = sqlgen::test::JoinedSearchRequest(kTables, kConditions, kSortColumns);
    request.Double(33, 45000.5);
    // Warm-up: the JIT compiles the Java loop and the callbacks.
    jvm.Repeat(100, 0, -1, request.Data(), int32_t(count < 1000 ? count : 1000));
    const double cpuStart = ThreadSeconds();
    const auto start = std::chrono::steady_clock::now();
    const std::vector<uint8_t> reply = jvm.Repeat(100, 0, -1, request.Data(), int32_t(count));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ThreadSeconds() - cpuStart;
    const std::string exception = jvm.TakeJavaException();
    if (!exception.empty()) {
      std::fprintf(stderr, "sqlgen_jni_bench: %s\n", exception.c_str());
      return 1;
    }
    std::fprintf(stderr, "%s", sqlgen::test::DescribeReply(reply).c_str());
    std::fprintf(stderr, "thread_cpu_us_per_stmt=%.1f\n", cpu * 1e6 / double(count));
    std::printf("stmts_per_s=%.0f\n", seconds > 0 ? double(count) / seconds : 0.0);
    std::fflush(stdout);
    std::fprintf(stderr, "upcalls_us_per_request=%.1f\n", UpcallSeconds(kTables, count) * 1e6 / double(count));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sqlgen_jni_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
