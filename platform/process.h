// What the agent host takes from its process: environment variables, its arguments as
// narrow text, full path names, text on standard output and named data resources of the
// executable. Narrow texts are Windows-1251.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// The value of an environment variable; false (out emptied) when it is not set.
bool EnvironmentText(const char* name, std::string& out);

// An argument of main as Windows-1251 text. Windows passes the ANSI text unchanged;
// POSIX converts the UTF-8 argument (characters outside the code page become '?').
std::string ArgumentText(const char* arg);

// An environment variable as UTF-16 (POSIX: decoded from UTF-8); false when it is not set.
bool EnvironmentWide(const char* name, std::u16string& out);
// Sets an environment variable of this process from UTF-16; false on failure (LastError says why).
bool SetEnvironmentWide(const char* name, const std::u16string& value);

// Reopens standard output and error for writing on the named pipe `name` and standard input
// for reading on `name` + "_in" (Windows: \\.\pipe\<name>). POSIX has no such pipe
// namespace and leaves the streams alone. Results are not reported.
void ReopenStdStreamsOnPipe(const char* name);

// The system's full path of a name, as GetFullPathName forms it: relative names are
// joined to the current folder, "." and ".." are resolved; the file need not exist.
// Writes at most capacity - 1 bytes and a 0; returns the length, 0 when it does not fit
// or the system cannot form one. POSIX paths keep their "/" separators.
uint32_t FullPathName(const char* name, char* out, uint32_t capacity);

// Bytes to standard output through the C runtime's stream (Windows text mode turns LF
// into CR LF), flushed.
void WriteStdout(const char* bytes, size_t n);

// UTF-16 text to standard output. Windows writes it with WriteConsoleW when standard
// output is a console, otherwise converted to the ANSI code page; POSIX writes UTF-8.
void WriteStdoutWide(const char16_t* text, size_t count);

// A named data resource of the running executable: on Windows the RCDATA resource of
// that name, on POSIX the data that a LinkedResource registered under the name.
// False when there is none.
bool LoadResource(const char* name, const void** data, uint32_t* size);

// POSIX: registers data linked into the executable as a named resource (a static object
// of a generated source). The Windows backend ignores it; there the resource compiler
// builds the resources into the executable.
class LinkedResource {
 public:
  LinkedResource(const char* name, const void* data, uint32_t size) noexcept;
  LinkedResource(const LinkedResource&) = delete;
  LinkedResource& operator=(const LinkedResource&) = delete;

  const char* name;
  const void* data;
  uint32_t size;
  LinkedResource* next = nullptr;
};

}  // namespace plat
