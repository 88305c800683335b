#include "base/callstack.h"

#include <cstring>

namespace adt {

CallStack::CallStack(const CallStack& other) : errorText(other.errorText) {
  if (other.frames.count) {
    frames.SetCount(other.frames.count, sizeof(uint64_t));
    std::memcpy(frames.items, other.frames.items, other.frames.count * sizeof(uint64_t));
  }
}

CallStack& CallStack::operator=(const CallStack& other) {
  if (this != &other) {
    errorText = other.errorText;
    frames.SetCount(other.frames.count, sizeof(uint64_t));
    if (other.frames.count) std::memcpy(frames.items, other.frames.items, other.frames.count * sizeof(uint64_t));
  }
  return *this;
}

CallStack::~CallStack() { frames.Free(); }

// Frames are not captured yet in this build; the text says so wherever a stack is printed.
void CallStack::Capture(int) {
  frames.SetCount(0, sizeof(uint64_t));
  errorText.AssignText("call stacks are not captured in this build");
}

void CallStack::Format(StringBuilder& out, const char* prefix, uint64_t skip) const {
  if (frames.count == 0) {
    if (!errorText.IsEmpty()) out.AppendText("CallStackError: ").AppendString(errorText);
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (uint64_t i = skip; i < frames.count; ++i) {
    const uint64_t address = Frame(i);
    char hex[16];
    for (int d = 0; d < 16; ++d) hex[d] = kHex[(address >> (60 - 4 * d)) & 0xF];
    out.AppendChar('\n').AppendText(prefix).AppendChar('[').Append(hex, 16).AppendText("] ? ()");
  }
}

}  // namespace adt
