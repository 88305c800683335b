// The dictionary set on Debian's real dictionaries (hunspell-ru, hunspell-en-us) and on their
// copies converted to CP1251, KOI8-R and ISO8859-1: every answer equals what Hunspell itself
// gives on the same files, with the words converted by iconv.
#include <gtest/gtest.h>
#include <hunspell.hxx>
#include <iconv.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "natives/spell_dictionaries.h"
#include "tests/natives/spell_fixture.h"

namespace fs = std::filesystem;

namespace natives::spell {
namespace {

// Runs the dictionary set on files placed in the fixture's dictionaries folder and, in the
// parametrised and the two-language tests, compares it with a separate Hunspell object opened on
// those same files. Test words are UTF-8 literals: they go to the set as UTF-16 and to that object
// as bytes in the dictionary's charset, and suggestions come back to UTF-8 for the comparison.
// Files have to be in place before Initialize, which reads them. Spell and Suggest are free
// functions over one shared set, which the last test calls from eight threads.
const fs::path kDebian = "/usr/share/hunspell";

// iconv of a whole text; false when some character has no place in the target.
bool Iconv(const char* to, const char* from, const std::string& in, std::string& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return false;
  // Four output bytes for each input byte, plus 16, is enough for the pairs used here: ASCII
  // doubles in UTF-16LE, and one CP1251 byte can take three in UTF-8.
  out.assign(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  // iconv lowers dstLeft as it writes, so what remains is the unused tail. "hello" to UTF-16LE
  // starts with 36 bytes, leaves 26 and keeps 10. On failure the converted beginning stays in out.
  out.resize(out.size() - dstLeft);
  // A result above 0 counts approximated characters and is still a success; only -1 is an error.
  return rc != size_t(-1) && srcLeft == 0;
}

// Naming the byte order keeps iconv from putting a byte order mark in front, which would become an
// extra first unit of the word. The bytes are copied unchanged into char16_t, so this relies on a
// little-endian machine.
std::u16string Utf16(const std::string& utf8) {
  std::string bytes;
  EXPECT_TRUE(Iconv("UTF-16LE", "UTF-8", utf8, bytes));
  std::u16string out(bytes.size() / 2, u'\0');
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  EXPECT_TRUE(Iconv("UTF-8", "UTF-16LE", std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2), out));
  return out;
}

// A file that cannot be opened gives an empty string; for an .aff the SET check in
// ConvertDictionary then fails.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A Debian dictionary converted into charset, its SET line naming it as setName.
void ConvertDictionary(const std::string& name, const fs::path& folder, const std::string& charset,
                       const std::string& setName) {
  fs::create_directories(folder);
  for (const char* ext : {".aff", ".dic"}) {
    std::string text;
    // //TRANSLIT lets iconv approximate characters the charset lacks instead of stopping at them.
    // The test words are converted without it, so there such a character is a failure. A failed
    // ASSERT leaves only this function, not the calling test.
    ASSERT_TRUE(Iconv((charset + "//TRANSLIT").c_str(), "UTF-8", ReadAll(kDebian / (name + ext)), text)) << name << ext;
    if (std::strcmp(ext, ".aff") == 0) {
      ASSERT_EQ(text.rfind("SET UTF-8", 0), 0u);
      // 9 is the length of "SET UTF-8". Without the new name Hunspell would read the converted
      // bytes as UTF-8.
      text.replace(0, 9, "SET " + setName);
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // anything loads it.
    std::ofstream(folder / (name + ext), std::ios::binary) << text;
  }
}

class SpellHunspellTest : public test::SpellFixture {
 protected:
  void SetUp() override {
    SpellFixture::SetUp();
    folder_ = home_ / "dictionaries";
  }
  // The Debian dictionary as it is (UTF-8), or converted.
  void Install(const std::string& name, const std::string& charset, const std::string& setName) {
    // An empty charset selects the plain copy, and setName is then ignored.
    if (charset.empty()) {
      fs::copy_file(kDebian / (name + ".aff"), folder_ / (name + ".aff"));
      fs::copy_file(kDebian / (name + ".dic"), folder_ / (name + ".dic"));
    } else {
      ConvertDictionary(name, folder_, charset, setName);
    }
  }

  fs::path folder_;
};

// One dictionary in one encoding with its words. charset is the name iconv knows and setName the
// one written to the SET line; they differ for Latin-1, "ISO-8859-1" against "ISO8859-1". code is
// what EncodingAt must report.
struct Variant {
  const char* label;
  const char* name;
  const char* charset;  // "" for the dictionary as Debian ships it
  const char* setName;
  int code;
  std::vector<std::string> words;  // UTF-8
  std::vector<std::string> suggest;
};

const std::vector<std::string> kRussian = {"привет", "превет", "молоко", "малако", "ёлка",  "елка",     "Москва",
                                           "москва", "ббб",    "домашний", "ХОРОШО", "хорошо", "Ёжик", "hello"};
const std::vector<std::string> kRussianSuggest = {"превет", "малако", "москва", "ХАРАШО", "ббб"};
// "ббб" is the one word here that Latin-1 cannot hold, so en_latin1 takes the refusal branch for
// it while en_utf8 asks it normally.
const std::vector<std::string> kEnglish = {"hello", "helo",  "color", "colour", "recieve", "naïve", "naive", "café",
                                           "Zürich", "don't", "dont", "21st",  "111",     "HELLO", "Hello", "ббб"};
const std::vector<std::string> kEnglishSuggest = {"helo", "recieve", "naiive", "cafe", "dont", "zurich"};

// GoogleTest finds this by argument lookup and prints the label instead of the raw bytes of the
// struct.
void PrintTo(const Variant& v, std::ostream* os) { *os << v.label; }

class SpellVariantTest : public SpellHunspellTest, public ::testing::WithParamInterface<Variant> {};

TEST_P(SpellVariantTest, AnswersAsHunspellItself) {
  const Variant& v = GetParam();
  Install(v.name, v.charset, v.setName);
  ASSERT_EQ(Initialize(), 1);
  // Checked before any word, because a wrongly recognised encoding would make every later mismatch
  // misleading.
  ASSERT_EQ(EncodingAt(0), v.code);
  const std::string affix = (folder_ / (std::string(v.name) + ".aff")).string();
  const std::string dic = (folder_ / (std::string(v.name) + ".dic")).string();
  Hunspell oracle(affix.c_str(), dic.c_str());
  const std::string charset = *v.charset ? v.charset : "UTF-8";
  for (const std::string& word : v.words) {
    const std::u16string w = Utf16(word);
    std::string bytes;
    if (!Iconv(charset.c_str(), "UTF-8", word, bytes)) {
      // Beyond what the dictionary's encoding holds: never asked, so not accepted.
      EXPECT_FALSE(Spell(w.data(), w.size())) << word;
      continue;
    }
    EXPECT_EQ(Spell(w.data(), w.size()), oracle.spell(bytes)) << word;
  }
  for (const std::string& word : v.suggest) {
    const std::u16string w = Utf16(word);
    std::string bytes, expected;
    std::u16string got;
    // Asked before the conversion because both outcomes below check has.
    const bool has = Suggest(w.data(), w.size(), got);
    if (!Iconv(charset.c_str(), "UTF-8", word, bytes)) {
      EXPECT_FALSE(has) << word;
      continue;
    }
    for (const std::string& s : oracle.suggest(bytes)) {
      std::string utf8;
      ASSERT_TRUE(Iconv("UTF-8", charset.c_str(), s, utf8));
      // Each suggestion ends with a newline, the last one included: "a" and "b" give "a\nb\n".
      if (!utf8.empty()) expected += utf8 + "\n";
    }
    ASSERT_EQ(has, !oracle.suggest(bytes).empty()) << word;
    EXPECT_EQ(Utf8(got), expected) << word;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Debian, SpellVariantTest,
    ::testing::Values(Variant{"ru_utf8", "ru_RU", "", "", kUtf8, kRussian, kRussianSuggest},
                      Variant{"ru_cp1251", "ru_RU", "CP1251", "CP1251", kCp1251, kRussian, kRussianSuggest},
                      Variant{"ru_koi8r", "ru_RU", "KOI8-R", "KOI8-R", kKoi8r, kRussian, kRussianSuggest},
                      Variant{"en_utf8", "en_US", "", "", kUtf8, kEnglish, kEnglishSuggest},
                      Variant{"en_latin1", "en_US", "ISO-8859-1", "ISO8859-1", kLatin1, kEnglish, kEnglishSuggest}),
    [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.label); });

// Both in one folder, English (ISO8859-1) listed first.
TEST_F(SpellHunspellTest, RussianAndEnglishAreAskedInFolderOrder) {
  // Russian is written first, yet English is expected at index 0: the order comes from the folder
  // listing, not from the order of installation.
  Install("ru_RU", "CP1251", "CP1251");
  Install("en_US", "ISO-8859-1", "ISO8859-1");
  ASSERT_EQ(Initialize(), 2);
  EXPECT_EQ(EncodingAt(0), kLatin1);
  EXPECT_EQ(EncodingAt(1), kCp1251);
  EXPECT_EQ(WordsIndex(), 1);
  const auto spell = [](const std::string& w) {
    const std::u16string u = Utf16(w);
    return Spell(u.data(), u.size());
  };
  EXPECT_TRUE(spell("молоко"));
  EXPECT_TRUE(spell("hello"));
  EXPECT_FALSE(spell("малако"));
  // English would take "ббб" for "111".
  EXPECT_FALSE(spell("ббб"));
  // English has no suggestion for a Cyrillic word; Russian has.
  Hunspell russian((folder_ / "ru_RU.aff").c_str(), (folder_ / "ru_RU.dic").c_str());
  std::string bytes, expectedRu;
  ASSERT_TRUE(Iconv("CP1251", "UTF-8", "превет", bytes));
  for (const std::string& s : russian.suggest(bytes)) {
    std::string utf8;
    ASSERT_TRUE(Iconv("UTF-8", "CP1251", s, utf8));
    expectedRu += utf8 + "\n";
  }
  // Makes sure the reference list itself holds the right word, so the comparison below cannot pass
  // on two empty texts.
  EXPECT_NE(expectedRu.find("привет\n"), std::string::npos) << expectedRu;
  std::u16string got;
  const std::u16string prevet = Utf16("превет");
  ASSERT_TRUE(Suggest(prevet.data(), prevet.size(), got));
  EXPECT_EQ(Utf8(got), expectedRu);
  // Both have suggestions for a Latin word: English answers.
  Hunspell english((folder_ / "en_US.aff").c_str(), (folder_ / "en_US.dic").c_str());
  std::string expected;
  for (const std::string& s : english.suggest("helo")) expected += s + "\n";
  const std::u16string helo = Utf16("helo");
  // got still holds the Russian answer, so the equality below also requires Suggest to replace the
  // text rather than append to it.
  ASSERT_TRUE(Suggest(helo.data(), helo.size(), got));
  EXPECT_EQ(Utf8(got), expected);
  EXPECT_NE(expected.find("hello\n"), std::string::npos);
}

// A word list that cannot be read fails the initialisation (logged, 0); the dictionary loaded
// before it stays, and the next call answers its count.
TEST_F(SpellHunspellTest, UnreadableWordListFailsTheLoadAndKeepsWhatWasLoaded) {
  Install("ru_RU", "CP1251", "CP1251");
  // A link to a missing target is listed in the folder but cannot be opened, even by root, whom
  // file permissions would not stop.
  fs::create_symlink(dir_ / "missing", folder_ / "gone.words");
  EXPECT_EQ(Initialize(), 0);
  EXPECT_TRUE(Loaded());
  EXPECT_EQ(Count(), 1);
  bool logged = false;
  for (const std::string& l : test::LogLines) logged |= l.rfind("3 hunspell_initialize: \"", 0) == 0 && l.find("gone.words") != std::string::npos;
  EXPECT_TRUE(logged);
  EXPECT_EQ(Initialize(), 1);
  const std::u16string w = Utf16("молоко");
  EXPECT_TRUE(Spell(w.data(), w.size()));
}

// Threads checking at the same time get the answers one thread alone gets: Hunspell keeps
// per-call state in its object, so unguarded concurrent suggestions mix up their results.
TEST_F(SpellHunspellTest, ConcurrentChecksAnswerAsOneThreadAlone) {
  Install("en_US", "", "");
  ASSERT_EQ(Initialize(), 1);
  const std::vector<std::string> words = {"hello", "helo",    "recieve", "colour",       "dont",  "naiive",
                                          "houses", "runned", "walking", "unbelievable", "xyzzy", "cafe"};
  std::vector<std::u16string> expected(words.size());
  std::vector<bool> accepted(words.size());
  // The reference answers are taken before any thread starts; afterwards both vectors are only
  // read, so they need no lock.
  for (size_t i = 0; i < words.size(); ++i) {
    const std::u16string w = Utf16(words[i]);
    accepted[i] = Spell(w.data(), w.size());
    Suggest(w.data(), w.size(), expected[i]);
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // t is captured by value because the loop goes on changing it; the other locals are captured by
  // reference and outlive the threads thanks to the joins below.
  for (size_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (size_t i = 0; i < words.size(); ++i) {
          // Each thread starts at a different word, so different words overlap in time: thread 3
          // begins with "colour" and wraps to "hello" at i = 9.
          const size_t k = (i + t) % words.size();
          const std::u16string w = Utf16(words[k]);
          std::u16string got;
          Suggest(w.data(), w.size(), got);
          if (got != expected[k] || Spell(w.data(), w.size()) != accepted[k]) ++wrong;
        }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace natives::spell
