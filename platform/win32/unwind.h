// Stack walking from a thread context (Windows backend only).
#pragma once
#include <windows.h>

#include <cstdint>

namespace plat::win32 {

// The program counter of the context, then the return addresses of its callers, as the
// unwind tables of the modules give them. Returns the number stored.
uint32_t WalkContext(CONTEXT context, uint64_t* frames, uint32_t capacity);

}  // namespace plat::win32
