// Statistics of the process's heaps for the heap report: which heaps there are, which one is
// the C run time's, the kind of each and the memory in its allocated blocks.
#pragma once
#include <cstdint>

namespace plat {

using HeapId = intptr_t;

// The process's heaps, at most capacity of them (Windows GetProcessHeaps). POSIX: the one
// heap of the C library's allocator. Returns the count written, 0 on failure (LastError()).
uint32_t ProcessHeapList(HeapId* out, uint32_t capacity);
// The C run time's own heap.
HeapId CrtHeap();

struct HeapUsage {
  bool kindKnown = false;
  uint32_t kind = 0;        // HeapCompatibilityInformation: 0 standard, 1 look-asides, 2 low-fragmentation
  uint32_t kindError = 0;   // the error of the kind query when !kindKnown
  uint32_t usedKb = 0;      // sum over allocated blocks of (size / 1024), remainders dropped
  uint32_t blocks = 0;      // allocated blocks
};

// Locks the heap, queries its kind, walks its entries and unlocks it on every path.
// False with *error set when the lock or the walk fails (the usage read so far stays).
// POSIX: mallinfo2 of the allocator, kind standard; the bytes in use are known only as one
// sum (divided by 1024 once) and the allocator does not count its blocks: 0.
bool WalkHeap(HeapId heap, HeapUsage* usage, uint32_t* error);

}  // namespace plat
