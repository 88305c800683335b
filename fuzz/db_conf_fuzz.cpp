// Arbitrary db.conf files: the first line of the input names the section to load, the rest
// is the file. The section inherits from a filled metadata connection, as at start-up.
#include <cstdint>
#include <cstring>

#include "base/exceptions.h"
#include "base/files.h"
#include "fuzz/fuzz_support.h"
#include "agentlib/db_conf.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallSilentLog();
  fuzz::WriteScratchPasswordFile();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::ScratchPath("db.conf");
  const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
  const size_t nameLength = newline ? size_t(newline - data) : size;
  const size_t bodyAt = newline ? nameLength + 1 : size;
  fuzz::WriteFile(path, data + bodyAt, size - bodyAt);

  static host::AgentSettings settings = [] {
    host::AgentSettings s;
    s.MetabaseDBTypeName = adt::String("Oracle");
    s.MetabaseDB = adt::String("meta");
    s.MetabaseLogin = adt::String("owner");
    s.MetabasePassword = adt::String("secret");
    s.MetabaseScheme = adt::String("scheme");
    adt::CopyPath(s.HomePath, fuzz::ScratchDir().c_str());
    return s;
  }();
  const adt::String section(adt::StringView(reinterpret_cast<const char*>(data), nameLength));
  host::DbConfSection s;
  try {
    s.Load(path.c_str(), section, settings);
  } catch (const adt::Exception&) {
  }
  return 0;
}
