/*
 * Captures the call stacks of threads as code addresses, and turns such addresses into names,
 * source lines and modules. The calling thread is captured by the system's own back-trace; another
 * thread is suspended, its registers are read and walked frame by frame, and it is resumed.
 * Resolving is separate: a SymbolSession takes the process-wide lock, readies the shared
 * StackWalker, registers the loaded modules and holds the lock until destroyed, so Resolve runs
 * under it. The last function stands apart and switches on a process heap setting where the system
 * offers it.
 */
#include "platform/callstack.h"

#include <windows.h>
// windows.h first
#include <dbghelp.h>
#include <tlhelp32.h>

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>

#include "platform/win32/unwind.h"

namespace plat {

namespace win32 {

// Works on its own copy of the context, because each unwinding step overwrites the registers with
// those of the caller. The first frame stored is the current instruction; the rest are return
// addresses. The result never exceeds capacity.
uint32_t WalkContext(CONTEXT context, uint64_t* frames, uint32_t capacity) {
  uint32_t count = 0;
#if defined(_M_X64) || defined(__x86_64__)
  for (;;) {
    // A zero address is the end of the chain (the outermost frame returns nowhere).
    if (count >= capacity || context.Rip == 0) break;
    frames[count++] = context.Rip;
    DWORD64 base = 0;
    PRUNTIME_FUNCTION entry = context.Rip ? ::RtlLookupFunctionEntry(context.Rip, &base, nullptr) : nullptr;
    // With unwind data the system restores the caller's registers, including Rip and Rsp, into
    // context. UNW_FLAG_NHANDLER makes this a pure unwind that looks for no exception handler.
    if (entry) {
      void* handlerData = nullptr;
      DWORD64 establisher = 0;
      ::RtlVirtualUnwind(UNW_FLAG_NHANDLER, base, context.Rip, entry, &context, &handlerData, &establisher,
                         nullptr);
    } else {
      // A leaf function (or a jump to nowhere): the return address is on top of the stack.
      if (context.Rsp == 0 || (context.Rsp & 7) != 0) break;
      // Does what a return instruction would: with Rsp at 0x1000, Rip is loaded from there and Rsp
      // becomes 0x1008.
      context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
      context.Rsp += 8;
    }
    if (context.Rip == 0) break;
  }
#else
  // Frame-pointer chain.
  if (context.Eip == 0 || capacity == 0) return 0;
  frames[count++] = context.Eip;
  auto* fp = reinterpret_cast<DWORD*>(context.Ebp);
  // Each frame holds the caller's frame pointer at fp[0] and the return address at fp[1], hence 8
  // readable bytes and 4-byte alignment. Code that uses the register for something else ends the
  // walk at these tests.
  while (fp && count < capacity && (reinterpret_cast<uintptr_t>(fp) & 3) == 0 && !::IsBadReadPtr(fp, 8)) {
    const DWORD ret = fp[1];
    if (ret == 0) break;
    frames[count++] = ret;
    auto* next = reinterpret_cast<DWORD*>(fp[0]);
    // The stack grows downwards, so a caller's frame lies at a higher address. Requiring that also
    // keeps a circular chain from looping.
    if (next <= fp) break;
    fp = next;
  }
#endif
  return count;
}

}  // namespace win32

uint32_t CaptureStack(uint64_t* frames, uint32_t capacity, uint32_t skip) {
  void* raw[128];
  // The extra 1 leaves out CaptureStack's own frame, so skip 0 starts at its caller. At most 128
  // frames are returned, even when capacity is 200.
  const USHORT n = ::RtlCaptureStackBackTrace(DWORD(skip + 1), capacity < 128 ? capacity : 128, raw, nullptr);
  // The walk may go on past the outermost frame: a zero return address ends the stack, and
  // what follows it is no frame.
  uint32_t count = 0;
  while (count < n && raw[count]) {
    frames[count] = uint64_t(reinterpret_cast<uintptr_t>(raw[count]));
    ++count;
  }
  return count;
}

bool CaptureThreadStack(ThreadHandle thread, uint64_t* frames, uint32_t capacity, uint32_t* count) {
  *count = 0;
  HANDLE h = reinterpret_cast<HANDLE>(thread);
  if (!h) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // A thread that suspended itself here could never reach the ResumeThread below.
  if (::GetThreadId(h) == ::GetCurrentThreadId()) {  // never suspend ourselves
    *count = CaptureStack(frames, capacity, 0);
    return true;
  }
  if (::SuspendThread(h) == DWORD(-1)) return false;
  CONTEXT context;
  std::memset(&context, 0, sizeof context);
  // GetThreadContext fills only the register groups that these flags ask for; the walk needs the
  // instruction, stack and frame pointers.
  context.ContextFlags = CONTEXT_FULL;
  const bool ok = ::GetThreadContext(h, &context) != 0;
  // Saved at once, because ResumeThread may replace the last error that the caller is to see.
  const DWORD error = ::GetLastError();
  // The walk reads the other thread's stack, so it has to finish before the thread resumes and
  // changes it.
  if (ok) *count = win32::WalkContext(context, frames, capacity);
  ::ResumeThread(h);
  if (!ok) ::SetLastError(error);
  return ok;
}

// ---- symbols through the debug-help library -----------------------------------------------
//
// dbghelp.dll is loaded once, from the system folder only, and kept; every use holds one
// process-wide lock because the library is single-threaded. The symbol path is built from
// local folders and the usual environment variables; no symbol server is added unless
// _NT_SYMBOL_PATH names one.

namespace {

using SymInitializeFn = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
using SymGetOptionsFn = DWORD(WINAPI*)();
using SymSetOptionsFn = DWORD(WINAPI*)(DWORD);
using SymFromAddrFn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO);
using SymGetLineFromAddr64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64);
using SymGetModuleInfo64Fn = BOOL(WINAPI*)(HANDLE, DWORD64, PIMAGEHLP_MODULE64);
using UnDecorateSymbolNameFn = DWORD(WINAPI*)(PCSTR, PSTR, DWORD, DWORD);
using SymLoadModule64Fn = DWORD64(WINAPI*)(HANDLE, HANDLE, PCSTR, PCSTR, DWORD64, DWORD);

// The library handle and the functions bound from it, shared by the whole process. Access it only
// while holding SymbolLock; the function pointers are usable once Load has returned true.
struct StackWalker {
  HMODULE library = nullptr;
  bool initialised = false;
  SymInitializeFn symInitialize = nullptr;
  SymGetOptionsFn symGetOptions = nullptr;
  SymSetOptionsFn symSetOptions = nullptr;
  SymFromAddrFn symFromAddr = nullptr;
  SymGetLineFromAddr64Fn symGetLineFromAddr64 = nullptr;
  SymGetModuleInfo64Fn symGetModuleInfo64 = nullptr;
  UnDecorateSymbolNameFn unDecorateSymbolName = nullptr;
  SymLoadModule64Fn symLoadModule64 = nullptr;

  bool Load();
  bool LoadModules();
};

// Created on first use and never deleted, so it stays valid for code that runs during process
// exit.
CRITICAL_SECTION* SymbolLock() {
  static CRITICAL_SECTION* lock = [] {
    auto* cs = new CRITICAL_SECTION;
    ::InitializeCriticalSection(cs);
    return cs;
  }();
  return lock;
}

StackWalker& Walker() {
  static StackWalker* walker = new StackWalker;  // lives as long as the process
  return *walker;
}

// Adds part and a ";" to the list: "." in an empty path gives ".;". The 2 counts the separator and
// the final 0. A part that does not fit is left out whole, so no truncated folder enters the path.
void AppendPathPart(char* path, size_t capacity, const char* part) {
  if (!part || !*part) return;
  const size_t have = std::strlen(path);
  const size_t n = std::strlen(part);
  if (have + n + 2 > capacity) return;
  std::memcpy(path + have, part, n);
  path[have + n] = ';';
  path[have + n + 1] = 0;
}

void AppendEnvPart(char* path, size_t capacity, const char* name, const char* suffix = nullptr) {
  char value[1024];
  const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
  // The call returns 0 for an unset variable and the size it needs when the buffer is too small;
  // both cases add nothing.
  if (n == 0 || n >= sizeof value) return;
  if (suffix) {
    if (n + std::strlen(suffix) >= sizeof value) return;
    std::strcat(value, suffix);
  }
  AppendPathPart(path, capacity, value);
}

template <typename F>
bool Bind(HMODULE library, const char* name, F& out) {
  out = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
  return out != nullptr;
}

// Succeeds once and then returns at the first line. After a failure the next session tries again,
// reusing the library if it was already loaded.
bool StackWalker::Load() {
  if (initialised) return true;
  if (!library) {
    char path[MAX_PATH + 32];
    // The path is limited to MAX_PATH, and the 32 spare bytes of the buffer take the appended file
    // name.
    const UINT n = ::GetSystemDirectoryA(path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return false;
    std::strcat(path, "\\dbghelp.dll");
    library = ::LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!library) return false;
  }
  // All eight functions are required; if one is absent, no symbols are resolved at all.
  if (!Bind(library, "SymInitialize", symInitialize) || !Bind(library, "SymGetOptions", symGetOptions) ||
      !Bind(library, "SymSetOptions", symSetOptions) || !Bind(library, "SymFromAddr", symFromAddr) ||
      !Bind(library, "SymGetLineFromAddr64", symGetLineFromAddr64) ||
      !Bind(library, "SymGetModuleInfo64", symGetModuleInfo64) ||
      !Bind(library, "UnDecorateSymbolName", unDecorateSymbolName) ||
      !Bind(library, "SymLoadModule64", symLoadModule64))
    return false;
  char searchPath[4096] = "";
  AppendPathPart(searchPath, sizeof searchPath, ".");
  char folder[MAX_PATH + 1];
  DWORD n = ::GetCurrentDirectoryA(sizeof folder, folder);
  if (n > 0 && n < sizeof folder) AppendPathPart(searchPath, sizeof searchPath, folder);
  n = ::GetModuleFileNameA(nullptr, folder, sizeof folder);
  if (n > 0 && n < sizeof folder) {
    char* slash = std::strrchr(folder, '\\');
    if (slash) {
      *slash = 0;
      AppendPathPart(searchPath, sizeof searchPath, folder);
    }
  }
  AppendEnvPart(searchPath, sizeof searchPath, "_NT_SYMBOL_PATH");
  AppendEnvPart(searchPath, sizeof searchPath, "_NT_ALTERNATE_SYMBOL_PATH");
  AppendEnvPart(searchPath, sizeof searchPath, "SYSTEMROOT");
  AppendEnvPart(searchPath, sizeof searchPath, "SYSTEMROOT", "\\system32");
  // FALSE keeps the library from enumerating the process's modules itself; LoadModules registers
  // them.
  if (!symInitialize(::GetCurrentProcess(), searchPath, FALSE)) return false;
  // Set before any module is registered, since line numbers are read only when SYMOPT_LOAD_LINES
  // is on as a module's symbols load.
  symSetOptions(symGetOptions() | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS);
  initialised = true;
  return true;
}

// Registers the modules of the process; modules already known are skipped by the library.
bool StackWalker::LoadModules() {
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, ::GetCurrentProcessId());
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  MODULEENTRY32 entry;
  // Module32First fails unless the structure's size is set beforehand.
  entry.dwSize = sizeof entry;
  int registered = 0;
  for (BOOL more = ::Module32First(snapshot, &entry); more; more = ::Module32Next(snapshot, &entry)) {
    // The result is not consulted, because it is 0 for a module that is already known as well as
    // for a failure.
    symLoadModule64(::GetCurrentProcess(), nullptr, entry.szExePath, entry.szModule,
                    DWORD64(reinterpret_cast<uintptr_t>(entry.modBaseAddr)), entry.modBaseSize);
    ++registered;
  }
  ::CloseHandle(snapshot);
  return registered > 0;
}

// Cuts text that is too long and always ends it with a 0; null counts as empty. The capacity must
// be at least 1.
void CopyText(char* out, size_t capacity, const char* text) {
  if (!text) text = "";
  size_t n = std::strlen(text);
  if (n >= capacity) n = capacity - 1;
  std::memcpy(out, text, n);
  out[n] = 0;
}

}  // namespace

// Takes the lock even when loading then fails, and the destructor releases it in either case. A
// session must end on the thread that began it. Modules are listed anew each time, so libraries
// loaded since the last session are found.
SymbolSession::SymbolSession() {
  ::EnterCriticalSection(SymbolLock());
  ready_ = Walker().Load();
  modules_ = ready_ && Walker().LoadModules();
}

SymbolSession::~SymbolSession() { ::LeaveCriticalSection(SymbolLock()); }

void SymbolSession::Resolve(uint64_t address, bool returnAddress, FrameInfo* info) const {
  // Clearing first means that whatever cannot be found stays empty or 0. Symbol, line and module
  // are looked up independently, so one may be missing while the others are filled.
  std::memset(info, 0, sizeof *info);
  if (!ready_ || address == 0) return;
  StackWalker& w = Walker();
  HANDLE process = ::GetCurrentProcess();
  // A return address points behind its call. If the call is the last instruction of a function,
  // that address already belongs to the next one; stepping back 1 stays within the call. The
  // displacement is counted from this pc: a return address at offset 0x20 gives 0x1F.
  const DWORD64 pc = address - (returnAddress ? 1 : 0);
  // The library writes the name directly behind the structure, so the buffer needs room for both.
  alignas(SYMBOL_INFO) char symbolBuffer[sizeof(SYMBOL_INFO) + 1024];
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(symbolBuffer);
  std::memset(symbol, 0, sizeof(SYMBOL_INFO));
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = 1024;
  DWORD64 displacement = 0;
  if (w.symFromAddr(process, pc, &displacement, symbol)) {
    info->displacement = displacement;
    const char* name = symbol->Name;
    // Starts as a failure, so names without the _Z prefix go to the library's own undecoration,
    // and to the raw name if that fails too.
    int status = -1;
    char* readable = nullptr;
    if (name[0] == '_' && name[1] == 'Z') readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable) {
      CopyText(info->symbol, sizeof info->symbol, readable);
    } else {
      char undecorated[1025];
      if (w.unDecorateSymbolName(name, undecorated, sizeof undecorated, UNDNAME_COMPLETE))
        CopyText(info->symbol, sizeof info->symbol, undecorated);
      else
        CopyText(info->symbol, sizeof info->symbol, name);
    }
    // The demangler allocates its result with malloc; freeing null is harmless.
    std::free(readable);
  }
  IMAGEHLP_LINE64 line;
  std::memset(&line, 0, sizeof line);
  line.SizeOfStruct = sizeof line;
  DWORD lineDisplacement = 0;
  if (w.symGetLineFromAddr64(process, pc, &lineDisplacement, &line) && line.FileName) {
    CopyText(info->file, sizeof info->file, line.FileName);
    info->line = line.LineNumber;
  }
  IMAGEHLP_MODULE64 module;
  std::memset(&module, 0, sizeof module);
  module.SizeOfStruct = sizeof module;
  if (w.symGetModuleInfo64(process, pc, &module)) CopyText(info->module, sizeof info->module, module.ModuleName);
}

}  // namespace plat

namespace plat {

HeapGuardResult EnableHeapTermination(uint32_t* error) {
  *error = 0;
  using HeapSetInformationFn = BOOL(WINAPI*)(HANDLE, HEAP_INFORMATION_CLASS, void*, SIZE_T);
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  // Looked up at run time, so a system without the function answers kNotSupported with *error 0;
  // only a failed call stores a system code.
  auto set = kernel ? reinterpret_cast<HeapSetInformationFn>(
                          reinterpret_cast<void*>(::GetProcAddress(kernel, "HeapSetInformation")))
                    : nullptr;
  if (!set) return HeapGuardResult::kNotSupported;
  if (set(nullptr, HEAP_INFORMATION_CLASS(1), nullptr, 0)) return HeapGuardResult::kEnabled;
  *error = ::GetLastError();
  return HeapGuardResult::kFailed;
}

}  // namespace plat
