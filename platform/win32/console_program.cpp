/*
 * Gives a console program its arguments, file name, output and file operations with UTF-8 strings
 * at the interface, while wide Win32 calls do the work underneath. Widen turns UTF-8 into UTF-16
 * before a call, and Encode turns results back or into another code page for output.
 */
#include "platform/console_program.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace plat {
namespace {

std::wstring Widen(std::string_view s) {
  if (s.empty()) return {};
  // The first call measures, the second fills. The explicit length means that the view needs no
  // terminator and that none is counted.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Encode(const wchar_t* w, size_t len, unsigned codePage) {
  if (len == 0) return {};
  int n = WideCharToMultiByte(codePage, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, 0, w, static_cast<int>(len), s.data(), n, nullptr, nullptr);
  return s;
}

std::string SystemMessage(DWORD code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the pointer
  // argument, hence the cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as
  // %1 alone, as no values are passed for them.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buf),
                           0, nullptr);
  std::string text = n && buf ? Encode(buf, n, CP_UTF8) : std::string();
  if (buf) LocalFree(buf);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
  // The text must not be empty, because ReplaceFileWith returns an empty string for success.
  if (text.empty()) text = "System error, code " + std::to_string(code);
  return text;
}

}  // namespace

std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  // The UTF-16 command line is split here instead of using the parameters, which are in the ANSI
  // code page. Element 0, the program, is skipped; a failed split gives an empty list.
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!argv) return args;
  for (int i = 1; i < n; ++i) args.push_back(Encode(argv[i], wcslen(argv[i]), CP_UTF8));
  LocalFree(argv);
  return args;
}

std::string ExecutableFileName() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  size_t slash = path.find_last_of(L"\\/");
  // For C:\bin\tool.exe the last separator is at index 6, so 7 characters go and tool.exe remains.
  if (slash != std::wstring::npos) path.erase(0, slash + 1);
  return Encode(path.data(), path.size(), CP_UTF8);
}

std::string Utf8ToCodePage(std::string_view utf8, unsigned codePage) {
  std::wstring w = Widen(utf8);
  return Encode(w.data(), w.size(), codePage);
}

void WriteOutputLine(std::string_view utf8) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  // GetConsoleMode succeeds just for a real console; output redirected to a file or pipe is
  // written in the ANSI code page.
  unsigned codePage = GetConsoleMode(out, &mode) ? GetConsoleOutputCP() : GetACP();
  std::string bytes = Utf8ToCodePage(utf8, codePage);
  bytes += "\r\n";
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    DWORD written = 0;
    // A write may take part of the bytes, so the loop goes on from there; one that takes none ends
    // it rather than spinning.
    if (!WriteFile(out, p, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

std::string FullPathOf(const std::string& path) {
  const std::wstring wide = Widen(path);
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  // The measuring call counts the terminator and this one does not, so success gives n below the
  // size. Otherwise the path is returned as it came.
  if (n == 0 || n >= full.size()) return path;
  return Encode(full.data(), n, CP_UTF8);
}

bool FileExists(const std::string& path) {
  // Folders have attributes too, so they also count as existing.
  return GetFileAttributesW(Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool DeleteFileAt(const std::string& path) { return DeleteFileW(Widen(path).c_str()) != 0; }

std::string ReplaceFileWith(const std::string& from, const std::string& to) {
  std::wstring source = Widen(from), target = Widen(to);
  // A server that has just quit may still be closing the file it saved; give it a moment.
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
      return {};
    DWORD error = GetLastError();
    // Only a sharing violation is retried: 21 tries with 20 pauses of 100 ms, about two seconds in
    // all.
    if (error != ERROR_SHARING_VIOLATION || attempt >= 20) return SystemMessage(error);
    Sleep(100);
  }
}

unsigned CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace plat
