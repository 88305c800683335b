/*
 * Handles environment variables, standard streams, full paths and embedded resources for the
 * process. Wide text is passed as char16_t and cast to wchar_t, which works because both are
 * 16-bit units on Windows.
 */
#include "platform/process.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace plat {

bool EnvironmentText(const char* name, std::string& out) {
  out.clear();
  ::SetLastError(0);
  DWORD n = ::GetEnvironmentVariableA(name, nullptr, 0);
  // The last error was cleared before the call, so an old ERROR_ENVVAR_NOT_FOUND cannot make a set
  // variable look missing.
  if (n == 0) return ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;  // set but empty
  std::vector<char> buffer(n);
  DWORD got = ::GetEnvironmentVariableA(name, buffer.data(), n);
  // The first call counted the terminator and this one does not, so a result of n or more means
  // the value grew in between.
  if (got >= n) return false;
  out.assign(buffer.data(), got);
  return true;
}

std::string ArgumentText(const char* arg) { return arg ? std::string(arg) : std::string(); }

bool EnvironmentWide(const char* name, std::u16string& out) {
  out.clear();
  // Characters are widened one by one without a code page, so the name has to be ASCII.
  std::wstring wideName(name, name + std::strlen(name));
  ::SetLastError(0);
  DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (n == 0) return ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  std::vector<wchar_t> buffer(n);
  DWORD got = ::GetEnvironmentVariableW(wideName.c_str(), buffer.data(), n);
  if (got >= n) return false;
  out.assign(reinterpret_cast<const char16_t*>(buffer.data()), got);
  return true;
}

bool SetEnvironmentWide(const char* name, const std::u16string& value) {
  std::wstring wideName(name, name + std::strlen(name));
  std::wstring wideValue(value.begin(), value.end());
  return ::SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()) != 0;
}

void ReopenStdStreamsOnPipe(const char* name) {
  char path[1024];
  int n = std::snprintf(path, sizeof path, "\\\\.\\pipe\\%s", name);
  // The 3 reserves room for the _in added below; together with the terminator, n may be at most
  // 1020.
  if (n < 0 || size_t(n) + 3 >= sizeof path) return;  // does not fit: the streams stay
  // Output and errors share one pipe and input has its own: the name x gives \\.\pipe\x and
  // \\.\pipe\x_in.
  std::freopen(path, "w", stdout);
  std::freopen(path, "w", stderr);
  std::strcat(path, "_in");
  std::freopen(path, "r", stdin);
}

uint32_t FullPathName(const char* name, char* out, uint32_t capacity) {
  DWORD n = ::GetFullPathNameA(name, capacity, out, nullptr);
  // A buffer that is too small makes the call return the size needed, which is turned into 0 with
  // an error code.
  if (n == 0 || n >= capacity) {
    if (n != 0) ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return n;
}

void WriteStdout(const char* bytes, size_t n) {
  if (n) std::fwrite(bytes, 1, n, stdout);
  // The flush also happens for n equal to 0, so an empty write pushes out what is buffered.
  std::fflush(stdout);
}

void WriteStdoutWide(const char16_t* text, size_t count) {
  // WriteConsoleW bypasses the C stream, so text buffered there must go out first to keep the
  // order.
  std::fflush(stdout);
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  // This succeeds just for a console; files and pipes get the text converted to the ANSI code page
  // below.
  if (out != INVALID_HANDLE_VALUE && out != nullptr && ::GetConsoleMode(out, &mode)) {
    const auto* p = reinterpret_cast<const wchar_t*>(text);
    while (count > 0) {
      // Long text goes out in pieces: 40000 units as 16384, 16384 and 7232 if each is written
      // whole.
      DWORD chunk = count > 16384 ? 16384 : DWORD(count);
      DWORD done = 0;
      if (!::WriteConsoleW(out, p, chunk, &done, nullptr) || done == 0) break;
      p += done;
      count -= done;
    }
    return;
  }
  if (count == 0) return;
  const auto* wide = reinterpret_cast<const wchar_t*>(text);
  int n = ::WideCharToMultiByte(CP_ACP, 0, wide, int(count), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return;
  std::vector<char> bytes(n);
  n = ::WideCharToMultiByte(CP_ACP, 0, wide, int(count), bytes.data(), n, nullptr, nullptr);
  if (n > 0) WriteStdout(bytes.data(), size_t(n));
}

LinkedResource::LinkedResource(const char* n, const void* d, uint32_t s) noexcept : name(n), data(d), size(s) {}

bool LoadResource(const char* name, const void** data, uint32_t* size) {
  HRSRC found = ::FindResourceA(nullptr, name, MAKEINTRESOURCEA(10));  // RT_RCDATA
  if (!found) return false;
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  if (!loaded) return false;
  // The pointer leads into the loaded module, so the caller must not free it.
  const void* p = ::LockResource(loaded);
  if (!p) return false;
  *data = p;
  *size = ::SizeofResource(nullptr, found);
  return true;
}

}  // namespace plat
