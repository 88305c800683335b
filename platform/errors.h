// The thread's last error, as Win32 error codes, and the system's texts for them.
#pragma once
#include <cstdint>

namespace plat {

uint32_t LastError();
void SetLastError(uint32_t code);

// Win32 codes used by the POSIX backend and by callers that test for them.
enum : uint32_t {
  kErrorSuccess = 0,
  kErrorInvalidFunction = 1,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorNotSameDevice = 17,
  kErrorNoMoreFiles = 18,
  kErrorWriteProtect = 19,
  kErrorSharingViolation = 32,
  kErrorHandleEof = 38,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorBrokenPipe = 109,
  kErrorDiskFull = 112,
  kErrorInvalidName = 123,
  kErrorDirNotEmpty = 145,
  kErrorBusy = 170,
  kErrorAlreadyExists = 183,
  kErrorFilenameTooLong = 206,
  kErrorBadFileType = 222,
  kErrorFileTooLarge = 223,
  kErrorNoData = 232,
  kErrorDirectory = 267,
  kErrorNoMoreItems = 259,
  kErrorTimeout = 1460,
};

// The Win32 code for an errno value (POSIX backend; other systems answer ERROR_INVALID_FUNCTION).
uint32_t ErrnoToWin32(int errnoValue);

// The system's message text for a Win32 error code, as FormatMessage gives it from the
// system table (line end included), in the user's default language or language neutral.
// Writes at most capacity - 1 bytes and a terminating 0; returns the length, 0 when the
// system has no text for the code.
uint32_t SystemMessage(uint32_t code, bool userDefaultLanguage, char* out, uint32_t capacity);

}  // namespace plat
