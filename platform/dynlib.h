// Libraries loaded at run time: LoadLibrary / dlopen and symbol lookup.
#pragma once

namespace plat {

using Library = void*;

// Loads a library by its full path (Windows-1251; POSIX converts it to the system's name).
// Null on failure, with LastError() set (ERROR_MOD_NOT_FOUND on POSIX).
Library OpenLibrary(const char* path);
// The address of an exported symbol, or null.
void* LibrarySymbol(Library library, const char* name);
// Windows: SetDllDirectory (null restores the default search order). POSIX has no such
// setting (a library finds its own dependencies) and answers true.
bool SetLibraryFolder(const char* folder);

}  // namespace plat
