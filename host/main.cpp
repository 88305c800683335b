// qvx64: for now only the print-and-exit forms of the command line.
#include <string>
#include <vector>

#include "host/help.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  std::vector<std::string> texts;
  for (int i = 0; i < argc; ++i) texts.push_back(plat::ArgumentText(argv[i]));
  std::vector<const char*> args;
  for (const std::string& t : texts) args.push_back(t.c_str());
  args.push_back(nullptr);
  host::PrintInfoSwitches(argc, args.data());
  return 0;
}
