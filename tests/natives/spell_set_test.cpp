// The spell checker's dictionary set with small dictionaries written by the test: the
// encodings, the folder choice, custom word lists and the lifecycle. Runs natively and under
// wine (the Windows build links its own Hunspell).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "natives/spell_dictionaries.h"
#include "tests/natives/spell_fixture.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace natives::spell {
namespace {

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A dictionary of the given words (bytes in its encoding) with the SET line given.
void WriteDictionary(const fs::path& folder, const std::string& name, const std::string& set,
                     const std::vector<std::string>& words, const std::string& tryLine = "") {
  WriteFile(folder / (name + ".aff"), "SET " + set + "\n" + (tryLine.empty() ? "" : "TRY " + tryLine + "\n"));
  std::string dic = std::to_string(words.size()) + "\n";
  for (const std::string& w : words) dic += w + "\n";
  WriteFile(folder / (name + ".dic"), dic);
}

class SpellSetTest : public test::SpellFixture {
 protected:
  static bool SpellOf(const std::u16string& w) { return Spell(w.data(), w.size()); }
  static bool SuggestOf(const std::u16string& w, std::u16string& out) { return Suggest(w.data(), w.size(), out); }

};

TEST(SpellEncodingTest, DeclaredEncodingsByName) {
  const struct {
    const char* declared;
    int code;
  } cases[] = {{"UTF-8", kUtf8}, {"utf-8", kUtf8}, {"KOI8-R", kKoi8r}, {"CP1251", kCp1251}, {"cp1251", kCp1251},
               {"ISO8859-1", kLatin1}, {"microsoft-cp1251", kLatin1}, {"UTF8", kLatin1}, {"", kLatin1}, {nullptr, kLatin1}};
  for (const auto& c : cases) EXPECT_EQ(EncodingOf(c.declared), c.code) << (c.declared ? c.declared : "(null)");
}

TEST(SpellEncodingTest, WordsToEachEncodingAndBack) {
  // "Ёж€ ok" and a unit no Cyrillic code page holds (U+4E2D).
  const std::u16string word = u"\u0401\u0436\u20AC ok\u4E2D";
  const struct {
    int code;
    std::string bytes;
  } cases[] = {
      {kUtf8, "\xD0\x81\xD0\xB6\xE2\x82\xAC ok\xE4\xB8\xAD"},
      {kCp1251, "\xA8\xE6\x88 ok?"},
      {kKoi8r, "\xB3\xD6\x80 ok\x80"},  // U+20AC and U+4E2D are not in KOI8-R
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(EncodeWord(c.code, word.data(), word.size(), out));
    EXPECT_EQ(out, c.bytes) << c.code;
  }
  // Back: every byte of the dictionary's text.
  std::u16string text;
  DecodeText(kKoi8r, "\xB3\xD6\xC1\x80", 4, text);
  EXPECT_EQ(text, u"\u0401\u0436\u0430\u2500");
  text.clear();
  DecodeText(kCp1251, "\xA8\xE6\x98", 3, text);
  EXPECT_EQ(text, u"\u0401\u0436\u0098");
  text.clear();
  DecodeText(kLatin1, "caf\xE9", 4, text);
  EXPECT_EQ(text, u"caf\u00E9");
  text.clear();
  DecodeText(kUtf8, "\xD0\x81\xF0\x9F\x98\x80", 6, text);
  EXPECT_EQ(text, u"\u0401\U0001F600");
}

TEST(SpellEncodingTest, LatinOneTakesOnlyUnitsUpToFF) {
  std::string out;
  const std::u16string cafe = u"caf\u00E9";
  ASSERT_TRUE(EncodeWord(kLatin1, cafe.data(), cafe.size(), out));
  EXPECT_EQ(out, "caf\xE9");
  // The low bytes of "ббб" are "111": such a word is not put to a Latin-1 dictionary.
  const std::u16string cyrillic = u"\u0431\u0431\u0431";
  EXPECT_FALSE(EncodeWord(kLatin1, cyrillic.data(), cyrillic.size(), out));
}

// A word with U+0000 in it is in no dictionary: cut at the 0 it would be another word (or the
// empty one, which Hunspell accepts).
TEST(SpellEncodingTest, NoEncodingTakesAZeroUnit) {
  for (const std::u16string& word : {u"\0hello"s, u"hel\0lo"s, u"hello\0"s}) {
    for (int code : {kUtf8, kKoi8r, kCp1251, kLatin1}) {
      std::string out;
      EXPECT_FALSE(EncodeWord(code, word.data(), word.size(), out)) << code;
    }
  }
}

TEST_F(SpellSetTest, AZeroUnitIsNoCorrectSpellingInAnyEncoding) {
  WriteDictionary(home_ / "dictionaries", "a_utf8", "UTF-8", {"hello"}, "helo");
  WriteDictionary(home_ / "dictionaries", "b_cp1251", "CP1251", {"hello"}, "helo");
  WriteDictionary(home_ / "dictionaries", "c_koi8", "KOI8-R", {"hello"}, "helo");
  WriteDictionary(home_ / "dictionaries", "d_latin", "ISO8859-1", {"hello"}, "helo");
  ASSERT_EQ(Initialize(), 4);
  EXPECT_TRUE(SpellOf(u"hello"));
  std::u16string out;
  for (const std::u16string& word : {u"\0hello"s, u"hel\0lo"s, u"hello\0"s, u"\0"s}) {
    SCOPED_TRACE(word.size());
    EXPECT_FALSE(SpellOf(word));
    EXPECT_FALSE(SuggestOf(word, out));
  }
}

TEST_F(SpellSetTest, NoFolderAcceptsEverythingAndSuggestsNothing) {
  EXPECT_EQ(Initialize(), 0);
  EXPECT_FALSE(Loaded());
  std::u16string out;
  EXPECT_TRUE(SpellOf(u"\u0444\u044B\u0432"));
  EXPECT_FALSE(SuggestOf(u"zzz", out));
  EXPECT_TRUE(SpellOf(u""));
}

TEST_F(SpellSetTest, Cp1251DictionarySpellsAndSuggestsInItsEncoding) {
  WriteDictionary(home_ / "dictionaries", "ru_RU", "CP1251", {"молоко"_w1251, "дом"_w1251, "кот"_w1251},
                  "окмлдт"_w1251);
  EXPECT_EQ(Initialize(), 1);
  EXPECT_EQ(EncodingAt(0), kCp1251);
  EXPECT_EQ(WordsIndex(), 0);
  EXPECT_TRUE(SpellOf(u"\u043C\u043E\u043B\u043E\u043A\u043E"));   // молоко
  EXPECT_FALSE(SpellOf(u"\u043C\u0430\u043B\u043E\u043A\u043E"));  // малоко
  std::u16string out;
  ASSERT_TRUE(SuggestOf(u"\u043C\u0430\u043B\u043E\u043A\u043E", out));
  EXPECT_EQ(out, u"\u043C\u043E\u043B\u043E\u043A\u043E\n");
  EXPECT_TRUE(HasLog("1 SpellChecker: Load dictionary file: "));
}

// A Latin-1 dictionary is not asked about words beyond Latin-1: "ббб" would be asked as "111",
// which Hunspell accepts as a number.
TEST_F(SpellSetTest, LatinOneDictionaryIsNotAskedAboutWordsBeyondLatinOne) {
  WriteDictionary(home_ / "dictionaries", "en_US", "ISO8859-1", {"cafe", "caf\xE9", "house"}, "aefhiosuc");
  ASSERT_EQ(Initialize(), 1);
  EXPECT_EQ(EncodingAt(0), kLatin1);
  EXPECT_TRUE(SpellOf(u"111"));
  EXPECT_TRUE(SpellOf(u"caf\u00E9"));
  EXPECT_FALSE(SpellOf(u"\u0431\u0431\u0431"));
  std::u16string out;
  EXPECT_FALSE(SuggestOf(u"\u0431\u0431\u0431", out));
  // A unit whose low byte is a Latin letter: U+0165 would be asked as "e".
  EXPECT_FALSE(SpellOf(u"caf\u0165"));
  ASSERT_TRUE(SuggestOf(u"hous", out));
  EXPECT_EQ(out, u"house\n");
}

TEST_F(SpellSetTest, DictionariesAreAskedInFolderOrder) {
  const fs::path folder = home_ / "dictionaries";
  WriteDictionary(folder, "a_latin", "ISO8859-1", {"color", "house"}, "olcrhuse");
  WriteDictionary(folder, "b_ru", "KOI8-R", {"\xC4\xCF\xCD" /* дом */, "houses"}, "\xC4\xCF\xCDhouse");
  ASSERT_EQ(Initialize(), 2);
  EXPECT_EQ(EncodingAt(0), kLatin1);
  EXPECT_EQ(EncodingAt(1), kKoi8r);
  EXPECT_EQ(WordsIndex(), -1);
  EXPECT_TRUE(SpellOf(u"\u0434\u043E\u043C"));
  EXPECT_TRUE(SpellOf(u"houses"));
  std::u16string out;
  // Both have suggestions for "hous": the first in folder order gives them.
  ASSERT_TRUE(SuggestOf(u"hous", out));
  EXPECT_EQ(out, u"house\n");
  // Only the second knows Cyrillic.
  ASSERT_TRUE(SuggestOf(u"\u0434\u043E\u043D", out));
  EXPECT_EQ(out, u"\u0434\u043E\u043C\n");
}

TEST_F(SpellSetTest, WordListsAloneGetAnEmptyWindows1251Dictionary) {
  WriteFile(home_ / "dictionaries" / "custom.words", "foo\r\nbar\r\n\r\n" + std::string("ёж"_w1251) + "\n");
  WriteFile(home_ / "dictionaries" / "notes.txt", "baz\n");
  fs::create_directories(home_ / "dictionaries" / "sub.dic");
  EXPECT_EQ(Initialize(), 1);
  EXPECT_EQ(EncodingAt(0), kCp1251);
  EXPECT_EQ(WordsIndex(), 0);
  EXPECT_TRUE(SpellOf(u"foo"));
  EXPECT_TRUE(SpellOf(u"bar"));
  EXPECT_TRUE(SpellOf(u"\u0451\u0436"));
  EXPECT_FALSE(SpellOf(u"baz"));
  EXPECT_TRUE(HasLog("1 SpellChecker: Create empty dictionary"));
  EXPECT_TRUE(HasLog("1 SpellChecker: Load dictionary words file: "));
}

TEST_F(SpellSetTest, WordListsGoIntoTheLastWindows1251Dictionary) {
  const fs::path folder = home_ / "dictionaries";
  WriteDictionary(folder, "a_ru", "CP1251", {"дом"_w1251}, "дом"_w1251);
  WriteDictionary(folder, "b_ru", "CP1251", {"кот"_w1251}, "кот"_w1251);
  WriteDictionary(folder, "c_en", "ISO8859-1", {"house"});
  WriteFile(folder / "X.WORDS", std::string("ёжик"_w1251) + "\nqvx" + std::string("\0hidden", 7));
  EXPECT_EQ(Initialize(), 3);
  EXPECT_EQ(WordsIndex(), 1);
  EXPECT_FALSE(HasLog("1 SpellChecker: Create empty dictionary"));
  EXPECT_TRUE(SpellOf(u"\u0451\u0436\u0438\u043A"));
  EXPECT_TRUE(SpellOf(u"qvx"));
  EXPECT_FALSE(SpellOf(u"hidden"));  // after the 0 byte
  std::u16string out;
  ASSERT_TRUE(SuggestOf(u"\u0451\u0436\u0438", out));  // from b_ru, which holds the custom word
  EXPECT_EQ(out, u"\u0451\u0436\u0438\u043A\n");
}

TEST_F(SpellSetTest, EmptyHomeFolderFallsBackToTheExecutableFolder) {
  fs::create_directories(home_ / "dictionaries");
  WriteFile(home_ / "dictionaries" / "readme.txt", "no dictionaries here\n");
  WriteFile(root_ / "dictionaries" / "only.words", "qvx\n");
  EXPECT_EQ(Initialize(), 1);
  EXPECT_TRUE(SpellOf(u"qvx"));
  EXPECT_FALSE(SpellOf(u"xvq"));
}

TEST_F(SpellSetTest, LifecycleLoadsOnceAndReloadsAfterUnload) {
  const fs::path folder = home_ / "dictionaries";
  WriteFile(folder / "one.words", "alpha\n");
  EXPECT_EQ(Initialize(), 1);
  // Not read again while loaded.
  WriteDictionary(folder, "ru", "CP1251", {"дом"_w1251});
  EXPECT_EQ(Initialize(), 1);
  EXPECT_FALSE(SpellOf(u"\u0434\u043E\u043C"));
  Uninitialize();
  EXPECT_FALSE(Loaded());
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(WordsIndex(), -1);
  EXPECT_TRUE(SpellOf(u"anything"));
  Uninitialize();
  EXPECT_EQ(CountLog("1 Unload dictionary"), 1);
  // Read again: the words now go into the Windows-1251 dictionary.
  EXPECT_EQ(Initialize(), 1);
  EXPECT_EQ(WordsIndex(), 0);
  EXPECT_TRUE(SpellOf(u"\u0434\u043E\u043C"));
  EXPECT_TRUE(SpellOf(u"alpha"));
}

}  // namespace
}  // namespace natives::spell
