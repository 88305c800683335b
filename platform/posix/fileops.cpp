/*
 * Deletes a file or creates a directory at the path NativePath yields and turns errno into a
 * last-error code on failure. An unconvertible name becomes an empty path, which the system call
 * itself rejects with ENOENT.
 */
#include "platform/fileops.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/files.h"

namespace plat {

bool RemoveFile(const char* name) {
  char path[1024];
  NativePath(name, path, sizeof path);
  if (::unlink(path) == 0) return true;
  SetLastError(ErrnoToWin32(errno));
  return false;
}

bool MakeDirectory(const char* name) {
  char path[1024];
  NativePath(name, path, sizeof path);
  if (::mkdir(path, 0777) == 0) return true;
  // Windows reports a missing parent folder as a missing path.
  SetLastError(errno == EEXIST ? kErrorAlreadyExists : errno == ENOENT ? kErrorPathNotFound : ErrnoToWin32(errno));
  return false;
}

}  // namespace plat
