/*
 * Passes library loading, symbol lookup and the DLL search folder to the Win32 loader, giving null
 * or false on failure.
 */
#include "platform/dynlib.h"

#include <windows.h>

namespace plat {

Library OpenLibrary(const char* path) { return reinterpret_cast<Library>(::LoadLibraryA(path)); }

void* LibrarySymbol(Library library, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

bool SetLibraryFolder(const char* folder) { return ::SetDllDirectoryA(folder) != 0; }

}  // namespace plat
