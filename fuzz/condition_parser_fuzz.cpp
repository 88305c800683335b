// Arbitrary bytes decoded into a condition list with parameters, expression tokens and one
// operand search, then prepared and written as SQL three times from the same bytes: with bound
// values, with inline values and in transform mode, and the texts checked
// (fuzz/statement_check.h); where a text without a literal is bound, once more with such texts
// replaced. Only adt::Exception and the generation failure (an int) may leave.
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/exceptions.h"
#include "fuzz/statement_check.h"
#include "sqlgen/condition.h"
#include "sqlgen/entries.h"
#include "sqlgen/search.h"
#include "tests/sqlgen/fakes.h"

namespace {

using namespace sqlgen;

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t n) : p_(data), n_(n) {}
  bool Empty() const { return n_ == 0; }
  uint8_t U8() {
    if (!n_) return 0;
    --n_;
    return *p_++;
  }
  int32_t Small(int32_t lo, int32_t hi) { return lo + int32_t(U8() % uint32_t(hi - lo + 1)); }
  double Number() {
    double v = 0;
    if ((U8() & 1) && n_ >= 8) {
      std::memcpy(&v, p_, 8);
      p_ += 8;
      n_ -= 8;
    } else {
      v = Small(-40000, 60000) + Small(0, 3) * 0.25;
    }
    return v;
  }
  const char* Text() {
    static const char* const kTexts[] = {"", "a", "50%", "a_b", "it's", "a\\b", "\\'", "?", "|&#", "x\\|&#@$()-+=/:;,.?{}<>[]^!%_"};
    return kTexts[U8() % 10];
  }

 private:
  const uint8_t* p_;
  size_t n_;
};

SqlValue Value(Bytes& b) {
  switch (b.U8() % 8) {
    case 0: return SqlValue::Null(b.Small(0, 7));
    case 1: return SqlValue::Int(b.Small(-3, 3));
    case 2: return SqlValue::Double(b.Number());
    case 3: return SqlValue::Text(b.Text());
    case 4: return SqlValue::Double(b.Number(), SQLV_DATE);
    case 5: return SqlValue::Int(b.Small(0, 1), SQLV_BOOL);
    case 6: {
      adt::WString w;
      w.Assign(u"a\\'b", 4);
      return SqlValue::Wide(w);
    }
    default: return SqlValue::Text(b.Text(), SQLV_TEXT);
  }
}

ConditionOperand Operand(Bytes& b) {
  ConditionOperand o;
  o.kind = b.Small(0, 8);
  o.typeHint = b.Small(0, 7);
  o.prior = b.U8() & 1;
  o.lengthOption = (b.U8() & 3) == 0 ? 16 : 0;
  o.value = b.Small(-2, 5);
  o.fieldId = b.Small(-1, 6);
  o.number = b.Number();
  o.text = b.Text();
  return o;
}

ExpressionToken Token(Bytes& b) {
  ExpressionToken t;
  t.kind = b.Small(0, 6);
  t.code = b.Small(0, 40);
  t.tableKey = b.Small(-10, 5);
  t.fieldId = b.Small(-1, 6);
  t.braceCount = b.Small(-2, 2);
  t.valueKind = b.Small(0, 8);
  t.declaredType = b.Small(0, 8);
  t.intValue = b.Small(-3, 3);
  t.value = b.Number();
  // Embedded SQL (function 18, and code 0 after it, which continues it) is written as it stands:
  // its own markers are the definition's.
  t.text = t.code == 18 ? "1" : b.Text();
  if (t.kind == 1 && t.code == 0) t.text = "1";
  t.digits = b.Small(0, 4);
  t.paramId = b.Small(0, 4);
  t.boolMark = b.Small(0, 2);
  return t;
}

class Generator : public OperandSearchGenerator {
 public:
  bool Generate(SqlSearch& s) override {
    s.sql.Clear();
    s.sql.AppendText("select T.X from T10 T");
    ConditionContext c{&s.params, &s, 0, "SUB", this};
    adt::StringBuilder where;
    RenderConditionList(c, s.conditions[0], where);
    if (where.Length()) s.sql.AppendText(" where ").AppendBuilder(where);
    return true;
  }
};

enum class Mode { Bound, Inline, Transform };

// literalTexts: every text without a literal replaced by one with (sqlgen::test::MakeTextsLiteral).
fuzz::Writing Write(const uint8_t* data, size_t size, Mode mode, bool literalTexts = false) {
  static test::FakeMetadata* meta = [] {
    auto* m = new test::FakeMetadata();
    m->Put(10, test::Content()
                   .Text(23, "T10")
                   .Int(10, 1).Text(11, "X").Int(12, 1)
                   .Int(10, 2).Text(11, "S").Int(12, 3)
                   .Int(10, 3).Text(11, "D").Int(12, 4)
                   .Int(10, 4).Text(11, "B").Int(12, 7)
                   .Int(10, 5).Text(11, "F").Int(12, 2)
                   .Int(10, 6).Text(11, "L").Int(12, 8));
    return m;
  }();
  fuzz::Writing w;
  Bytes b(data, size);
  test::FakeHost host;
  TableNodeInterpretatorList list(*meta);
  SqlSearch search(&host, &list);
  search.nodeId = 1;
  search.dialect = DialectByKind(b.Small(0, 10));
  const uint8_t flags = b.U8();  // bit 0 chose the mode once: every mode is written now
  // In transform mode values are written inline: a text that has none is bound, and the
  // transformation refuses a statement that bound a value (below).
  search.inlineValues = mode != Mode::Bound;
  search.transformMode = mode == Mode::Transform;
  search.searchKind = (flags & 2) ? SEARCH_EXTENDED : SEARCH_PLAIN;
  for (int i = 0; i < 2; ++i) {
    SearchTable& t = search.tables.emplace_back();
    t.tableId = 10;
    t.key = i;
    t.parentIndex = i - 1;
    t.entry = std::make_unique<SqlTableEntry>(list.FindOrLoad(10));
  }
  SearchField& f = search.fields.emplace_back();
  f.fieldId = 1;
  f.dataType = 1;
  f.formula.push_back(Token(b));
  auto sub = std::make_unique<SqlSearch>(&host, &list);
  sub->parent = &search;
  sub->searchKey = 5;
  sub->dialect = search.dialect;
  sub->transformMode = search.transformMode;
  sub->inlineValues = search.inlineValues;
  SearchTable& st = sub->tables.emplace_back();
  st.tableId = 10;
  st.entry = std::make_unique<SqlTableEntry>(list.FindOrLoad(10));
  search.operandSearches.push_back(std::move(sub));

  const int32_t params = b.Small(0, 4);
  for (int32_t i = 1; i <= params; ++i) {
    SearchParam& p = search.params.emplace_back();
    p.id = i;
    const uint8_t pf = b.U8();
    p.isNull = (pf & 7) == 0;
    p.isPeriod = (pf >> 3) & 1;
    p.hadNulls = (pf >> 4) & 1;
    p.dataType = b.Small(0, 7);
    const int32_t n = b.Small(0, 4);
    for (int32_t k = 0; k < n; ++k) p.values.push_back(Value(b));
  }
  SearchConditionList& conditions = search.conditions[0];
  while (!b.Empty() && conditions.items.size() < 40) {
    SearchCondition& c = conditions.items.emplace_back();
    c.braceCount = b.Small(-2, 2);
    c.op = b.Small(0, 14);
    c.logicalOp = b.Small(0, 2);
    c.modifier = b.Small(0, 6);
    c.left = Operand(b);
    c.right = Operand(b);
    const int32_t tokens = b.Small(0, 5) - 2;
    for (int32_t k = 0; k < tokens; ++k) c.tokens.push_back(Token(b));
  }
  search.operandSearches[0]->conditions[0] = conditions;
  if (literalTexts) test::MakeTextsLiteral(search);
  Generator generator;
  try {
    // The driver validates the parameters before it writes a statement (not in transform mode).
    if (mode != Mode::Transform)
      for (SearchParam& p : search.params) p.Validate(search.errorText, search.nodeId);
    if (flags & 4) PrepareConditions(search, conditions, "WHERE", true);
    adt::StringBuilder out;
    if (mode == Mode::Transform) {
      search.havingMode = uint8_t((flags >> 3) & 1);
      search.AppendTransformConditions(conditions, out, "WHERE");
    } else {
      ConditionContext c{&search.params, &search, uint8_t((flags >> 3) & 1), "WHERE", &generator};
      RenderConditionList(c, conditions, out);
    }
    w.statement = {out.Data(), search.bindValues};
    w.written = mode != Mode::Transform || search.bindValues.empty();
  } catch (const adt::Exception& e) {
    w.error = e.what();
  } catch (int) {
  }
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the dialect as the writings do.
  const SqlDialect& dialect = DialectByKind(Bytes(data, size).Small(0, 10));
  const fuzz::Writing transform = Write(data, size, Mode::Transform);
  const fuzz::Writing bound = Write(data, size, Mode::Bound);
  fuzz::CheckWritings(dialect, bound, Write(data, size, Mode::Inline), {&transform});
  if (fuzz::BindsWithoutLiteral(dialect, bound))
    fuzz::CheckWritings(dialect, Write(data, size, Mode::Bound, true), Write(data, size, Mode::Inline, true), {});
  return 0;
}
