/*
 * Starts a child with fork and exec, polls for its end, and kills it. The pid in ChildProcess ties
 * the calls together; it is valid only until the child is reaped, by WaitChild returning true or
 * by KillChild.
 */
#include "platform/child_process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace plat {

bool StartChild(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                ChildProcess* child) {
  if (args.empty()) return false;
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // Runs in the child only, so the parent's environment stays unchanged.
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  child->pid = uint32_t(pid);
  child->handle = 0;
  return true;
}

bool WaitChild(ChildProcess& child, uint32_t timeoutMs, int* exitCode) {
  // Checks every 10 ms: a timeout of 25 gives up at waited 30, and 0 checks once. Death by signal
  // 9 yields exit code 137.
  for (uint32_t waited = 0;; waited += 10) {
    int status = 0;
    const pid_t r = ::waitpid(pid_t(child.pid), &status, WNOHANG);
    if (r == pid_t(child.pid)) {
      *exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return true;
    }
    if (r < 0 || waited >= timeoutMs) return false;
    timespec ts{0, 10 * 1000 * 1000};
    ::nanosleep(&ts, nullptr);
  }
}

void KillChild(ChildProcess& child) {
  ::kill(pid_t(child.pid), SIGKILL);
  int status = 0;
  ::waitpid(pid_t(child.pid), &status, 0);
}

}  // namespace plat
