#include "base/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/containers.h"
#include "base/cp1251_literal.h"
#include "base/dates.h"
#include "base/exceptions.h"
#include "base/files.h"
#include "base/mutex.h"
#include "platform/errors.h"
#include "platform/fileops.h"
#include "platform/process.h"
#include "platform/threads.h"
#include "platform/time.h"

namespace adt {

using namespace literal;

LogCallbackFn LogCallback = nullptr;

namespace {

constexpr int32_t kPendingLimit = 65536;
constexpr int32_t kAsyncMainLimit = 0x100000;
constexpr uint64_t kFirstWriteEmptyAbove = 0x40000000;
constexpr LogSizeLimits kSideLimits{0xA00000, 0x100000};

// The log's process-wide state. Made before main() runs and never destroyed: threads of the
// JVM may still log while the process ends.
struct LogState {
  Mutex sysLog{"SysLog"};        // mode, writing flag, pending text, async buffers
  Mutex errLog{"ErrLog"};        // side files
  Mutex stdWriter{"StdWriter"};  // the main file; also keeps flushes in order
  // The base path B. A new one is copied whole and then published by one pointer store, so
  // that a thread naming a log file reads the old path or the new one, never a mix, and takes
  // no lock for it. The copies are never changed or freed: a reader may still hold an older one,
  // and LogBasePath hands them out. Each text is kept once, however often it is set again.
  std::atomic<const char*> basePath{""};
  std::mutex basePathsLock;  // setters
  std::vector<std::unique_ptr<char[]>> basePaths;
  int32_t retention = 0;
  LogSizeLimits mainLimits{0, 0};
  String errSuffix;
  String cutNotice{"Log above is cutted\n"};
  std::atomic<bool> firstWriteDone{false};
  int32_t lastDeletionDay = 0;
  bool writing = false;
  StringBuilder pending;
  uint64_t droppedBytes = 0;  // pending text discarded since the last write
  uint64_t droppedLines = 0;
  bool async = false;
  StringBuilder asyncMain, asyncErr, asyncDdl, asyncDanger;
  std::atomic<LogClockFn> clock{nullptr};
};

LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

[[maybe_unused]] LogState& gCreatedAtStart = State();

const char* LevelWord(int level) {
  switch (level) {
    case 0: return "DBG";
    case 1: return "INFO ";
    case 2: return "WARN";
    case 3: return "ERR";
    case 4: return "DDL";
    case 5: return "DANGER";
    case 6: return "SEC";
    default: return "";
  }
}

void Now(LogTime* out) {
  if (LogClockFn clock = State().clock.load()) {
    clock(out);
    return;
  }
  plat::LocalTime t;
  plat::GetLocalTime(&t);
  *out = LogTime{t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond};
}

int32_t Today() {
  LogTime t;
  Now(&t);
  DateTimeParts parts;
  parts.year = t.year;
  parts.month = t.month;
  parts.day = t.day;
  return EncodeDate(parts);
}

// Appends src to the path; a name that would not fit throws (never a cut name: that would
// be another file).
void AppendBounded(char* path, const char* src) {
  const size_t have = std::strlen(path);
  const size_t n = std::strlen(src);
  if (have + n > size_t(kMaxPath)) ThrowPathTooLong(path, src);
  std::memcpy(path + have, src, n + 1);
}

const char* BasePath() { return State().basePath.load(std::memory_order_acquire); }

// The base path the log uses from now on; one that leaves no room for the names the log
// adds to it throws and changes nothing. With onlyIfEmpty, a base path set already stays.
void SetBase(const char* path, bool onlyIfEmpty = false) {
  const char* text = path ? path : "";
  const size_t n = std::strlen(text);
  if (n + kLogNameRoom > size_t(kMaxPath)) {
    StringBuilder b;
    b.AppendText("Путь лога слишком длинный для имён его файлов: \""_w1251).AppendText(text).AppendChar('"');
    throw IOException(b.Data());
  }
  LogState& s = State();
  std::lock_guard<std::mutex> guard(s.basePathsLock);
  if (onlyIfEmpty && BasePath()[0]) return;
  for (const std::unique_ptr<char[]>& copy : s.basePaths) {
    if (std::strcmp(copy.get(), text) == 0) {
      s.basePath.store(copy.get(), std::memory_order_release);
      return;
    }
  }
  std::unique_ptr<char[]> copy(new char[n + 1]);
  std::memcpy(copy.get(), text, n + 1);
  s.basePaths.push_back(std::move(copy));
  s.basePath.store(s.basePaths.back().get(), std::memory_order_release);
}

void AppendDaySuffix(char* out, int32_t day) {
  DateTimeParts parts;
  DecodeDate(day, &parts);
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "-%04d-%02d-%02d", parts.year, parts.month, parts.day);
  AppendBounded(out, suffix);
}

// The log files that failed and were reported, until a write to them succeeds again. Its own
// lock: the failure is noted while the writer's locks are held.
struct LogFailures {
  std::mutex lock;
  std::atomic<size_t> count{0};
  std::vector<std::string> paths;
  std::atomic<LogConsoleFn> console{nullptr};
};

LogFailures& Failures() {
  static LogFailures* failures = new LogFailures;
  return *failures;
}

void NoteLogFailure(const char* path, const char* what, const char* text) {
  LogFailures& f = Failures();
  {
    std::lock_guard<std::mutex> guard(f.lock);
    for (const std::string& p : f.paths)
      if (std::strcmp(p.c_str(), path) == 0) return;  // reported already
    if (f.paths.size() >= 64) f.paths.erase(f.paths.begin());
    f.paths.emplace_back(path);
    f.count.store(f.paths.size());
  }
  StringBuilder line;
  line.AppendText("log file cannot be ").AppendText(what).AppendText(": ").AppendText(text);
  std::fputs(line.Data(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  if (LogConsoleFn console = f.console.load()) console(line.Data());
}

void NoteLogSuccess(const char* path) {
  LogFailures& f = Failures();
  if (f.count.load() == 0) return;
  std::lock_guard<std::mutex> guard(f.lock);
  for (size_t i = 0; i < f.paths.size(); ++i) {
    if (std::strcmp(f.paths[i].c_str(), path) == 0) {
      f.paths.erase(f.paths.begin() + ptrdiff_t(i));
      f.count.store(f.paths.size());
      return;
    }
  }
}

// The path in double quotes (its control bytes as \xNN), ": " and the system's text of the code,
// without its line end.
void AppendFileErrorText(StringBuilder& out, const char* path, uint32_t code) {
  AppendQuotedLogValue(out, StringView(path));
  out.AppendText(": ");
  char text[1024];
  const uint32_t n = plat::SystemMessage(code, false, text, sizeof text);
  out.Append(text, SystemTextLength(text, n));
}

// The thread's last error, for a log file that does not open.
void NoteLogOpenFailure(const char* path) {
  StringBuilder text;
  AppendFileErrorText(text, path, plat::LastError());
  NoteLogFailure(path, "opened", text.Data());
}

// Throws IOException: the path and the system's text of the thread's last error.
[[noreturn]] void ThrowLogFileError(const char* path) {
  StringBuilder text;
  AppendFileErrorText(text, path, plat::LastError());
  throw IOException(text.Data());
}

void WriteAll(plat::Handle h, const char* path, const char* data, size_t n) {
  while (n > 0) {
    const uint32_t chunk = n > 0x40000000 ? 0x40000000 : uint32_t(n);
    uint32_t done = 0;
    if (!plat::WriteFile(h, data, chunk, &done)) ThrowLogFileError(path);
    if (done != chunk) {
      StringBuilder text;
      AppendQuotedLogValue(text, StringView(path));
      text.AppendText(": ").AppendText("Ошибка записи в файл"_w1251);
      throw IOException(text.Data());
    }
    data += chunk;
    n -= chunk;
  }
}

constexpr uint32_t kLogFileMode = kFileReadWrite | kShareRead | kOpenAlways;

// The open log file; closed when it goes.
struct OpenLogFile {
  plat::Handle h = plat::kInvalidHandle;
  ~OpenLogFile() {
    if (h != plat::kInvalidHandle) plat::CloseFile(h);
  }
  // Empties the file by opening it again with creation "create always"; a failure is reported.
  bool Empty(const char* path) {
    plat::CloseFile(h);
    h = OpenFileHandle(path, kFileReadWrite | kShareRead | kCreateAlways);
    if (h == plat::kInvalidHandle) NoteLogOpenFailure(path);
    return h != plat::kInvalidHandle;
  }
};

void WriteTaken(const StringBuilder& text) {
  if (text.Length() > 0) InternalWriteToStdFile(text.Data());
}

void WriteDroppedMarker(uint64_t dropped, uint64_t lines) {
  if (dropped == 0) return;
  char message[128];
  std::snprintf(message, sizeof message, "log overflow: %llu bytes (%llu lines) of log lines were dropped",
                static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(lines));
  StringBuilder line;
  FormatLogLine(line, kLogWarn, message);
  InternalWriteToStdFile(line.Data());
}

}  // namespace

void LogLine::Write() {
  if (enabled) WriteLog(level, text.Data());
}

void LogValueWriter::Text(StringView piece) {
  const uint64_t n = piece.Length();
  seen_ += n;
  const uint64_t room = limit_ - shown_;
  const uint64_t take = n < room ? n : room;
  shown_ += take;
  const char* p = piece.Data();
  uint64_t plain = 0;  // bytes before p + i not yet appended
  for (uint64_t i = 0; i < take; ++i) {
    const uint8_t c = uint8_t(p[i]);
    if ((c >= 0x20 && c != 0x7F) || (c == '\t' && keepTabs_)) continue;
    out_.Append(p + plain, int64_t(i - plain));
    static const char kHex[] = "0123456789ABCDEF";
    const char escaped[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    out_.Append(escaped, 4);
    plain = i + 1;
  }
  out_.Append(p + plain, int64_t(take - plain));
}

void LogValueWriter::Hidden(uint64_t n) {
  // Counted as the three bytes shown, so that no count tells a secret's length.
  if (n == 0) return;
  seen_ += 3;
  if (limit_ - shown_ < 3) {
    limit_ = shown_;  // nothing after it is shown either: a later piece would seem to follow on
    return;
  }
  out_.AppendText("***");
  shown_ += 3;
}

void LogValueWriter::End() {
  if (seen_ == shown_) return;
  out_.AppendText(" ... (ещё "_w1251).AppendUInt64(seen_ - shown_).AppendText(" байт не показано)"_w1251);
}

void AppendLogValue(StringBuilder& out, StringView value, uint64_t limit) {
  LogValueWriter writer(out, limit);
  writer.Text(value);
  writer.End();
}

void AppendQuotedLogValue(StringBuilder& out, StringView value, uint64_t limit) {
  out.AppendChar('"');
  AppendLogValue(out, value, limit);
  out.AppendChar('"');
}

void AppendLogEntryLine(StringBuilder& out, StringView line) {
  LogValueWriter writer(out, kLogValueWhole, LogTabs::kKept);
  writer.Text(line);
}

String OneLogEntry(const String& text, void (*appendLine)(StringBuilder& out, StringView line)) {
  const char* p = text.Text();
  size_t n = size_t(text.Length() > 0 ? text.Length() : 0);
  while (n > 0 && (p[n - 1] == '\r' || p[n - 1] == '\n')) --n;
  StringBuilder b;
  for (size_t from = 0;;) {
    size_t end = from;
    while (end < n && p[end] != '\r' && p[end] != '\n') ++end;
    appendLine(b, StringView(p + from, end - from));
    if (end == n) break;
    if (p[end] == '\r' && end + 1 < n && p[end + 1] == '\n') ++end;
    b.AppendText("\r\n\t");
    from = end + 1;
  }
  return String(b);
}

void WriteLog(int level, const char* text) {
  if (LogCallbackFn sink = LogCallback)
    sink(level, text);
  else
    SystemWriteLog(level, text);
}

void AppendLogTimestamp(StringBuilder& out) {
  LogTime t;
  Now(&t);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d:%03d ", t.year, t.month, t.day, t.hour,
                t.minute, t.second, t.millisecond);
  out.AppendText(buffer);
}

void FormatLogLine(StringBuilder& out, int level, const char* text) {
  AppendLogTimestamp(out);
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "[%lu,%u] ", static_cast<unsigned long>(plat::CurrentProcessId()),
                plat::CurrentThreadId());
  out.AppendText(buffer).AppendText(LevelWord(level));
  if (level == kLogError && !State().errSuffix.IsEmpty()) out.AppendChar(' ').AppendString(State().errSuffix);
  out.AppendChar(' ');
  if (text) out.AppendText(text);
  out.AppendText("\r\n");
}

// Synchronous mode: one thread at a time writes the main file; others leave their lines in
// the pending text, which the writing thread writes before it lets go.
void SystemWriteLog(int level, const char* text) {
  LogState& s = State();
  StringBuilder line;
  FormatLogLine(line, level, text);
  if (level == kLogError)
    WriteSideLog(line.Data(), ".err");
  else if (level == kLogDdl)
    WriteSideLog(line.Data(), ".ddl.log");
  else if (level == kLogDanger)
    WriteSideLog(line.Data(), ".danger.log");

  StringBuilder taken;
  uint64_t dropped = 0, droppedLines = 0;
  {
    MutexLock lock(s.sysLog, "SystemWriteLog1");
    if (s.writing) {
      if (s.pending.Length() > kPendingLimit) {
        s.droppedBytes += uint64_t(s.pending.Length());
        for (const char* p = s.pending.Data(); (p = static_cast<const char*>(
                                                    std::memchr(p, '\n', size_t(s.pending.Data() + s.pending.Length() - p))));
             ++p)
          ++s.droppedLines;
        s.pending.Clear();
      }
      s.pending.AppendBuilder(line);
      return;
    }
    s.pending.Swap(taken);
    dropped = s.droppedBytes;
    droppedLines = s.droppedLines;
    s.droppedBytes = s.droppedLines = 0;
    s.writing = true;
  }
  try {
    WriteDroppedMarker(dropped, droppedLines);
    WriteTaken(taken);
    InternalWriteToStdFile(line.Data());
    const char* site = "SystemWriteLog2";
    for (;;) {
      taken.Clear();
      {
        MutexLock lock(s.sysLog, site);
        if (s.pending.Length() == 0 && s.droppedBytes == 0) {
          s.writing = false;
          return;
        }
        s.pending.Swap(taken);
        dropped = s.droppedBytes;
        droppedLines = s.droppedLines;
        s.droppedBytes = s.droppedLines = 0;
      }
      WriteDroppedMarker(dropped, droppedLines);
      WriteTaken(taken);
      site = "SystemWriteLog3";
    }
  } catch (...) {
    MutexLock lock(s.sysLog, "SystemWriteLog3");
    s.writing = false;
    throw;
  }
}

void SystemAsyncPushLog(int level, const char* text) {
  LogState& s = State();
  bool overflow = false;
  bool collected = false;
  {
    MutexLock lock(s.sysLog, "adt::SystemAsyncPushLog");
    if (s.async) {
      collected = true;
      StringBuilder line;
      FormatLogLine(line, level, text);
      s.asyncMain.AppendBuilder(line);
      if (level == kLogError)
        s.asyncErr.AppendBuilder(line);
      else if (level == kLogDdl)
        s.asyncDdl.AppendBuilder(line);
      else if (level == kLogDanger)
        s.asyncDanger.AppendBuilder(line);
      overflow = s.asyncMain.Length() > kAsyncMainLimit;
    }
  }
  if (!collected) {  // synchronous mode: written here, outside the lock
    SystemWriteLog(level, text);
    return;
  }
  if (overflow) {
    FlushSystemAsyncLog();
    InternalWriteToStdFile("async log overflow\n");
  }
}

namespace {

// Takes the async buffers (under "SysLog") and writes them; the caller holds "StdWriter" so
// that flushes reach the files in order.
bool TakeAndWriteAsync(const char* site, bool switchOff) {
  LogState& s = State();
  StringBuilder main, err, ddl, danger;
  {
    MutexLock lock(s.sysLog, site);
    StringBuilder* buffers[4] = {&s.asyncMain, &s.asyncErr, &s.asyncDdl, &s.asyncDanger};
    StringBuilder* targets[4] = {&main, &err, &ddl, &danger};
    for (int i = 0; i < 4; ++i)
      if (buffers[i]->Length() > 0) buffers[i]->Swap(*targets[i]);
    if (switchOff) s.async = false;
  }
  if (err.Length()) WriteSideLog(err.Data(), ".err");
  if (ddl.Length()) WriteSideLog(ddl.Data(), ".ddl.log");
  if (danger.Length()) WriteSideLog(danger.Data(), ".danger.log");
  if (main.Length()) InternalWriteToStdFile(main.Data());
  return main.Length() > 0;
}

}  // namespace

bool FlushSystemAsyncLog() {
  MutexLock order(State().stdWriter, "FlushSystemAsyncLog");
  return TakeAndWriteAsync("FlushSystemAsyncLog", false);
}

void SetAsyncLogMode(bool on) {
  LogState& s = State();
  if (on) {
    MutexLock lock(s.sysLog, "SetAsyncLogMode");
    s.async = true;
    return;
  }
  MutexLock order(s.stdWriter, "SetAsyncLogMode");
  TakeAndWriteAsync("SetAsyncLogMode", true);
}

bool AsyncLogMode() {
  MutexLock lock(State().sysLog, "SetAsyncLogMode");
  return State().async;
}

void InternalWriteToStdFile(const char* text) {
  LogState& s = State();
  const int32_t today = Today();
  MutexLock lock(s.stdWriter, "InternalWriteToStdFile");
  char path[kMaxPath + 1];
  try {
    if (s.retention > 0 && today != s.lastDeletionDay) {
      // Keeps the files of today and the N days before; removes the nine days before those.
      for (int32_t k = 1; k <= 9; ++k) {
        char old[kMaxPath + 1];
        LogFileName(old, today - s.retention - k);
        plat::RemoveFile(old);
      }
      s.lastDeletionDay = today;
    }
    LogFileName(path, today);
  } catch (const IOException&) {
    return;  // no file name fits: the line is lost
  }
  WriteLogFileSafe(path, text, &s.mainLimits);
}

void WriteSideLog(const char* text, const char* suffix) {
  LogState& s = State();
  MutexLock lock(s.errLog, suffix);
  char path[kMaxPath + 1];
  CopyPath(path, BasePath());
  try {
    AppendBounded(path, suffix);
  } catch (const IOException&) {
    return;  // the name does not fit: the line is lost
  }
  WriteLogFileSafe(path, text, &kSideLimits);
}

void WriteLogFile(const char* path, const char* text, const LogSizeLimits* limits) {
  LogState& s = State();
  OpenLogFile file;
  file.h = OpenFileHandle(path, kLogFileMode);
  if (file.h == plat::kInvalidHandle) {
    NoteLogOpenFailure(path);  // the line is lost
    return;
  }
  int64_t size = 0;
  if (!plat::FileSize(file.h, &size)) ThrowLogFileError(path);
  if (limits && limits->limit > 0 && uint64_t(size) >= limits->limit) {
    HeapBlock tail;
    const uint32_t keep = limits->keep;
    if (keep > 0 && int64_t(keep) < size) {
      try {
        tail.Reset(Allocate(keep));
      } catch (const std::bad_alloc&) {
      }
      if (tail.Get()) {
        uint32_t done = 0;
        if (!plat::SeekFile(file.h, size - int64_t(keep), plat::SeekFrom::kBegin, nullptr) ||
            !plat::ReadFile(file.h, tail.Get(), keep, &done) || done != keep)
          ThrowLogFileError(path);
      }
    }
    if (!file.Empty(path)) return;
    if (tail.Get()) {
      WriteAll(file.h, path, s.cutNotice.Text(), size_t(s.cutNotice.Length()));
      WriteAll(file.h, path, static_cast<const char*>(tail.Get()), keep);
    }
  }
  if (!plat::SeekFile(file.h, 0, plat::SeekFrom::kEnd, nullptr)) ThrowLogFileError(path);
  if (!s.firstWriteDone.exchange(true)) {
    if (s.retention == 0 && plat::FileSize(file.h, &size) && uint64_t(size) > kFirstWriteEmptyAbove) {
      if (!file.Empty(path)) return;
    }
    StringBuilder start;
    AppendLogTimestamp(start);
    char exe[kMaxPath + 1];
    const uint32_t n = plat::ModuleFileName(exe, sizeof exe);
    exe[n < sizeof exe ? n : kMaxPath] = 0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "[%lu,%u] Program start: ",
                  static_cast<unsigned long>(plat::CurrentProcessId()), plat::CurrentThreadId());
    start.AppendText(buffer);
    AppendLogValue(start, StringView(exe));
    std::snprintf(buffer, sizeof buffer, " logtail: %d\r\n", s.retention);
    start.AppendText(buffer);
    WriteAll(file.h, path, start.Data(), size_t(start.Length()));
  }
  if (text) WriteAll(file.h, path, text, std::strlen(text));
  NoteLogSuccess(path);
}

void WriteLogFileSafe(const char* path, const char* text, const LogSizeLimits* limits) {
  try {
    WriteLogFile(path, text, limits);
  } catch (const IOException& e) {
    // The line is lost, or cut where the system stopped taking it; the first loss is reported.
    NoteLogFailure(path, "written", e.what());
  }
}

void SetLogFailureConsole(LogConsoleFn console) { Failures().console.store(console); }

void LogFileName(char out[kMaxPath + 1], int32_t day) {
  LogState& s = State();
  CopyPath(out, BasePath());
  if (s.retention != 0) AppendDaySuffix(out, day);
  AppendBounded(out, ".log");
}

void AppendLogFileBase(StringBuilder& out) {
  LogState& s = State();
  char path[kMaxPath + 1];
  CopyPath(path, BasePath());
  if (s.retention != 0) AppendDaySuffix(path, Today());
  out.AppendText(path);
}

void EnsureLogBasePath() {
  if (BasePath()[0]) return;
  char exe[kMaxPath + 1];
  const uint32_t n = plat::ModuleFileName(exe, sizeof exe);
  if (n == 0 || n > uint32_t(kMaxPath)) throw LastError("GetModuleFileNameA");
  exe[n] = 0;
  for (char* p = exe; *p; ++p)
    if (*p == '/') *p = '\\';
  char* dot = std::strrchr(exe, '.');
  if (dot && !std::strchr(dot, '\\')) *dot = 0;
  SetBase(exe, true);  // unless another thread set one meanwhile
}

bool InitLogFromArgs(int argc, char** argv) {
  const char* value = nullptr;
  for (int i = 1; i <= argc - 2; ++i) {
    if (argv[i] && std::strcmp(argv[i], "--log") == 0) {
      value = argv[i + 1];
      break;
    }
  }
  if (!value) return false;
  // A path too long for the log's names, or one holding control bytes, sets no early log;
  // the log set-up refuses it later with its error.
  if (std::strlen(value) + kLogNameRoom > size_t(kMaxPath)) return false;
  for (const char* p = value; *p; ++p)
    if (uint8_t(*p) < 0x20 || uint8_t(*p) == 0x7F) return false;
  char path[kMaxPath + 1];
  CopyPath(path, value);
  const size_t length = std::strlen(path);
  const bool absolute = length >= 2 && (path[0] == '\\' || path[0] == '/' || path[1] == ':');
  if (!absolute) {
    char joined[kMaxPath + 1];
    CopyPath(joined, argc > 0 ? argv[0] : "");
    for (char* p = joined; *p; ++p)
      if (*p == '/') *p = '\\';
    char* slash = std::strrchr(joined, '\\');
    if (slash)
      *slash = 0;
    else
      joined[0] = 0;
    try {
      if (joined[0] && joined[std::strlen(joined) - 1] != '\\') AppendBounded(joined, "\\");
      AppendBounded(joined, path);
    } catch (const IOException&) {
      return false;
    }
    char full[kMaxPath + 1];
    const uint32_t n = plat::FullPathName(joined, full, sizeof full);
    CopyPath(path, n > 0 && n <= uint32_t(kMaxPath) ? full : joined);
  }
  size_t n = std::strlen(path);
  if (n > 4 && std::strcmp(path + n - 4, ".log") == 0) path[n - 4] = 0;
  if (std::strlen(path) + kLogNameRoom > size_t(kMaxPath)) return false;
  char folder[kMaxPath + 1];
  CopyPath(folder, path);
  for (char* p = folder; *p; ++p)
    if (*p == '/') *p = '\\';
  if (char* slash = std::strrchr(folder, '\\')) {
    *slash = 0;
    if (folder[0] && !plat::MakeDirectory(folder) && plat::LastError() != plat::kErrorAlreadyExists)
      ThrowFileError(folder);
  }
  n = std::strlen(path);
  if (n > 4 && path[n - 4] == '.') path[n - 4] = 0;
  SetBase(path);
  return true;
}

void SetLogBasePath(const char* path) { SetBase(path); }
const char* LogBasePath() { return BasePath(); }
void SetLogRetention(int32_t days) { State().retention = days; }
int32_t LogRetention() { return State().retention; }
void SetMainLogLimits(uint64_t limit, uint32_t keep) { State().mainLimits = LogSizeLimits{limit, keep}; }
void SetLogErrSuffix(const char* suffix) { State().errSuffix.AssignText(suffix); }
void SetLogClock(LogClockFn clock) { State().clock.store(clock); }
void ResetLogProgramStart() { State().firstWriteDone.store(false); }

}  // namespace adt
