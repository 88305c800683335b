// The agent's command line and its two environment variables, AGENT_WELCOME and
// AGENT_RV_PORT, written into the settings record.
#pragma once
#include "base/exceptions.h"

namespace host {

// A switch that needs a value stands last: "invalid parameters following".
class InvalidParametersFollowing : public adt::Exception {
 public:
  InvalidParametersFollowing();
};

// Reads the environment variables and every argument from index 1 on (process inputs of
// agentlib/process_inputs.h) into Settings. Throws InvalidParametersFollowing.
void ParseCommandLine();

// The JVM switches and the database switches. True when the argument at index was one of
// them; index is then left on the last argument consumed.
bool ParseJvmSwitch(int& index);
bool ParseDbSwitch(int& index);

}  // namespace host
