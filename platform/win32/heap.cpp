/*
 * Allocates, resizes and frees blocks on the default process heap; new memory is not zeroed.
 */
#include "platform/heap.h"

#include <windows.h>

namespace plat {
void* HeapAlloc(size_t bytes) { return ::HeapAlloc(::GetProcessHeap(), 0, bytes); }
void* HeapRealloc(void* block, size_t bytes) { return ::HeapReAlloc(::GetProcessHeap(), 0, block, bytes); }
void HeapFree(void* block) { ::HeapFree(::GetProcessHeap(), 0, block); }
}  // namespace plat
