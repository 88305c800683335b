// Child processes for test drivers and stand-ins: start a program with extra environment
// variables (handles and descriptors are inherited), wait for it, end it.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plat {

struct ChildProcess {
  uint32_t pid = 0;
  uintptr_t handle = 0;  // Windows: the process handle; POSIX: unused
};

// Starts args[0] with the arguments args[1..] and the variables env added to this process's
// environment; the child inherits inheritable handles. False when it cannot be started.
bool StartChild(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                ChildProcess* child);
// Waits up to timeoutMs: true with the exit code stored once the child ended (and was reaped).
bool WaitChild(ChildProcess& child, uint32_t timeoutMs, int* exitCode);
// Ends the child at once and reaps it.
void KillChild(ChildProcess& child);

}  // namespace plat
