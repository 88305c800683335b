/*
 * Lists the process heaps once, then walks them in turn and appends a line for each to the
 * caller's builder; a failure throws and leaves the lines already appended in place.
 */
#include "natives/heap_report.h"

#include "base/exceptions.h"
#include "platform/errors.h"
#include "platform/heap_stats.h"

namespace natives {

void AppendHeapReport(adt::StringBuilder& out) {
  plat::HeapId heaps[128];
  const uint32_t count = plat::ProcessHeapList(heaps, 128);
  if (count == 0) throw adt::LastError(int32_t(plat::LastError()));
  const plat::HeapId crt = plat::CrtHeap();
  out.AppendText("heaps:");
  for (uint32_t i = 0; i < count; ++i) {
    plat::HeapUsage usage;
    uint32_t error = 0;
    // Walked before any of this heap's text is appended, so a failed walk never leaves half a
    // line.
    if (!plat::WalkHeap(heaps[i], &usage, &error)) throw adt::LastError(int32_t(error));
    out.AppendText("\n  ").AppendUInt(i).AppendText(": ");
    if (heaps[i] == crt) out.AppendText("CRT, ");
    // An unknown kind does not end the report: the error text stands in for it and the usage
    // figures still follow.
    if (!usage.kindKnown) {
      out.AppendText(" HeapQueryInformation failed: ");
      adt::AppendSystemErrorText(usage.kindError, out);
    } else if (usage.kind == 0) {
      out.AppendText("standard");
    } else if (usage.kind == 1) {
      out.AppendText("look-asides");
    } else if (usage.kind == 2) {
      out.AppendText("low-fragmentation");
    } else {
      out.AppendChar('?').AppendUInt(usage.kind);
    }
    out.AppendText(", used=").AppendUInt(usage.usedKb).AppendText("K / ").AppendUInt(usage.blocks);
  }
}

}  // namespace natives
