// Read access to the Windows registry. The POSIX backend has no registry: every key is missing.
#pragma once
#include <cstdint>

namespace plat {

using RegistryKey = intptr_t;  // 0: no key
enum class RegistryRoot { kCurrentUser, kLocalMachine };

// Opens a key for reading; 0 when it is missing or cannot be opened.
RegistryKey OpenRegistryKey(RegistryRoot root, const char* path);
RegistryKey OpenRegistrySubKey(RegistryKey key, const char* name);
// The name of the subkey at index (0, 1, ...); false past the last one, on an error, or when
// the name does not fit capacity bytes with its 0.
bool EnumRegistrySubKey(RegistryKey key, uint32_t index, char* name, uint32_t capacity);
// A text value (REG_SZ or REG_EXPAND_SZ, not expanded), 0-terminated. False (out emptied) when
// it is missing, not a text, or does not fit capacity bytes with its 0.
bool ReadRegistryText(RegistryKey key, const char* value, char* out, uint32_t capacity);
void CloseRegistryKey(RegistryKey key);

}  // namespace plat
