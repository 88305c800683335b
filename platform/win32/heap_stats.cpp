/*
 * Lists the process's heaps and walks one of them to count its busy blocks. The ids from
 * ProcessHeapList and CrtHeap are heap handles in integer form, which WalkHeap turns back.
 */
#include "platform/heap_stats.h"

#include <windows.h>
#include <malloc.h>

namespace plat {

uint32_t ProcessHeapList(HeapId* out, uint32_t capacity) {
  HANDLE heaps[128];
  const DWORD room = capacity < 128 ? capacity : 128;
  const DWORD n = ::GetProcessHeaps(room, heaps);
  if (n == 0) return 0;
  const DWORD taken = n < room ? n : room;  // more heaps than room: the first ones
  for (DWORD i = 0; i < taken; ++i) out[i] = reinterpret_cast<HeapId>(heaps[i]);
  return taken;
}

HeapId CrtHeap() { return HeapId(::_get_heap_handle()); }

bool WalkHeap(HeapId id, HeapUsage* usage, uint32_t* error) {
  *usage = HeapUsage();
  const HANDLE heap = reinterpret_cast<HANDLE>(id);
  // The lock keeps other threads from changing the heap during the walk.
  if (!::HeapLock(heap)) {
    *error = ::GetLastError();
    return false;
  }
  ULONG kind = 0;
  if (::HeapQueryInformation(heap, HeapCompatibilityInformation, &kind, sizeof kind, nullptr)) {
    usage->kindKnown = true;
    usage->kind = kind;
  } else {
    usage->kindError = ::GetLastError();
  }
  PROCESS_HEAP_ENTRY entry = {};
  bool ok = true;
  while (::HeapWalk(heap, &entry)) {
    if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
      ++usage->blocks;
      // Each block is rounded down by itself: 1500 bytes add 1, 1000 bytes add 0.
      usage->usedKb += uint32_t(entry.cbData / 1024);
    }
  }
  // HeapWalk returns false at the end and on errors alike, so the code is read before HeapUnlock
  // can change it.
  const DWORD end = ::GetLastError();
  if (end != ERROR_NO_MORE_ITEMS) {
    *error = end;
    ok = false;
  }
  ::HeapUnlock(heap);
  return ok;
}

}  // namespace plat
