// Arbitrary password files through the file reader. Errors are adt exceptions naming the file.
#include <cstdint>

#include "base/exceptions.h"
#include "fuzz/fuzz_support.h"
#include "agentlib/db_conf.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallSilentLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::ScratchPath("password.bin");
  fuzz::WriteFile(path, data, size);
  try {
    host::ReadPasswordFile(path.c_str());
  } catch (const adt::Exception&) {
  }
  return 0;
}
