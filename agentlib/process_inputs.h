// What the agent reads from its process: the arguments, the environment and the
// executable's own path. main stores the real arguments; tests replace any of the three.
#pragma once
#include "base/files.h"
#include "base/strings.h"

namespace host {

// The arguments as Windows-1251 texts, argument 0 being the program. The array and its
// texts must outlive their use (main's argv, or a test's own array).
void SetProcessArguments(int argc, const char* const* argv);
int ArgumentCount() noexcept;
// Argument i, or null outside 0..count-1.
const char* Argument(int i) noexcept;

// The value of an environment variable (Windows-1251); false when it is not set.
bool ReadEnvironment(const char* name, adt::String& value);
// Tests: a reader used instead of the process environment; null restores the real one.
using EnvironmentReader = bool (*)(const char* name, adt::String& value);
void SetEnvironmentReader(EnvironmentReader reader) noexcept;

// The full path of the running executable's module (empty when the system gives none).
void ExecutablePath(char out[adt::kMaxPath + 1]);
// Tests: a path reported instead of the module's own; null restores the real one.
void SetExecutablePath(const char* path);

}  // namespace host
