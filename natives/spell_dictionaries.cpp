// The spell checker's dictionary set over Hunspell.
#include "natives/spell_dictionaries.h"

#include <hunspell.hxx>

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/encodings.h"
#include "base/exceptions.h"
#include "base/files.h"
#include "base/log.h"
#include "agentlib/settings.h"
#include "platform/cp1251.h"
#include "platform/files.h"

namespace natives::spell {

namespace {

// KOI8-R (RFC 1489): the code points of the bytes 0x80-0xFF.
constexpr char16_t kKoi8rHigh[128] = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C, 0x2580, 0x2584, 0x2588, 0x258C, 0x2590,
    0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248, 0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7,
    0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555, 0x2556, 0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565, 0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9,
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433, 0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432, 0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413, 0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E,
    0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412, 0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
};

// Searches the decoding table backwards: U+0430 stands at index 65, giving 0x80 + 65 = 0xC1. The
// fallback 0x80 is also the byte of U+2500, so an unmapped unit cannot be told from that one
// afterwards.
uint8_t UnitToKoi8r(char16_t unit) {
  if (unit < 0x80) return uint8_t(unit);
  for (int i = 0; i < 128; ++i)
    if (kKoi8rHigh[i] == unit) return uint8_t(0x80 + i);
  return 0x80;
}

// Hunspell keeps per-call state inside its object (affix matches, suggestion work), so two
// threads inside one object at once get each other's answers: each dictionary is asked by one
// thread at a time.
struct Dictionary {
  // Set before the entry is counted, so each entry below Set.count has an object and can be used
  // without a null check.
  std::unique_ptr<Hunspell> hunspell;
  int encoding = kLatin1;
  // A mutex can be neither copied nor moved, which is why the set is an array sized in advance and
  // not a growing vector.
  std::mutex busy;
};

// The process's one set: no array while unloaded.
struct DictionarySet {
  std::unique_ptr<Dictionary[]> entries;
  int capacity = 0;
  int count = 0;
  // The dictionary that receives the custom words; -1 while there is none.
  int wordsIndex = -1;
};
DictionarySet Set;

// The noexcept functions reach this only inside a try block, since a throw while the line is built
// would otherwise end the process.
void Log(int level, const char* text, const char* tail = nullptr) {
  adt::LogLine line(level);
  line.text.AppendText(text);
  if (tail) line.text.AppendText(tail);
  line.Write();
}

// The text from the last "." of the name, compared without regard to case.
bool HasExtension(const char* name, const char* extension) {
  // Only the last dot counts: "ru.old.dic" has the extension ".dic", "ru.dic.bak" has not.
  const char* dot = std::strrchr(name, '.');
  if (!dot) return false;
  return adt::StringView(dot).EqualsNoCase(extension);
}

struct FolderCounts {
  int dictionaries = 0;
  bool words = false;
  // All word lists share one dictionary, so they add at most one slot: two .dic and three .words
  // files give 3. That slot is spare when a Windows-1251 dictionary takes the words.
  int Total() const { return dictionaries + (words ? 1 : 0); }
};

FolderCounts CountFolder(const char* folder) {
  FolderCounts counts;
  for (adt::FindFile f(folder); f.kind != adt::FindFile::kEnd; f.Next()) {
    if (f.kind != adt::FindFile::kFile) continue;
    if (HasExtension(f.name, ".dic")) ++counts.dictionaries;
    if (HasExtension(f.name, ".words")) counts.words = true;
  }
  return counts;
}

// <base>\dictionaries.
void DictionaryFolder(char out[adt::kMaxPath + 1], const char* base) {
  adt::CopyPath(out, base);
  if (out[0] != 0)
    adt::AppendPath(out, "dictionaries");
  else
    adt::CopyPath(out, "dictionaries");
}

// Throws what the constructor throws; the caller has not counted the entry at that point, so the
// set stays consistent.
std::unique_ptr<Hunspell> OpenHunspell(const char* affix, const char* dictionary) {
  // Hunspell opens the files itself, by the system's names.
  char nativeAffix[4 * adt::kMaxPath + 1], nativeDictionary[4 * adt::kMaxPath + 1];
  plat::NativePath(affix, nativeAffix, sizeof nativeAffix);
  plat::NativePath(dictionary, nativeDictionary, sizeof nativeDictionary);
  return std::make_unique<Hunspell>(nativeAffix, nativeDictionary);
}

void LoadDictionaries(const char* folder) {
  // The folder is scanned a second time here and may have gained files since CountFolder; the
  // capacity test keeps the extra ones from being written past the array.
  for (adt::FindFile f(folder); f.kind != adt::FindFile::kEnd && Set.count < Set.capacity; f.Next()) {
    if (f.kind != adt::FindFile::kFile || !HasExtension(f.name, ".dic")) continue;
    char dictionary[adt::kMaxPath + 1], affix[adt::kMaxPath + 1];
    adt::CopyPath(dictionary, folder);
    adt::AppendPath(dictionary, f.name);
    adt::CopyPath(affix, dictionary);
    // HasExtension has matched the last four characters, so the overwrite keeps the length and the
    // terminator: "ru.dic" becomes "ru.aff".
    std::memcpy(affix + std::strlen(affix) - 4, ".aff", 4);
    Log(adt::kLogInfo, "SpellChecker: Load dictionary file: ", dictionary);
    Dictionary& entry = Set.entries[Set.count];
    entry.hunspell = OpenHunspell(affix, dictionary);
    entry.encoding = EncodingOf(entry.hunspell->get_dict_encoding().c_str());
    // A later Windows-1251 dictionary replaces an earlier one as the target, so the choice depends
    // on the order in which the folder is listed.
    if (entry.encoding == kCp1251) Set.wordsIndex = Set.count;
    ++Set.count;
  }
}

void ReadWholeFile(const char* path, std::string& out) {
  adt::ScopedHandle file(adt::OpenFileHandle(path, adt::kFileRead));
  if (file.Get() == plat::kInvalidHandle) adt::ThrowFileError(path);
  int64_t size = 0;
  if (!plat::FileSize(file.Get(), &size) || size < 0 || size > adt::kMaxTextLength) adt::ThrowFileError(nullptr);
  out.resize(size_t(size));
  size_t done = 0;
  // One read may deliver fewer bytes than asked for, so reading goes on from done until the size
  // taken at the start is reached; bytes appended to the file later are not read.
  while (done < out.size()) {
    uint32_t n = 0;
    if (!plat::ReadFile(file.Get(), out.data() + done, uint32_t(out.size() - done), &n)) adt::ThrowFileError(nullptr);
    if (n == 0) break;  // the file shrank meanwhile
    done += n;
  }
  // Drops the zero bytes that the first resize left behind a short read.
  out.resize(done);
}

// Each non-empty line (split at CR and LF, a 0 byte ends the text) as a known word; the bytes
// go in as they are.
void LoadWords(const char* folder) {
  // Load calls this only with a valid wordsIndex. The dictionary's mutex is not taken, because
  // loading must not overlap checks.
  Hunspell& target = *Set.entries[Set.wordsIndex].hunspell;
  for (adt::FindFile f(folder); f.kind != adt::FindFile::kEnd; f.Next()) {
    if (f.kind != adt::FindFile::kFile || !HasExtension(f.name, ".words")) continue;
    char path[adt::kMaxPath + 1];
    adt::CopyPath(path, folder);
    adt::AppendPath(path, f.name);
    Log(adt::kLogInfo, "SpellChecker: Load dictionary words file: ", path);
    std::string text;
    ReadWholeFile(path, text);
    text.resize(std::strlen(text.c_str()));
    size_t start = 0;
    // With "ab\r\ncd", the first pass adds "ab" and moves to 3, the second finds an empty piece
    // between CR and LF and skips it, the third adds "cd". A last line without a line end runs to
    // the text's end.
    while (start < text.size()) {
      size_t end = text.find_first_of("\r\n", start);
      if (end == std::string::npos) end = text.size();
      if (end > start) target.add(text.substr(start, end - start));
      start = end + 1;
    }
  }
}

// The root folder is consulted only when the home folder has no dictionary and no word list; the
// two are not merged.
void Load() {
  char folder[adt::kMaxPath + 1];
  DictionaryFolder(folder, host::Settings.HomePath);
  FolderCounts counts = CountFolder(folder);
  if (counts.Total() == 0) {
    DictionaryFolder(folder, host::Settings.RootPath);
    counts = CountFolder(folder);
  }
  const int total = counts.Total();
  // Returning before the allocation leaves the set unloaded, so a later Initialize searches the
  // folders again.
  if (total == 0) return;
  Set.entries = std::make_unique<Dictionary[]>(size_t(total));
  Set.capacity = total;
  Set.count = 0;
  Set.wordsIndex = -1;
  LoadDictionaries(folder);
  // Word lists need a Windows-1251 target. The capacity test matters when newly appeared .dic
  // files have used up the spare slot; the word lists are then left out.
  if (counts.words && Set.wordsIndex == -1 && Set.count < Set.capacity) {
    Log(adt::kLogInfo, "SpellChecker: Create empty dictionary");
    Set.wordsIndex = Set.count;
    Dictionary& entry = Set.entries[Set.count];
    entry.hunspell = std::make_unique<Hunspell>("", "");
    // Set by hand, not read from the object, so that checked words are encoded in the code page
    // the word lists are taken to have.
    entry.encoding = kCp1251;
    ++Set.count;
  }
  if (Set.count != 0 && Set.wordsIndex >= 0) LoadWords(folder);
}

// Unlike Loaded, this also treats an allocated array without any opened dictionary as nothing to
// ask.
bool Empty() noexcept { return !Set.entries || Set.count == 0; }

}  // namespace

int EncodingOf(const char* declared) {
  // Lower-cased the way the system lower-cases Windows-1251 text.
  std::string name(declared ? declared : "");
  for (char& c : name) {
    const uint8_t b = uint8_t(c);
    // In both ranges the small letter lies 0x20 above the capital; 0xA8 falls outside them and has
    // its own step to 0xB8.
    if ((b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDF)) c = char(b + 0x20);
    if (b == 0xA8) c = char(0xB8);
  }
  if (name == "utf-8") return kUtf8;
  if (name == "koi8-r") return kKoi8r;
  if (name == "cp1251") return kCp1251;
  return kLatin1;
}

// On false, out may hold part of the word, so callers must skip the dictionary and not use it.
bool EncodeWord(int encoding, const char16_t* word, size_t n, std::string& out) {
  out.clear();
  switch (encoding) {
    case kUtf8:
      // Three bytes per unit is the upper bound: a single unit needs at most three, and a
      // surrogate pair needs four for its two units. The second resize cuts to the length written.
      out.resize(3 * n);
      out.resize(size_t(adt::Utf16ToUtf8(word, int64_t(n), out.data(), int64_t(out.size()))));
      break;
    case kKoi8r:
      for (size_t i = 0; i < n; ++i) out.push_back(char(UnitToKoi8r(word[i])));
      break;
    case kCp1251:
      for (size_t i = 0; i < n; ++i) out.push_back(char(adt::UnicodeToCp1251(word[i])));
      break;
    default:
      for (size_t i = 0; i < n; ++i) {
        if (word[i] > 0xFF) return false;
        out.push_back(char(word[i]));
      }
  }
  // Hunspell reads the word as a 0-terminated text: a word with U+0000 in it is in no
  // dictionary, and cut short it would be another word.
  return out.find('\0') == std::string::npos;
}

// Appends to out without clearing it; Suggest relies on this to gather several suggestions in one
// text.
void DecodeText(int encoding, const char* text, size_t n, std::u16string& out) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  switch (encoding) {
    case kUtf8: {
      const size_t at = out.size();
      // n units are enough, as UTF-8 never takes fewer bytes than UTF-16 takes units: four bytes
      // give two units.
      out.resize(at + n);
      out.resize(at + size_t(adt::Utf8ToUtf16(text, int64_t(n), out.data() + at, int64_t(n))));
      break;
    }
    case kKoi8r:
      for (size_t i = 0; i < n; ++i) out.push_back(bytes[i] < 0x80 ? char16_t(bytes[i]) : kKoi8rHigh[bytes[i] - 0x80]);
      break;
    case kCp1251:
      for (size_t i = 0; i < n; ++i) out.push_back(char16_t(plat::Cp1251ToCodePoint(bytes[i])));
      break;
    default:
      for (size_t i = 0; i < n; ++i) out.push_back(char16_t(bytes[i]));
  }
}

int Initialize() noexcept {
  // Tests the array, not the count. If the third dictionary throws, that call returns 0, but the
  // next returns 2 without retrying; a fresh attempt needs Uninitialize first.
  if (Set.entries) return Set.count;
  try {
    Load();
    return Set.count;
  } catch (const std::exception& e) {
    try {
      adt::LogLine line(adt::kLogError);
      line.text.AppendText("hunspell_initialize: ");
      adt::AppendExceptionText(e, line.text);
      line.Write();
    } catch (...) {
    }
  } catch (...) {
    try {
      Log(adt::kLogError, "hunspell_initialize exception ...");
    } catch (...) {
    }
  }
  return 0;
}

void Uninitialize() noexcept {
  if (!Set.entries) return;
  try {
    Log(adt::kLogInfo, "Unload dictionary");
  } catch (...) {
  }
  // Destroys the dictionaries together with their mutexes, so no check or suggestion may still be
  // running. A failed log line above does not prevent it.
  Set.entries.reset();
  Set.capacity = 0;
  Set.count = 0;
  Set.wordsIndex = -1;
}

bool Spell(const char16_t* word, size_t n) {
  if (Empty() || n == 0) return true;
  std::string bytes;
  for (int i = 0; i < Set.count; ++i) {
    Dictionary& d = Set.entries[i];
    if (!EncodeWord(d.encoding, word, n, bytes)) continue;
    // Encoding is done before the lock, on a local buffer. The lock covers one dictionary only, so
    // other threads can use the rest meanwhile.
    std::lock_guard<std::mutex> lock(d.busy);
    if (d.hunspell->spell(bytes)) return true;
  }
  // Also reached when no dictionary could encode the word.
  return false;
}

bool Suggest(const char16_t* word, size_t n, std::u16string& out) {
  out.clear();
  if (Empty() || n == 0) return false;
  std::string bytes;
  for (int i = 0; i < Set.count; ++i) {
    Dictionary& d = Set.entries[i];
    if (!EncodeWord(d.encoding, word, n, bytes)) continue;
    std::vector<std::string> list;
    {
      // The list is the caller's own copy, so the lock ends with this block and decoding does not
      // hold up other threads.
      std::lock_guard<std::mutex> lock(d.busy);
      list = d.hunspell->suggest(bytes);
    }
    // Only an empty list passes the word on to the next dictionary. Empty strings within a list
    // are skipped below, but the search still ends there.
    if (list.empty()) continue;
    for (const std::string& s : list) {
      if (s.empty()) continue;
      DecodeText(d.encoding, s.data(), s.size(), out);
      out.push_back(u'\n');
    }
    return true;
  }
  return false;
}

bool Loaded() noexcept { return bool(Set.entries); }
int Count() noexcept { return Set.count; }
int WordsIndex() noexcept { return Set.wordsIndex; }
// Slots from Count up to the capacity exist but hold only the default encoding, so the bound is
// the count.
int EncodingAt(int index) noexcept { return index >= 0 && index < Set.count ? Set.entries[index].encoding : -1; }

}  // namespace natives::spell
