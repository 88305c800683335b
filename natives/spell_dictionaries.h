// The spell checker's process-wide dictionary set: every Hunspell dictionary of the agent's
// "dictionaries" folder, each asked in its own encoding, and the custom word lists added to the
// last Windows-1251 one. Loading and unloading take no lock and must not overlap any other
// call (the Java side serialises them); checks and suggestions may run on many threads at once,
// each dictionary answering one of them at a time.
#pragma once
#include <cstddef>
#include <string>

namespace natives::spell {

// How a dictionary's words are written, from its declared encoding.
enum Encoding : int {
  kLatin1 = 0,  // anything not named below: a UTF-16 unit as its low byte
  kKoi8r = 1,   // "koi8-r"
  kCp1251 = 2,  // "cp1251"
  kUtf8 = 3,    // "utf-8"
};

// The code of a declared encoding (compared case-insensitively).
int EncodingOf(const char* declared);

// A word in a dictionary's encoding. False when the dictionary cannot be asked about it: a
// Latin-1 dictionary and a unit above 0xFF (its low byte would name another word), and any
// dictionary and a U+0000 (the word would end there). Units
// outside KOI8-R become 0x80, outside Windows-1251 "?".
bool EncodeWord(int encoding, const char16_t* word, size_t n, std::string& out);
// A dictionary's text as UTF-16.
void DecodeText(int encoding, const char* text, size_t n, std::u16string& out);

// Loads the set when it is not loaded and returns its count (the count at once when it is).
// Failures are logged and give 0; what was loaded before one stays loaded.
int Initialize() noexcept;
// Unloads the set (logged); nothing when it is not loaded.
void Uninitialize() noexcept;
// True when some dictionary accepts the word, or when there is none to ask, or the word is empty.
bool Spell(const char16_t* word, size_t n);
// The suggestions of the first dictionary that has any, each followed by a line feed; false
// (no text) when the set is empty, the word is empty or no dictionary has a suggestion.
bool Suggest(const char16_t* word, size_t n, std::u16string& out);

// The set as it stands (tests and diagnostics).
bool Loaded() noexcept;
int Count() noexcept;
int WordsIndex() noexcept;
int EncodingAt(int index) noexcept;

}  // namespace natives::spell
