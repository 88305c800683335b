// Shows a search turned into SQL for each dialect: hosts the JVM with the stand-in Java side,
// fills its metadata engine with a few joined tables and has Java call the generateSql native.
//   sqlgen_demo <folder of agent.jar>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "sqlgen/dialect.h"
#include "tests/natives/sqlgen_native_support.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: sqlgen_demo <folder of agent.jar>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path logs = fs::temp_directory_path() / "qvx-sqlgen-demo";
  fs::create_directories(logs);
  try {
    sqlgen::test::NativeJvm jvm(argv[1], logs.string(), false);
    struct Dialect {
      int32_t kind;
      const char* name;
    };
    const Dialect dialects[] = {{0, "Firebird/InterBase"}, {3, "Microsoft SQL Server"}, {6, "Oracle"},
                                {7, "generic (MySQL, MariaDB)"}, {8, "PostgreSQL"}, {10, "H2"}};
    const auto request = sqlgen::test::JoinedSearchRequest(3, 4, 2);
    std::printf("A search over 3 joined tables, 4 bound conditions, 2 sort columns (generateSql from Java):\n");
    for (const Dialect& d : dialects) {
      // The tables' connection names the database kind; kind -1 asks for the table's dialect.
      sqlgen::test::PutJoinedTables(jvm, 3, d.kind);
      const std::vector<uint8_t> reply = jvm.Call(100, 0, -1, &request.Data());
      std::printf("\n-- %s (kind %d)\n%s", d.name, d.kind, sqlgen::test::DescribeReply(reply).c_str());
    }
    std::printf("\n-- an empty request\n%s", sqlgen::test::DescribeReply(jvm.Call(100, 0, 8, nullptr)).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sqlgen_demo: %s\n", e.what());
    return 1;
  }
  return 0;
}
