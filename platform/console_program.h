// What a small Unicode console program needs from the system: its arguments, its own file
// name, text lines on standard output, and files named by UTF-8 paths.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// The program's arguments after the program name, as UTF-8. Windows reads the process's
// Unicode command line and ignores argc/argv; POSIX takes argv as it is.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The file name of the running executable without its folder, as UTF-8.
std::string ExecutableFileName();

// Writes one line to standard output. Windows converts the UTF-8 text to the console's
// output code page when standard output is a console and to the ANSI code page otherwise,
// and ends the line with CR LF; POSIX writes the UTF-8 bytes and LF.
void WriteOutputLine(std::string_view utf8);

// The UTF-8 text in a Windows code page (characters outside it become '?'); only the
// Windows backend knows code pages other than UTF-8 (65001) and Windows-1251.
std::string Utf8ToCodePage(std::string_view utf8, unsigned codePage);

// The full path of a file name, against the current folder; the name itself when that fails.
std::string FullPathOf(const std::string& path);
bool FileExists(const std::string& path);  // links followed
// Deletes a file; false (and nothing deleted) when it cannot be deleted or does not exist.
bool DeleteFileAt(const std::string& path);
// Moves `from` over `to`, replacing an existing `to`. Returns an empty text on success,
// the system's message for the failure otherwise.
std::string ReplaceFileWith(const std::string& from, const std::string& to);

unsigned CurrentProcessId();

}  // namespace plat
