/*
 * Starts a child process from an argument list, waits for it with a timeout or ends it by force.
 * StartChild leaves an open process handle in the ChildProcess. A successful WaitChild and
 * KillChild both close it and set it to 0, while a timed-out wait leaves it open, so the child can
 * still be waited for or killed.
 */
#include "platform/child_process.h"

#include <windows.h>

namespace plat {

namespace {
// Quotes one argument the way the C runtime splits a command line.
void AppendQuoted(std::string& line, const std::string& arg) {
  if (!line.empty()) line += ' ';
  // An empty argument has to go through the quoted path, since without quotes it would vanish from
  // the command line.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) {
    line += arg;
    return;
  }
  line += '"';
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes are special just before a quote: the run is doubled and one more escapes the
    // quote, so two backslashes and a quote become five and the quote.
    if (c == '"') line.append(slashes * 2 + 1, '\\');
    else line.append(slashes, '\\');
    slashes = 0;
    line += c;
  }
  // A run at the end is doubled, or its last backslash would escape the closing quote.
  line.append(slashes * 2, '\\');
  line += '"';
}
}  // namespace

bool StartChild(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                ChildProcess* child) {
  if (args.empty()) return false;
  std::string line;
  for (const std::string& a : args) AppendQuoted(line, a);
  // The child takes a copy of this process's environment with the variables set.
  for (const auto& [name, value] : env) ::SetEnvironmentVariableA(name.c_str(), value.c_str());
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL ok = ::CreateProcessA(args[0].c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  for (const auto& [name, value] : env) ::SetEnvironmentVariableA(name.c_str(), nullptr);
  if (!ok) return false;
  ::CloseHandle(pi.hThread);
  child->pid = pi.dwProcessId;
  child->handle = uintptr_t(pi.hProcess);
  return true;
}

bool WaitChild(ChildProcess& child, uint32_t timeoutMs, int* exitCode) {
  if (::WaitForSingleObject(HANDLE(child.handle), timeoutMs) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  ::GetExitCodeProcess(HANDLE(child.handle), &code);
  *exitCode = int(code);
  ::CloseHandle(HANDLE(child.handle));
  child.handle = 0;
  return true;
}

void KillChild(ChildProcess& child) {
  if (!child.handle) return;
  ::TerminateProcess(HANDLE(child.handle), 1);
  ::WaitForSingleObject(HANDLE(child.handle), 5000);
  ::CloseHandle(HANDLE(child.handle));
  child.handle = 0;
}

}  // namespace plat
