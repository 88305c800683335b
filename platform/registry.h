// Read access to the Windows registry. The POSIX backend has no registry: every key is missing,
// unless a test registry is given.
#pragma once
#include <cstddef>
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

// Value types of a test registry (the Win32 REG_ numbers).
enum : uint32_t { kRegText = 1, kRegExpandText = 2, kRegBinary = 3, kRegNumber = 4 };
// One value of a test registry: its root, key path ("A\B"), value name, type and bytes
// (a 0-terminated text for the text types).
struct TestRegistryValue {
  RegistryRoot root;
  const char* key;
  const char* name;
  uint32_t type;
  const char* data;
};
// Tests on POSIX: the registry then answers from these values (names compared without case,
// as Windows compares them; the array must outlive its use; null restores the empty registry).
// The Windows backend reads the real registry and ignores it (false).
bool SetTestRegistry(const TestRegistryValue* values, size_t count);

}  // namespace plat
