// qvx-integrity-list: writes the integrity list of an installed set of files.
//
//   qvx-integrity-list <folder> <exe file name> [<file> ...]
//
// writes <folder>/<exe file name without extension>.win64 with the size and XXH64 (seed 0)
// of every listed file. The files are named relative to the folder ("/" or "\" separators);
// without any, every regular file below the folder is listed except the list file itself.
// Entries are sorted by name; names are written with "\" separators, as they are when plain
// ASCII, otherwise as the marker 07 0B followed by their UTF-8 bytes.
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/encodings.h"
#include "base/tagged.h"

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string name;  // relative, "\" separators, UTF-8
  uint64_t checksum = 0;
  uint64_t size = 0;
};

bool HashFile(const fs::path& path, uint64_t& checksum, uint64_t& size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<char> block(1 << 20);
  XXH64_state_t state;
  XXH64_reset(&state, 0);
  size = 0;
  while (in) {
    in.read(block.data(), std::streamsize(block.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) break;
    XXH64_update(&state, block.data(), size_t(got));
    size += uint64_t(got);
  }
  if (in.bad()) return false;
  checksum = XXH64_digest(&state);
  return true;
}

fs::path FromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string ToUtf8(const fs::path& path) {
  auto u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

std::string ListName(const std::string& relative) {
  std::string name = relative;
  std::replace(name.begin(), name.end(), '/', '\\');
  bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return uint8_t(c) < 0x80; });
  return ascii ? name : std::string(adt::Utf8Marker) + name;
}

std::string RelativeName(const fs::path& path, const fs::path& folder) {
  auto u8 = path.lexically_relative(folder).generic_u8string();
  return std::string(u8.begin(), u8.end());
}

void PutLe(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char(uint8_t(value >> (8 * i))));
}

int Usage() {
  std::fprintf(stderr,
               "usage: qvx-integrity-list <folder> <exe file name> [<file> ...]\n"
               "writes <folder>/<exe stem>.win64 listing the files (all files below the folder when none are named)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const fs::path folder = FromUtf8(argv[1]);
  std::string exeName = argv[2];
  const size_t dot = exeName.rfind('.');
  const std::string stem = dot == std::string::npos ? exeName : exeName.substr(0, dot);
  const fs::path listPath = folder / FromUtf8(stem + ".win64");

  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    std::fprintf(stderr, "qvx-integrity-list: not a folder: %s\n", argv[1]);
    return 1;
  }

  std::vector<std::string> names;  // relative, "/" separators, UTF-8
  if (argc > 3) {
    for (int i = 3; i < argc; ++i) {
      std::string name = argv[i];
      std::replace(name.begin(), name.end(), '\\', '/');
      names.push_back(name);
    }
  } else {
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      if (it->path().lexically_normal() == listPath.lexically_normal()) continue;
      names.push_back(RelativeName(it->path(), folder));
    }
    if (ec) {
      std::fprintf(stderr, "qvx-integrity-list: cannot list %s: %s\n", argv[1], ec.message().c_str());
      return 1;
    }
  }

  std::vector<Entry> entries;
  for (const std::string& name : names) {
    Entry e;
    e.name = ListName(name);
    if (!HashFile(folder / FromUtf8(name), e.checksum, e.size)) {
      std::fprintf(stderr, "qvx-integrity-list: cannot read %s\n", name.c_str());
      return 1;
    }
    entries.push_back(std::move(e));
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  adt::MemoryTaggedWriter payload;
  for (const Entry& e : entries) {
    uint8_t value[8];
    payload.WriteBytes(1, e.name.data(), e.name.size());
    for (int i = 0; i < 8; ++i) value[i] = uint8_t(e.checksum >> (8 * i));
    payload.WriteBytes(2, value, 8);
    for (int i = 0; i < 8; ++i) value[i] = uint8_t(e.size >> (8 * i));
    payload.WriteBytes(3, value, 8);
  }
  static const uint8_t kEnd = 0;  // an empty list still ends its stream with one 0 byte
  const uint8_t* data = payload.IsEmpty() ? &kEnd : payload.Data();
  const uint32_t length = payload.IsEmpty() ? 1 : payload.Size();

  std::string out;
  PutLe(out, XXH64(data, length, 0), 8);
  PutLe(out, length, 4);
  out.append(reinterpret_cast<const char*>(data), length);

  std::ofstream file(listPath, std::ios::binary | std::ios::trunc);
  file.write(out.data(), std::streamsize(out.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "qvx-integrity-list: cannot write %s\n", ToUtf8(listPath).c_str());
    return 1;
  }
  std::printf("%s: %zu files\n", ToUtf8(listPath).c_str(), entries.size());
  return 0;
}
