// Files, folder listings and bounded paths. Names are narrow Windows-1251 texts.
#pragma once
#include <cstdint>

#include "base/streams.h"
#include "base/strings.h"
#include "platform/files.h"

namespace adt {

// Mode bits of OpenFileHandle and File.
enum : uint32_t {
  kFileRead = 0x1,
  kFileWrite = 0x2,
  kFileReadWrite = 0x3,
  kShareRead = 0x10,
  kShareWrite = 0x20,
  kShareReadWrite = 0x30,
  kOpenExisting = 0x000,
  kCreateNew = 0x100,
  kOpenAlways = 0x200,
  kCreateAlways = 0x300,
  // With kFileRead: only a regular file opens; a folder, a pipe or a device fails at once
  // (ERROR_BAD_FILE_TYPE), without waiting for a writer.
  kRegularFile = 0x1000,
};

inline constexpr int kMaxPath = 260;  // characters; path buffers hold kMaxPath + 1 bytes

// Opens with the access, sharing and creation of the mode bits; a read-only open without
// sharing bits shares reading, and once more reading and writing when that fails.
// Returns plat::kInvalidHandle on failure (the thread's last error says why).
plat::Handle OpenFileHandle(const char* name, uint32_t mode);

class File : public SeekableInputStream, public SeekableOutputStream {
 public:
  File() = default;
  // Throws IOException "\"name\": <system text>" when the file cannot be opened.
  File(const char* name, uint32_t mode);
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() override;

  bool IsOpen() const noexcept { return handle_ != plat::kInvalidHandle; }
  const String& Name() const noexcept { return name_; }
  void Close() noexcept;

  int32_t Read(void* buffer, int32_t n) override;
  uint32_t Available() override;
  void Skip(uint32_t n) override;  // a signed 32-bit move from the current position
  int64_t Size() override;
  void Seek(uint64_t position) override;
  void SeekToEnd();
  void Write(const void* buffer, int32_t n) override;
  void Flush() override;
  // The size, when it is at most limit; a larger file throws IOException "\"name\": " and the
  // system's text for ERROR_FILE_TOO_LARGE.
  int64_t SizeAtMost(int64_t limit);

 private:
  plat::Handle handle_ = plat::kInvalidHandle;
  String name_;
};

// Folder listing: FindFile f(dir); while (f.kind != FindFile::kEnd) { ...; f.Next(); }
struct FindFile {
  enum : uint8_t { kEnd = 1, kDirectory = 2, kFile = 4 };

  explicit FindFile(const char* dir);
  FindFile(const FindFile&) = delete;
  FindFile& operator=(const FindFile&) = delete;
  ~FindFile();
  void Next();

  plat::Handle find = plat::kInvalidHandle;
  char dir[kMaxPath + 1];
  char name[kMaxPath + 1];
  bool valid = false;
  uint8_t kind = kEnd;

 private:
  void Report(const plat::FindEntry& entry);
};

// Closes an operating-system file handle when it goes.
class ScopedHandle {
 public:
  explicit ScopedHandle(plat::Handle h = plat::kInvalidHandle) noexcept : h_(h) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle();
  plat::Handle Get() const noexcept { return h_; }
  plat::Handle Release() noexcept;

 private:
  plat::Handle h_;
};

// A path longer than kMaxPath characters is never cut (a cut path names another file):
// CopyPath and AppendPath throw IOException through ThrowPathTooLong and leave out as it was.
void CopyPath(char out[kMaxPath + 1], const char* text);
// Leaves a path of kMaxPath characters as it is.
void AddTrailingBackslash(char path[kMaxPath + 1]);
// AddTrailingBackslash, then the name (null: nothing more).
void AppendPath(char path[kMaxPath + 1], const char* name);
// Throws IOException "Путь длиннее 260 символов: \"<path><tail>\"" (tail may be null).
[[noreturn]] void ThrowPathTooLong(const char* path, const char* tail);
// Turns "/" into "\" and cuts at the last "\"; returns the cut position or null.
char* StripFileName(char* path);

}  // namespace adt
