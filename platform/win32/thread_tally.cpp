#include "platform/thread_tally.h"

#include <windows.h>

namespace plat {

namespace {

// One storage slot per tally, taken on first use. A new thread finds 0 in both. Should the
// system have no slot left, the tallies read 0 and stay 0.
DWORD Slot(int slot) noexcept {
  static const DWORD slots[2] = {::TlsAlloc(), ::TlsAlloc()};
  return slots[slot & 1];
}

}  // namespace

uint32_t ThreadTally(int slot) noexcept {
  const DWORD error = ::GetLastError();  // TlsGetValue clears it
  const auto value = uint32_t(reinterpret_cast<uintptr_t>(::TlsGetValue(Slot(slot))));
  ::SetLastError(error);
  return value;
}

void AddThreadTally(int slot, int32_t delta) noexcept {
  const DWORD index = Slot(slot);
  const DWORD error = ::GetLastError();
  const auto value = uint32_t(reinterpret_cast<uintptr_t>(::TlsGetValue(index))) + uint32_t(delta);
  ::TlsSetValue(index, reinterpret_cast<void*>(uintptr_t(value)));
  ::SetLastError(error);
}

}  // namespace plat

namespace plat {

ThreadSlot::ThreadSlot(void (*free)(void* value)) noexcept : key_(0), ok_(false) {
  const DWORD index = ::FlsAlloc(reinterpret_cast<PFLS_CALLBACK_FUNCTION>(free));
  if (index != FLS_OUT_OF_INDEXES) {
    key_ = index;
    ok_ = true;
  }
}

void* ThreadSlot::Get() const noexcept {
  if (!ok_) return nullptr;
  const DWORD error = ::GetLastError();  // FlsGetValue clears it
  void* value = ::FlsGetValue(DWORD(key_));
  ::SetLastError(error);
  return value;
}

bool ThreadSlot::Set(void* value) noexcept {
  if (!ok_) return false;
  const DWORD error = ::GetLastError();
  const bool set = ::FlsSetValue(DWORD(key_), value) != 0;
  ::SetLastError(error);
  return set;
}

}  // namespace plat
