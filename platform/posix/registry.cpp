#include "platform/registry.h"

namespace plat {

RegistryKey OpenRegistryKey(RegistryRoot, const char*) { return 0; }
RegistryKey OpenRegistrySubKey(RegistryKey, const char*) { return 0; }
bool EnumRegistrySubKey(RegistryKey, uint32_t, char*, uint32_t) { return false; }

bool ReadRegistryText(RegistryKey, const char*, char* out, uint32_t capacity) {
  if (out && capacity) out[0] = 0;
  return false;
}

void CloseRegistryKey(RegistryKey) {}

}  // namespace plat
