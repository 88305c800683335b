#include "host/log_setup.h"

#include <cstdio>
#include <cstring>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "host/command_line.h"
#include "agentlib/process_inputs.h"
#include "platform/errors.h"
#include "platform/fileops.h"

using namespace adt::literal;

namespace host {

bool LogStartupEcho = true;
bool TestStart = false;

namespace {

ConsoleLineWriter gConsoleWriter = nullptr;

void WriteConsoleLine(const char* text) {
  if (gConsoleWriter) {
    gConsoleWriter(text);
    return;
  }
  std::fputs(text ? text : "", stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The index of the first argument from index 1 that equals name (any case); -1 when none.
int FindSwitch(const char* name) {
  for (int i = 1; i < ArgumentCount(); ++i)
    if (adt::StringView(Argument(i)).EqualsNoCase(name)) return i;
  return -1;
}

// The argument after the first name switch, or null (no switch, or nothing after it).
const char* SwitchValue(const char* name) {
  const int at = FindSwitch(name);
  return at < 0 ? nullptr : Argument(at + 1);
}

void Slashes(char* path) {
  for (; *path; ++path)
    if (*path == '/') *path = '\\';
}

// Creates one folder level; an existing one is fine.
void CreateLogFolder(const char* folder) {
  if (!plat::MakeDirectory(folder) && plat::LastError() != plat::kErrorAlreadyExists) adt::ThrowFileError(folder);
}

// <RootPath>\log, created.
void LogRootFolder(char folder[adt::kMaxPath + 1]) {
  adt::CopyPath(folder, Settings.RootPath);
  adt::AppendPath(folder, "log");
  CreateLogFolder(folder);
}

bool HasControlByte(const char* text) noexcept {
  for (; *text; ++text)
    if (uint8_t(*text) < 0x20 || uint8_t(*text) == 0x7F) return true;
  return false;
}

// No log file exists for this run, and none is made for the refusal: it goes to standard
// error here and, with the start-up's end, to the console.
[[noreturn]] void RefuseLogName(const adt::StringBuilder& b) {
  Settings.DisableLog = 1;
  std::fputs(b.Data(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  throw adt::Exception(b.Data());
}

// The agent id names a folder under <RootPath>\log: one that would lead elsewhere (a path,
// a drive, a step of dots) or that holds control bytes (a line break would split log lines)
// is refused before anything is created.
void CheckAgentId(const adt::String& id) {
  const char* text = id.Text();
  if (!std::strpbrk(text, "\\/:") && !IsParentStep(text, std::strlen(text)) && !HasControlByte(text)) return;
  adt::StringBuilder b;
  b.AppendText("invalid agent id ");
  adt::AppendQuotedLogValue(b, adt::StringView(text));
  b.AppendText(": the agent id names a log folder and may hold no \"\\\", \"/\", \":\", \"..\" nor control characters");
  RefuseLogName(b);
}

// The log path names the log files: control bytes in it are refused like those of an agent id.
void CheckLogPath(const char* path) {
  if (!path || !HasControlByte(path)) return;
  adt::StringBuilder b;
  b.AppendText("invalid log path ");
  adt::AppendQuotedLogValue(b, adt::StringView(path));
  b.AppendText(": the log path names the log files and may hold no control characters");
  RefuseLogName(b);
}

}  // namespace

void SetLogConsoleWriter(ConsoleLineWriter writer) noexcept { gConsoleWriter = writer; }

void LogSink(int level, const char* text) {
  if (!Settings.DisableLog) adt::SystemAsyncPushLog(level, text);
  if (TestStart || Settings.ConsoleDialog || (LogStartupEcho && level >= adt::kLogWarn)) WriteConsoleLine(text);
}

void AgentIdFromIniArgument() {
  for (int i = 0; i < ArgumentCount(); ++i) {
    const char* arg = Argument(i);
    const size_t n = std::strlen(arg);
    if (n <= 4 || !std::strstr(arg, ".ini")) continue;
    // The file's name without its last four bytes; a folder in the argument stays out.
    size_t start = 0;
    for (size_t k = 0; k < n - 4; ++k)
      if (arg[k] == '\\' || arg[k] == '/') start = k + 1;
    Settings.AgentID.Assign(arg + start, int64_t(n - 4 - start));
    return;
  }
}

void AgentLogPath(char out[adt::kMaxPath + 1]) {
  char folder[adt::kMaxPath + 1];
  LogRootFolder(folder);
  adt::AppendPath(folder, Settings.AgentID.Text());
  CreateLogFolder(folder);
  adt::CopyPath(Settings.LogFolderPath, folder);
  adt::CopyPath(out, folder);
  adt::AppendPath(out, Settings.AgentID.Text());
  const size_t n = std::strlen(out);
  std::snprintf(out + n, size_t(adt::kMaxPath) + 1 - n, "%s", ".log");
}

void DefaultLogPath(char out[adt::kMaxPath + 1]) {
  char folder[adt::kMaxPath + 1];
  LogRootFolder(folder);
  adt::CopyPath(Settings.LogFolderPath, folder);

  char exe[adt::kMaxPath + 1];
  adt::CopyPath(exe, Settings.ExeFileName);
  Slashes(exe);
  const char* slash = std::strrchr(exe, '\\');
  char name[adt::kMaxPath + 1];
  adt::CopyPath(name, slash ? slash + 1 : exe);
  if (char* dot = std::strrchr(name, '.')) *dot = 0;
  const size_t n = std::strlen(name);
  std::snprintf(name + n, size_t(adt::kMaxPath) + 1 - n, "%s", ".log");

  adt::CopyPath(out, folder);
  adt::AppendPath(out, name);
}

void SetupLog() {
  if (Settings.LogTailDays > 0) adt::SetLogRetention(Settings.LogTailDays);
  adt::LogCallback = LogSink;
  adt::SetLogFailureConsole(WriteConsoleLine);

  // The module's own path, not the first argument.
  ExecutablePath(Settings.ExeFileName);
  if (Settings.ExeFileName[0]) MakeFullPath(Settings.ExeFileName);
  FolderOf(Settings.ExeFileName, Settings.RootPath);
  adt::CopyPath(Settings.HomePath, Settings.RootPath);
  adt::CopyPath(Settings.LogFolderPath, Settings.RootPath);

  char logPath[adt::kMaxPath + 1];
  const char* logValue = SwitchValue("--log");
  CheckLogPath(logValue);
  adt::CopyPath(logPath, logValue);
  if (FindSwitch("--agentid") >= 0) {
    Settings.AgentID.AssignText(SwitchValue("--agentid"));
    CheckAgentId(Settings.AgentID);
  } else {
    Settings.AgentID = adt::String();
  }

  if (!logPath[0]) {
    if (Settings.AgentID.IsEmpty()) AgentIdFromIniArgument();
    if (!Settings.AgentID.IsEmpty()) {
      CheckAgentId(Settings.AgentID);
      AgentLogPath(logPath);
    }
    if (!logPath[0] && TestStart) {
      Settings.DisableLog = 1;
      return;
    }
    if (!logPath[0]) DefaultLogPath(logPath);
    if (!logPath[0]) {
      adt::StringBuilder line;
      const char* name = SwitchValue("--name");
      if (name && *name) {
        line.AppendText("для агента "_w1251);
        adt::AppendQuotedLogValue(line, adt::StringView(name));
        line.AppendChar(' ');
      }
      line.AppendText("не задан ни файл лога ни идентификатор агента"_w1251);
      LogSink(adt::kLogInfo, adt::String(line).Text());
      Settings.DisableLog = 1;
      return;
    }
  }

  // The log base: absolute, without a three-letter extension.
  char base[adt::kMaxPath + 1];
  Slashes(logPath);
  if (IsRelativePath(logPath)) {
    adt::CopyPath(base, Settings.RootPath);
    adt::AppendPath(base, logPath);
  } else {
    adt::CopyPath(base, logPath);
  }
  const size_t n = std::strlen(base);
  if (n > 4 && base[n - 4] == '.') base[n - 4] = 0;
  adt::SetLogBasePath(base);
  adt::EnsureLogBasePath();

  adt::CopyPath(base, adt::LogBasePath());
  FolderOf(base, Settings.LogFolderPath);
  Slashes(base);
  if (char* dot = std::strrchr(base, '.'); dot && !std::strchr(dot, '\\')) *dot = 0;
  Settings.SysLogFileName.AssignText(base);

  if (FindSwitch("--logtail") >= 0) {
    const char* days = SwitchValue("--logtail");
    Settings.LogTailDays = days ? TextToLong(days) : 0;
    adt::SetLogRetention(Settings.LogTailDays);
  }
  if (adt::LogRetention() <= 0) adt::SetMainLogLimits(104857600, 10485760);

  adt::StringBuilder line;
  line.AppendText("Запуск приложения "_w1251);
  adt::AppendQuotedLogValue(line, adt::StringView(Settings.ExeFileName));
  LogSink(adt::kLogSecurity, adt::String(line).Text());
}

void ResolveHomePath() {
  for (int i = 1; i < ArgumentCount(); ++i) {
    if (!adt::StringView(Argument(i)).EqualsNoCase("--home.path")) continue;
    if (i + 1 >= ArgumentCount()) throw InvalidParametersFollowing();
    ++i;
    ResolveConfPath(Settings.RootPath, Argument(i), Settings.HomePath);
  }
}

void ResolveClientUpdatesPath() {
  Settings.DumpPath[0] = 0;
  adt::EnsureLogBasePath();
  adt::CopyPath(Settings.DumpPath, adt::LogBasePath());
  if (Settings.PatchConfPath.IsEmpty()) {
    adt::CopyPath(Settings.PatchPath, Settings.RootPath);
    adt::AppendPath(Settings.PatchPath, "updates");
    adt::AppendPath(Settings.PatchPath, "clients");
  } else {
    ResolveConfPath(Settings.HomePath, Settings.PatchConfPath.Text(), Settings.PatchPath);
  }
}

}  // namespace host
