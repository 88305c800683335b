/*
 * Turns a failed assertion into two error log entries and an exception. The wide entry point
 * narrows its texts and hands them to the narrow one, which logs the message, then the current
 * thread's description with its call stack, and finally throws the same message. Separately, heap
 * termination is requested from the platform, and only an unsupported or failed request is logged.
 */
#include "base/assert.h"

#include <cstdio>

#include "base/callstack.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "base/threads.h"
#include "platform/callstack.h"
#include "platform/cp1251.h"

namespace adt {

namespace {

void WideToCp1251(const wchar_t* in, char (&out)[1024]) {
  size_t n = 0;
  for (const wchar_t* p = in ? in : L""; *p && n < sizeof out - 1; ++p) {
    uint32_t cp = uint32_t(*p);
    // A surrogate pair is joined into one code point and so takes one output byte: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate goes to the converter unchanged.
    if (cp >= 0xD800 && cp <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00);
      ++p;
    }
    out[n++] = char(plat::CodePointToCp1251(cp));
  }
  out[n] = 0;
}

}  // namespace

void AssertFailed(const char* expression, const char* file, int32_t line) {
  StringBuilder message;
  char number[16];
  std::snprintf(number, sizeof number, "%d", line);
  message.AppendText("ASSERT: ")
      .AppendText(expression ? expression : "")
      .AppendText(" at ")
      .AppendText(TrimSourcePath(file))
      .AppendChar(':')
      .AppendText(number);
  // Logged before the stack is walked, so the message is already out if the walk throws.
  WriteLog(kLogError, message.Data());
  StringBuilder details;
  if (Thread* current = Thread::Current()) {
    current->Describe(details);
    details.AppendText("\r\n");
  }
  CallStack stack;
  stack.Capture();
  stack.Format(details, "", 5);
  WriteLog(kLogError, details.Data());
  throw Exception(message.Data());
}

void WideAssertAdapter(const wchar_t* expression, const wchar_t* file, int32_t line) {
  char narrowExpression[1024];
  char narrowFile[1024];
  WideToCp1251(expression, narrowExpression);
  WideToCp1251(file, narrowFile);
  AssertFailed(narrowExpression, narrowFile, line);
}

void EnableHeapCorruptionGuard() {
  uint32_t error = 0;
  switch (plat::EnableHeapTermination(&error)) {
    case plat::HeapGuardResult::kEnabled:
      break;
    case plat::HeapGuardResult::kNotSupported:
      WriteLog(kLogInfo, "HMP is not supported");
      break;
    case plat::HeapGuardResult::kFailed: {
      StringBuilder text;
      text.AppendText("HMP is not enabled: ");
      AppendSystemErrorText(error, text);
      WriteLog(kLogInfo, text.Data());
      break;
    }
  }
}

}  // namespace adt
