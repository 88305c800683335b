// Runs a piece of a test on a thread with a small stack (1 MB: the usual stack of a Java
// thread), where a recursion per item of a long request would overflow.
#pragma once
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>

#include "platform/threads.h"

namespace sqlgen::test {

inline constexpr uint32_t kJavaThreadStack = 1u << 20;

// Runs fn on a new thread with a stack of stackBytes and waits for it; an exception that
// leaves fn is rethrown on the caller's thread.
inline void RunOnStack(uint32_t stackBytes, const std::function<void()>& fn) {
  struct Call {
    const std::function<void()>* fn;
    std::exception_ptr error;
  } call{&fn, nullptr};
  plat::ThreadHandle h = plat::CreateThread(
      [](void* arg) -> uint32_t {
        auto* c = static_cast<Call*>(arg);
        try {
          (*c->fn)();
        } catch (...) {
          c->error = std::current_exception();
        }
        return 0;
      },
      &call, nullptr, stackBytes);
  if (!h) throw std::runtime_error("the thread did not start");
  while (!plat::WaitThread(h, 60000)) {
  }
  plat::CloseThread(h);
  if (call.error) std::rethrow_exception(call.error);
}

}  // namespace sqlgen::test
