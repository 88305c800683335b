// The log writer: formatted lines, the daily main log with its retention, the side files
// ".err", ".ddl.log" and ".danger.log", and the synchronous and asynchronous modes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/strings.h"

namespace adt {

enum LogLevel : int32_t {
  kLogDebug = 0,
  kLogInfo = 1,
  kLogWarn = 2,
  kLogError = 3,
  kLogDdl = 4,
  kLogDanger = 5,
  kLogSecurity = 6,
};

// The installed log sink; when set, WriteLog hands every line to it.
using LogCallbackFn = void (*)(int level, const char* text);
extern LogCallbackFn LogCallback;

// One message being built by a caller.
struct LogLine {
  explicit LogLine(int32_t level, bool enabled = true) noexcept : enabled(enabled), level(level) {}
  // Hands the text to the sink (or the writer) when enabled.
  void Write();

  bool enabled;
  int32_t level;
  StringBuilder text;
};

// A value from outside (a command line, a settings or options file, the integrity list, a
// datagram) repeated in a log line: every control byte (0x00-0x1F and DEL, 0x7F) is written as
// \xNN, so that no value can start a line of its own or steer a console; bytes from 0x80 up are
// Windows-1251 letters and stay. With a limit, at most that many bytes of the value are
// repeated, followed by " ... (ещё N байт не показано)" for the N bytes left out.
inline constexpr uint64_t kLogValueWhole = UINT64_MAX;
// The limit of a verbose line's values.
inline constexpr uint64_t kLogValueVerboseLimit = 256;
void AppendLogValue(StringBuilder& out, StringView value, uint64_t limit = kLogValueWhole);
// The same in double quotes.
void AppendQuotedLogValue(StringBuilder& out, StringView value, uint64_t limit = kLogValueWhole);

// The same for a value written in pieces, some of them hidden (a secret shown as "***"). A
// hidden piece counts as the three bytes shown, whatever its length, so that the count of the
// bytes left out tells no secret's length. A line of a text written as one entry keeps its tabs
// (the indent of a stack's lines); every other control byte is escaped all the same.
enum class LogTabs { kEscaped, kKept };
class LogValueWriter {
 public:
  LogValueWriter(StringBuilder& out, uint64_t limit, LogTabs tabs = LogTabs::kEscaped) noexcept
      : out_(out), limit_(limit), keepTabs_(tabs == LogTabs::kKept) {}
  LogValueWriter(const LogValueWriter&) = delete;
  LogValueWriter& operator=(const LogValueWriter&) = delete;
  // The next bytes of the value, shown.
  void Text(StringView piece);
  // The next n bytes of the value, shown as "***" (nothing when n is 0).
  void Hidden(uint64_t n);
  // Says how many bytes were left out, when any were.
  void End();

 private:
  StringBuilder& out_;
  uint64_t limit_;
  bool keepTabs_;
  uint64_t seen_ = 0;
  uint64_t shown_ = 0;
};

// A text of several lines written as one entry (the Java side's lines, a Java exception's
// text): each line break (CR LF, LF or CR) becomes CR LF and a tab, so that a line after the
// first always reads as the entry's continuation, never as an entry of its own; breaks at the
// end are dropped. Each line is written by appendLine; by default as a value from outside with
// its tabs kept (every other control byte as \xNN, so that no line steers a console or reads as
// two to a reader that parts lines at VT, FF or 0x1C-0x1E).
void AppendLogEntryLine(StringBuilder& out, StringView line);
String OneLogEntry(const String& text, void (*appendLine)(StringBuilder& out, StringView line) = AppendLogEntryLine);

void WriteLog(int level, const char* text);
void SystemWriteLog(int level, const char* text);
void SystemAsyncPushLog(int level, const char* text);
// Writes and empties the asynchronous buffers; true when main-log text was written.
bool FlushSystemAsyncLog();
// Switches the asynchronous mode under the "SysLog" lock; switching it off flushes first.
void SetAsyncLogMode(bool on);
bool AsyncLogMode();

void FormatLogLine(StringBuilder& out, int level, const char* text);
void AppendLogTimestamp(StringBuilder& out);
void InternalWriteToStdFile(const char* text);
void WriteSideLog(const char* text, const char* suffix);

// A log file that cannot be opened or written is reported once (until a write to it succeeds
// again): the line "log file cannot be opened: " or "log file cannot be written: ", the path
// in double quotes, ": " and the system's text, on standard error and through the console
// writer when one is set. The lines meant for that file are lost meanwhile.
using LogConsoleFn = void (*)(const char* text);
void SetLogFailureConsole(LogConsoleFn console);

struct LogSizeLimits {
  uint64_t limit;  // 0: no cut
  uint32_t keep;
};
void WriteLogFile(const char* path, const char* text, const LogSizeLimits* limits);
void WriteLogFileSafe(const char* path, const char* text, const LogSizeLimits* limits);

// B, "-%04d-%02d-%02d" of the day when the retention count is not 0, ".log".
void LogFileName(char out[261], int32_t day);
// B and, when the retention count is not 0, "-%04d-%02d-%02d" of today.
void AppendLogFileBase(StringBuilder& out);
// Sets B from the executable's path when it is empty.
void EnsureLogBasePath();
// The early "--log <path>" scan; false when there is none, or when its path leaves no room for
// the log's names (the log set-up then refuses it with its error).
bool InitLogFromArgs(int argc, char** argv);

// The longest name the log adds to its base path: "-YYYY-MM-DD.log" of a daily file (the side
// files add ".err", ".ddl.log" and ".danger.log").
inline constexpr size_t kLogNameRoom = 15;

// Settings of the log set-up. A base path that leaves less than kLogNameRoom characters for
// the names the log adds throws IOException naming the path, and the base stays as it was.
// Any thread may set it while others log: each reads the old path or the new one whole.
void SetLogBasePath(const char* path);
// The base path set last; the text stays valid, unchanged, for the rest of the process.
const char* LogBasePath();
void SetLogRetention(int32_t days);
int32_t LogRetention();
void SetMainLogLimits(uint64_t limit, uint32_t keep);
void SetLogErrSuffix(const char* suffix);

// The local time the log stamps lines with and names its files by (tests set a fixed clock;
// null restores the system's).
struct LogTime {
  int32_t year, month, day, hour, minute, second, millisecond;
};
using LogClockFn = void (*)(LogTime* out);
void SetLogClock(LogClockFn clock);
// Tests: the next write opens with the "Program start" line again, as a process's first does.
void ResetLogProgramStart();

}  // namespace adt
