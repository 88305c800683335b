/*
 * Serves environment and argument texts, absolute paths, standard output and data linked into the
 * program. Narrow texts are Windows-1251 and wide ones UTF-16 on the caller's side, with UTF-8
 * towards the system. Linked resources enter a shared list as their objects are constructed, and
 * LoadResource searches that list by name.
 */
#include "platform/process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/cp1251.h"
#include "platform/errors.h"
#include "platform/posix/native_text.h"
#include "platform/text.h"

namespace plat {

namespace {

// A static inside a function is ready at first use, so resources constructed during static
// initialization can link in from other files in any order.
LinkedResource*& FirstResource() noexcept {
  static LinkedResource* first = nullptr;
  return first;
}

}  // namespace

// False means the variable is not set; one set to an empty text gives true.
bool EnvironmentText(const char* name, std::string& out) {
  const char* value = std::getenv(name);
  if (!value) {
    out.clear();
    return false;
  }
  out = posix::Utf8ToCp1251(value);
  return true;
}

std::string ArgumentText(const char* arg) { return arg ? posix::Utf8ToCp1251(arg) : std::string(); }

bool EnvironmentWide(const char* name, std::u16string& out) {
  out.clear();
  const char* value = std::getenv(name);
  if (!value) return false;
  const size_t n = std::strlen(value);
  out.resize(n);  // never more units than bytes
  // The second resize cuts the string to the count the decoder returns.
  out.resize(DecodeUtf8ToUtf16(value, n, out.data(), n));
  return true;
}

bool SetEnvironmentWide(const char* name, const std::u16string& value) {
  std::string utf8;
  for (size_t i = 0; i < value.size(); ++i) {
    uint32_t cp = value[i];
    // The bound is tested before value[i + 1] is read, since a high surrogate may be the last
    // unit.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < value.size() && value[i + 1] >= 0xDC00 && value[i + 1] < 0xE000)
      cp = 0x10000 + ((cp - 0xD800) << 10) + (value[++i] - 0xDC00);
    posix::AppendUtf8(cp, utf8);
  }
  if (::setenv(name, utf8.c_str(), 1) != 0) {
    SetLastError(ErrnoToWin32(errno));
    return false;
  }
  return true;
}

void ReopenStdStreamsOnPipe(const char*) {}

uint32_t FullPathName(const char* name, char* out, uint32_t capacity) {
  if (!name || !*name || !out || capacity == 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  std::string path;
  // A separator at the start makes the name absolute; otherwise the current folder goes in front.
  if (name[0] != '/' && name[0] != '\\') {
    std::vector<char> cwd(4096);
    if (!::getcwd(cwd.data(), cwd.size())) {
      SetLastError(ErrnoToWin32(errno));
      return 0;
    }
    path = posix::Utf8ToCp1251(cwd.data());
    path += '/';
  }
  path += name;
  // Resolve "." and ".." segments; either separator counts.
  std::vector<std::string> parts;
  std::string part;
  // Ends one segment: empty ones and "." vanish, and ".." takes back the segment before it or, at
  // the root, does nothing.
  auto flush = [&]() {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char c : path) {
    if (c == '/' || c == '\\') flush();
    else part += c;
  }
  // A closing separator survives: "/a/../b/" becomes "/b/". With no segments left the result is a
  // single "/", which is why parts must not be empty here.
  const bool trailing = !path.empty() && (path.back() == '/' || path.back() == '\\') && !parts.empty();
  flush();
  std::string full;
  for (const std::string& p : parts) full += "/" + p;
  if (full.empty() || trailing) full += '/';
  // The terminator must fit too, and the length returned does not count it.
  if (full.size() >= capacity) {
    SetLastError(kErrorFilenameTooLong);
    return 0;
  }
  std::memcpy(out, full.c_str(), full.size() + 1);
  return uint32_t(full.size());
}

void WriteStdout(const char* bytes, size_t n) {
  if (n) std::fwrite(bytes, 1, n, stdout);
  // Flushing at each call lets a reader on a pipe see the text at once.
  std::fflush(stdout);
}

void WriteStdoutWide(const char16_t* text, size_t count) {
  std::string out;
  // Three bytes per unit is the worst case, as a surrogate pair needs four bytes for two units.
  out.reserve(count * 3);
  for (size_t i = 0; i < count; ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    posix::AppendUtf8(cp, out);
  }
  WriteStdout(out.data(), out.size());
}

// Goes to the head of the list, so among equal names the one constructed last is found first. The
// list holds the object's own address, so the object must stay in place while lookups can happen.
LinkedResource::LinkedResource(const char* n, const void* d, uint32_t s) noexcept : name(n), data(d), size(s) {
  next = FirstResource();
  FirstResource() = this;
}

bool LoadResource(const char* name, const void** data, uint32_t* size) {
  for (LinkedResource* r = FirstResource(); r; r = r->next) {
    if (std::strcmp(r->name, name) == 0) {
      *data = r->data;
      *size = r->size;
      return true;
    }
  }
  SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
  return false;
}

}  // namespace plat
