// qvx64: the process entry.
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "host/agent_main.h"
#include "host/help.h"
#include "host/java_bridge.h"
#include "agentlib/process_inputs.h"
#include "natives/natives.h"
#include "platform/process.h"

// Prepares arguments, log, streams and locale in turn, then either answers an information switch
// with exit code 0 or returns the agent's result.
int main(int argc, char** argv) {
  // Arguments as Windows-1251 texts; they live until the process ends.
  static std::vector<std::string> texts;
  for (int i = 0; i < argc; ++i) texts.push_back(plat::ArgumentText(argv[i]));
  static std::vector<char*> args;
  // Pointers are taken only once texts is complete: a growing vector could move its strings and
  // leave them dangling.
  for (std::string& t : texts) args.push_back(t.data());
  args.push_back(nullptr);
  host::SetProcessArguments(argc, args.data());
  host::SetNativeClassTables(natives::RegistrationTables);

  adt::InitLogFromArgs(argc, args.data());
  // Stopping before argc - 1 keeps args[i + 1] a real argument; a trailing switch without a value
  // is ignored.
  for (int i = 1; i < argc - 1; ++i) {
    if (std::strcmp(args[i], "--rv-pipe") == 0) {
      plat::ReopenStdStreamsOnPipe(args[i + 1]);
      break;
    }
  }
  host::EnableHeapGuardHoldingLines();
  // LC_NUMERIC is left out, so these calls don't change the decimal point in number texts.
  std::setlocale(LC_COLLATE, "");
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_TIME, "");
  if (host::PrintInfoSwitches(argc, args.data())) return 0;
  return host::RunAgentGuarded();
}
