// Deleting files and creating folders (names are Windows-1251 texts, as in platform/files.h).
#pragma once

namespace plat {

// False on failure, with LastError() set (ERROR_FILE_NOT_FOUND for a missing file).
bool RemoveFile(const char* name);
// Creates one folder level. False on failure, with LastError() set
// (ERROR_ALREADY_EXISTS when it is there already).
bool MakeDirectory(const char* name);

}  // namespace plat
