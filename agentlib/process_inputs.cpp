#include "agentlib/process_inputs.h"

#include <string>

#include "platform/files.h"
#include "platform/process.h"

namespace host {

namespace {

int gArgc = 0;
const char* const* gArgv = nullptr;
EnvironmentReader gEnvironmentReader = nullptr;
bool gExecutablePathSet = false;
char gExecutablePath[adt::kMaxPath + 1];

}  // namespace

void SetProcessArguments(int argc, const char* const* argv) {
  gArgc = argv ? argc : 0;
  gArgv = argv;
}

int ArgumentCount() noexcept { return gArgc; }

const char* Argument(int i) noexcept { return i >= 0 && i < gArgc ? gArgv[i] : nullptr; }

bool ReadEnvironment(const char* name, adt::String& value) {
  if (gEnvironmentReader) return gEnvironmentReader(name, value);
  std::string text;
  if (!plat::EnvironmentText(name, text)) {
    value = adt::String();
    return false;
  }
  value.Assign(text.data(), int64_t(text.size()));
  return true;
}

void SetEnvironmentReader(EnvironmentReader reader) noexcept { gEnvironmentReader = reader; }

void ExecutablePath(char out[adt::kMaxPath + 1]) {
  if (gExecutablePathSet) {
    adt::CopyPath(out, gExecutablePath);
    return;
  }
  out[0] = 0;
  if (plat::ModuleFileName(out, adt::kMaxPath + 1) == 0) out[0] = 0;
}

void SetExecutablePath(const char* path) {
  gExecutablePathSet = path != nullptr;
  if (path) adt::CopyPath(gExecutablePath, path);
}

}  // namespace host
