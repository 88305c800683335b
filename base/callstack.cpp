/*
 * Records call stacks as bare addresses and turns them into text on demand. Capturing fills a
 * fixed local array and copies it to the heap; symbols, files and modules are looked up only while
 * formatting, through a session opened for that one call. Two per-thread flags keep capture and
 * symbol lookup from nesting. Dumps of a thread go straight from capture to text, without a stored
 * stack object.
 */
#include "base/callstack.h"

#include <cstdio>
#include <cstring>
#include <optional>

#include "base/exceptions.h"
#include "base/log.h"
#include "platform/callstack.h"
#include "platform/errors.h"

namespace adt {

namespace {

constexpr uint32_t kMaxFrames = 128;

// Set while this thread captures or resolves a stack: whatever happens inside (an
// exception built, a failure logged) does not start another walk.
thread_local bool tInCapture = false;
// A dump started while this one is set opens no second symbol session and prints addresses without
// names.
thread_local bool tInSymbols = false;

struct Flag {
  explicit Flag(bool& f) : f_(f) { f_ = true; }
  ~Flag() { f_ = false; }
  bool& f_;
};

// The frame lines' cut of source paths.
const char* FrameSourcePath(const char* path) {
  // Skips the 7 characters of "\trunk\", so "C:\trunk\src\base\log.cpp" becomes
  // "src\base\log.cpp". The result points into the given path and lives only as long as it does.
  if (const char* p = std::strstr(path, "\\trunk\\src\\")) return p + 7;
  if (const char* p = std::strstr(path, "\\projects\\")) return p + 1;
  return path;
}

void AppendHex(StringBuilder& out, uint64_t value, const char* format) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned long long>(value));
  out.AppendText(buffer);
}

}  // namespace

// The addresses need a block of their own: Vector copies only its pointer, and both destructors
// would then free the same memory.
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

void CallStack::Capture(int skip) {
  // Emptied first, so a failed capture leaves no frames and Format falls back to the error text.
  frames.SetCount(0, sizeof(uint64_t));
  if (tInCapture) {
    errorText.AssignText("call stack capture re-entered");
    return;
  }
  // Set only after the re-entry check: a refused nested call returns without a Flag and so cannot
  // clear the one held by the outer capture.
  Flag busy(tInCapture);
  uint64_t raw[kMaxFrames];
  // The extra 1 leaves out this function's own frame, so a skip of 2 asks for 3; a negative skip
  // counts as 0.
  const uint32_t n = plat::CaptureStack(raw, kMaxFrames, uint32_t(skip < 0 ? 0 : skip) + 1);
  if (n == 0) {
    errorText.AssignText("Failed to capture the call stack");
    return;
  }
  frames.SetCount(n, sizeof(uint64_t));
  std::memcpy(frames.items, raw, n * sizeof(uint64_t));
}

void CallStack::Format(StringBuilder& out, const char* prefix, uint64_t skip) const {
  if (frames.count == 0) {
    if (!errorText.IsEmpty()) out.AppendText("CallStackError: ").AppendString(errorText);
    return;
  }
  if (skip >= frames.count) return;
  // Must be read before the Flag below sets it, otherwise no call would ever resolve names.
  const bool resolve = !tInSymbols;
  Flag busy(tInSymbols);
  std::optional<plat::SymbolSession> symbols;
  if (resolve) symbols.emplace();
  const plat::SymbolSession* session = symbols ? &*symbols : nullptr;
  if (session && !session->Ready()) {
    out.AppendText("CallStackError: ").AppendText("Dump failed (init DbgHelp library)");
    return;
  }
  plat::FrameInfo info;
  for (uint64_t i = skip; i < frames.count; ++i) {
    const uint64_t address = Frame(i);
    // Without a session the zeroed info still gives a usable line: address 0x401000 prints as
    // "[0000000000401000] ? ()".
    if (session)
      session->Resolve(address, true, &info);
    else
      std::memset(&info, 0, sizeof info);
    out.AppendChar('\n');
    if (prefix) out.AppendText(prefix);
    out.AppendChar('[');
    AppendHex(out, address, "%016llX");
    out.AppendText("] ").AppendText(info.symbol[0] ? info.symbol : "?").AppendText(" (");
    if (info.line != 0 && info.file[0]) {
      char line[16];
      std::snprintf(line, sizeof line, ":%lu", static_cast<unsigned long>(info.line));
      out.AppendText(FrameSourcePath(info.file)).AppendText(line);
    }
    out.AppendChar(')');
    if (info.module[0]) out.AppendText(" module: ").AppendText(info.module);
  }
}

void DumpFrames(StringBuilder& out, const uint64_t* frames, uint32_t count) {
  const bool resolve = !tInSymbols;
  Flag busy(tInSymbols);
  std::optional<plat::SymbolSession> symbols;
  if (resolve) symbols.emplace();
  const plat::SymbolSession* session = symbols ? &*symbols : nullptr;
  plat::FrameInfo info;
  for (uint32_t i = 0; i < count; ++i) {
    // Unlike Format, a session that is not ready does not end the dump; the addresses are still
    // printed. The second argument of Resolve is false for frame 0, a program counter, and true
    // for the return addresses after it.
    if (session && session->Ready())
      session->Resolve(frames[i], i > 0, &info);
    else
      std::memset(&info, 0, sizeof info);
    out.AppendText("Stack [");
    AppendHex(out, frames[i], "%llX");
    out.AppendText("] ").AppendText(info.symbol).AppendChar(' ').AppendText(FrameSourcePath(info.file));
    char line[24];
    std::snprintf(line, sizeof line, " (%lu)", static_cast<unsigned long>(info.line));
    out.AppendText(line);
    if (info.module[0]) out.AppendText(" module: ").AppendText(info.module);
    out.AppendText("\r\n");
  }
}

void DumpThreadStack(StringBuilder& out, plat::ThreadHandle thread) {
  uint64_t frames[kMaxFrames];
  uint32_t count = 0;
  // The calling thread is walked directly, even when given by its own handle: suspending itself to
  // read its context would leave nobody to resume it.
  if (thread == 0 || plat::ThreadIdOf(thread) == plat::CurrentThreadId()) {
    count = plat::CaptureStack(frames, kMaxFrames, 1);
  } else if (!plat::CaptureThreadStack(thread, frames, kMaxFrames, &count)) {
    // Read at once, before the calls below can replace the thread's last error.
    const uint32_t code = plat::LastError();
    StringBuilder line;
    line.AppendText("Cannot get thread context: ");
    char text[512];
    const uint32_t n = plat::SystemMessage(code, true, text, sizeof text);
    // System messages can end in a line break; trimming it keeps the error code on the same line
    // as the text.
    uint32_t end = n;
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
    line.Append(text, end);
    char number[24];
    std::snprintf(number, sizeof number, " (%lu)", static_cast<unsigned long>(code));
    line.AppendText(number);
    WriteLog(kLogError, line.Data());
    return;
  }
  DumpFrames(out, frames, count);
}

const char* TrimSourcePath(const char* path) {
  if (!path) return "";
  if (const char* p = std::strstr(path, "\\src\\")) return p + 1;
  if (const char* p = std::strstr(path, "/src/")) return p + 1;
  return path;
}

}  // namespace adt
