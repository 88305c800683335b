// Where a Java runtime keeps its library, and how its class path is written on this system.
#pragma once

namespace plat {

// The runtime library under a Java home, in the order probed ("\" separators; the POSIX
// backend converts them at the system call).
extern const char* const kJvmLibraryProbes[3];
// Libraries of the C runtime that a Windows Java runtime may need from its "bin" folder, in
// load order; none on POSIX.
extern const char* const kJvmCompanionLibraries[];
extern const int kJvmCompanionLibraryCount;
// The separator between class-path entries that the runtime expects.
extern const char kClassPathSeparator;

// The offset of local time from UTC in minutes east (standard or daylight time as it
// applies now). False when the system cannot tell.
bool LocalUtcOffsetMinutes(int* minutesEast);

}  // namespace plat
