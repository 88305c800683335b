/*
 * Defines a pair of per-thread numbers and a per-thread pointer kept under a pthread key; without
 * a key, Get gives null and Set fails.
 */
#include "platform/thread_tally.h"

namespace plat::tally_detail {

constinit thread_local uint32_t tTally[2] = {0, 0};

}  // namespace plat::tally_detail

#include <pthread.h>

namespace plat {

ThreadSlot::ThreadSlot(void (*free)(void* value)) noexcept : key_(0), ok_(false) {
  pthread_key_t key;
  // Zero can be a valid key, so ok_ records success separately.
  if (pthread_key_create(&key, free) == 0) {
    key_ = uintptr_t(key);
    ok_ = true;
  }
}

void* ThreadSlot::Get() const noexcept { return ok_ ? pthread_getspecific(pthread_key_t(key_)) : nullptr; }

bool ThreadSlot::Set(void* value) noexcept { return ok_ && pthread_setspecific(pthread_key_t(key_), value) == 0; }

}  // namespace plat
