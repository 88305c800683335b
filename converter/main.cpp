// dravix --check | --vsdx source.vsd target.vsdx
#include "converter/converter.h"
#include "platform/automation.h"
#include "platform/console_program.h"

// The thread enters its COM apartment before the converter makes any automation call; Run's result
// becomes the exit code of the process.
int main(int argc, char** argv) {
  plat::EnterAutomationApartment();
  dravix::Converter converter(plat::SystemAutomation(), [](const std::string& line) { plat::WriteOutputLine(line); },
                              plat::ExecutableFileName());
  return converter.Run(plat::ProgramArguments(argc, argv));
}
