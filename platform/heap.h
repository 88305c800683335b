// The process heap.
#pragma once
#include <cstddef>

namespace plat {
void* HeapAlloc(size_t bytes);                 // null on failure
void* HeapRealloc(void* block, size_t bytes);  // null on failure; the old block stays valid then
void HeapFree(void* block);
}  // namespace plat
