// Log set-up: where the agent lives (executable, root and home folders), where it logs
// (log base path, agent id, retention, size limit), the log sink every line passes through,
// and the client-updates and dump folders.
#pragma once
#include "base/files.h"
#include "agentlib/settings.h"

namespace host {

// While set, the log sink also prints WARN and higher lines on standard output; cleared when
// start-up is over.
extern bool LogStartupEcho;
// A "-t" test start: no log file, every line on the console.
extern bool TestStart;

// The installed sink: to the log writer unless logging is off, and to the console when the
// run asks for it.
void LogSink(int level, const char* text);
// Tests: where the sink's console lines go (null: standard output).
using ConsoleLineWriter = void (*)(const char* text);
void SetLogConsoleWriter(ConsoleLineWriter writer) noexcept;

// The whole log set-up from the process's arguments (agentlib/process_inputs.h). Throws
// adt::IOException when a log folder cannot be created.
void SetupLog();
// AgentID from the first argument containing ".ini": that file's name without ".ini" (no
// folder), so it can serve as a folder name.
void AgentIdFromIniArgument();
// <RootPath>\log\<AgentID> (created) and the file <AgentID>.log in it.
void AgentLogPath(char out[adt::kMaxPath + 1]);
// <RootPath>\log (created) and the executable's name with the extension ".log" in it.
void DefaultLogPath(char out[adt::kMaxPath + 1]);

// HomePath from "--home.path" (the last one wins; relative to RootPath). Throws
// InvalidParametersFollowing when the switch has no value.
void ResolveHomePath();
// DumpPath (the log base) and PatchPath (update.path against HomePath, or
// <RootPath>\updates\clients).
void ResolveClientUpdatesPath();

}  // namespace host
