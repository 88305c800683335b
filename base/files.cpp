/*
 * Opens, reads and writes files, lists folders and edits paths in fixed buffers. File turns failed
 * system calls into IOException through ThrowFileError, which reads the thread's last error, so
 * nothing that could change that error may run between the failure and the throw. FindFile holds
 * one entry at a time and moves on with Next until kind is kEnd. The path functions check the
 * length before they write, so a refused path leaves the buffer unchanged.
 */
#include "base/files.h"

#include <cstdio>
#include <cstring>

#include "base/cp1251_literal.h"
#include "base/log.h"
#include "base/exceptions.h"
#include "platform/errors.h"

namespace adt {

plat::Handle OpenFileHandle(const char* name, uint32_t mode) {
  // The mode packs three fields: 0x313 gives access 3, share 1 and creation 3. The platform's
  // constants must keep these same values.
  const uint32_t access = mode & 0x3;
  const uint32_t share = (mode >> 4) & 0x3;
  const auto creation = static_cast<plat::Creation>((mode >> 8) & 0x3);
  // The access and creation bits play no part on this way; without sharing bits it shares reading.
  if (mode & kRegularFile) return plat::OpenRegularFile(name, share == plat::kShareNone ? plat::kShareRead : share);
  if (access == plat::kAccessRead && share == plat::kShareNone) {
    // A reader lets other readers in, and then writers too when a writer already holds the file.
    const plat::Handle h = plat::OpenFile(name, access, plat::kShareRead, creation);
    if (h != plat::kInvalidHandle) return h;
    // When this fails too, the last error the caller sees is the one of this second attempt.
    return plat::OpenFile(name, access, plat::kShareRead | plat::kShareWrite, creation);
  }
  return plat::OpenFile(name, access, share, creation);
}

File::File(const char* name, uint32_t mode) : handle_(OpenFileHandle(name, mode)) {
  // Checked before name_ is set, because building the string may change the last error.
  if (handle_ == plat::kInvalidHandle) ThrowFileError(name);
  name_ = String(name);
}

File::~File() { Close(); }

// Clearing the handle makes a second call, or the destructor after it, do nothing. The name stays
// readable.
void File::Close() noexcept {
  if (handle_ == plat::kInvalidHandle) return;
  plat::CloseFile(handle_);
  handle_ = plat::kInvalidHandle;
}

// May return fewer bytes than asked, so callers must go by the result. The error text has empty
// quotes in place of the name, as null is passed.
int32_t File::Read(void* buffer, int32_t n) {
  if (n <= 0) return 0;
  uint32_t done = 0;
  if (!plat::ReadFile(handle_, buffer, uint32_t(n), &done)) ThrowFileError(nullptr);
  return int32_t(done);
}

uint32_t File::Available() {
  if (!IsOpen()) return 0;
  const int64_t size = Size();
  uint64_t position = 0;
  if (!plat::SeekFile(handle_, 0, plat::SeekFrom::kCurrent, &position)) ThrowFileError(nullptr);
  // A remainder over 32 bits is capped, not wrapped: 5 GiB left would otherwise be reported as 1
  // GiB.
  if (uint64_t(size) < position || uint64_t(size) - position > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  return uint32_t(uint64_t(size) - position);
}

void File::Skip(uint32_t n) {
  if (!IsOpen()) return;
  // The cast makes large values move backwards: 0xFFFFFFF0 goes back 16 bytes.
  if (!plat::SeekFile(handle_, int32_t(n), plat::SeekFrom::kCurrent, nullptr)) ThrowFileError(nullptr);
}

int64_t File::Size() {
  if (!IsOpen()) return 0;
  int64_t size = 0;
  if (!plat::FileSize(handle_, &size)) ThrowFileError(nullptr);
  return size < 0 ? 0 : size;
}

int64_t File::SizeAtMost(int64_t limit) {
  const int64_t size = Size();
  if (size > limit) {
    // No system call failed here, so the error is set by hand for ThrowFileError to pick up.
    plat::SetLastError(plat::kErrorFileTooLarge);
    ThrowFileError(name_.Text());
  }
  return size;
}

void File::Seek(uint64_t position) {
  if (!IsOpen()) {
    // Position 0 is accepted on a closed file as nothing to do.
    if (position != 0) throw IOException("Файл не открыт");
    return;
  }
  if (!plat::SeekFile(handle_, int64_t(position), plat::SeekFrom::kBegin, nullptr)) ThrowFileError(nullptr);
}

void File::SeekToEnd() {
  if (!IsOpen()) return;
  if (!plat::SeekFile(handle_, 0, plat::SeekFrom::kEnd, nullptr)) ThrowFileError(nullptr);
}

void File::Write(const void* buffer, int32_t n) {
  if (n <= 0) return;
  uint32_t done = 0;
  if (!plat::WriteFile(handle_, buffer, uint32_t(n), &done)) ThrowFileError(nullptr);
  // The call may succeed and still write less than asked; that counts as an error too.
  if (done < uint32_t(n)) throw IOException("Ошибка записи в файл");
}

void File::Flush() {
  if (IsOpen()) plat::FlushFile(handle_);
}

FindFile::FindFile(const char* folder) {
  CopyPath(dir, folder);
  name[0] = 0;
  // Room for 260 characters, the added backslash, the star and the terminator.
  char pattern[kMaxPath + 3];
  const size_t n = std::strlen(dir);
  std::snprintf(pattern, sizeof pattern, "%s%s*", dir, n > 0 && dir[n - 1] == '\\' ? "" : "\\");
  plat::FindEntry entry;
  find = plat::FindFirst(pattern, &entry);
  // Must be set before Report, which clears it again when the folder holds only the dot entries.
  valid = find != plat::kInvalidHandle;
  if (valid)
    Report(entry);
  else
    kind = kEnd;
}

FindFile::~FindFile() {
  // Tests the handle and not valid, since valid is already false after a listing that ran to its
  // end.
  if (find != plat::kInvalidHandle) plat::FindClose(find);
}

void FindFile::Next() {
  if (!valid) {
    name[0] = 0;
    kind = kEnd;
    return;
  }
  plat::FindEntry entry;
  valid = plat::FindNext(find, &entry);
  if (!valid) {
    name[0] = 0;
    kind = kEnd;
    return;
  }
  Report(entry);
}

// "." and ".." are passed over.
void FindFile::Report(const plat::FindEntry& first) {
  // Works on a copy, because FindNext overwrites the entry while the dot folders are skipped.
  plat::FindEntry entry = first;
  while (entry.directory && (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0)) {
    valid = plat::FindNext(find, &entry);
    if (!valid) {
      name[0] = 0;
      kind = kEnd;
      return;
    }
  }
  CopyPath(name, entry.name);
  kind = entry.directory ? kDirectory : kFile;
}

ScopedHandle::~ScopedHandle() {
  if (h_ != plat::kInvalidHandle) plat::CloseFile(h_);
}

// The caller must close the returned handle; the destructor then has nothing to close.
plat::Handle ScopedHandle::Release() noexcept {
  const plat::Handle h = h_;
  h_ = plat::kInvalidHandle;
  return h;
}

void ThrowPathTooLong(const char* path, const char* tail) {
  using namespace literal;
  StringBuilder b;
  b.AppendText("Путь длиннее 260 символов: \""_w1251);
  // The path comes from outside: no line break of it may start a log line.
  AppendLogValue(b, StringView(path));
  AppendLogValue(b, StringView(tail ? tail : ""));
  b.AppendChar('"');
  throw IOException(b.Data());
}

void CopyPath(char out[kMaxPath + 1], const char* text) {
  // Looks at 261 bytes at most, enough to tell that a text is too long. Null counts as empty.
  const size_t n = text ? strnlen(text, size_t(kMaxPath) + 1) : 0;
  if (n > size_t(kMaxPath)) ThrowPathTooLong(text, nullptr);
  // memmove lets text point into out itself.
  if (n) std::memmove(out, text, n);
  out[n] = 0;
}

void AddTrailingBackslash(char path[kMaxPath + 1]) {
  const size_t n = std::strlen(path);
  // A path of 259 characters still takes the backslash and fills the buffer; one of 260 has no
  // room.
  if (n == 0 || path[n - 1] == '\\' || n >= size_t(kMaxPath)) return;
  path[n] = '\\';
  path[n + 1] = 0;
}

void AppendPath(char path[kMaxPath + 1], const char* name) {
  const size_t n = std::strlen(path);
  const bool separator = n > 0 && path[n - 1] != '\\';
  const size_t extra = name ? std::strlen(name) : 0;
  if (extra == 0) {
    AddTrailingBackslash(path);
    return;
  }
  // A path of 250 characters without a final backslash takes a name of 9 (250 + 1 + 9 = 260); a
  // name of 10 throws.
  if (n + (separator ? 1 : 0) + extra > size_t(kMaxPath)) {
    // The separator belongs to the tail, so the message shows the path as it would have become.
    StringBuilder tail;
    if (separator) tail.AppendChar('\\');
    tail.AppendText(name);
    ThrowPathTooLong(path, tail.Data());
  }
  char* end = path + n;
  if (separator) *end++ = '\\';
  // The extra byte copies the name's terminator.
  std::memcpy(end, name, extra + 1);
}

// "C:/a/b.txt" becomes "C:\a", and the result points at its new terminator. The backslash goes as
// well, so "C:\x.txt" leaves "C:".
char* StripFileName(char* path) {
  if (!path) return nullptr;
  char* cut = nullptr;
  for (char* p = path; *p; ++p) {
    if (*p == '/') *p = '\\';
    if (*p == '\\') cut = p;
  }
  // A bare file name has no folder part: the path becomes empty and null tells the caller so.
  if (!cut) {
    path[0] = 0;
    return nullptr;
  }
  *cut = 0;
  return cut;
}

}  // namespace adt
