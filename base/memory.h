// Heap blocks of the base library. Every allocation that fails ends in ThrowOutOfMemory.
#pragma once
#include <cstddef>

namespace adt {

[[noreturn]] void ThrowOutOfMemory();

void* Allocate(size_t bytes);                  // never returns null
void* Reallocate(void* block, size_t bytes);   // keeps the contents; never returns null
void Free(void* block) noexcept;               // null is fine

}  // namespace adt
