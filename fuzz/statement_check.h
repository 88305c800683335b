// What the search generator's targets check on each input: the search written with bound values,
// with inline values and in transform mode. The bound and the inline statement must read the same
// once each "?" is replaced by its value's literal; the transform statement, which carries no
// values, may hold no "?". A fault prints the report and stops the run; FUZZ_SHOW=1 prints every
// statement (or why it was not written).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "sqlgen/dialect.h"
#include "tests/support/bound_inline.h"

namespace fuzz {

// One way of writing the search: its statement, or the reason it was not written.
struct Writing {
  bool written = false;
  sqlgen::test::GeneratedStatement statement;
  std::string error;
};

inline void CheckWritings(const sqlgen::SqlDialect& dialect, const Writing& bound, const Writing& inlined,
                          const Writing& transform) {
  if (std::getenv("FUZZ_SHOW")) {
    for (const Writing* w : {&bound, &inlined, &transform}) {
      const char* mode = w == &bound ? "bound" : w == &inlined ? "inline" : "transform";
      if (w->written)
        std::fprintf(stderr, "%s", sqlgen::test::DescribeStatement(dialect, mode, w->statement).c_str());
      else
        std::fprintf(stderr, "%s: not written: %s\n", mode, w->error.c_str());
    }
  }
  std::string report;
  if (bound.written && inlined.written)
    report = sqlgen::test::CompareBoundWithInline(dialect, bound.statement, inlined.statement);
  if (report.empty() && transform.written)
    report = sqlgen::test::CheckTransformStatement(dialect, transform.statement.sql);
  if (report.empty()) return;
  std::fprintf(stderr, "%s", report.c_str());
  __builtin_trap();
}

}  // namespace fuzz
