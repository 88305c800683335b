/*
 * Loads shared libraries with dlopen after converting the path to its native form.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include "platform/errors.h"
#include "platform/files.h"

namespace plat {

Library OpenLibrary(const char* path) {
  char native[4096];
  NativePath(path, native, sizeof native);
  // RTLD_NOW makes unresolved functions fail here, not at first call; RTLD_GLOBAL exposes symbols
  // to libraries loaded later.
  void* library = ::dlopen(native, RTLD_NOW | RTLD_GLOBAL);
  if (!library) SetLastError(126);  // ERROR_MOD_NOT_FOUND
  return library;
}

void* LibrarySymbol(Library library, const char* name) { return ::dlsym(library, name); }

bool SetLibraryFolder(const char*) { return true; }

}  // namespace plat
