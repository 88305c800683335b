/*
 * Pins down the messages that the exception types build from a context or file name, a system
 * error code and that code's text, and the stack text that may follow. A test usually sets the
 * last error, runs the throwing or constructing code at once, and compares what() with a text put
 * together from the platform's own message. The last error is shared state, so a call placed
 * between setting and reading it may replace it. ThrownMessage turns a throw into a string that
 * can be compared.
 */
#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "base/cp1251_literal.h"
#include "base/files.h"
#include "platform/errors.h"

namespace adt {
namespace {

using namespace literal;

// The returned count sets the string's length, so a count of 0 gives an empty string. The flag
// must match the code under test: LastError and AppendSystemErrorText are compared with true, the
// thrown file errors with false.
std::string SystemText(uint32_t code, bool userDefaultLanguage) {
  char text[1024];
  const uint32_t n = plat::SystemMessage(code, userDefaultLanguage, text, sizeof text);
  return std::string(text, n);
}

// The system text as AppendSystemErrorText cuts it: line ends and blanks at the end.
std::string Trimmed(std::string text) {
  while (!text.empty() && std::string("\r\n \t").find(text.back()) != std::string::npos) text.pop_back();
  return text;
}

constexpr uint32_t kUnknownCode = 987654;

TEST(Exception, NullMessageIsEmptyAndTheStackIsStillCaptured) {
  const Exception e(nullptr);
  EXPECT_STREQ(e.what(), "");
  EXPECT_TRUE(e.Stack().FrameCount() > 0 || !e.Stack().errorText.IsEmpty());
}

TEST(LastErrorTest, ContextKeepsTheCodeReadAtEntry) {
  plat::SetLastError(plat::kErrorAccessDenied);
  const LastError e("CreateFile");
  EXPECT_EQ(e.Code(), 5);
  const std::string text = Trimmed(SystemText(5, true));
  EXPECT_EQ(std::string(e.what()), "CreateFile => [5]" + text);
  EXPECT_NE(text.find("denied"), std::string::npos) << text;  // "Access is denied." on Windows
  EXPECT_EQ(std::string(e.what()).find_first_of("\r\n"), std::string::npos);
}

TEST(LastErrorTest, ContextForms) {
  plat::SetLastError(plat::kErrorFileNotFound);
  const LastError empty("");
  EXPECT_EQ(std::string(empty.what()).rfind(" => [2]", 0), 0u) << empty.what();
  // Set again, because the checks on the first object may have changed the last error.
  plat::SetLastError(plat::kErrorFileNotFound);
  const LastError none(static_cast<const char*>(nullptr));
  EXPECT_EQ(std::string(none.what()), "[2]" + Trimmed(SystemText(2, true)));
  // Braces are needed: with parentheses the line would declare a function taking a parameter named
  // kUnknownCode.
  const LastError code{int32_t(kUnknownCode)};
  EXPECT_EQ(std::string(code.what()), "[987654]");
  EXPECT_EQ(code.Code(), int32_t(kUnknownCode));
}

TEST(SystemErrorText, KnownAndUnknownCodes) {
  StringBuilder b;
  AppendSystemErrorText(kUnknownCode, b);
  EXPECT_EQ(std::string(b.Data(), size_t(b.Length())), "[987654]");
  StringBuilder known;
  AppendSystemErrorText(2, known);
  const std::string text(known.Data(), size_t(known.Length()));
  EXPECT_EQ(text, "[2]" + Trimmed(SystemText(2, true)));
  // The prefix "[2]" is three bytes, so this fails if no system text was found; the comparison
  // above would pass with both texts empty.
  EXPECT_GT(text.size(), 3u);
}

// Russian system texts end in letters above 0x7F; only the line end and blanks go.
TEST(SystemErrorText, OnlyLineEndsAndBlanksAreCut) {
  const struct {
    std::string text, kept;
  } cases[] = {
      {"Файл не найден\r\n"_w1251, "Файл не найден"_w1251},
      {"Отказано в доступе.\r\n"_w1251, "Отказано в доступе."_w1251},
      {"Нет места \t \r\n"_w1251, "Нет места"_w1251},
      {"Access is denied.\r\n", "Access is denied."},
      {"\r\n", ""},
      {"", ""},
  };
  // SystemTextLength returns how many bytes to keep. For the third case that is 9 of 14: the five
  // trailing bytes go, the blank between the words stays.
  for (const auto& c : cases)
    EXPECT_EQ(c.text.substr(0, SystemTextLength(c.text.data(), uint32_t(c.text.size()))), c.kept) << c.kept;
}

// Takes a plain function pointer, so the lambdas passed in can capture nothing, and those that
// need a last error set it themselves right before the throwing call.
std::string ThrownMessage(void (*thrower)()) {
  try {
    thrower();
  } catch (const IOException& e) {
    return e.what();
  }
  // Keeps a missing throw apart from an empty message, which one test expects.
  return "(nothing thrown)";
}

TEST(ThrowIoError, FileErrorQuotesTheNameAndKeepsTheLineEnd) {
  const std::string message = ThrownMessage([] {
    plat::SetLastError(plat::kErrorFileNotFound);
    ThrowFileError(nullptr);
  });
  EXPECT_EQ(message, "\"\": " + SystemText(2, false));
  EXPECT_EQ(ThrownMessage([] {
              plat::SetLastError(plat::kErrorFileNotFound);
              ThrowFileError("C:\\a.txt");
            }),
            "\"C:\\a.txt\": " + SystemText(2, false));
}

// A name from outside is written with its control bytes as \xNN: a line break in a path
// cannot start a log line of its own when the error is logged.
TEST(ThrowIoError, ControlBytesOfTheNameAreWrittenAsHex) {
  EXPECT_EQ(ThrownMessage([] {
              plat::SetLastError(plat::kErrorFileNotFound);
              ThrowFileError("/nonexist\r\nFORGED line\x1B[31m\x07");
            }),
            "\"/nonexist\\x0D\\x0AFORGED line\\x1B[31m\\x07\": " + SystemText(2, false));
  // These 307 bytes do not fit the buffer, so CopyPath throws, and its message must escape the
  // name too.
  const std::string tooLong = ThrownMessage([] {
    char out[kMaxPath + 1];
    CopyPath(out, (std::string(300, 'a') + "\nFORGED").c_str());
  });
  EXPECT_NE(tooLong.find("a\\x0AFORGED\""), std::string::npos) << tooLong;
}

TEST(ThrowIoError, WithoutSystemTextTheMessageEndsWithTheSeparator) {
  EXPECT_EQ(ThrownMessage([] {
              plat::SetLastError(kUnknownCode);
              ThrowLastIoError("open %s #%d", "log", 3);
            }),
            "open log #3: ");
  // With no formatted text the separator is left out as well, so the message is empty rather than
  // ": ".
  EXPECT_EQ(ThrownMessage([] {
              plat::SetLastError(kUnknownCode);
              ThrowLastIoError("%s", "");
            }),
            "");
}

TEST(DetailedExceptionTest, JoinsOnceAndStaysStable) {
  const struct {
    const char* text;
    const char* detail;
    const char* joined;
  } cases[] = {
      {"text", "detail", "text\ndetail"},
      {"", "detail", "detail"},
      {nullptr, "detail", "detail"},
      {"text", "", "text"},
      {"text", nullptr, "text"},
      {nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    const DetailedException e(c.text, c.detail);
    const char* first = e.what();
    EXPECT_STREQ(first, c.joined);
    EXPECT_STREQ(e.what(), c.joined);
    // Compares the pointers, not the texts: a caller may hold the first result across later calls
    // of what().
    EXPECT_EQ(e.what(), first) << "the joined text is kept";
  }
}

TEST(ExceptionText, StandardAndOwnExceptions) {
  StringBuilder plain;
  AppendExceptionText(std::runtime_error("boom"), plain);
  EXPECT_EQ(std::string(plain.Data(), size_t(plain.Length())), "boom");
  StringBuilder noStack;
  AppendExceptionStack(std::runtime_error("boom"), noStack);
  EXPECT_EQ(noStack.Length(), 0);

  const IOException e("failed");
  StringBuilder stack;
  AppendExceptionStack(e, stack);
  const std::string lines(stack.Data(), size_t(stack.Length()));
  EXPECT_FALSE(lines.empty());
  if (e.Stack().FrameCount() > 0) {
    EXPECT_EQ(lines.rfind("\n\tat [", 0), 0u) << lines;
  }
  StringBuilder full;
  AppendExceptionText(e, full);
  EXPECT_EQ(std::string(full.Data(), size_t(full.Length())), "failed" + lines);
}

}  // namespace
}  // namespace adt
