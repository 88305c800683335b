/*
 * Gives console programs their arguments, executable name, output lines and basic file operations
 * through POSIX calls. Text stays UTF-8 throughout except in Utf8ToCodePage, which decodes it and
 * maps each character to one byte.
 */
#include "platform/console_program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/cp1251.h"

namespace plat {

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

std::string ExecutableFileName() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "dravix";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Utf8ToCodePage(std::string_view utf8, unsigned codePage) {
  if (codePage == 65001) return std::string(utf8);
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (len > 1) {
      // The mask keeps the lead byte's payload bits. For D0 90, length 2 gives mask 1F and 10, and
      // the next byte makes it 0x410.
      cp = c & (0x3F >> (len - 1));
      for (size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    }
    i += len;
    if (cp < 0x80) out += static_cast<char>(cp);
    else out += static_cast<char>(codePage == 1251 ? CodePointToCp1251(cp) : '?');
  }
  return out;
}

void WriteOutputLine(std::string_view utf8) {
  std::string line(utf8);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushed per line, so text reaches a pipe or file at once instead of waiting in the buffer.
  std::fflush(stdout);
}

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string FullPathOf(const std::string& path) {
  // Empty and absolute paths come back unchanged; others are only prefixed, with "." and ".." left
  // in.
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

bool DeleteFileAt(const std::string& path) { return unlink(path.c_str()) == 0; }

std::string ReplaceFileWith(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  return std::strerror(errno);
}

unsigned CurrentProcessId() { return static_cast<unsigned>(getpid()); }

}  // namespace plat
