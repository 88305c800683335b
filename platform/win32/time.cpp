#include "platform/time.h"

#include <windows.h>

#include <atomic>

namespace plat {

namespace {

using GetTickCount64Pointer = ULONGLONG(WINAPI*)();
std::atomic<GetTickCount64Pointer> gGetTickCount64{nullptr};

uint64_t CallGetTickCount64() { return gGetTickCount64.load(std::memory_order_relaxed)(); }

}  // namespace

void GetLocalTime(LocalTime* out) {
  SYSTEMTIME t;
  ::GetLocalTime(&t);
  out->year = t.wYear;
  out->month = t.wMonth;
  out->day = t.wDay;
  out->hour = t.wHour;
  out->minute = t.wMinute;
  out->second = t.wSecond;
  out->millisecond = t.wMilliseconds;
}

uint32_t TickCount32() { return ::GetTickCount(); }

// Systems before Vista have no GetTickCount64; the caller then counts the wraps itself.
TickCount64Function LookupTickCount64() {
  const HMODULE kernel = ::LoadLibraryA("kernel32.dll");
  if (!kernel) return nullptr;
  const auto f = reinterpret_cast<GetTickCount64Pointer>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTickCount64")));
  if (!f) return nullptr;
  gGetTickCount64.store(f);  // every caller stores the same address
  return &CallGetTickCount64;
}

}  // namespace plat
