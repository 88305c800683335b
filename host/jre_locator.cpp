/*
 * Five sources are tried in a fixed order, and the first that yields an existing library file ends
 * the search. A non-empty libraryPath is the signal between the steps: each later one runs only
 * while it is still empty. Folder and registry scans feed candidate names to a JreRanking, which
 * keeps a single best, while a configured home, a "jre" folder that is itself a runtime and
 * JAVA_HOME skip the ranking and leave the version fields at their defaults. FindJvmDll decides
 * whether a folder counts as a runtime, and the existence tests rest on directory listings.
 */
#include "host/jre_locator.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/log.h"
#include "agentlib/process_inputs.h"
#include "platform/files.h"
#include "platform/jvm_runtime.h"
#include "platform/registry.h"

namespace host {

namespace {

// Lists the exact name (no wildcard) and reports what it is.
bool Probe(const char* path, bool* directory) {
  if (!path || !*path) return false;
  char name[adt::kMaxPath + 1];
  adt::CopyPath(name, path);
  // A listing looks up the last path component, so trailing separators are cut first: "C:\jre\"
  // becomes "C:\jre". The n > 1 test keeps a lone "\" from becoming empty.
  size_t n = std::strlen(name);
  while (n > 1 && (name[n - 1] == '\\' || name[n - 1] == '/')) name[--n] = 0;
  // A wildcard would match some other entry and report it as if the given name existed.
  if (std::strpbrk(name, "*?")) return false;
  plat::FindEntry entry;
  const plat::Handle h = plat::FindFirst(name, &entry);
  if (h == plat::kInvalidHandle) return false;
  plat::FindClose(h);
  *directory = entry.directory;
  return true;
}

// An empty folder gives the bare name with no leading separator. The result is cut at kMaxPath
// bytes, and the extra byte of the buffer holds the terminator. Neither input may point into out,
// which is overwritten first.
void JoinPath(char out[adt::kMaxPath + 1], const char* folder, const char* name) {
  adt::CopyPath(out, folder);
  if (out[0]) adt::AddTrailingBackslash(out);
  const size_t n = std::strlen(out);
  size_t i = n;
  while (i < size_t(adt::kMaxPath) && name && *name) out[i++] = *name++;
  out[i] = 0;
}

void TraceLocate(const JreRequirements& req, const char* path) {
  if (!req.verbose) return;
  adt::StringBuilder line;
  line.AppendText("Locate runtime lib in ");
  adt::AppendQuotedLogValue(line, adt::StringView(path), adt::kLogValueVerboseLimit);
  adt::WriteLog(adt::kLogInfo, line.Data());
}

// The folder of runtimes: ranks every subfolder that holds a runtime library.
bool ScanJreFolder(const JreRequirements& req, const char* folder, LocatedJre& result) {
  // Works in two passes: the listing ranks the names, then the winner's path is rebuilt, because
  // the ranking keeps only the name. When nothing qualifies, result is left untouched.
  if (!FolderExists(folder)) return false;
  JreRanking ranking(req);
  char pattern[adt::kMaxPath + 1];
  JoinPath(pattern, folder, "*");
  plat::FindEntry entry;
  const plat::Handle h = plat::FindFirst(pattern, &entry);
  if (h != plat::kInvalidHandle) {
    do {
      // Without this skip the folder itself and its parent would be probed as candidates.
      if (std::strcmp(entry.name, ".") == 0 || std::strcmp(entry.name, "..") == 0) continue;
      char home[adt::kMaxPath + 1];
      JoinPath(home, folder, entry.name);
      TraceLocate(req, home);
      char lib[adt::kMaxPath + 1];
      // The library test comes before the ranking, so an empty folder with a higher version in its
      // name cannot displace a usable runtime.
      if (FindJvmDll(home, lib)) ranking.ParseJreVersion(entry.name);
    } while (plat::FindNext(h, &entry));
    plat::FindClose(h);
  }
  if (!ranking.HasBest()) return false;
  char home[adt::kMaxPath + 1];
  JoinPath(home, folder, ranking.BestName().Text());
  result.versionNumber = ranking.BestMajor();
  result.versionText = ranking.BestName();
  result.javaHome = home;
  TraceLocate(req, home);
  char lib[adt::kMaxPath + 1];
  if (FindJvmDll(home, lib)) result.libraryPath = lib;
  return !result.libraryPath.IsEmpty();
}

// A folder that is one runtime: taken without a version test.
bool ProbeJreFolder(const JreRequirements& req, const char* folder, LocatedJre& result) {
  // On failure result stays unchanged, so the caller can go on to the next source.
  TraceLocate(req, folder);
  char lib[adt::kMaxPath + 1];
  if (!FindJvmDll(folder, lib)) return false;
  char home[adt::kMaxPath + 1];
  adt::CopyPath(home, folder);
  result.javaHome = home;
  result.libraryPath = lib;
  return true;
}

// Here the key names alone decide the ranking; the disk is looked at only for the winner.
bool ScanJreRegistryKey(const JreRequirements& req, plat::RegistryKey key, LocatedJre& result) {
  JreRanking ranking(req);
  char name[512];
  for (uint32_t i = 0; plat::EnumRegistrySubKey(key, i, name, sizeof name); ++i) ranking.ParseJreVersion(name);
  if (!ranking.HasBest()) return false;
  char javaHome[2048];
  char runtimeLib[2048];
  // Emptied beforehand, so a subkey that cannot be opened reads as having neither value.
  javaHome[0] = runtimeLib[0] = 0;
  const plat::RegistryKey sub = plat::OpenRegistrySubKey(key, ranking.BestName().Text());
  if (sub) {
    plat::ReadRegistryText(sub, "JavaHome", javaHome, sizeof javaHome);
    plat::ReadRegistryText(sub, "RuntimeLib", runtimeLib, sizeof runtimeLib);
    plat::CloseRegistryKey(sub);
  }
  result.versionNumber = ranking.BestMajor();
  result.versionText = ranking.BestName();
  char home[adt::kMaxPath + 1];
  adt::CopyPath(home, javaHome);
  char lib[adt::kMaxPath + 1];
  adt::CopyPath(lib, runtimeLib);
  // RuntimeLib wins when it names an existing file; otherwise the library is looked for under
  // JavaHome, and FindJvmDll reuses the lib buffer for it.
  if (lib[0] && FileExists(lib)) {
    result.libraryPath = lib;
    result.javaHome = home;
  } else if (home[0] && FindJvmDll(home, lib)) {
    result.libraryPath = lib;
    result.javaHome = home;
  }
  return !result.libraryPath.IsEmpty();
}

}  // namespace

bool FileExists(const char* path) {
  bool directory = false;
  return Probe(path, &directory) && !directory;
}

bool FolderExists(const char* path) {
  bool directory = false;
  return Probe(path, &directory) && directory;
}

// Splits the name into up to four numbers and the character that ended each. "jdk1.8.0_292" gives
// 1, 8, 0, 292 with '.', '.', '_', hence major 8, minor 0, update 292; "jdk-17.0.9" gives major
// 17, minor 0, update 9.
void JreRanking::ParseJreVersion(const char* name) {
  int64_t numbers[4] = {0, 0, 0, 0};
  char delimiters[4] = {0, 0, 0, 0};
  const char* p = name;
  while (*p && !(*p >= '0' && *p <= '9')) ++p;
  for (int i = 0; *p && i < 4; ++p) {
    if (*p >= '0' && *p <= '9') {
      // Further digits are dropped once the number reaches 100000000, so the largest possible
      // value is 999999999 and the casts to int32_t below hold.
      if (numbers[i] < 100000000) numbers[i] = numbers[i] * 10 + (*p - '0');
    } else {
      delimiters[i++] = *p;
    }
  }
  // A leading 1 marks the old scheme, where the major comes second and the update counts only
  // after '_'. A first number from 2 to 7, or no digits at all, leaves major at 0.
  int32_t major = 0, minor = 0, update = 0;
  if (numbers[0] == 1) {
    major = int32_t(numbers[1]);
    minor = int32_t(numbers[2]);
    update = delimiters[2] == '_' ? int32_t(numbers[3]) : 0;
  } else if (numbers[0] >= 8) {
    major = int32_t(numbers[0]);
    minor = int32_t(numbers[1]);
    update = int32_t(numbers[2]);
  }
  if (req_.verbose) {
    adt::StringBuilder line;
    line.AppendText("ParseJreVersion ");
    adt::AppendLogValue(line, adt::StringView(name), adt::kLogValueVerboseLimit);
    line.AppendText(" (").AppendInt(major).AppendText(", ");
    line.AppendInt(minor).AppendText(", ").AppendInt(update).AppendText(")").AppendText(" numbers:");
    for (int64_t n : numbers) line.AppendChar(' ').AppendInt(int32_t(n));
    line.AppendText(" delimiters");
    for (char d : delimiters) line.AppendText(" [").AppendChar(uint8_t(d) < 32 ? '?' : d).AppendChar(']');
    adt::WriteLog(adt::kLogInfo, line.Data());
  }
  // A required major is the sole test when set, so 8 can be accepted although it lies below
  // lowestMajor; the range then affects only the rank.
  if (req_.requiredMajor != 0 ? major != req_.requiredMajor : major < req_.lowestMajor) return;
  const int8_t rank = (major >= req_.lowestMajor && major <= req_.highestMajor) ? 1 : -1;
  // A better rank replaces the best even with a lower major: with the default range, 17 (rank 1)
  // beats 21 (rank -1). Within one rank the major decides, then the update, and a full tie keeps
  // the earlier name.
  if (!bestName_.IsEmpty()) {
    if (rank < rank_) return;
    if (rank == rank_ && !(major > major_ || (major == major_ && update > update_))) return;
  }
  bestName_ = name;
  major_ = major;
  minor_ = minor;
  update_ = update;
  rank_ = rank;
}

// The first probe that exists wins. The path buffer also serves as work space, so it is cleared on
// a miss and never hands back a path that was only tried.
bool FindJvmDll(const char* folder, char path[adt::kMaxPath + 1]) {
  path[0] = 0;
  if (!folder || !*folder) return false;
  for (const char* probe : plat::kJvmLibraryProbes) {
    JoinPath(path, folder, probe);
    if (FileExists(path)) return true;
  }
  path[0] = 0;
  return false;
}

adt::String JreLocator(const JreRequirements& req, LocatedJre& result) {
  result = LocatedJre();
  // 1. The configured Java home, without a version test.
  if (!req.javaHome.IsEmpty()) {
    // A home that exists but holds no library falls through to the next sources without an error;
    // a missing one is logged, and the search still goes on.
    if (FolderExists(req.javaHome.Text())) {
      TraceLocate(req, req.javaHome.Text());
      char lib[adt::kMaxPath + 1];
      if (FindJvmDll(req.javaHome.Text(), lib)) {
        result.javaHome = req.javaHome;
        result.libraryPath = lib;
      }
    } else {
      adt::StringBuilder line;
      line.AppendText("java home not exists ");
      adt::AppendLogValue(line, adt::StringView(req.javaHome));
      adt::WriteLog(adt::kLogError, line.Data());
    }
  }
  // 2. The configured folder of runtimes.
  if (result.libraryPath.IsEmpty() && !req.searchDir.IsEmpty()) ScanJreFolder(req, req.searchDir.Text(), result);
  // 3. The "jre" folder under the home folder: itself, then its subfolders.
  if (result.libraryPath.IsEmpty() && !req.homeFolder.IsEmpty()) {
    char jre[adt::kMaxPath + 1];
    JoinPath(jre, req.homeFolder.Text(), "jre");
    if (!ProbeJreFolder(req, jre, result)) ScanJreFolder(req, jre, result);
  }
  // 4. JAVA_HOME, without a version test.
  if (result.libraryPath.IsEmpty()) {
    adt::String value;
    if (ReadEnvironment("JAVA_HOME", value) && !value.IsEmpty()) {
      char home[adt::kMaxPath + 1];
      adt::CopyPath(home, value.Text());
      ProbeJreFolder(req, home, result);
    }
  }
  // 5. The registry: each Java key, the current user's before the machine's.
  static const char* const kKeys[] = {"Software\\JavaSoft\\JRE", "Software\\JavaSoft\\JDK",
                                      "Software\\JavaSoft\\Java Runtime Environment",
                                      "Software\\JavaSoft\\Java Development Kit"};
  // The break leaves only the inner loop, but the remaining keys then break at once as well, so
  // nothing is opened after a hit.
  for (const char* path : kKeys) {
    for (plat::RegistryRoot root : {plat::RegistryRoot::kCurrentUser, plat::RegistryRoot::kLocalMachine}) {
      if (!result.libraryPath.IsEmpty()) break;
      const plat::RegistryKey key = plat::OpenRegistryKey(root, path);
      if (!key) continue;
      // A separate object, because a scan can fill in the version and still find no library;
      // result must not pick up such a half-filled answer.
      LocatedJre found;
      if (ScanJreRegistryKey(req, key, found)) result = found;
      plat::CloseRegistryKey(key);
    }
  }
  return result.libraryPath;
}

}  // namespace host
