/*
 * Tests whether a file is open for writing and creates hard links, with names converted by
 * NativePath and failures reported through SetLastError. The writer test takes a read lease and
 * drops it at once, so its answer holds only for that moment. Both functions refuse an empty
 * converted path before any system call.
 */
#include "platform/file_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errors.h"
#include "platform/files.h"

namespace plat {

bool OpensWithoutWriters(const char* name, bool* leaseChecked) {
  if (leaseChecked) *leaseChecked = false;
  char path[4096];
  NativePath(name, path, sizeof path);
  if (path[0] == 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  int fd;
  do fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetLastError(ErrnoToWin32(errno));
    return false;
  }
  bool result = true;
  // The kernel grants a read lease only while nobody has the file open for writing. Errors other
  // than the two below prove nothing, so they leave the result true and leaseChecked false.
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    if (leaseChecked) *leaseChecked = true;
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  } else if (errno == EAGAIN || errno == EBUSY) {
    // Some descriptor of the file is open for writing.
    if (leaseChecked) *leaseChecked = true;
    SetLastError(kErrorSharingViolation);
    result = false;
  }
  ::close(fd);
  return result;
}

bool MakeHardLink(const char* newName, const char* existingName) {
  char to[4096], from[4096];
  NativePath(newName, to, sizeof to);
  NativePath(existingName, from, sizeof from);
  if (to[0] == 0 || from[0] == 0) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (::link(from, to) == 0) return true;
  switch (errno) {
    case EEXIST: SetLastError(kErrorAlreadyExists); break;
    case EXDEV: SetLastError(kErrorNotSameDevice); break;
    // link gives ENOENT for either side; if the existing name is there, the new name's folder must
    // be the missing part.
    case ENOENT: SetLastError(::access(from, F_OK) == 0 ? kErrorPathNotFound : kErrorFileNotFound); break;
    default: SetLastError(ErrnoToWin32(errno));
  }
  return false;
}

}  // namespace plat
