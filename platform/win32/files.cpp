// Files and folder listings through the narrow (ANSI) Win32 calls.
#include "platform/files.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace plat {

namespace {

HANDLE H(Handle h) { return reinterpret_cast<HANDLE>(h); }

void Fill(FindEntry* entry, const WIN32_FIND_DATAA& data) {
  // A name longer than the entry's buffer is cut, leaving room for the terminator.
  const size_t n = strnlen(data.cFileName, sizeof entry->name - 1);
  std::memcpy(entry->name, data.cFileName, n);
  entry->name[n] = 0;
  entry->directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

Handle OpenFile(const char* name, uint32_t access, uint32_t share, Creation creation) {
  DWORD desired = 0;
  if (access & kAccessRead) desired |= GENERIC_READ;
  if (access & kAccessWrite) desired |= GENERIC_WRITE;
  DWORD sharing = 0;
  if (share & kShareRead) sharing |= FILE_SHARE_READ;
  if (share & kShareWrite) sharing |= FILE_SHARE_WRITE;
  // The order follows the numbers of Creation: 0 gives OPEN_EXISTING and 2 gives OPEN_ALWAYS. The
  // mask below keeps the index within the four elements.
  static constexpr DWORD kDisposition[] = {OPEN_EXISTING, CREATE_NEW, OPEN_ALWAYS, CREATE_ALWAYS};
  const HANDLE h = ::CreateFileA(name, desired, sharing, nullptr, kDisposition[uint32_t(creation) & 3],
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  return reinterpret_cast<Handle>(h);
}

Handle OpenRegularFile(const char* name, uint32_t share) {
  DWORD sharing = 0;
  if (share & kShareRead) sharing |= FILE_SHARE_READ;
  if (share & kShareWrite) sharing |= FILE_SHARE_WRITE;
  const HANDLE h = ::CreateFileA(name, GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return kInvalidHandle;
  BY_HANDLE_FILE_INFORMATION info;
  // The checks run on the open handle, not the name, so they concern the very object that is
  // returned. Pipes and consoles fail the type test. The error code is set after the close, which
  // might otherwise replace it.
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(h);
    ::SetLastError(ERROR_BAD_FILE_TYPE);
    return kInvalidHandle;
  }
  return reinterpret_cast<Handle>(h);
}

namespace {

// The final path of an open handle (the \\?\ form), every link resolved; empty on failure.
std::wstring FinalPath(HANDLE h) {
  std::wstring out(1024, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, &out[0], DWORD(out.size()), FILE_NAME_NORMALIZED);
  // A result below the buffer size is the length without terminator; a larger one is the size
  // needed. A need of 1500 grows the buffer to 1501 and asks again.
  if (n >= out.size()) {
    out.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, &out[0], DWORD(out.size()), FILE_NAME_NORMALIZED);
  }
  // If the second call fails or still does not fit, the string becomes empty, which the caller
  // takes as failure.
  out.resize(n < out.size() ? n : 0);
  return out;
}

}  // namespace

bool FileIsInsideFolder(Handle file, const char* folder) {
  // Opening a folder needs backup semantics, and access 0 is enough to ask for its path. Both
  // sides are compared as resolved paths, so links and relative parts in the folder name do not
  // matter.
  const HANDLE dir = ::CreateFileA(folder, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  std::wstring root = FinalPath(dir);
  ::CloseHandle(dir);
  const std::wstring target = FinalPath(H(file));
  while (!root.empty() && root.back() == L'\\') root.pop_back();  // a drive's root ends with one
  // The separator test keeps \\?\C:\data from matching \\?\C:\database\x: the root has 11
  // characters and the target has b at index 11. The folder itself does not count as inside, and
  // an empty path from a failed lookup ends here as well.
  if (root.empty() || target.size() <= root.size() || target[root.size()] != L'\\') return false;
  // The prefix is compared without regard to case and without locale rules.
  return ::CompareStringOrdinal(target.data(), int(root.size()), root.data(), int(root.size()), TRUE) == CSTR_EQUAL;
}

bool IsNonRegularFile(const char* name) {
  // No access asked: a device opens without being touched, a folder with backup semantics.
  const HANDLE h = ::CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A name that cannot be opened also gives false, so false does not prove that a regular file
  // exists.
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool regular = ::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  ::CloseHandle(h);
  return !regular;
}

bool ReadFile(Handle h, void* buffer, uint32_t n, uint32_t* done) {
  DWORD got = 0;
  const BOOL ok = ::ReadFile(H(h), buffer, n, &got, nullptr);
  // The count is stored on failure too. At the end of a file the read succeeds with a count of 0,
  // so callers must look at the count and not just at the result.
  if (done) *done = got;
  return ok != FALSE;
}

bool WriteFile(Handle h, const void* buffer, uint32_t n, uint32_t* done) {
  DWORD put = 0;
  const BOOL ok = ::WriteFile(H(h), buffer, n, &put, nullptr);
  if (done) *done = put;
  return ok != FALSE;
}

// The distance may be negative. A distance of 0 from kCurrent reports the position without moving
// it.
bool SeekFile(Handle h, int64_t distance, SeekFrom from, uint64_t* position) {
  LARGE_INTEGER move, now;
  move.QuadPart = distance;
  const DWORD method = from == SeekFrom::kBegin ? FILE_BEGIN : from == SeekFrom::kCurrent ? FILE_CURRENT : FILE_END;
  if (!::SetFilePointerEx(H(h), move, &now, method)) return false;
  if (position) *position = uint64_t(now.QuadPart);
  return true;
}

bool FileSize(Handle h, int64_t* size) {
  LARGE_INTEGER s;
  if (!::GetFileSizeEx(H(h), &s)) return false;
  if (size) *size = s.QuadPart;
  return true;
}

void FlushFile(Handle h) { ::FlushFileBuffers(H(h)); }

void CloseFile(Handle h) {
  if (h != kInvalidHandle) ::CloseHandle(H(h));
}

Handle FindFirst(const char* pattern, FindEntry* entry) {
  WIN32_FIND_DATAA data;
  const HANDLE h = ::FindFirstFileA(pattern, &data);
  // The first match is delivered here already, so FindNext starts with the second. The entry stays
  // untouched when nothing is found.
  if (h != INVALID_HANDLE_VALUE && entry) Fill(entry, data);
  return reinterpret_cast<Handle>(h);
}

bool FindNext(Handle h, FindEntry* entry) {
  WIN32_FIND_DATAA data;
  // False means either the end of the listing or an error; the last error tells which.
  if (!::FindNextFileA(H(h), &data)) return false;
  if (entry) Fill(entry, data);
  return true;
}

void FindClose(Handle h) {
  if (h != kInvalidHandle) ::FindClose(H(h));
}

uint32_t ModuleFileName(char* out, uint32_t capacity) {
  const DWORD n = ::GetModuleFileNameA(nullptr, out, capacity);
  // A result equal to the capacity means the path was cut. Callers get 0 for this and can read the
  // reason from the last error.
  if (n == 0 || n >= capacity) {  // a cut path is no path
    if (n != 0) ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return n;
}

void NativePath(const char* name, char* out, uint32_t capacity) {
  if (!out || capacity == 0) return;
  size_t n = name ? strnlen(name, capacity - 1) : 0;
  // With capacity 4, abc fits, while abcd still has d at index 3 and gives an empty string instead
  // of a shortened path.
  if (name && name[n] != 0) n = 0;  // does not fit
  if (n) std::memcpy(out, name, n);
  out[n] = 0;
}

}  // namespace plat
