// dravix: converts a Visio drawing (.vsd) to .vsdx through the Visio automation server,
// or reports whether that server is registered.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation.h"

namespace dravix {

// Receives each line of standard output, as UTF-8 without its line end.
using LineWriter = std::function<void(const std::string&)>;

class Converter {
 public:
  Converter(plat::Automation& automation, LineWriter out, std::string programName);

  // Runs one command line (the arguments after the program name) and returns the exit code.
  // Any error that reaches here is written as one line.
  int Run(const std::vector<std::string>& args);

 private:
  void PrintUsage();
  void CheckServerRegistered();
  void ConvertDrawing(const std::string& source, const std::string& target);
  std::shared_ptr<plat::AutoObject> CreateVisioApplication();
  std::shared_ptr<plat::AutoObject> TryCreateInContext(const plat::ClassId& id, int attempt);
  void SaveThroughServer(plat::AutoObject& app, const std::string& source, const std::string& saveAs);

  plat::Automation& automation_;
  LineWriter out_;
  std::string programName_;
  int exitCode_ = 1;
};

// Refuses server versions 12 (Visio 2007) and older. Only the leading integer of the text
// counts, so "16.0" and "16,0" are both version 16. Throws std::runtime_error.
void CheckServerVersion(const std::string& versionText);

// The name under which the server saves before the target is replaced: in the target's
// folder, ending with the target's file name so that the extension still picks the format.
std::string TemporaryTargetName(const std::string& target, unsigned processId);

}  // namespace dravix
