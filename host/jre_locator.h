// Finds the Java runtime library that qvx64 hosts: a configured Java home, a folder of
// runtimes, the agent's own "jre" folder, JAVA_HOME and the registry's Java keys, in this order.
#pragma once
#include <cstdint>

#include "base/files.h"
#include "base/strings.h"

namespace host {

struct JreRequirements {
  int32_t requiredMajor = 0;  // jvm.version; 0 takes any
  int32_t lowestMajor = 11;
  int32_t highestMajor = 17;
  adt::String javaHome;    // jvm.home
  adt::String searchDir;   // jvm.dirs
  adt::String homeFolder;  // HomePath
  bool verbose = false;    // the "verbose" setting: trace the search
};

struct LocatedJre {
  int32_t versionNumber = 0;  // the chosen candidate's major; 0 when nothing was ranked
  adt::String versionText;    // the chosen folder or registry key name
  adt::String javaHome;
  adt::String libraryPath;  // empty when nothing was found
};

// The ranking of candidate runtimes while one folder or registry key is scanned.
class JreRanking {
 public:
  explicit JreRanking(const JreRequirements& requirements) : req_(requirements) {}

  // Parses a folder or key name and offers it as a candidate.
  void ParseJreVersion(const char* name);

  bool HasBest() const noexcept { return rank_ != -1 || !bestName_.IsEmpty(); }
  const adt::String& BestName() const noexcept { return bestName_; }
  int32_t BestMajor() const noexcept { return major_; }
  int32_t BestMinor() const noexcept { return minor_; }
  int32_t BestUpdate() const noexcept { return update_; }
  int8_t BestRank() const noexcept { return rank_; }

 private:
  const JreRequirements& req_;
  adt::String bestName_;
  int32_t major_ = 0;
  int32_t minor_ = 0;
  int32_t update_ = 0;
  int8_t rank_ = -1;
};

// Probes the runtime library under a Java home; fills path (cut at 260 bytes) when found.
bool FindJvmDll(const char* folder, char path[adt::kMaxPath + 1]);

// Fills result and returns its library path (empty when no runtime was found).
adt::String JreLocator(const JreRequirements& requirements, LocatedJre& result);

// Whether a file or folder exists (by a directory listing, as the system reports it).
bool FileExists(const char* path);
bool FolderExists(const char* path);

}  // namespace host
