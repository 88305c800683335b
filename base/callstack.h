// The call stack of a thread, captured when an exception is built.
#pragma once
#include <cstdint>

#include "base/containers.h"
#include "base/strings.h"

namespace adt {

struct CallStack {
  String errorText;  // why nothing was captured, when nothing was
  Vector frames;     // uint64 return addresses, innermost first

  CallStack() = default;
  CallStack(const CallStack& other);
  CallStack& operator=(const CallStack& other);
  ~CallStack();

  // Records the return addresses of the calling thread, leaving out `skip` innermost frames.
  void Capture(int skip = 0);
  uint64_t FrameCount() const noexcept { return frames.count; }
  uint64_t Frame(uint64_t i) const noexcept { return frames.At<uint64_t>(i); }

  // One line per frame after the first `skip`: "\n", prefix, "[" address "] " symbol
  // " (" file:line ")" and " module: " name when known; or "CallStackError: " and the
  // error text when no frame was captured.
  void Format(StringBuilder& out, const char* prefix, uint64_t skip = 0) const;
};

}  // namespace adt
