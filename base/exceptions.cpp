/*
 * Builds the texts of the exception classes and turns system error codes into readable messages.
 * The throw helpers fetch the thread's last error first, then hand it with the caller's text to
 * ThrowIoError, which joins both in a fixed buffer and throws IOException. LastError takes its
 * text from AppendSystemErrorText instead, which puts the code in brackets in front.
 * AppendExceptionText is the printing side: the message, then the stack captured at construction.
 */
#include "base/exceptions.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "base/log.h"
#include "platform/errors.h"

namespace adt {

Exception::Exception() { callStack_.Capture(); }

Exception::Exception(const char* message) : message_(message) { callStack_.Capture(); }

const char* Exception::what() const noexcept { return message_.Text(); }

// message_ stays empty here; the first what() fills it, so Message() is empty until then.
DetailedException::DetailedException(const char* message, const char* detail) : text_(message), detail2_(detail) {}

const char* DetailedException::what() const noexcept {
  if (!joined_) {
    // Set before the join, so that a failed join is not tried again and later calls return the
    // same text.
    joined_ = true;
    try {
      StringBuilder b;
      b.AppendString(text_);
      for (const String* detail : {&detail1_, &detail2_}) {
        if (detail->IsEmpty()) continue;
        // The line feed goes only between parts: an empty text_ with the detail "x" gives "x".
        if (b.Length() > 0) b.AppendChar('\n');
        b.AppendString(*detail);
      }
      message_ = String(b);
    } catch (...) {
      message_ = text_;  // no memory for the joined text: the main text alone
    }
  }
  return message_.Text();
}

LastError::LastError(int32_t code) : LastError(FromCode{}, uint32_t(code), nullptr, false) {}

// The code is read as an argument, before the base class captures the stack and the text
// allocates, since either may change it.
LastError::LastError(const char* context) : LastError(FromCode{}, plat::LastError(), context, context != nullptr) {}

LastError::LastError(FromCode, uint32_t code, const char* context, bool withContext) : code_(int32_t(code)) {
  StringBuilder b;
  // The context "open" with code 5 gives "open => [5]" and then the system's text.
  if (withContext) b.AppendText(context).AppendText(" => ");
  AppendSystemErrorText(code, b);
  message_ = String(b);
}

HostNotFoundSocketException::HostNotFoundSocketException(const String& host)
    : SocketException(nullptr, 0) {
  StringBuilder b;
  b.AppendText("Хост с именем \"").AppendString(host).AppendText("\" не найден");
  message_ = String(b);
}

namespace {

[[noreturn]] void ThrowIoError(uint32_t code, const char* text, size_t length) {
  char buffer[2048];
  if (length > sizeof buffer - 1) length = sizeof buffer - 1;
  std::memcpy(buffer, text, length);
  buffer[length] = 0;
  // ": " needs three bytes with its terminator. A text cut to 2047 bytes leaves one, so it stands
  // alone; an empty text gets no separator.
  if (length > 0 && sizeof buffer - length >= 3) {
    std::memcpy(buffer + length, ": ", 3);
    // Counts only the two visible characters, so the system's text starts over the terminator.
    length += 2;
  }
  plat::SystemMessage(code, false, buffer + length, uint32_t(sizeof buffer - length));
  throw IOException(buffer);
}

}  // namespace

void ThrowLastIoError(const char* format, ...) {
  const uint32_t code = plat::LastError();
  char buffer[2048];
  va_list args;
  va_start(args, format);
  int n = format ? std::vsnprintf(buffer, sizeof buffer, format, args) : 0;
  va_end(args);
  // vsnprintf returns the length the whole text would have had: 3000 becomes 2047, the bytes
  // really in the buffer. A negative result or a null format counts as empty text.
  ThrowIoError(code, buffer, n < 0 ? 0 : (size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1));
}

void ThrowFileError(const char* name) {
  const uint32_t code = plat::LastError();
  // The name comes from outside: a line break in it must not start a log line of its own.
  StringBuilder b;
  AppendQuotedLogValue(b, StringView(name ? name : ""));
  ThrowIoError(code, b.Data(), size_t(b.Length()));
}

void AppendSystemErrorText(uint32_t code, StringBuilder& out) {
  char number[16];
  std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(code));
  out.AppendChar('[').AppendText(number).AppendChar(']');
  char text[1024];
  const uint32_t n = plat::SystemMessage(code, true, text, sizeof text);
  out.Append(text, SystemTextLength(text, n));
}

// "Denied.\r\n" with n = 9 gives 7; a text of blanks alone gives 0.
uint32_t SystemTextLength(const char* text, uint32_t n) {
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  return n;
}

void AppendExceptionStack(const std::exception& e, StringBuilder& out) {
  // Other exceptions add nothing. A negative skip counts as 0, as the unsigned cast would make it
  // huge.
  if (const auto* ae = dynamic_cast<const Exception*>(&e))
    ae->Stack().Format(out, "\tat ", uint64_t(ae->StackSkip() < 0 ? 0 : ae->StackSkip()));
}

void AppendExceptionText(const std::exception& e, StringBuilder& out) {
  out.AppendText(e.what());
  AppendExceptionStack(e, out);
}

}  // namespace adt
