// Call stacks: the stack captured when an exception is built, and text dumps of a thread's
// stack for failure reports.
#pragma once
#include <cstdint>

#include "base/containers.h"
#include "base/strings.h"
#include "platform/threads.h"

namespace adt {

struct CallStack {
  String errorText;  // why nothing was captured, when nothing was
  Vector frames;     // uint64 return addresses, innermost first

  CallStack() = default;
  CallStack(const CallStack& other);
  CallStack& operator=(const CallStack& other);
  ~CallStack();

  // Records the return addresses of the calling thread, leaving out `skip` innermost frames
  // beyond the capturing function. Only addresses are kept; names are found when formatted.
  void Capture(int skip = 0);
  uint64_t FrameCount() const noexcept { return frames.count; }
  uint64_t Frame(uint64_t i) const noexcept { return frames.At<uint64_t>(i); }

  // One line per frame after the first `skip`: "\n", prefix, "[" address "] " symbol
  // " (" file:line ")" and " module: " name when known; or "CallStackError: " and the
  // error text when no frame was captured.
  void Format(StringBuilder& out, const char* prefix, uint64_t skip = 0) const;
};

// Appends one "Stack [pc] name file (line) module: name\r\n" line per frame of a thread:
// the calling thread when thread is 0, else another running thread (Windows suspends and
// resumes it once). When its context cannot be read, an ERR line says so and nothing is
// appended.
void DumpThreadStack(StringBuilder& out, plat::ThreadHandle thread = 0);
// The same lines for frames already captured (frames[0] is a program counter, the rest
// return addresses), as a system-exception guard reports them.
void DumpFrames(StringBuilder& out, const uint64_t* frames, uint32_t count);

// null gives ""; else the text from "src\" when the path holds "\src\", else from "src/"
// when it holds "/src/", else the whole path.
const char* TrimSourcePath(const char* path);

}  // namespace adt
