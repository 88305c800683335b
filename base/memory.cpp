/*
 * Resizes heap blocks; a request for 0 bytes becomes 1, so a null result always means failure.
 */
#include "base/memory.h"

#include <new>

#include "platform/heap.h"

namespace adt {

void ThrowOutOfMemory() { throw std::bad_alloc(); }

void* Reallocate(void* block, size_t bytes) {
  void* p = block ? plat::HeapRealloc(block, bytes ? bytes : 1) : plat::HeapAlloc(bytes ? bytes : 1);
  if (!p) ThrowOutOfMemory();
  return p;
}

}  // namespace adt
