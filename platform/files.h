// Files and folder listings by Win32 rules. Names are narrow Windows-1251 texts with "\"
// separators; the POSIX backend converts them to UTF-8 and "/" at the system call.
// Every failing call leaves its Win32 error code in plat::LastError().
#pragma once
#include <cstdint>

namespace plat {

using Handle = intptr_t;
inline constexpr Handle kInvalidHandle = -1;

enum : uint32_t {
  kAccessRead = 1, kAccessWrite = 2,        // access bits
  kShareNone = 0, kShareRead = 1, kShareWrite = 2,  // sharing bits
};
enum class Creation : uint32_t { kOpenExisting = 0, kCreateNew = 1, kOpenAlways = 2, kCreateAlways = 3 };
enum class SeekFrom : uint32_t { kBegin = 0, kCurrent = 1, kEnd = 2 };

Handle OpenFile(const char* name, uint32_t access, uint32_t share, Creation creation);
bool ReadFile(Handle h, void* buffer, uint32_t n, uint32_t* done);
bool WriteFile(Handle h, const void* buffer, uint32_t n, uint32_t* done);
bool SeekFile(Handle h, int64_t distance, SeekFrom from, uint64_t* position);
bool FileSize(Handle h, int64_t* size);
void FlushFile(Handle h);
void CloseFile(Handle h);

struct FindEntry {
  char name[261];  // Windows-1251, at most 260 bytes
  bool directory;
};
// Lists the entries matching a pattern ("dir\*"); "." and ".." are reported as Windows does.
// The POSIX backend reports them sorted by name, as NTFS does. kInvalidHandle when nothing matches.
Handle FindFirst(const char* pattern, FindEntry* entry);
bool FindNext(Handle h, FindEntry* entry);  // false when no entry is left
void FindClose(Handle h);

// Opens an existing file for reading only when it is a regular file: a folder, a pipe or a
// device fails at once with kErrorBadFileType, without waiting for a writer or reading a
// byte (POSIX: a non-blocking open, then the type of the opened file).
Handle OpenRegularFile(const char* name, uint32_t share);
// True when the open file's real path (every link resolved) lies inside the real path of the
// folder; false when it lies elsewhere or cannot be told.
bool FileIsInsideFolder(Handle file, const char* folder);

// True when the name exists and is no regular file (a folder, a device, a pipe), told without
// opening it for reading; false for a regular file and when it cannot be told (missing).
bool IsNonRegularFile(const char* name);

// The full path of the running executable (Windows-1251); returns its length, 0 on failure.
uint32_t ModuleFileName(char* out, uint32_t capacity);

// POSIX backend: the system's name of a Windows-1251 path (UTF-8, "/" separators).
// The Windows backend returns the text unchanged.
void NativePath(const char* name, char* out, uint32_t capacity);

}  // namespace plat
