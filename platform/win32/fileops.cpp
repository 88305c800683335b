/*
 * Deletes files and creates directories through ANSI calls, returning true on success.
 */
#include "platform/fileops.h"

#include <windows.h>

namespace plat {

bool RemoveFile(const char* name) { return ::DeleteFileA(name) != 0; }
bool MakeDirectory(const char* name) { return ::CreateDirectoryA(name, nullptr) != 0; }

}  // namespace plat
