// Arbitrary bytes as a value from outside written for a log line: masked and as a plain value.
// The first byte picks the length limit. Whatever the input, the line holds no control byte and
// stays within its bound, and a limit only cuts the line: what it shows is the start of the
// line written whole. A crash, a sanitizer report or an abort below is a fault.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agentlib/log_masking.h"
#include "base/cp1251_literal.h"
#include "base/log.h"
#include "base/strings.h"

namespace {

// No control byte; with a limit, at most four bytes (an escape) per byte repeated, the "***"
// of hidden pieces and the note of what was left out.
void Check(const adt::StringBuilder& out, uint64_t limit) {
  const char* p = out.Data();
  const uint64_t n = uint64_t(out.Length());
  for (uint64_t i = 0; i < n; ++i)
    if (uint8_t(p[i]) < 0x20 || uint8_t(p[i]) == 0x7F) std::abort();
  if (limit != adt::kLogValueWhole && n > 4 * limit + 3 + 64) std::abort();
}

// The line cut by a limit is the whole line's start, followed by the note when anything was
// left out.
void CheckCut(const adt::StringBuilder& cut, const adt::StringBuilder& whole) {
  const std::string a(cut.Data(), size_t(cut.Length()));
  const std::string b(whole.Data(), size_t(whole.Length()));
  if (a == b) return;
  const size_t note = a.rfind(" ... (ещё "_w1251);
  if (note == std::string::npos || b.compare(0, note, a, 0, note) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t limit = data[0] == 0xFF ? adt::kLogValueWhole : data[0];
  const adt::StringView text(reinterpret_cast<const char*>(data + 1), size - 1);
  adt::StringBuilder out;
  host::AppendMaskedForLog(out, text, limit);
  Check(out, limit);
  adt::StringBuilder whole;
  host::AppendMaskedForLog(whole, text);
  Check(whole, adt::kLogValueWhole);
  CheckCut(out, whole);
  out.Clear();
  adt::AppendLogValue(out, text, limit);
  Check(out, limit);
  return 0;
}
