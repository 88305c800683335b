// A number each thread keeps for itself, in two slots (0 and 1): no lock, no atomic operation,
// no allocation, nothing left to free when the thread ends, and the system's last error is left
// as it was. Every thread starts with 0 in both slots; the numbers wrap.
#pragma once
#include <cstdint>

namespace plat {

#if defined(_WIN32)
// A slot of the thread's own storage (the compiler's thread_local would go through emulated
// storage, which is slower and must be torn down when a thread ends).
uint32_t ThreadTally(int slot) noexcept;
void AddThreadTally(int slot, int32_t delta) noexcept;
#else
namespace tally_detail {
extern constinit thread_local uint32_t tTally[2];
}
inline uint32_t ThreadTally(int slot) noexcept { return tally_detail::tTally[slot]; }
inline void AddThreadTally(int slot, int32_t delta) noexcept { tally_detail::tTally[slot] += uint32_t(delta); }
#endif

}  // namespace plat

namespace plat {

// A pointer each thread keeps for itself, and the function that frees it when a thread that
// set one ends (Windows' fiber-local storage, POSIX thread-specific data). Nothing of the
// compiler's thread_local is involved, so no teardown runs at process exit. Make one at static
// initialisation and never destroy it; Get and Set leave the system's last error as it was.
class ThreadSlot {
 public:
  explicit ThreadSlot(void (*free)(void* value)) noexcept;
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;

  void* Get() const noexcept;
  // False when the system could not keep the value (the caller still owns it).
  bool Set(void* value) noexcept;

 private:
  uintptr_t key_;
  bool ok_;
};

}  // namespace plat
