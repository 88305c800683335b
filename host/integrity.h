// Installation integrity check: the installed files against the list shipped beside the
// executable (<folder>\<exe stem>.win64), each with its size and XXH64 (seed 0).
//
// List file layout (little-endian): [u64 XXH64 of the payload][u32 payload length][payload],
// the payload a tagged stream of entries: tag 1 the file name relative to the executable's
// folder (starts an entry), tag 2 its XXH64 (8 bytes), tag 3 its size (8 bytes).
#pragma once
#include <cstdint>
#include <functional>

#include "base/files.h"
#include "base/strings.h"

namespace host {

// The platform tag of the list file's extension.
inline constexpr char kIntegrityPlatformTag[] = "win64";
// The largest list file read (its payload is held in memory while it is checked).
inline constexpr int64_t kIntegrityListLimit = int64_t(64) << 20;
// The block size in which listed files are hashed.
inline constexpr uint32_t kIntegrityBlockSize = 1048576;

// XXH64 with seed 0 of a memory buffer.
uint64_t Xxh64OfBuffer(const void* bytes, uint64_t length);

// The check's working record.
class VexaCrcFile {
 public:
  struct VexaCrcItem {
    adt::String name;  // Windows-1251
    uint64_t checksum = 0;
    uint64_t size = 0;
  };

  // Splits the executable's full path ("/" taken as "\") into folder (with a trailing "\")
  // and file name.
  explicit VexaCrcFile(const char* exePath);
  VexaCrcFile(const VexaCrcFile&) = delete;
  VexaCrcFile& operator=(const VexaCrcFile&) = delete;

  // <folder><exe name without extension>.<platform tag>, each step cut at 260 characters.
  void ListFilePath(char out[adt::kMaxPath + 1]) const;
  using EntryCheck = std::function<void(const VexaCrcItem&)>;
  // Reads and verifies the list file, then hands each entry to check in file order as soon as
  // it is complete; an exception of check ends the reading.
  void Load(const EntryCheck& check);
  // Opens one listed file and computes its size and, when that is the listed size, the
  // checksum of at most that many bytes (size is then the count read).
  void HashFile(const VexaCrcItem& item, adt::String& name, uint64_t& checksum, uint64_t& size);
  // Compares one entry with its file; throws DetailedException on a difference.
  void CheckItem(const VexaCrcItem& item);

  const adt::String& CurrentPath() const noexcept { return currentPath_; }
  const adt::String& Folder() const noexcept { return folder_; }
  const adt::String& ExeName() const noexcept { return exeName_; }

 private:
  adt::String currentPath_;  // the file being read; empty between files
  uint64_t listChecksum_ = 0;
  uint64_t computedChecksum_ = 0;
  adt::String folder_;
  adt::String exeName_;
  adt::String platformTag_;
};

// The whole check for the running executable (ExecutablePath: the module's own path). Returns when every
// entry matches; otherwise throws DetailedException "Нарушена целостность агента" whose
// detail names what failed.
void CheckAgentIntegrity();
// The same for an executable at exePath, made a full path first (tests, tools).
void CheckAgentIntegrity(const char* exePath);

}  // namespace host
