#include "host/integrity.h"

#include <xxhash.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/cp1251_literal.h"
#include "base/encodings.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "base/tagged.h"
#include "agentlib/process_inputs.h"
#include "agentlib/settings.h"
#include "platform/errors.h"
#include "platform/files.h"

using namespace adt::literal;

namespace host {

namespace {

// Appends n bytes of text to out; a path that would not fit is refused, never cut (a cut
// path names another file).
void AppendBounded(char out[adt::kMaxPath + 1], const char* text, size_t n) {
  const size_t have = std::strlen(out);
  if (have + n > size_t(adt::kMaxPath)) {
    const std::string tail(text, n);
    adt::ThrowPathTooLong(out, tail.c_str());
  }
  std::memcpy(out + have, text, n);
  out[have + n] = 0;
}

void AppendBounded(char out[adt::kMaxPath + 1], const char* text) { AppendBounded(out, text, std::strlen(text)); }

uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t ReadU64(const uint8_t* p) { return uint64_t(ReadU32(p)) | uint64_t(ReadU32(p + 4)) << 32; }

// Reads until n bytes arrived or the file ends; returns the count read.
uint64_t ReadFull(adt::File& file, uint8_t* buffer, uint64_t n) {
  uint64_t done = 0;
  while (done < n) {
    uint64_t chunk = n - done;
    if (chunk > 0x40000000) chunk = 0x40000000;
    int32_t got = file.Read(buffer + done, int32_t(chunk));
    if (got <= 0) break;
    done += uint64_t(got);
  }
  return done;
}

// A narrow text of the program's convention in its Windows-1251 form: through UTF-16, each
// character without a Windows-1251 form becoming '?', as the system's conversion does.
adt::String ToCp1251(const adt::String& text) {
  adt::WString wide;
  adt::TextToWString(text, wide);
  adt::StringBuilder b;
  const char16_t* p = wide.Text();
  const int32_t n = wide.Length();
  for (int32_t i = 0; i < n; ++i) {
    uint32_t cp = p[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      ++i;
    }
    b.AppendChar(char(adt::UnicodeToCp1251(cp)));
  }
  return adt::String(b);
}

// The list's payload reader: a last lone 0 byte (a writer's end mark without size byte) ends
// the stream as a whole 0 header does.
class ListReader : public adt::TaggedBufferReader {
 public:
  ListReader(const void* data, uint64_t n) noexcept : TaggedBufferReader(data, n) { Refill(); }
  bool AtFinalZero() const noexcept { return !Pending() && Avail() == 1 && cur_[0] == 0; }
};

// An entry's name must stay inside the installation folder: no absolute path, no drive or
// stream (":"), no ".." step (nor a step of dots and blanks that Windows reads as one).
bool LeavesFolder(const char* name) noexcept {
  if (!name[0] || name[0] == '\\' || name[0] == '/' || std::strchr(name, ':')) return true;
  for (const char* step = name;;) {
    const size_t n = std::strcspn(step, "\\/");
    if (IsParentStep(step, n)) return true;
    if (!step[n]) return false;
    step += n + 1;
  }
}

// An error naming an entry or a file: the name from the list (or the folder) is written with
// its control bytes as \xNN, so that it cannot forge a log line.
[[noreturn]] void ThrowNamed(const char* message, const char* name) {
  adt::StringBuilder shown;
  adt::AppendLogValue(shown, adt::StringView(name));
  throw adt::DetailedException(message, shown.Data());
}

[[noreturn]] void ThrowListError(const char* message, const adt::String& path) { ThrowNamed(message, path.Text()); }

}  // namespace

uint64_t Xxh64OfBuffer(const void* bytes, uint64_t length) {
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  XXH64_update(&state, bytes, size_t(length));
  return XXH64_digest(&state);
}

VexaCrcFile::VexaCrcFile(const char* exePath) : platformTag_(kIntegrityPlatformTag) {
  char path[adt::kMaxPath + 1];
  adt::CopyPath(path, exePath);
  for (char* p = path; *p; ++p)
    if (*p == '/') *p = '\\';
  char* slash = std::strrchr(path, '\\');
  if (!slash) {
    exeName_.AssignText(path);
    return;
  }
  exeName_.AssignText(slash + 1);
  slash[1] = 0;  // the folder keeps its trailing backslash
  folder_.AssignText(path);
}

void VexaCrcFile::ListFilePath(char out[adt::kMaxPath + 1]) const {
  adt::CopyPath(out, folder_.Text());
  const char* name = exeName_.Text();
  const char* dot = std::strrchr(name, '.');
  AppendBounded(out, name, dot ? size_t(dot - name) : std::strlen(name));
  AppendBounded(out, ".");
  AppendBounded(out, platformTag_.Text());
}

void VexaCrcFile::Load(const EntryCheck& check) {
  char path[adt::kMaxPath + 1];
  ListFilePath(path);
  currentPath_.AssignText(path);
  {
    adt::File file(path, adt::kFileRead | adt::kShareRead | adt::kOpenExisting | adt::kRegularFile);
    const int64_t fileSize = file.SizeAtMost(kIntegrityListLimit);
    if (fileSize < 13) ThrowListError("Invalid crc dat file", currentPath_);
    uint8_t header[12];
    if (ReadFull(file, header, sizeof header) != sizeof header) ThrowListError("Invalid crc dat file", currentPath_);
    listChecksum_ = ReadU64(header);
    const uint32_t storedLength = ReadU32(header + 8);
    const uint64_t length = uint64_t(fileSize) - 12;
    if (length > 0xFFFFFFFFull) throw adt::Exception("MemoryBuffer is too big");
    if (storedLength != length) ThrowListError("Invalid crc dat file", currentPath_);

    std::unique_ptr<uint8_t[]> payload(new uint8_t[length]);
    if (ReadFull(file, payload.get(), length) != length) ThrowListError("Invalid crc dat file", currentPath_);
    file.Close();
    computedChecksum_ = Xxh64OfBuffer(payload.get(), length);
    if (computedChecksum_ != listChecksum_) ThrowListError("Invalid crc file", currentPath_);

    // Each entry is handed over as soon as the next one starts (or the list ends), so only
    // one entry is held however many the list names.
    ListReader reader(payload.get(), length);
    VexaCrcItem item;
    bool pending = false;
    auto handOver = [&] {
      if (!pending) return;
      pending = false;
      check(item);
      currentPath_.AssignText(path);  // a later fault of the list names the list again
    };
    while (!reader.AtFinalZero()) {
      const uint8_t tag = reader.NextTag();
      if (tag == 0) break;
      if (tag == 1) {
        adt::String raw;
        reader.ReadString(raw);
        handOver();
        item = VexaCrcItem();
        item.name = ToCp1251(raw);
        pending = true;
      } else if (tag == 2 || tag == 3) {
        uint8_t value[8];
        reader.ReadValue(value, 8);
        if (pending) (tag == 2 ? item.checksum : item.size) = ReadU64(value);
      } else {
        reader.SkipValue();
      }
    }
    handOver();
  }
  currentPath_ = adt::String();
  listChecksum_ = 0;
  computedChecksum_ = 0;
}

void VexaCrcFile::HashFile(const VexaCrcItem& item, adt::String& name, uint64_t& checksum, uint64_t& size) {
  // Nothing outside the installation, and nothing but regular files, is ever opened: a
  // device or a pipe would never end (or never start) the reading.
  if (LeavesFolder(item.name.Text())) ThrowNamed("Invalid crc (file name)", item.name.Text());
  char path[adt::kMaxPath + 1];
  adt::CopyPath(path, folder_.Text());
  for (char* p = path; *p; ++p)
    if (*p == '/') *p = '\\';
  adt::AppendPath(path, item.name.Text());
  currentPath_.AssignText(path);
  if (plat::IsNonRegularFile(path)) ThrowNamed("Invalid crc (not a file)", item.name.Text());

  adt::ScopedHandle file(adt::OpenFileHandle(path, adt::kFileRead | adt::kShareRead | adt::kRegularFile));
  if (file.Get() == plat::kInvalidHandle) {
    if (plat::LastError() == plat::kErrorBadFileType)
      ThrowNamed("Invalid crc (not a file)", item.name.Text());
    adt::ThrowFileError(path);
  }
  // A link inside the folder that leads out of it is refused like a ".." step.
  if (!plat::FileIsInsideFolder(file.Get(), folder_.IsEmpty() ? "." : folder_.Text()))
    ThrowNamed("Invalid crc (file name)", item.name.Text());
  int64_t fileSize = 0;
  if (!plat::FileSize(file.Get(), &fileSize)) adt::ThrowFileError(path);
  size = uint64_t(fileSize);
  checksum = 0;
  name = item.name;
  // A file of another size than listed is not read at all (a huge or sparse file would take
  // minutes), and no more than the listed size is ever read (a growing file would never end).
  if (size != item.size) return;
  std::unique_ptr<uint8_t[]> block(new uint8_t[kIntegrityBlockSize]);
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  uint64_t left = item.size;
  while (left > 0) {
    const uint32_t want = left < kIntegrityBlockSize ? uint32_t(left) : kIntegrityBlockSize;
    uint32_t got = 0;
    if (!plat::ReadFile(file.Get(), block.get(), want, &got)) adt::ThrowFileError(path);
    if (got == 0) break;
    XXH64_update(&state, block.get(), size_t(got));
    left -= got;
  }
  size = item.size - left;  // a file that shrank while read is short of its listed size
  checksum = XXH64_digest(&state);
}

void VexaCrcFile::CheckItem(const VexaCrcItem& item) {
  adt::String name;
  uint64_t checksum = 0;
  uint64_t size = 0;
  HashFile(item, name, checksum, size);
  computedChecksum_ = checksum;
  if (size != item.size) ThrowNamed("Invalid crc (file size)", item.name.Text());
  if (checksum != item.checksum) ThrowNamed("Invalid crc", item.name.Text());
  currentPath_ = adt::String();
  listChecksum_ = 0;
  computedChecksum_ = 0;
}

void CheckAgentIntegrity(const char* exePath) {
  char full[adt::kMaxPath + 1];
  adt::CopyPath(full, exePath);
  if (full[0]) MakeFullPath(full);  // unchanged when the system cannot form one
  VexaCrcFile crc(full);
  try {
    crc.Load([&crc](const VexaCrcFile::VexaCrcItem& item) { crc.CheckItem(item); });
  } catch (const adt::DetailedException& e) {
    adt::StringBuilder detail;
    detail.AppendText(e.what()).AppendText("\nCallstack:");
    adt::AppendExceptionStack(e, detail);
    throw adt::DetailedException("Нарушена целостность агента"_w1251, adt::String(detail).Text());
  } catch (const std::exception& e) {
    adt::StringBuilder detail;
    detail.AppendText(e.what());
    if (!crc.CurrentPath().IsEmpty()) {
      detail.AppendChar('\n');
      adt::AppendLogValue(detail, adt::StringView(crc.CurrentPath()));
    }
    detail.AppendText("\nCallstack:");
    adt::AppendExceptionStack(e, detail);
    throw adt::DetailedException("Нарушена целостность агента"_w1251, adt::String(detail).Text());
  }
}

void CheckAgentIntegrity() {
  char path[adt::kMaxPath + 1];
  ExecutablePath(path);
  if (path[0] == 0) throw adt::LastError("GetModuleFileNameA");
  CheckAgentIntegrity(path);
}

}  // namespace host
