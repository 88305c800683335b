// Text conversions at the POSIX system calls: the agent's Windows-1251 texts against the
// system's UTF-8.
#pragma once
#include <cstdint>
#include <string>

namespace plat::posix {

// Appends the UTF-8 bytes of a code point.
void AppendUtf8(uint32_t cp, std::string& out);
// A Windows-1251 text as UTF-8.
std::string Cp1251ToUtf8(const char* text);
// UTF-8 to Windows-1251; characters outside the code page and broken sequences become '?'.
std::string Utf8ToCp1251(const char* text);

}  // namespace plat::posix
