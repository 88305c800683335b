// The print-and-exit forms of the command line (no argument, -v, --changelog, the help
// pages), the banner and the two help tables of the configuration keys and the switches.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/strings.h"

namespace host {

struct ParameterChoiceHelp {
  const char* name;
  const char* text;
};

struct ParameterValueHelp {
  const char* name;
  const char* description;  // null: none
  uint64_t choiceCount;
  const ParameterChoiceHelp* choices;
};

// One row of a help table. Texts are Windows-1251.
struct ParameterHelpEntry {
  const char* name;
  const char* shortHelp;
  uint64_t valueCount;
  const ParameterValueHelp* values;
  const char* longHelp;  // null: none
  const char* syntax;    // null: the syntax line is generated

  // The syntax line; switch mode for rows of SwitchHelpTable.
  void AppendSyntax(adt::StringBuilder& out, bool switchMode) const;
  // The detailed page of the row.
  void AppendDetails(adt::StringBuilder& out, bool switchMode) const;
};

extern const ParameterHelpEntry ConfKeyHelpTable[];
extern const size_t ConfKeyHelpTableSize;
extern const ParameterHelpEntry SwitchHelpTable[];
extern const size_t SwitchHelpTableSize;

// "Vexa agent (<edition>), v5.2.3115r5 x64 $Revision$".
void AppendBanner(adt::StringBuilder& out);

// The text a print-and-exit form writes (final line feed included); false when the
// arguments are no such form. --changelog counts only when the CHANGELOG resource loads;
// its text is then left in changelog (Windows-1251) and out stays empty.
bool BuildInfoText(int argc, const char* const* argv, adt::StringBuilder& out, adt::String& changelog);

// Handles the print-and-exit forms on standard output; true when the process is to end
// with exit code 0, false for a normal start.
bool PrintInfoSwitches(int argc, const char* const* argv);

}  // namespace host
