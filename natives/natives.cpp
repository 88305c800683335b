/*
 * Gathers the tables of the separate classes into one array, built on the first call and valid
 * until the process ends.
 */
#include "natives/natives.h"

namespace natives {

const host::NativeClassTable* RegistrationTables(size_t* count) noexcept {
  static const host::NativeClassTable tables[] = {
      CoreNatives(),         SqlGeneratorNatives(), ActiveDirectoryNatives(), FileHardLinkNatives(),
      AgentConsoleNatives(), SpellCheckerNatives(), EdDsaNatives(),
  };
  *count = sizeof tables / sizeof tables[0];
  return tables;
}

}  // namespace natives
