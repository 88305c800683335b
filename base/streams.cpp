/*
 * Fallback bodies that reduce skipping and gathered writing to repeated calls of the virtual Read
 * and Write.
 */
#include "base/streams.h"

namespace adt {

void InputStream::Skip(uint32_t n) {
  char buffer[1024];
  uint32_t skipped = 0;
  while (skipped < n) {
    const uint32_t ask = n - skipped < sizeof buffer ? n - skipped : uint32_t(sizeof buffer);
    const int32_t got = Read(buffer, int32_t(ask));
    // A stream that ends early stops the skip quietly.
    if (got <= 0) break;
    skipped += uint32_t(got);
  }
}

void OutputStream::WriteParts(const part* parts, int32_t count) {
  for (int32_t i = 0; i < count; ++i) Write(parts[i].data, int32_t(parts[i].length));
}

}  // namespace adt
