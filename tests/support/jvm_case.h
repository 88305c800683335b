// What every test case that hosts the JVM sets up the same way: a temporary folder of its own,
// the log in it, the JDK of this machine, -Xcheck:jni and the stand-in Java side on the class
// path. One JVM per process: ctest runs each such case on its own.
#pragma once
#include <filesystem>
#include <random>
#include <string>

#include "base/log.h"
#include "agentlib/settings.h"
#include "host/java_bridge.h"
#include "natives/natives.h"

namespace qvx_test {

// A new temporary folder whose name starts with prefix.
inline std::filesystem::path MakeCaseDir(const std::string& prefix) {
  std::random_device rd;
  std::filesystem::path dir = std::filesystem::temp_directory_path() / (prefix + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

// Fresh settings for the JVM: the log at logBase (no retention), the JDKs under /usr/lib/jvm, a
// 256 MB heap, -Xcheck:jni when asked and classPath when given; the natives handed to the bridge
// as the agent hands them.
inline void PrepareJvmSettings(const std::filesystem::path& logBase, const std::string& classPath = {},
                               bool checkJni = true) {
  host::SetNativeClassTables(natives::RegistrationTables);
  host::ResetAgentSettings();
  adt::SetLogBasePath(logBase.c_str());
  adt::SetLogRetention(0);
  host::Settings.JvmSearchDir = "/usr/lib/jvm";
  host::Settings.JavaHeapMax = 256;
  if (checkJni) host::Settings.JvmExtraOptions.Add("-Xcheck:jni");
  if (!classPath.empty()) host::Settings.JvmClassPath = classPath.c_str();
}

}  // namespace qvx_test
