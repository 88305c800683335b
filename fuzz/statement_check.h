// What the search generator's targets check on each input: the search written with bound values,
// with inline values and in transform mode. The bound and the inline statement must read the same
// once each "?" is replaced by its value's literal; the transform statement, which carries no
// values, may hold no "?"; where a value has no literal, the same holds for the search with its texts
// replaced by ones that have (BindsWithoutLiteral). A fault prints the report and stops the run; FUZZ_SHOW=1 prints every
// statement (or why it was not written).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "sqlgen/dialect.h"
#include "sqlgen/literals.h"
#include "tests/support/bound_inline.h"

namespace fuzz {

// One way of writing the search: its statement, or the reason it was not written.
struct Writing {
  bool written = false;
  sqlgen::test::GeneratedStatement statement;
  std::string error;
};

// The transform writings are those of both settings of inline values (the query description's
// entry has written it each way): neither may hold a "?".
inline void CheckWritings(const sqlgen::SqlDialect& dialect, const Writing& bound, const Writing& inlined,
                          std::initializer_list<const Writing*> transforms) {
  if (std::getenv("FUZZ_SHOW")) {
    auto show = [&](const char* mode, const Writing& w) {
      if (w.written)
        std::fprintf(stderr, "%s", sqlgen::test::DescribeStatement(dialect, mode, w.statement).c_str());
      else
        std::fprintf(stderr, "%s: not written: %s\n", mode, w.error.c_str());
    };
    show("bound", bound);
    show("inline", inlined);
    for (const Writing* w : transforms) show("transform", *w);
  }
  std::string report;
  if (bound.written && inlined.written)
    report = sqlgen::test::CompareBoundWithInline(dialect, bound.statement, inlined.statement);
  for (const Writing* w : transforms)
    if (report.empty() && w->written) report = sqlgen::test::CheckTransformStatement(dialect, w->statement.sql);
  if (report.empty()) return;
  std::fprintf(stderr, "%s", report.c_str());
  __builtin_trap();
}

// True when the written statement binds a value that has no literal on the dialect: the inline
// writing binds it too, so a value bound out of its place reads the same in both. The targets then
// write the search once more with such texts replaced (sqlgen::test::MakeTextsLiteral) and check
// that writing bound against inline.
inline bool BindsWithoutLiteral(const sqlgen::SqlDialect& dialect, const Writing& w) {
  if (!w.written) return false;
  for (const sqlgen::SqlValue& v : w.statement.values)
    if (sqlgen::ValueNeedsBinding(dialect, v)) return true;
  return false;
}

}  // namespace fuzz
