// What the engine implementations share: canonical cell texts, text conversion, the
// temporary folder and the server processes the tests start.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/engines/engine.h"

namespace engines {

// The SQL text as UTF-8.
std::string SqlUtf8(std::string_view sql, Charset cs);

// "-0012.500" -> "-12.5", "1E+3" -> "1000", "2.50E-1" -> "0.25": a decimal number in plain
// notation without trailing fractional zeros (texts that are no number stay as they are).
std::string CanonicalDecimal(std::string_view text);
std::string CanonicalFloat(float v);
// Date and time parts; fraction is the digits after the point (any count, trailing zeros dropped).
std::string TimestampText(int year, int month, int day, int hour, int minute, int second, std::string fraction);
// The text without a trailing "+00" (timestamps with a time zone in a UTC session).
std::string WithoutUtcOffset(const std::string& text);
// Calendar parts of a day number, split as the generator splits it (to the millisecond).
void SplitDayNumber(double dayNumber, int* year, int* month, int* day, int* hour, int* minute, int* second, int* ms);
// "YYYY-MM-DD hh:mm:ss[.fff]" made canonical (the fraction without trailing zeros).
std::string CanonicalTimestampText(std::string_view text);

// Throws EngineError unless the statement's marker count equals the number of bind values.
void CheckBindCount(const char* engine, long markers, size_t values, std::string_view sql);

// "?" markers outside quotes and comments renumbered as "$1", "$2", ... (PostgreSQL).
// *count receives the number of markers.
std::string NumberedMarkers(std::string_view sql, int* count);

// A folder of this process under the system's temporary folder, removed with everything in it
// when the object goes. Folders left behind by test processes that no longer run are removed
// when a new one is made.
class TempDir {
 public:
  explicit TempDir(std::string_view name);
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  // Hands the folder to the unprivileged user that servers run as (when running as root).
  void GiveToServerUser();

 private:
  std::filesystem::path path_;
};

// True when this process runs as root: servers that refuse root then run as "nobody".
bool RunningAsRoot();

// A server program started by the test process: its output goes to a log file, it dies with
// the test process (even one that crashes) and, when dropPrivileges, runs as "nobody".
class ServerProcess {
 public:
  ServerProcess(const std::vector<std::string>& args, const std::filesystem::path& log, bool dropPrivileges);
  ~ServerProcess();  // Stop(SIGTERM)
  bool Alive();
  // Sends the signal, waits up to 20 s for the end, then kills.
  void Stop(int signal);
  std::string LogTail() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path log_;
};

// Runs a program to its end (output to the log file); throws EngineError naming the engine and
// carrying the log's tail when it fails.
void RunTool(const char* engine, const std::vector<std::string>& args, const std::filesystem::path& log,
             bool dropPrivileges);

std::string ReadTail(const std::filesystem::path& file, size_t bytes = 2000);
double MillisecondsSince(const struct timespec& start);
struct timespec Now();

// The engines, started.
std::unique_ptr<Engine> MakePostgres();
std::unique_ptr<Engine> MakeMariaDb();
std::unique_ptr<Engine> MakeFirebird();
std::unique_ptr<Engine> MakeH2();

}  // namespace engines
