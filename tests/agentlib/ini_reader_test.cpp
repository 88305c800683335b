#include "agentlib/ini_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/exceptions.h"
#include "base/log.h"

namespace {

// Every token of a text, written as "K:key=value|raw", "S:name", "N".
std::vector<std::string> Tokens(const char* text, bool slashComments = false) {
  host::IniReader r;
  r.slashComments = slashComments;
  r.SetText(adt::String(adt::StringView(text)));
  std::vector<std::string> out;
  for (int guard = 0; guard < 100; ++guard) {
    host::IniTokenKind kind = r.Next();
    if (kind == host::IniEnd) return out;
    if (kind == host::IniSection) out.push_back("S:" + std::string(r.section.Text()));
    if (kind == host::IniNoSection) out.push_back("N");
    if (kind == host::IniKeyValue) {
      adt::StringView raw = r.RawValue();
      out.push_back("K:" + std::string(r.key.Text()) + "=" + r.value.Text() + "|" + std::string(raw.Data() ? raw.Data() : "", raw.Length()));
    }
  }
  ADD_FAILURE() << "no IniEnd";
  return out;
}

struct Case {
  const char* text;
  std::vector<std::string> tokens;
};

TEST(IniReader, LinesGiveTheirTokens) {
  const Case cases[] = {
      {"", {}},
      {"\n\n  \r\n\t\n", {}},
      {"#x = 1\n", {}},
      {"  #x = 1\n", {"K:#x=1|1"}},  // "#" starts a comment line only as the first byte
      {"  # x = 1\n", {}},
      {"a = 1#2\n", {"K:a=1#2|1#2"}},
      {"a = 1 # 2\n", {"K:a=1|1 # 2"}},
      {"a = 1\t# 2\n", {"K:a=1\t|1\t# 2"}},
      {"a = 1#\n", {"K:a=1|1#"}},         // "#" before the line break starts a comment
      {"a = 1#\tx\n", {"K:a=1#\tx|1#\tx"}},  // "#" before a tab does not
      {"a = 1#", {"K:a=1#|1#"}},          // "#" at the end of the text does not either
      {"password = ab# cd", {"K:password=ab|ab# cd"}},
      {"a = # only comment\n", {"K:a=|# only comment"}},
      {"a =   \n", {"K:a=|"}},
      {"a =\n", {"K:a=|"}},
      {"debug\n", {"K:debug=|"}},
      {"  debug  # on\n", {"K:debug=|"}},
      {"= 5\n", {"K:=5|5"}},
      {"a = b = c\n", {"K:a=b = c|b = c"}},
      {"[ main ]\nk=v\n", {"S:main", "K:k=v|v"}},
      {"[main] trailing words\n", {"S:main"}},
      {"[]\n", {"S:"}},
      {"[\n", {"N"}},
      {"[main\n", {"N"}},
      {"  [x]\n", {"S:x"}},
      {"a=1\r\nb=2\r\n", {"K:a=1|1", "K:b=2|2"}},
      {"a=1\rb=2\r", {"K:a=1|1", "K:b=2|2"}},
      {"a=1\r\r\nb=2", {"K:a=1|1", "K:b=2|2"}},
      {"\xEF\xBB\xBF" "a=1\n", {"K:a=1|1"}},
      {"\xEF\xBB\xBF#a=1\nb=2\n", {"K:b=2|2"}},
      {"x\xEF\xBB\xBF=1\n", {"K:x\xEF\xBB\xBF=1|1"}},  // only a mark at the very start is skipped
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << "text: " << c.text;
}

TEST(IniReader, SlashCommentsOnlyWhenEnabled) {
  EXPECT_EQ(Tokens("url = http://host\n"), (std::vector<std::string>{"K:url=http://host|http://host"}));
  EXPECT_EQ(Tokens("url = http://host\n", true), (std::vector<std::string>{"K:url=http:|http://host"}));
}

TEST(IniReader, CountsOnlyLineFeeds) {
  host::IniReader r;
  r.SetText("a=1\rb=2\r\nc=3\nd=4");
  std::vector<uint64_t> counts;
  while (r.Next() != host::IniEnd) counts.push_back(r.LineCount());
  EXPECT_EQ(counts, (std::vector<uint64_t>{0, 1, 2, 2}));
}

TEST(IniReader, SectionKeepsItsNameOverBrokenHeaders) {
  host::IniReader r;
  r.SetText("[one]\n[two\nk=v\n");
  EXPECT_EQ(r.Next(), host::IniSection);
  EXPECT_EQ(r.Next(), host::IniNoSection);
  EXPECT_STREQ(r.section.Text(), "one");
  EXPECT_EQ(r.Next(), host::IniKeyValue);
  EXPECT_EQ(r.Next(), host::IniEnd);
  EXPECT_EQ(r.Next(), host::IniEnd);
}

std::string TempPath(const char* name) {
  return (::testing::TempDir() + name);
}

TEST(IniReader, LoadsAFileWithoutFinalLineBreak) {
  std::string path = TempPath("qvx_ini_reader_test.ini");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("\xEF\xBB\xBF[s]\r\nname = agent # comment\r\nlast=1", f);
  std::fclose(f);
  host::IniReader r;
  r.Load(path.c_str());
  EXPECT_EQ(r.Next(), host::IniSection);
  EXPECT_EQ(r.Next(), host::IniKeyValue);
  EXPECT_STREQ(r.value.Text(), "agent");
  EXPECT_EQ(r.Next(), host::IniKeyValue);
  EXPECT_STREQ(r.key.Text(), "last");
  EXPECT_STREQ(r.value.Text(), "1");
  EXPECT_EQ(r.Next(), host::IniEnd);
  std::remove(path.c_str());
}

std::vector<std::string> gLog;
void CaptureLog(int level, const char* text) { gLog.push_back(std::to_string(level) + " " + text); }

TEST(IniReader, TextCutByAZeroByteIsReadSoWithOneWarning) {
  const std::string path = TempPath("qvx_ini_reader_cut.ini");
  const struct {
    std::string bytes;
    std::vector<std::string> tokens;
    std::string warning;  // after the quoted path
  } cases[] = {
      {std::string("a = 1\nb = 2\r\nc = 3\0\nd = 4\n", 24), {"a=1", "b=2", "c=3"},
       "\", line 3: a 0 byte ends the text here: the rest of the file is not read"},
      {std::string("\xFF\xFEk\0=\0v\0\n\0", 10), {"\xFF\xFEk="},
       "\", line 1: UTF-16 text (byte-order mark) is not read as such: only Windows-1251 or UTF-8 text is"},
      {std::string("\xFE\xFF\0k\0=\0v\0\n", 10), {"\xFE\xFF="},
       "\", line 1: UTF-16 text (byte-order mark) is not read as such: only Windows-1251 or UTF-8 text is"},
      {"a = 1\n", {"a=1"}, ""},
  };
  adt::LogCallback = &CaptureLog;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
    std::fclose(f);
    gLog.clear();
    host::IniReader r;
    r.Load(path.c_str());
    std::vector<std::string> tokens;
    while (r.Next() == host::IniKeyValue) tokens.push_back(std::string(r.key.Text()) + "=" + r.value.Text());
    EXPECT_EQ(tokens, c.tokens);
    if (c.warning.empty()) {
      EXPECT_TRUE(gLog.empty());
    } else {
      EXPECT_EQ(gLog, std::vector<std::string>{"2 \"" + path + c.warning});
    }
  }
  adt::LogCallback = nullptr;
  std::remove(path.c_str());
}

TEST(IniReader, EmptyFileGivesTheSharedEmptyText) {
  std::string path = TempPath("qvx_ini_reader_empty.ini");
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  host::IniReader r;
  r.Load(path.c_str());
  EXPECT_EQ(r.text.Text(), adt::String().Text());
  EXPECT_EQ(r.Next(), host::IniEnd);
  std::remove(path.c_str());
}

TEST(IniReader, MissingFileThrowsIoExceptionNamingIt) {
  std::string path = TempPath("qvx_no_such_dir") + "/missing.ini";
  host::IniReader r;
  try {
    r.Load(path.c_str());
    FAIL() << "no exception";
  } catch (const adt::IOException& e) {
    std::string what = e.what();
    EXPECT_EQ(what.rfind("\"", 0), 0u) << what;
    EXPECT_NE(what.find("missing.ini\": "), std::string::npos) << what;
  }
}

}  // namespace
