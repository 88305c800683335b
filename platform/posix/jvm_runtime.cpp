/*
 * Supplies the JVM library locations and class path separator for POSIX and computes the current
 * local offset from UTC.
 */
#include "platform/jvm_runtime.h"

#include <time.h>

#include "platform/errors.h"

namespace plat {

const char* const kJvmLibraryProbes[3] = {"lib\\server\\libjvm.so", "jre\\lib\\server\\libjvm.so",
                                          "lib\\client\\libjvm.so"};
const char* const kJvmCompanionLibraries[] = {nullptr};
// The array's single null only keeps it from being empty; the count tells callers there is nothing
// to load.
const int kJvmCompanionLibraryCount = 0;
const char kClassPathSeparator = ':';

bool LocalUtcOffsetMinutes(int* minutesEast) {
  const time_t now = ::time(nullptr);
  // tm_gmtoff is in seconds east of UTC with daylight saving included, so 7200 becomes 120.
  tm local;
  if (!::localtime_r(&now, &local)) {
    SetLastError(kErrorInvalidFunction);
    return false;
  }
  *minutesEast = int(local.tm_gmtoff / 60);
  return true;
}

}  // namespace plat
