// Heap blocks of the base library. Every allocation that fails ends in ThrowOutOfMemory.
#pragma once
#include <cstddef>

#include "platform/heap.h"

namespace adt {

[[noreturn]] void ThrowOutOfMemory();

// Never returns null.
inline void* Allocate(size_t bytes) {
  void* p = plat::HeapAlloc(bytes ? bytes : 1);
  if (!p) [[unlikely]] ThrowOutOfMemory();
  return p;
}
void* Reallocate(void* block, size_t bytes);  // keeps the contents; never returns null
// Null is fine.
inline void Free(void* block) noexcept {
  if (block) plat::HeapFree(block);
}

}  // namespace adt
