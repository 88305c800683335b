// The exception family of the agent. Every adt::Exception carries its message and the
// call stack captured when it was built; ThreadDeath ends a thread whose stop was asked.
#pragma once
#include <cstdint>
#include <exception>

#include "base/callstack.h"
#include "base/memory.h"
#include "base/strings.h"

namespace adt {

class Exception : public std::exception {
 public:
  explicit Exception(const char* message);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  ~Exception() override = default;

  const char* what() const noexcept override;
  // Leading frames to leave out when the stack is printed.
  virtual int StackSkip() const { return 0; }

  const String& Message() const noexcept { return message_; }
  const CallStack& Stack() const noexcept { return callStack_; }

 protected:
  Exception();  // empty message; the stack is still captured
  mutable String message_;
  CallStack callStack_;
};

// A text with up to two details, joined by line feeds on the first what().
class DetailedException : public Exception {
 public:
  DetailedException(const char* message, const char* detail);
  const char* what() const noexcept override;

 private:
  String text_;
  String detail1_;
  String detail2_;
  mutable bool joined_ = false;
};

// A Win32 error code with the system's text.
class LastError : public Exception {
 public:
  explicit LastError(int32_t code);
  // Reads the thread's last error before anything else runs.
  explicit LastError(const char* context);
  int32_t Code() const noexcept { return code_; }

 private:
  struct FromCode {};
  LastError(FromCode, uint32_t code, const char* context, bool withContext);
  int32_t code_;
};

class IOException : public Exception {
 public:
  explicit IOException(const char* message) : Exception(message) {}
};

class SocketException : public IOException {
 public:
  SocketException(const char* message, int32_t code) : IOException(message), code_(code) {}
  int32_t Code() const noexcept { return code_; }

 private:
  int32_t code_;
};

class HostNotFoundSocketException : public SocketException {
 public:
  explicit HostNotFoundSocketException(const String& host);
};

class TaggedWriterException : public IOException {
 public:
  explicit TaggedWriterException(const char* message) : IOException(message) {}
};

class TaggedReaderException : public IOException {
 public:
  explicit TaggedReaderException(const char* message) : IOException(message) {}
};

// Ends a thread whose stop was requested. Not a std::exception.
class ThreadDeath {};

// Throws IOException: the printf-style text, ": " and the system's text of the thread's last error.
[[noreturn]] void ThrowLastIoError(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
// ThrowLastIoError("\"%s\"", name), the name's control bytes written as \xNN (AppendLogValue).
[[noreturn]] void ThrowFileError(const char* name);

// "[" code "]" and the system's text for the code without its line end.
void AppendSystemErrorText(uint32_t code, StringBuilder& out);
// The length of a system text without the line ends and blanks at its end (letters of any
// alphabet stay).
uint32_t SystemTextLength(const char* text, uint32_t n);
// what(), then for an adt::Exception its stack lines prefixed with "\tat ".
void AppendExceptionText(const std::exception& e, StringBuilder& out);
// Only the stack lines of an adt::Exception.
void AppendExceptionStack(const std::exception& e, StringBuilder& out);

}  // namespace adt
