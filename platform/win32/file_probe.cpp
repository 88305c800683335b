/*
 * Tests whether a file can be opened with writers shut out, and makes hard links.
 */
#include "platform/file_probe.h"

#include <windows.h>

namespace plat {

bool OpensWithoutWriters(const char* name, bool* leaseChecked) {
  if (leaseChecked) *leaseChecked = true;  // the sharing mode itself tells
  // Sharing just reading makes the open fail while another handle has write access. A missing file
  // fails too.
  const HANDLE h = ::CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

bool MakeHardLink(const char* newName, const char* existingName) {
  return ::CreateHardLinkA(newName, existingName, nullptr) != FALSE;
}

}  // namespace plat
