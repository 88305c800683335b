// Arbitrary integrity lists beside an executable. The first input byte chooses the file: odd,
// the rest of the input is the whole file; even, the rest is the payload and the file gets a
// matching checksum and length in front, so that the entries' reader is reached.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/exceptions.h"
#include "fuzz/fuzz_support.h"
#include "host/integrity.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::InstallSilentLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string exe = fuzz::ScratchPath("qvx64.exe");
  static const std::string list = fuzz::ScratchPath("qvx64.win64");
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  if (data[0] & 1) {
    fuzz::WriteFile(list, body, n);
  } else {
    std::string file(12, '\0');
    const uint64_t hash = host::Xxh64OfBuffer(body, n);
    for (int i = 0; i < 8; ++i) file[size_t(i)] = char(uint8_t(hash >> (8 * i)));
    for (int i = 0; i < 4; ++i) file[size_t(8 + i)] = char(uint8_t(uint64_t(n) >> (8 * i)));
    file.append(reinterpret_cast<const char*>(body), n);
    fuzz::WriteFile(list, reinterpret_cast<const uint8_t*>(file.data()), file.size());
  }
  host::VexaCrcFile crc(exe.c_str());
  try {
    // Every entry's name is a whole text.
    crc.Load([](const host::VexaCrcFile::VexaCrcItem& item) {
      if (std::strlen(item.name.Text()) > size_t(item.name.Length())) std::abort();
    });
  } catch (const adt::Exception&) {
  }
  return 0;
}
