/*
 * Hands heap requests straight to the C allocator, whose rules for null and zero sizes apply.
 */
#include "platform/heap.h"

#include <cstdlib>

namespace plat {
void* HeapAlloc(size_t bytes) { return std::malloc(bytes); }
void* HeapRealloc(void* block, size_t bytes) { return std::realloc(block, bytes); }
void HeapFree(void* block) { std::free(block); }
}  // namespace plat
