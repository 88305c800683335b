// Arbitrary bytes through the request decoder of the search generator: the request items that
// carry a definition, parameters, IN-lists, sort paths and condition lists are read into a
// search the way the generateSql handler reads them, the search is cloned, and its SQL is
// generated for a dialect chosen by the input's length, on a thread with the 1 MB stack of a
// Java thread (deep and long requests must not overflow it). Every table node has one small
// structure; node 500 (operand searches) and 600 (searches used as tables) have small
// definitions. The only exceptions allowed out are the adt::Exception family and the
// generator's failure signal. The request is read and written four times, with bound values and
// with inline values, as a statement and in transform mode, and the statements checked
// (fuzz/statement_check.h); a request whose statement binds a text without a literal is written
// once more with such texts replaced.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/exceptions.h"
#include "base/tagged.h"
#include "fuzz/statement_check.h"
#include "sqlgen/dialect.h"
#include "sqlgen/host_callbacks.h"
#include "sqlgen/metadata.h"
#include "sqlgen/readers.h"
#include "sqlgen/search.h"
#include "sqlgen/transform.h"
#include "tests/sqlgen/small_stack.h"

namespace {

void Put(std::vector<uint8_t>& out, uint8_t tag, const void* data, uint8_t size) {
  out.push_back(tag);
  out.push_back(size);
  out.insert(out.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
}

// A definition whose tables tree holds one table of kind `kind` over node `table`.
std::vector<uint8_t> Definition(int32_t kind, double table) {
  std::vector<uint8_t> tree;
  const int32_t head[2] = {1, kind};
  Put(tree, 1, head, 8);
  Put(tree, 151, &table, 8);
  std::vector<uint8_t> node;
  Put(node, 2, nullptr, 0);
  Put(node, 202, tree.data(), uint8_t(tree.size()));
  Put(node, 1, nullptr, 0);
  Put(node, 151, &table, 8);
  return node;
}

class Metadata final : public sqlgen::MetadataSource {
 public:
  int32_t NodePlacement(double) override { return 0; }
  void NodeContent(double id, adt::ByteBuffer& out) override {
    if (id == 500) {
      const std::vector<uint8_t> d = Definition(0, 100);
      out.Assign(d.data(), d.size());
      return;
    }
    // Fields 1 to 5: A text, N integer, D date, B boolean, X double.
    std::vector<uint8_t> t;
    Put(t, 23, "T", 1);
    static const char kNames[] = "ANDBX";
    static const int32_t kTypes[] = {3, 1, 4, 7, 2};
    for (int32_t field = 1; field <= 5; ++field) {
      Put(t, 10, &field, 4);
      Put(t, 11, &kNames[field - 1], 1);
      Put(t, 12, &kTypes[field - 1], 4);
    }
    out.Assign(t.data(), t.size());
  }
  adt::String NodeName(double) override { return adt::String("N"); }
};

class Host final : public sqlgen::HostCallbacks {
 public:
  double ToServerTime(double d) override { return d; }
  double ToServerTimeByFormat(double d, int32_t) override { return d; }
  double CalcDateFunction(int32_t f) override { return 45000.0 + f; }
  bool RuntimeContent(double id, adt::ByteBuffer& out) override {
    if (id != 600) return false;
    const std::vector<uint8_t> d = Definition(5, 600);  // uses itself: the cycle check ends it
    out.Assign(d.data(), d.size());
    return true;
  }
  bool LoadExpressionFilter(adt::String&, std::vector<sqlgen::SqlValue>&, adt::String&, sqlgen::IntHashSet&) override {
    return false;
  }
  void LoadConstantValue(sqlgen::SearchParam& p) override {
    p.constantId = 0;
    p.values.push_back(sqlgen::SqlValue::Int(1));
  }
};

void Decode(sqlgen::SqlSearch& s, adt::TaggedReader& r) {
  while (uint8_t tag = r.NextTag()) {
    switch (tag) {
      case 3: s.dataLinkKind = r.ReadInt(); break;
      case 5: s.SetRootTable(r.ReadDouble()); break;
      case 12: s.ReadSortPath(r); break;
      case 14:
        s.filterMode = 1;
        s.ReadNode(*sqlgen::ReadNested(r));
        break;
      case 15: s.ReadParamValues(r); break;
      case 22: s.ReadInListConditions(r); break;
      case 26: s.ReadParamValueBlock(r); break;
      case 29: sqlgen::ReadIntList(r, s.selectFieldIds); break;
      case 35: {
        auto options = sqlgen::ReadNested(r);
        while (uint8_t item = options->NextTag()) {
          if (item == 1) sqlgen::ReadConditionList(s.conditions[0], *sqlgen::ReadNested(*options));
          if (item == 3) s.singleFieldId = options->ReadInt();
        }
        break;
      }
      default: break;
    }
  }
}

// Embedded SQL (function 18, and code 0 after it, which continues it) is the definition's own
// text, written as it stands with its own markers and quotes: the target makes it plain.
template <class Tokens>
void PlainEmbeddedSql(Tokens& tokens) {
  for (sqlgen::ExpressionToken& t : tokens)
    if (t.kind == 1 && (t.code == 18 || t.code == 0)) t.text = adt::String("1");
}
void PlainEmbeddedSqlOf(sqlgen::SqlSearch& s) {
  for (sqlgen::SearchField& f : s.fields) PlainEmbeddedSql(f.formula);
  for (sqlgen::SearchConditionList& list : s.conditions)
    for (sqlgen::SearchCondition& c : list.items) PlainEmbeddedSql(c.tokens);
  for (sqlgen::SearchTable& t : s.tables)
    if (t.linkConditions)
      for (sqlgen::SearchCondition& c : t.linkConditions->items) PlainEmbeddedSql(c.tokens);
  for (auto& part : s.unionParts) PlainEmbeddedSqlOf(*part);
  for (auto& operand : s.operandSearches) PlainEmbeddedSqlOf(*operand);
}

// The request written as a statement (transform false) or in transform mode, with inline values
// or bound ones; literalTexts: every text without a literal replaced by one with.
fuzz::Writing Write(const uint8_t* data, size_t size, const sqlgen::SqlDialect& dialect, bool transform,
                    bool inlineValues, bool literalTexts = false) {
  fuzz::Writing w;
  Metadata metadata;
  Host host;
  sqlgen::TableNodeInterpretatorList tables(metadata);
  sqlgen::SqlSearch search(&host, &tables);
  search.dialect = dialect;
  search.inlineValues = inlineValues;
  search.transformMode = transform;
  adt::TaggedBufferReader reader(data, size);
  sqlgen::test::RunOnStack(sqlgen::test::kJavaThreadStack, [&] {
    try {
      Decode(search, reader);
      PlainEmbeddedSqlOf(search);
      if (literalTexts) sqlgen::test::MakeTextsLiteral(search);
      if (!transform && !inlineValues) search.Clone(nullptr, false);
      w.written = transform ? sqlgen::TransformSearch(search) : search.Generate();
    } catch (const adt::Exception& e) {
      w.error = e.what();
    } catch (int) {
    }
  });
  if (!w.written && w.error.empty()) w.error = search.errorText.Data();
  if (w.written) w.statement = {search.sql.Data(), search.bindValues};
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int32_t kKinds[] = {0, 2, 3, 6, 7, 8, 10};
  const sqlgen::SqlDialect& dialect = sqlgen::DialectByKind(kKinds[size % (sizeof kKinds / sizeof kKinds[0])]);
  const fuzz::Writing transformBound = Write(data, size, dialect, true, false);
  const fuzz::Writing transformInline = Write(data, size, dialect, true, true);
  const fuzz::Writing bound = Write(data, size, dialect, false, false);
  fuzz::CheckWritings(dialect, bound, Write(data, size, dialect, false, true), {&transformBound, &transformInline});
  if (fuzz::BindsWithoutLiteral(dialect, bound))
    fuzz::CheckWritings(dialect, Write(data, size, dialect, false, false, true), Write(data, size, dialect, false, true, true),
                        {});
  return 0;
}
