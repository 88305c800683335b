// The interactive console of an agent run with --console or --embedded: a prompt on the
// standard streams and a few commands (help, quit, threads, clients, mode, heap dump).
#pragma once
#include <cstdio>

#include "base/strings.h"
#include "base/threads.h"

namespace host {

// The Java calls of the console. The default goes through the JNI helper layer; tests put
// their own in its place.
class ConsoleJavaSide {
 public:
  virtual ~ConsoleJavaSide() = default;
  virtual void DumpThreads();  // Core.JNI_dumpThreads(true), throwing
  virtual void LogThreadList();  // Core.JNI_logThreadList, then a throwing check
  // Core.dumpHeap: false when it answered null (or is missing); then a throwing check.
  virtual bool DumpHeap(adt::String& text);
};

class ConsoleThread : public adt::DorvanThread {
 public:
  static constexpr int32_t kType = 3;

  // Reads commands from in and answers on out (the standard streams by default).
  explicit ConsoleThread(std::FILE* in = stdin, std::FILE* out = stdout, ConsoleJavaSide* java = nullptr);
  void Run() override;

  // One command line without its line end; false for q (the console ends).
  bool Execute(const char* command);

 private:
  void Write(const char* text);
  void HelpLines();
  void ModeLines();
  void ThreadList();

  std::FILE* in_;
  std::FILE* out_;
  ConsoleJavaSide* java_;
};

}  // namespace host
