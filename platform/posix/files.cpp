// Files and folder listings on POSIX. Names arrive as Windows-1251 texts with "\"
// separators and go to the system as UTF-8 with "/". Sharing bits have no POSIX
// counterpart and are ignored.
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/cp1251.h"
#include "platform/errors.h"
#include "platform/posix/native_text.h"

namespace plat {

namespace {

constexpr uint32_t kNativeCapacity = 4096;  // PATH_MAX

void SetErrno(int e) { SetLastError(ErrnoToWin32(e)); }

// Windows-1251 to UTF-8 with "/" for "\"; false when the result does not fit.
bool ToNative(const char* name, char* out, uint32_t capacity) {
  std::string utf8;
  for (const char* p = name; *p; ++p)
    posix::AppendUtf8(*p == '\\' ? uint32_t('/') : Cp1251ToCodePoint(uint8_t(*p)), utf8);
  // Equality is refused as well because the terminator needs a byte: a 4096-byte buffer takes at
  // most 4095 bytes of text.
  if (utf8.size() >= capacity) return false;
  utf8.copy(out, utf8.size());
  out[utf8.size()] = 0;
  return true;
}

// The upper-case code point of a Windows-1251 byte, as NTFS compares names.
uint32_t UpperCodePoint(uint8_t b) {
  const uint32_t cp = Cp1251ToCodePoint(b);
  if (cp >= 'a' && cp <= 'z') return cp - 0x20;
  // The main Cyrillic alphabet has its capitals 0x20 lower, so 0x044F becomes 0x042F.
  if (cp >= 0x0430 && cp <= 0x044F) return cp - 0x20;
  // The additional Cyrillic letters lie 0x50 above their capitals: 0x0451 becomes 0x0401.
  if (cp >= 0x0450 && cp <= 0x045F) return cp - 0x50;
  if (cp == 0x0491) return 0x0490;
  return cp;
}

// Orders by upper-case code points, and a name that is the beginning of another comes first. Names
// differing only in case count as equal, so the sort may leave them in either order.
bool LessNoCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t x = UpperCodePoint(uint8_t(a[i])), y = UpperCodePoint(uint8_t(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// "*" matches any run, "?" any one byte; case-insensitive.
bool Matches(const char* pattern, const char* name) {
  // Remember the latest star and where its run ends, so that a mismatch can retry with the run one
  // byte longer. With "*ab" against "aab", the first "a" matches, "b" fails on the second "a", the
  // run grows to one byte and "ab" then fits the rest. Earlier stars need no retry.
  const char* starP = nullptr;
  const char* starN = nullptr;
  while (*name) {
    if (*pattern == '*') {
      starP = pattern++;
      starN = name;
    } else if (*pattern && (*pattern == '?' || UpperCodePoint(uint8_t(*pattern)) == UpperCodePoint(uint8_t(*name)))) {
      ++pattern;
      ++name;
    } else if (starP) {
      pattern = starP + 1;
      name = ++starN;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == 0;
}

// The state behind a find handle: FindFirst fills it, FindNext advances next, the index of the
// entry to hand out, and FindClose deletes it.
struct Listing {
  std::vector<FindEntry> entries;
  size_t next = 0;
};

void Fill(FindEntry* entry, const std::string& name, bool directory) {
  // A name longer than the entry's array is cut, with the last byte kept for the terminator.
  const size_t n = std::min(name.size(), sizeof entry->name - 1);
  std::memcpy(entry->name, name.data(), n);
  entry->name[n] = 0;
  entry->directory = directory;
}

// Windows tells a missing folder on the way (path not found) from a missing file.
bool ParentExists(const char* path) {
  const char* slash = std::strrchr(path, '/');
  // A bare name lies in the current folder and "/x" in the root; both parents are taken as
  // present.
  if (!slash) return true;
  if (slash == path) return true;
  const std::string parent(path, size_t(slash - path));
  struct stat st;
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Failure shows only as an empty string: a null name, an empty name and a result too long for out
// all give it, so callers must test the first byte.
void NativePath(const char* name, char* out, uint32_t capacity) {
  if (!out || capacity == 0) return;
  if (!name || !ToNative(name, out, capacity)) out[0] = 0;
}

namespace {

// Opens the Windows-1251 name with the flags; the descriptor, or -1 with the last error set.
int OpenNative(const char* name, int flags) {
  char path[kNativeCapacity];
  if (!name || !ToNative(name, path, sizeof path)) {
    SetLastError(name ? kErrorFilenameTooLong : kErrorInvalidParameter);
    return -1;
  }
  int fd;
  do fd = ::open(path, flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // ParentExists calls stat, which can overwrite errno, so the value is saved first.
    const int e = errno;
    // For "a/b.txt", a missing "a" gives path not found, while a missing "b.txt" in an existing
    // "a" goes through ErrnoToWin32.
    SetLastError(e == ENOENT && !ParentExists(path) ? kErrorPathNotFound : ErrnoToWin32(e));
  }
  return fd;
}

}  // namespace

Handle OpenFile(const char* name, uint32_t access, uint32_t share, Creation creation) {
  int flags = O_CLOEXEC;
  // Reading is the fallback: it applies to the read bit alone and also when neither bit is set.
  switch (access & (kAccessRead | kAccessWrite)) {
    case kAccessWrite: flags |= O_WRONLY; break;
    case kAccessRead | kAccessWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  switch (creation) {
    case Creation::kOpenExisting: break;
    // O_EXCL makes the open fail if the name exists, so the check and the creation are one step.
    case Creation::kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case Creation::kOpenAlways: flags |= O_CREAT; break;
    case Creation::kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
  }
  const int fd = OpenNative(name, flags);
  if (fd < 0) return kInvalidHandle;
  // Windows does not open a folder as a file.
  struct stat st;
  // POSIX lets a read-only open succeed on a folder, so the type is checked on the open
  // descriptor.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(kErrorAccessDenied);
    return kInvalidHandle;
  }
  return fd;
}

Handle OpenRegularFile(const char* name, uint32_t) {
  // Non-blocking: opening a pipe waits for its writer otherwise.
  const int fd = OpenNative(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return kInvalidHandle;
  struct stat st;
  // The check is on the descriptor and not on the name, so the object tested is the one returned
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    SetLastError(kErrorBadFileType);
    return kInvalidHandle;
  }
  // Only the open needed O_NONBLOCK; clearing it gives the caller ordinary blocking reads.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Compares the kernel's own path of the open descriptor with the resolved folder, so symbolic
// links in either name do not disturb the answer. Any step that fails answers false.
bool FileIsInsideFolder(Handle file, const char* folder) {
  char native[kNativeCapacity];
  if (!folder || !ToNative(folder, native, sizeof native)) return false;
  char real[PATH_MAX];
  if (!::realpath(native, real)) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", int(file));
  char target[PATH_MAX];
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = 0;
  size_t length = std::strlen(real);
  while (length > 0 && real[length - 1] == '/') --length;  // the root folder is "/"
  // The separator test keeps folder "/data/app" from claiming "/data/application/x". For the root,
  // length is 0 and the target's leading slash satisfies the test.
  return std::strncmp(target, real, length) == 0 && target[length] == '/';
}

bool IsNonRegularFile(const char* name) {
  char path[kNativeCapacity];
  struct stat st;
  // True needs an existing object that is not a regular file; a missing or unconvertible name
  // answers false. stat follows symbolic links, so the link's target is what counts.
  return name && ToNative(name, path, sizeof path) && ::stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

bool ReadFile(Handle h, void* buffer, uint32_t n, uint32_t* done) {
  if (done) *done = 0;
  ssize_t r;
  // One successful read is enough, so done may be less than n without an error, and the end of the
  // file is success with done at 0.
  do r = ::read(int(h), buffer, n);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    SetErrno(errno);
    return false;
  }
  if (done) *done = uint32_t(r);
  return true;
}

bool WriteFile(Handle h, const void* buffer, uint32_t n, uint32_t* done) {
  if (done) *done = 0;
  uint32_t written = 0;
  // write may accept only part of the buffer, so each round continues after the bytes already
  // taken. On failure done still tells how many went out.
  while (written < n) {
    const ssize_t r = ::write(int(h), static_cast<const char*>(buffer) + written, n - written);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetErrno(errno);
      if (done) *done = written;
      return false;
    }
    written += uint32_t(r);
  }
  if (done) *done = written;
  return true;
}

bool SeekFile(Handle h, int64_t distance, SeekFrom from, uint64_t* position) {
  const int whence = from == SeekFrom::kBegin ? SEEK_SET : from == SeekFrom::kCurrent ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(int(h), off_t(distance), whence);
  if (r < 0) {
    SetErrno(errno);
    return false;
  }
  if (position) *position = uint64_t(r);
  return true;
}

bool FileSize(Handle h, int64_t* size) {
  struct stat st;
  if (::fstat(int(h), &st) != 0) {
    SetErrno(errno);
    return false;
  }
  if (size) *size = int64_t(st.st_size);
  return true;
}

void FlushFile(Handle h) {
  // There is no return value, so a failed flush shows only in the last error.
  if (::fsync(int(h)) != 0) SetErrno(errno);
}

void CloseFile(Handle h) {
  if (h != kInvalidHandle) ::close(int(h));
}

// Reads the whole folder at once into a sorted Listing, so later changes in the folder do not
// affect FindNext. The caller owns the returned handle until it goes to FindClose.
Handle FindFirst(const char* pattern, FindEntry* entry) {
  if (!pattern || !entry) {
    SetLastError(kErrorInvalidParameter);
    return kInvalidHandle;
  }
  // The folder part goes to the system; the last component is the pattern.
  const char* cut = nullptr;
  for (const char* p = pattern; *p; ++p)
    if (*p == '\\' || *p == '/') cut = p;
  // "logs\*.txt" splits into folder "logs" and mask "*.txt"; "\*.txt" searches the root and
  // "*.txt" alone the current folder. Wildcards in the folder part are not expanded.
  const std::string folder = !cut             ? std::string(".")
                             : cut == pattern ? std::string("/")
                                              : std::string(pattern, size_t(cut - pattern));
  const char* mask = cut ? cut + 1 : pattern;
  if (std::strcmp(mask, "*.*") == 0) mask = "*";  // Windows lets "*.*" match names without a dot

  char path[kNativeCapacity];
  if (!ToNative(folder.c_str(), path, sizeof path)) {
    SetLastError(kErrorFilenameTooLong);
    return kInvalidHandle;
  }
  DIR* d = ::opendir(path);
  if (!d) {
    const int e = errno;
    SetLastError(e == ENOENT ? kErrorPathNotFound : ErrnoToWin32(e));
    return kInvalidHandle;
  }
  std::vector<std::pair<std::string, bool>> found;
  while (const dirent* de = ::readdir(d)) {
    // The mask is compared with the converted name, while fstatat below needs the raw name from
    // the system.
    std::string name = posix::Utf8ToCp1251(de->d_name);
    if (!Matches(mask, name.c_str())) continue;
    struct stat st;
    // Flags of 0 follow symbolic links, so a link to a folder counts as a folder; a broken link is
    // listed as a file.
    const bool directory = ::fstatat(::dirfd(d), de->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    found.emplace_back(std::move(name), directory);
  }
  ::closedir(d);
  // No match is an error, so a Listing holds at least one entry and entries[0] below exists.
  if (found.empty()) {
    SetLastError(kErrorFileNotFound);
    return kInvalidHandle;
  }
  // readdir promises no order, so sorting gives callers a steady one.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return LessNoCase(a.first, b.first); });
  auto* listing = new Listing;
  listing->entries.resize(found.size());
  for (size_t i = 0; i < found.size(); ++i) Fill(&listing->entries[i], found[i].first, found[i].second);
  *entry = listing->entries[0];
  // Entry 0 has just been handed out, so FindNext starts at 1.
  listing->next = 1;
  return reinterpret_cast<Handle>(listing);
}

bool FindNext(Handle h, FindEntry* entry) {
  auto* listing = reinterpret_cast<Listing*>(h);
  if (h == kInvalidHandle || !listing) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  // next stays where it is at the end, so repeated calls give the same answer.
  if (listing->next >= listing->entries.size()) {
    SetLastError(kErrorNoMoreFiles);
    return false;
  }
  // With a null entry the call still moves on, skipping one name.
  if (entry) *entry = listing->entries[listing->next];
  ++listing->next;
  return true;
}

void FindClose(Handle h) {
  if (h != kInvalidHandle) delete reinterpret_cast<Listing*>(h);
}

uint32_t ModuleFileName(char* out, uint32_t capacity) {
  char path[kNativeCapacity];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n < 0) {
    SetErrno(errno);
    return 0;
  }
  // readlink adds no terminator, which is why a byte was held back above.
  path[n] = 0;
  const std::string name = posix::Utf8ToCp1251(path);
  // The converted name and its terminator must both fit; nothing is cut. The length returned
  // leaves the terminator out, and 0 is the failure answer.
  if (!out || name.size() >= capacity) {
    SetLastError(kErrorFilenameTooLong);
    return 0;
  }
  std::memcpy(out, name.c_str(), name.size() + 1);
  return uint32_t(name.size());
}

}  // namespace plat
