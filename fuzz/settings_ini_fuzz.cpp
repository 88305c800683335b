// Arbitrary bytes as the positional ini file, read and applied to the settings by the agent's
// own path (the key reader, every key descriptor, generator and family keys, password files).
// Errors the readers report are adt exceptions; anything else escaping, or a crash, is a fault.
#include <cstdint>

#include "base/exceptions.h"
#include "base/files.h"
#include "fuzz/fuzz_support.h"
#include "agentlib/settings.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallSilentLog();
  fuzz::WriteScratchPasswordFile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string ini = fuzz::ScratchPath("positional.ini");
  fuzz::WriteFile(ini, data, size);
  host::ResetAgentSettings();
  // Relative paths in the file (password files, folders) resolve inside the scratch folder.
  adt::CopyPath(host::Settings.RootPath, fuzz::ScratchDir().c_str());
  adt::CopyPath(host::Settings.HomePath, fuzz::ScratchDir().c_str());
  adt::CopyPath(host::Settings.IniFileName, ini.c_str());
  try {
    host::ReadPositionalIni();
  } catch (const adt::Exception&) {
  }
  return 0;
}
