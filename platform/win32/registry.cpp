/*
 * Read-only access to the Windows registry through opaque handles in which 0 means no key, so the
 * result of a failed open can be passed straight on to the other calls. Roots and subkeys open
 * through one shared helper, and each handle obtained has to go back through CloseRegistryKey.
 * Names and text cross as ANSI strings.
 */
#include "platform/registry.h"

#include <windows.h>

namespace plat {

namespace {

RegistryKey Open(HKEY parent, const char* path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExA(parent, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  return reinterpret_cast<RegistryKey>(key);
}

}  // namespace

RegistryKey OpenRegistryKey(RegistryRoot root, const char* path) {
  return Open(root == RegistryRoot::kCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, path);
}

RegistryKey OpenRegistrySubKey(RegistryKey key, const char* name) {
  return key ? Open(reinterpret_cast<HKEY>(key), name) : 0;
}

bool EnumRegistrySubKey(RegistryKey key, uint32_t index, char* name, uint32_t capacity) {
  if (!key || !name || capacity == 0) return false;
  DWORD n = capacity;
  return ::RegEnumKeyExA(reinterpret_cast<HKEY>(key), index, name, &n, nullptr, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

bool ReadRegistryText(RegistryKey key, const char* value, char* out, uint32_t capacity) {
  if (!out || capacity == 0) return false;
  out[0] = 0;
  if (!key) return false;
  DWORD type = 0;
  DWORD n = capacity - 1;  // room for a 0 the stored value may lack
  if (::RegQueryValueExA(reinterpret_cast<HKEY>(key), value, nullptr, &type, reinterpret_cast<BYTE*>(out), &n) !=
          ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    out[0] = 0;
    return false;
  }
  // On success n is the number of bytes stored, including a terminator if the value has one. With
  // capacity 16 and the stored bytes "abc" without one, n is 3 and out[3] becomes 0.
  out[n < capacity ? n : capacity - 1] = 0;
  return true;
}

void CloseRegistryKey(RegistryKey key) {
  if (key) ::RegCloseKey(reinterpret_cast<HKEY>(key));
}

}  // namespace plat

namespace plat {

bool SetTestRegistry(const TestRegistryValue*, size_t) { return false; }

}  // namespace plat
