// What the fuzz targets share: a private scratch folder for the files they hand to the real
// readers, and a log sink that formats every line as the writer would but writes nothing.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/log.h"
#include "base/strings.h"

namespace fuzz {

// A folder of this process, removed at exit: in memory where the machine has /dev/shm (a
// disk file rewritten from empty is flushed on close by ext4, which slows the run a hundredfold),
// else under the temporary folder.
inline const std::string& ScratchDir() {
  struct Dir {
    std::string path;
    Dir() {
      std::error_code ec;
      const std::filesystem::path base =
          std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : std::filesystem::temp_directory_path();
      std::string pattern = (base / "qvx-fuzz-XXXXXX").string();
      if (!mkdtemp(pattern.data())) std::abort();
      path = pattern;
    }
    ~Dir() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static Dir dir;
  return dir.path;
}

inline std::string ScratchPath(const char* name) { return ScratchDir() + "/" + name; }

// Replaces the file's content by the bytes.
inline void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || (size && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) std::abort();
}

// A readable password file, for the keys that name one ("pw.bin" in the scratch folder).
inline void WriteScratchPasswordFile() {
  static const uint8_t kBytes[] = {
      0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x40, 0x67, 0xB2, 0x40, 0x07, 0x03, 0x61, 0x62,
      0x63, 0x02, 0x16, 0x07, 0x0B, 0x67, 0x52, 0x5A, 0x43, 0x4B, 0x46, 0x18, 0xE4, 0xA8,
      0xE1, 0x81, 0xFF, 0xB2, 0xE5, 0x8A, 0xE7, 0x8A, 0xE0, 0xA2, 0x03,
  };
  WriteFile(ScratchPath("pw.bin"), kBytes, sizeof kBytes);
}

inline void SilentLog(int level, const char* text) {
  adt::StringBuilder line;
  adt::FormatLogLine(line, level, text);
}

inline void InstallSilentLog() { adt::LogCallback = &SilentLog; }

}  // namespace fuzz
