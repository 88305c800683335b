// qvx64: for now only its version line.
#include <cstdio>

#include "host/version.h"

int main() {
  std::printf(" v%d.%d.%d%c%d\n", host::kVersionMajor, host::kVersionMinor, host::kVersionBuild, host::kVersionChannel,
              host::kVersionUpdate);
  return 0;
}
