/*
 * Answers registry reads from the table given to SetTestRegistry; without a table no key opens.
 * Opening checks the table and allocates an OpenKey with root and path, reading searches the table
 * again for that path, and CloseRegistryKey frees the key. The table is used in place and not
 * copied, so it must outlive its use.
 */
#include "platform/registry.h"

#include <atomic>
#include <cstring>
#include <string>

namespace plat {

namespace {

std::atomic<const TestRegistryValue*> gValues{nullptr};
std::atomic<size_t> gCount{0};

// An opened key of the test registry: its root and path.
struct OpenKey {
  RegistryRoot root;
  std::string path;
};

// Folds ASCII letters only; other bytes must match exactly.
char Fold(char c) { return c >= 'a' && c <= 'z' ? char(c - 0x20) : c; }

bool SameName(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}
bool SameName(const char* a, const char* b) {
  const size_t n = std::strlen(a);
  return n == std::strlen(b) && SameName(a, b, n);
}

// Paths without their trailing "\".
std::string Trimmed(const char* path) {
  std::string p = path ? path : "";
  while (!p.empty() && p.back() == '\\') p.pop_back();
  return p;
}

// True when a key of the test registry is path itself or lies below it.
bool KeyExists(RegistryRoot root, const std::string& path) {
  const TestRegistryValue* v = gValues.load();
  const size_t n = gCount.load();
  for (size_t i = 0; v && i < n; ++i) {
    if (v[i].root != root) continue;
    const std::string key = Trimmed(v[i].key);
    if (key.size() == path.size() && SameName(key.c_str(), path.c_str())) return true;
    // A value under "Software\A\B" makes "Software" and "Software\A" exist too, but not "Soft",
    // because the byte after the match must be a separator. An empty path exists when the root has
    // any value.
    if (path.empty() || (key.size() > path.size() && key[path.size()] == '\\' && SameName(key.c_str(), path.c_str(), path.size())))
      return true;
  }
  return false;
}

RegistryKey Open(RegistryRoot root, const std::string& path) {
  // A result of 0 means there is no such key; otherwise the caller owns the new OpenKey and must
  // close it.
  if (!KeyExists(root, path)) return 0;
  return reinterpret_cast<RegistryKey>(new OpenKey{root, path});
}

}  // namespace

bool SetTestRegistry(const TestRegistryValue* values, size_t count) {
  // A null table counts as empty whatever count says.
  gCount.store(values ? count : 0);
  gValues.store(values);
  return true;
}

RegistryKey OpenRegistryKey(RegistryRoot root, const char* path) { return Open(root, Trimmed(path)); }

RegistryKey OpenRegistrySubKey(RegistryKey key, const char* name) {
  if (!key) return 0;
  const auto* k = reinterpret_cast<const OpenKey*>(key);
  const std::string sub = Trimmed(name);
  // Joins without a doubled separator when either side is empty. An empty name opens the same key
  // again as a separate handle with its own close.
  return Open(k->root, k->path.empty() ? sub : sub.empty() ? k->path : k->path + "\\" + sub);
}

bool EnumRegistrySubKey(RegistryKey, uint32_t, char*, uint32_t) { return false; }

bool ReadRegistryText(RegistryKey key, const char* value, char* out, uint32_t capacity) {
  if (!out || capacity == 0) return false;
  // Emptied before the search, so each failure from here on leaves an empty string.
  out[0] = 0;
  if (!key) return false;
  const auto* k = reinterpret_cast<const OpenKey*>(key);
  const TestRegistryValue* v = gValues.load();
  const size_t n = gCount.load();
  for (size_t i = 0; v && i < n; ++i) {
    const std::string path = Trimmed(v[i].key);
    // Key path and value name are compared without regard to ASCII case, and a null value name
    // equals an empty one.
    if (v[i].root != k->root || path.size() != k->path.size() || !SameName(path.c_str(), k->path.c_str()) ||
        !SameName(v[i].name ? v[i].name : "", value ? value : ""))
      continue;
    // The first entry that matches decides; one of another type ends the search.
    if (v[i].type != kRegText && v[i].type != kRegExpandText) return false;
    const size_t length = std::strlen(v[i].data);
    // Text that does not fit is refused and not cut: five characters need a capacity of 6.
    if (length + 1 > capacity) return false;
    std::memcpy(out, v[i].data, length + 1);
    return true;
  }
  return false;
}

// A key of 0 is allowed, as deleting a null pointer does nothing.
void CloseRegistryKey(RegistryKey key) { delete reinterpret_cast<OpenKey*>(key); }

}  // namespace plat
