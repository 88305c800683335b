/*
 * Supplies the Windows file names and separator for running a JVM, and the local offset from UTC.
 */
#include "platform/jvm_runtime.h"

#include <windows.h>

namespace plat {

const char* const kJvmLibraryProbes[3] = {"bin\\server\\jvm.dll", "jre\\bin\\server\\jvm.dll", "bin\\client\\jvm.dll"};
const char* const kJvmCompanionLibraries[] = {"msvcr100.dll", "vcruntime140.dll", "msvcp140.dll"};
const int kJvmCompanionLibraryCount = 3;
const char kClassPathSeparator = ';';

bool LocalUtcOffsetMinutes(int* minutesEast) {
  TIME_ZONE_INFORMATION tz;
  // Windows defines the bias as UTC minus local time, hence the negation: Bias -60 with
  // DaylightBias -60 gives 120 minutes east.
  switch (::GetTimeZoneInformation(&tz)) {
    case TIME_ZONE_ID_UNKNOWN:
      *minutesEast = -int(tz.Bias);
      return true;
    case TIME_ZONE_ID_STANDARD:
      *minutesEast = -int(tz.Bias + tz.StandardBias);
      return true;
    case TIME_ZONE_ID_DAYLIGHT:
      *minutesEast = -int(tz.Bias + tz.DaylightBias);
      return true;
    default:
      return false;
  }
}

}  // namespace plat
