/*
 * Presents malloc's memory as the single heap of the process, under one id that the list and
 * CrtHeap give out and WalkHeap requires.
 */
#include "platform/heap_stats.h"

#include <malloc.h>

#include "platform/errors.h"

namespace plat {

namespace {
constexpr HeapId kMallocHeap = 1;
}

uint32_t ProcessHeapList(HeapId* out, uint32_t capacity) {
  if (!out || capacity == 0) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  out[0] = kMallocHeap;
  return 1;
}

HeapId CrtHeap() { return kMallocHeap; }

bool WalkHeap(HeapId heap, HeapUsage* usage, uint32_t* error) {
  *usage = HeapUsage();
  if (heap != kMallocHeap) {
    *error = kErrorInvalidHandle;
    return false;
  }
  const struct mallinfo2 m = ::mallinfo2();
  usage->kindKnown = true;
  usage->kind = 0;
  // Blocks mapped on their own are counted apart from the arenas, so both are added; the sum is
  // rounded down to whole KB.
  const uint64_t kb = (uint64_t(m.uordblks) + uint64_t(m.hblkhd)) / 1024;
  usage->usedKb = kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(kb);
  usage->blocks = 0;
  return true;
}

}  // namespace plat
