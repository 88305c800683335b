/*
 * Keeps a Win32-style last error for each thread, maps errno values to Win32 codes and supplies
 * English message texts. A caller turns errno into a code with ErrnoToWin32 and stores it with
 * SetLastError; the mapping itself stores nothing. SystemMessage then looks the code up in a fixed
 * table.
 */
#include "platform/errors.h"

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

// Per thread, so a failure on one thread cannot overwrite the code another is about to read. It
// changes only through SetLastError, so a success does not clear it by itself.
thread_local uint32_t tLastError = 0;

struct Message {
  uint32_t code;
  const char* text;
};

// The English texts Windows gives for the codes this backend produces.
constexpr Message kMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {109, "The pipe has been ended."},
    {112, "There is not enough space on the disk."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {145, "The directory is not empty."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {222, "The file type being saved or retrieved has been blocked."},
    {223, "The file size exceeds the limit allowed and cannot be saved."},
    {232, "The pipe is being closed."},
    {267, "The directory name is invalid."},
    {1460, "This operation returned because the timeout period expired."},
};

}  // namespace

uint32_t LastError() { return tLastError; }
void SetLastError(uint32_t code) { tLastError = code; }

// Several errno values share one code, so the mapping cannot be reversed: EACCES, EPERM and EISDIR
// all become 5. Unlisted values become kErrorInvalidFunction.
uint32_t ErrnoToWin32(int e) {
  switch (e) {
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EROFS: return kErrorWriteProtect;
    case ETXTBSY: return kErrorSharingViolation;
    case ENOTSUP: return kErrorNotSupported;
    case EEXIST: return kErrorFileExists;
    case EINVAL: return kErrorInvalidParameter;
    case EPIPE: return kErrorBrokenPipe;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case EILSEQ: return kErrorInvalidName;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EBUSY: return kErrorBusy;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case ETIMEDOUT: return kErrorTimeout;
    default: return kErrorInvalidFunction;
  }
}

// The language flag has no effect, as the table is English only. A code without an entry leaves an
// empty text and returns 0.
uint32_t SystemMessage(uint32_t code, bool, char* out, uint32_t capacity) {
  if (!out || capacity == 0) return 0;
  out[0] = 0;
  for (const Message& m : kMessages) {
    if (m.code != code) continue;
    const size_t length = std::strlen(m.text);
    // Windows ends its system texts with CR LF.
    uint32_t n = 0;
    // One byte is always kept for the terminator. Code 5 has 17 characters, so capacity 20 holds
    // them with CR LF and returns 19, while capacity 18 returns 17 without the line end.
    for (size_t i = 0; i < length && n + 1 < capacity; ++i) out[n++] = m.text[i];
    if (n + 1 < capacity) out[n++] = '\r';
    if (n + 1 < capacity) out[n++] = '\n';
    out[n] = 0;
    return n;
  }
  return 0;
}

}  // namespace plat
