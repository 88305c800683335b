// Call stacks: capturing return addresses and turning them into names, files and modules.
#pragma once
#include <cstdint>

#include "platform/threads.h"

namespace plat {

// The return addresses of the calling thread, innermost first, leaving out `skip` frames
// beyond this function itself. Returns the number stored.
uint32_t CaptureStack(uint64_t* frames, uint32_t capacity, uint32_t skip);

// The frames of another running thread (Windows: suspended once and resumed; POSIX: the
// thread records its own frames in a signal handler). frames[0] is its current program
// counter. False when its context cannot be read (LastError() says why).
bool CaptureThreadStack(ThreadHandle thread, uint64_t* frames, uint32_t capacity, uint32_t* count);

struct FrameInfo {
  char symbol[1025];      // readable (demangled) name, empty when unknown
  uint64_t displacement;  // of the address in the symbol
  char file[1024];        // source file, empty when unknown
  uint32_t line;          // 0 when unknown
  char module[1024];      // short module name, empty when unknown
};

// Holds the process-wide symbol lock (the debug-help library is single-threaded) and makes
// sure the symbol machinery is ready and knows the modules loaded now.
class SymbolSession {
 public:
  SymbolSession();
  SymbolSession(const SymbolSession&) = delete;
  SymbolSession& operator=(const SymbolSession&) = delete;
  ~SymbolSession();

  // False when no symbol library could be loaded (nothing can be resolved).
  bool Ready() const noexcept { return ready_; }
  // False when no module could be registered.
  bool ModulesLoaded() const noexcept { return modules_; }
  // Fills what is known about an address. A return address (not the first frame of a
  // stack) is looked up one byte back, inside the call instruction.
  void Resolve(uint64_t address, bool returnAddress, FrameInfo* info) const;

 private:
  bool ready_ = false;
  bool modules_ = false;
};

}  // namespace plat

namespace plat {

// Asks the system to end the process when heap corruption is detected.
enum class HeapGuardResult { kEnabled, kNotSupported, kFailed };
HeapGuardResult EnableHeapTermination(uint32_t* error);

}  // namespace plat
