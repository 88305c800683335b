// The heap report of the console: every heap of the process with its kind, the memory in its
// allocated blocks and their number.
#pragma once
#include "base/strings.h"

namespace natives {

// "heaps:" and one "\n  <i>: [CRT, ]<kind>, used=<K>K / <blocks>" per heap. Throws
// adt::LastError when the heaps cannot be listed, locked or walked.
void AppendHeapReport(adt::StringBuilder& out);

}  // namespace natives
