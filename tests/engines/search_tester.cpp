// Random searches over the engine fixture, built by the search SQL generator and run on each
// real engine. Every search is generated with its values bound and inline; both statements must
// be generated and say the same once each "?" is replaced by its value's literal, be accepted,
// return the same rows, and return the rows an in-memory evaluator computes from the fixture,
// every column by its name, in the order the search's sort fixes (texts in each engine's
// collation). Written in transform mode, which carries no values, a search holds no "?".
//
// QVX_SEARCH_SEED and QVX_SEARCH_COUNT choose the searches, QVX_SEARCH_FAILURES how many failures
// end the run (5); a failure names the seed and the search's number, prints the search and a
// smaller search that fails the same way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/dates.h"
#include "base/encodings.h"
#include "base/exceptions.h"
#include "sqlgen/dialect.h"
#include "sqlgen/literals.h"
#include "sqlgen/statement_internal.h"
#include "sqlgen/transform.h"
#include "tests/engines/engine_test.h"
#include "tests/engines/fixture.h"
#include "tests/sqlgen/engine_values.h"
#include "tests/sqlgen/statements_on_engine.h"
#include "tests/sqlgen/tag_dump.h"
#include "tests/sqlgen/union_parts.h"
#include "tests/support/bound_inline.h"

namespace sqlgen::test {
namespace {

using engines::ColumnType;
using engines::Value;
using VK = engines::Value::Kind;

// ---------------------------------------------------------------------------------------------
// The search, as the tester draws it

enum class Link { Root, Reference, Child };

struct TableSpec {
  int parent = -1;
  Link link = Link::Root;
  double node = 0;
  int32_t linkField = 0;  // Reference: the parent's field; Child: the child's field naming the parent's key
  bool outer = false;     // Child: LEFT OUTER JOIN
};

// A formula as the tester draws it: written as expression tokens, evaluated here.
struct Expr {
  // Join: texts and separators in turn (function 30), a separator written where a later text is not NULL.
  enum class Kind { Field, Const, Param, Bound, Add, Sub, Mul, Concat, Abs, Round, Coalesce, Day, Month, Year, Join };
  Kind kind = Kind::Const;
  int table = 0;  // Field
  int32_t field = 0;
  // Const and Param: the value; Bound: a parameter written where it stands (function 36).
  Value value;
  int digits = 2;            // Round
  bool digitsParam = false;  // Round: the digits come from a parameter
  std::vector<Expr> args;
};

enum class Operand { Constant, Null, Param, Field, Formula };

// How a boolean parameter's values come: as booleans, texts ("true", "0", ...) or numbers.
enum class BoolForm { Bool, Text, Int, Double };

struct Leaf {
  int table = 0;
  int32_t field = 0;
  int op = 1;
  Operand kind = Operand::Constant;
  Value value;                // Constant
  std::vector<Value> values;  // Param
  bool hadNulls = false, isNull = false;
  BoolForm boolForm = BoolForm::Bool;
  bool boolField = false;     // the field is a boolean
  int otherTable = 0;         // Field
  int32_t otherField = 0;
  std::vector<Expr> formula;  // Formula: one expression
  // The condition's modifier: 1 UPPER of texts; 1, 2, 3 the day, month or year of dates.
  int32_t modifier = 0;
};

// A condition tree: a leaf, or a group of children each joined to the one before by AND (1) or OR (2).
struct Node {
  bool isLeaf = true;
  Leaf leaf;
  std::vector<std::pair<int, Node>> children;
};

struct InList {
  int32_t field = 0;
  std::vector<Value> values;
};

struct SortSpec {
  int table = 0;
  int32_t field = 0;
  bool ascending = true;
};

struct FilterSpec {
  std::string column;
  int op = 3;  // 1 =, 2 <>, 3 >, 5 <
  double value = 0;
};

struct Search {
  std::vector<TableSpec> tables;
  bool filterMode = true;
  std::optional<Node> where, added;
  std::vector<InList> inLists;
  std::vector<SortSpec> sorts;
  int nullOrdering = 0;
  int maxRows = 0;
  bool distinct = false, orderInsideLimit = false;
  std::optional<FilterSpec> filter;
  // A hierarchy of the tree table: roots without a parent, each row followed by its children,
  // siblings in the order of the first sort item.
  bool hierarchy = false;
  // A union of these parts (each a root table with its conditions): UNION with distinct, else
  // UNION ALL; the sort and the row limit are the union's. A part with a row limit of its own
  // takes the first rows of its own sort (its sorts, nullOrdering and maxRows) into the union.
  std::vector<Search> parts;
  // An extended search over the root: one output field grouped by, one aggregated (1 SUM,
  // 2 COUNT(*), 3 COUNT, 4 MIN, 5 MAX, 6 AVG), a HAVING test of the aggregate; its WHERE
  // conditions read the referenced tables, its sort the output fields.
  struct Extended {
    int32_t group = 0, field = 0;
    int aggregate = 1;
    // HAVING tests of the aggregate, each joined to the one before by AND (1) or OR (2).
    struct Having {
      int logical = 0, op = 1;
      Value value;
    };
    std::vector<Having> having;
    // The root read through a table of its own under the root's copy, so WHERE may read it;
    // else WHERE reads the referenced table only (the root source itself refuses conditions).
    bool rootCopy = false;
  };
  std::optional<Extended> extended;
  // A search of computed output fields over the root (read through a copy of its own, so WHERE
  // may read it): the key, then each output standing for a root field with its formula; the
  // sorts name the outputs (by the field they stand for). With hierarchy set, siblings follow
  // the first sort.
  struct Output {
    int32_t field = 0;
    Expr formula;
  };
  std::vector<Output> outputs;
};

// ---------------------------------------------------------------------------------------------
// Fields of the fixture's tables

struct FieldInfo {
  int32_t id;
  ColumnType type;
  std::string column;
  bool large = false;
};

// The fixture's table of the node, or sku (codes sorted by their padded value).
const engines::Table& TableOf(double node) { return node == double(kSku) ? SkuTable() : engines::FixtureTable(node); }

std::vector<FieldInfo> FieldsOf(double node) {
  const engines::Table& t = TableOf(node);
  std::vector<FieldInfo> out = {{-1, ColumnType::Int, "id"}};
  for (const engines::Column& c : t.columns)
    if (c.field) out.push_back({c.field, c.type, c.name, c.large});
  for (const engines::LinkedField& l : t.linked) out.push_back({l.field, l.type, l.name});
  return out;
}

// The fields a sort or an IN-list reads: no large values, no booleans.
std::vector<FieldInfo> OrderedFieldsOf(double node) {
  std::vector<FieldInfo> out;
  for (const FieldInfo& f : FieldsOf(node))
    if (!f.large && f.type != ColumnType::Bool) out.push_back(f);
  return out;
}

FieldInfo FieldOf(double node, int32_t id) {
  for (const FieldInfo& f : FieldsOf(node))
    if (f.id == id) return f;
  throw std::invalid_argument("no field");
}

const char* TableName(double node) { return TableOf(node).name.c_str(); }

// The date every validity period is read at: the end of one of item 1's periods and the start
// of the next, so a period that counts its end as valid shows twice.
double PeriodDate() { return engines::DayNumber(2024, 7, 1); }

// The value of a field of a fixture row (by the row's index in its table).
Value FieldValue(double node, size_t row, int32_t field) {
  const engines::Table& t = TableOf(node);
  const std::vector<Value>& r = t.rows[row];
  if (field == -1) return r[0];
  for (size_t c = 0; c < t.columns.size(); ++c)
    if (t.columns[c].field == field) return r[c];
  for (const engines::LinkedField& l : t.linked)
    if (l.field == field) {
      // The row of the period table valid at the period date.
      const engines::Table& p = TableOf(l.linkedNode);
      for (const engines::Period& period : t.periods) {
        if (period.node != l.linkedNode) continue;
        for (size_t pr = 0; pr < p.rows.size(); ++pr) {
          const Value owner = FieldValue(period.node, pr, period.joinField);
          const Value from = FieldValue(period.node, pr, period.beginField);
          const Value to = FieldValue(period.node, pr, period.endField);
          if (owner.kind == VK::Int && owner.i == r[0].i && from.kind != VK::Null && to.kind != VK::Null &&
              from.d <= PeriodDate() && PeriodDate() < to.d)
            return FieldValue(period.node, pr, l.linkedField);
        }
      }
      return Value::Null();
    }
  throw std::invalid_argument("no field");
}

// ---------------------------------------------------------------------------------------------
// Values: comparison, LIKE, text

// Code points of UTF-8 text. fold: as MariaDB's utf8mb4_general_ci weighs them, Latin and
// Cyrillic letters as their capitals (so "_" sorts after "A" and "a" alike) and Ё as Е.
std::u32string CodePoints(const std::string& s, bool fold) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n;
    if (c < 0x80) cp = c, n = 1;
    else if (c < 0xE0) cp = c & 0x1F, n = 2;
    else if (c < 0xF0) cp = c & 0x0F, n = 3;
    else cp = c & 0x07, n = 4;
    for (int k = 1; k < n && i + size_t(k) < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + size_t(k)]) & 0x3F);
    i += size_t(n);
    if (fold) {
      if (cp >= 'a' && cp <= 'z') cp -= 32;
      else if (cp >= 0x430 && cp <= 0x44F) cp -= 0x20;
      else if (cp >= 0x450 && cp <= 0x45F) cp -= 0x50;
      if (cp == 0x401) cp = 0x415;
    }
    out.push_back(cp);
  }
  return out;
}

struct Semantics {
  bool foldCase = false;       // MariaDB's default collation: see CodePoints
  bool nullsLargest = false;   // where NULLs sort without an explicit ordering
  bool boolAsInt = false;      // booleans read as 1 and 0
  bool upperAscii = false;     // UPPER changes Latin letters only (PostgreSQL's C locale)
};

Semantics SemanticsOf(const engines::Engine& engine) {
  const std::string name = engine.Name();
  return {name == "mariadb", name == "postgresql", !engine.HasBoolean(), name == "postgresql"};
}

bool IsNumber(const Value& v) {
  return v.kind == VK::Int || v.kind == VK::Double || v.kind == VK::Timestamp || v.kind == VK::Bool;
}
double NumberOf(const Value& v) { return v.kind == VK::Int || v.kind == VK::Bool ? double(v.i) : v.d; }

// -1, 0, 1 for two non-NULL values of comparable kinds.
int Compare(const Value& a, const Value& b, const Semantics& sem) {
  if (IsNumber(a) && IsNumber(b)) {
    const double x = NumberOf(a), y = NumberOf(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const std::u32string x = CodePoints(a.text, sem.foldCase), y = CodePoints(b.text, sem.foldCase);
  return x < y ? -1 : x > y ? 1 : 0;
}

// SQL LIKE with % and _ and no escape character.
bool Like(const std::u32string& s, const std::u32string& p, size_t i = 0, size_t j = 0) {
  if (j == p.size()) return i == s.size();
  if (p[j] == U'%') {
    for (size_t k = i; k <= s.size(); ++k)
      if (Like(s, p, k, j + 1)) return true;
    return false;
  }
  if (i == s.size()) return false;
  if (p[j] == U'_' || p[j] == s[i]) return Like(s, p, i + 1, j + 1);
  return false;
}

// One comparison of a field's value with one value; NULL on either side is false except for the
// NULL tests (= and LIKE mean IS NULL, <> and NOT LIKE mean IS NOT NULL).
bool Test(const Value& x, int op, const Value& y, const Semantics& sem) {
  if (y.kind == VK::Null) {
    if (op == 1 || op == 7 || op == 9) return x.kind == VK::Null;
    if (op == 2 || op == 8 || op == 10) return x.kind != VK::Null;
    return false;
  }
  // A boolean other than true: false or NULL.
  if (y.kind == VK::Bool && op == 2 && y.i) return x.kind == VK::Null || x.i == 0;
  if (x.kind == VK::Null) return false;
  if (op >= 7) {
    const std::u32string s = CodePoints(x.text, sem.foldCase);
    std::u32string p = CodePoints(y.text, sem.foldCase);
    bool hit;
    if (op == 9 || op == 10) hit = s.find(p) != std::u32string::npos;
    else hit = Like(s, p);
    return (op == 7 || op == 9) ? hit : !hit;
  }
  const int c = Compare(x, y, sem);
  switch (op) {
    case 1: return c == 0;
    case 2: return c != 0;
    case 3: return c > 0;
    case 4: return c >= 0;
    case 5: return c < 0;
    case 6: return c <= 0;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Readable form

std::string Show(const Value& v) {
  switch (v.kind) {
    case VK::Null: return "NULL";
    case VK::Int: return std::to_string(v.i);
    case VK::Double: return engines::CanonicalDouble(v.d);
    case VK::Timestamp: return "{" + engines::CanonicalTimestamp(v.d) + "}";
    case VK::Bool: return v.i ? "true" : "false";
    case VK::Text: {
      std::string out = "'";
      for (char c : v.text) out += c == '\n' ? std::string("\\n") : c == '\'' ? std::string("''") : std::string(1, c);
      return out + "'";
    }
  }
  return "?";
}

const char* OpText(int op) {
  static const char* const kTexts[] = {"", "=", "<>", ">", ">=", "<", "<=", "LIKE", "NOT LIKE", "CONTAINS", "NOT CONTAINS"};
  return op >= 0 && op <= 10 ? kTexts[op] : "?";
}

std::string ShowField(const Search& s, int table, int32_t field) {
  return "T" + std::to_string(table) + "." + (field == -1 ? std::string("id") : FieldOf(s.tables[size_t(table)].node, field).column);
}

std::string ShowExpr(const Search& s, const Expr& x) {
  using K = Expr::Kind;
  auto args = [&](const char* name) {
    std::string out = std::string(name) + "(";
    for (size_t i = 0; i < x.args.size(); ++i) out += (i ? ", " : "") + ShowExpr(s, x.args[i]);
    return out;
  };
  switch (x.kind) {
    case K::Field: return ShowField(s, x.table, x.field);
    case K::Const: return Show(x.value);
    case K::Param: return "param[" + Show(x.value) + "]";
    case K::Bound: return "fn36 param[" + Show(x.value) + "]";
    case K::Add: return "(" + ShowExpr(s, x.args[0]) + " + " + ShowExpr(s, x.args[1]) + ")";
    case K::Sub: return "(" + ShowExpr(s, x.args[0]) + " - " + ShowExpr(s, x.args[1]) + ")";
    case K::Mul: return "(" + ShowExpr(s, x.args[0]) + " * " + ShowExpr(s, x.args[1]) + ")";
    case K::Concat: return "(" + ShowExpr(s, x.args[0]) + " || " + ShowExpr(s, x.args[1]) + ")";
    case K::Abs: return args("ABS") + ")";
    case K::Round: return args("ROUND") + ", " + (x.digitsParam ? "param" : "") + std::to_string(x.digits) + ")";
    case K::Coalesce: return args("COALESCE") + ")";
    case K::Join: return args("JOIN") + ")";
    case K::Day: return args("DAY") + ")";
    case K::Month: return args("MONTH") + ")";
    case K::Year: return args("YEAR") + ")";
  }
  return "?";
}

std::string ShowLeaf(const Search& s, const Leaf& l) {
  static const char* const kModifiers[] = {"", "UPPER/DAY", "MONTH", "YEAR"};
  std::string out = (l.modifier ? std::string(kModifiers[l.modifier]) + " " : std::string()) + ShowField(s, l.table, l.field) +
                    " " + OpText(l.op) + " ";
  static const char* const kForms[] = {"", " as texts", " as integers", " as doubles"};
  switch (l.kind) {
    case Operand::Formula: return out + ShowExpr(s, l.formula[0]);
    case Operand::Constant: return out + Show(l.value);
    case Operand::Null: return out + "NULL";
    case Operand::Field: return out + ShowField(s, l.otherTable, l.otherField);
    case Operand::Param: {
      out += "param[";
      for (size_t i = 0; i < l.values.size(); ++i) out += (i ? ", " : "") + Show(l.values[i]);
      out += "]";
      if (l.hadNulls) out += "+hadNulls";
      if (l.isNull) out += "+isNull";
      return out + kForms[int(l.boolForm)];
    }
  }
  return out;
}

std::string ShowNode(const Search& s, const Node& n) {
  if (n.isLeaf) return ShowLeaf(s, n.leaf);
  std::string out = "(";
  for (size_t i = 0; i < n.children.size(); ++i)
    out += (i ? (n.children[i].first == 2 ? " OR " : " AND ") : "") + ShowNode(s, n.children[i].second);
  return out + ")";
}

std::string Describe(const Search& s) {
  std::ostringstream o;
  for (size_t i = 0; i < s.tables.size(); ++i) {
    const TableSpec& t = s.tables[i];
    o << "  T" << i << " " << TableName(t.node);
    if (t.link == Link::Reference) o << " referenced by T" << t.parent << "." << FieldOf(s.tables[size_t(t.parent)].node, t.linkField).column;
    if (t.link == Link::Child)
      o << (t.outer ? " outer" : " inner") << " child of T" << t.parent << " by " << FieldOf(t.node, t.linkField).column;
    o << "\n";
  }
  if (!s.filterMode) o << "  filterMode 0\n";
  for (size_t i = 0; i < s.parts.size(); ++i) {
    o << "  " << (i == 0 ? "" : s.distinct ? "UNION " : "UNION ALL ") << "part " << i << ": " << TableName(s.parts[i].tables[0].node);
    for (size_t t = 1; t < s.parts[i].tables.size(); ++t)
      o << ", T" << t << " " << TableName(s.parts[i].tables[t].node) << " referenced by T" << s.parts[i].tables[t].parent << "."
        << FieldOf(s.parts[i].tables[size_t(s.parts[i].tables[t].parent)].node, s.parts[i].tables[t].linkField).column;
    if (s.parts[i].where) o << " where " << ShowNode(s.parts[i], *s.parts[i].where);
    if (s.parts[i].maxRows) {
      o << ", its first " << s.parts[i].maxRows << " by";
      for (const SortSpec& x : s.parts[i].sorts) o << " " << ShowField(s.parts[i], x.table, x.field) << (x.ascending ? " asc" : " desc");
      if (s.parts[i].nullOrdering) o << " nullOrdering " << s.parts[i].nullOrdering;
    }
    o << "\n";
  }
  if (s.where) o << "  where " << ShowNode(s, *s.where) << "\n";
  if (s.added) o << "  request adds " << ShowNode(s, *s.added) << "\n";
  for (const InList& l : s.inLists) {
    o << "  request IN-list " << ShowField(s, 0, l.field) << " in (";
    for (size_t i = 0; i < l.values.size(); ++i) o << (i ? ", " : "") << Show(l.values[i]);
    o << ")\n";
  }
  if (!s.sorts.empty()) {
    o << "  sort";
    for (const SortSpec& x : s.sorts) o << " " << ShowField(s, x.table, x.field) << (x.ascending ? " asc" : " desc");
    o << "\n";
  }
  if (s.nullOrdering) o << "  nullOrdering " << s.nullOrdering << "\n";
  if (s.maxRows) o << "  maxRows " << s.maxRows << "\n";
  if (s.distinct) o << "  distinct\n";
  if (s.orderInsideLimit) o << "  orderInsideLimit\n";
  if (s.extended) {
    static const char* const kAggregates[] = {"", "SUM", "COUNT(*)", "COUNT", "MIN", "MAX", "AVG"};
    const Search::Extended& x = *s.extended;
    o << "  extended" << (x.rootCopy ? " (root copied)" : "") << ": " << ShowField(s, 0, x.group) << ", " << kAggregates[x.aggregate] << "(" << ShowField(s, 0, x.field)
      << ") grouped by " << ShowField(s, 0, x.group);
    for (size_t i = 0; i < x.having.size(); ++i)
      o << (i == 0 ? " having " : x.having[i].logical == 2 ? " OR " : " AND ") << kAggregates[x.aggregate] << " "
        << OpText(x.having[i].op) << " " << Show(x.having[i].value);
    o << "\n";
  }
  if (!s.outputs.empty()) {
    o << "  outputs: T0.id";
    for (const Search::Output& x : s.outputs)
      o << ", " << FieldOf(s.tables[0].node, x.field).column << " = " << ShowExpr(s, x.formula);
    o << "\n";
  }
  if (s.hierarchy) o << "  hierarchy: roots where parent_id IS NULL, children by PRIOR id = parent_id, siblings by the sort\n";
  if (s.filter) o << "  expression filter: " << s.filter->column << " " << OpText(s.filter->op) << " " << s.filter->value << "\n";
  return o.str();
}

// ---------------------------------------------------------------------------------------------
// Drawing a search

// Texts drawn beside the fixture's own.
const std::vector<std::string>& DrawnTexts() {
  static const std::vector<std::string> texts = {"O'Brien", "a''b\\'c", "C:\\temp\\", "50%_off", "", "x", "nope", "Иванов Пётр",
                                                 "b1", "root A", "R&D 'lab'", "Утюг", "it's", "ёлка", "Ель", "b_"};
  return texts;
}

// True when no two children of one parent in the tree share their key by the first sort.
bool SiblingKeysDistinct(const Search& s);
int32_t SortKeyWidth(double node, int32_t field);

class Drawer {
 public:
  explicit Drawer(uint64_t seed) : rng_(seed) {}

  Search Draw() {
    if (Chance(12)) return DrawHierarchy();
    if (Chance(12)) return DrawUnion();
    if (Chance(12)) return DrawExtended();
    if (Chance(10)) return DrawFormulaSearch();
    Search s;
    static const double kRoots[] = {kPerson, kPerson, kDept, kTree, kItem, kSku};
    s.tables.push_back({-1, Link::Root, Pick(kRoots), 0, false});
    s.filterMode = Chance(85);
    const int extra = Below(4);
    for (int i = 0; i < extra; ++i) AddTable(s, !s.filterMode);
    if (s.filterMode) {
      if (Chance(80)) s.where = DrawNode(s, 0);
      if (Chance(25)) s.added = DrawNode(s, 1);
      DrawInLists(s, 20);
      if (Chance(20)) s.distinct = true;
    } else if (Chance(40)) {
      // A request without a definition that adds conditions of its own.
      s.added = DrawNode(s, 1);
    }
    const int sorts = Below(4);
    for (int i = 0; i < sorts; ++i) DrawSort(s);
    s.nullOrdering = Below(3);
    if (Chance(35)) s.maxRows = 1 + Below(4);
    // The request sets orderInsideLimit only with a row limit.
    if (s.maxRows && Chance(40)) s.orderInsideLimit = true;
    if (s.filterMode && Chance(20)) DrawFilter(s);
    return s;
  }

 private:
  bool Chance(int percent) { return int(rng_() % 100) < percent; }
  int Below(int n) { return int(rng_() % uint64_t(n)); }
  template <typename T, size_t N>
  const T& Pick(const T (&a)[N]) { return a[rng_() % N]; }
  template <typename T>
  const T& Pick(const std::vector<T>& a) { return a[rng_() % a.size()]; }

  // A numeric formula over the fields of the table: functions nested in functions, constants,
  // parameters and parameters written where they stand (function 36).
  // exact: the formula is compared in a condition, where an engine's decimal arithmetic and the
  // evaluator's doubles part past 15 digits (a person's weight of 1e21 is left out).
  Expr DrawExpr(const Search& s, int table, int depth, bool exact = false) {
    using K = Expr::Kind;
    const double node = s.tables[size_t(table)].node;
    std::vector<FieldInfo> numbers, dates;
    for (const FieldInfo& f : FieldsOf(node)) {
      if (exact && node == double(kPerson) && f.id == kPWeight) continue;
      if (f.type == ColumnType::Int || f.type == ColumnType::Double) numbers.push_back(f);
      if (f.type == ColumnType::Timestamp && TableOf(node).linked.empty()) dates.push_back(f);
    }
    static const int kInts[] = {-3, -1, 0, 2, 7, 1000};
    static const double kDoubles[] = {0.5, -1.25, 2.5};
    auto number = [&]() { return Chance(60) ? Value::Int(Pick(kInts)) : Value::Double(Pick(kDoubles)); };
    Expr x;
    switch (depth >= 2 ? Below(4) : Below(12)) {
      case 0:
      case 1:
        x.kind = K::Field;
        x.table = table;
        x.field = Pick(numbers).id;
        return x;
      case 2:
        x.kind = Chance(50) ? K::Const : K::Param;
        x.value = number();
        return x;
      case 3:
        // A parameter written where it stands: a decimal one too, which an engine that typed the
        // marker from what surrounds it (COALESCE(?, 0) an integer) would cut.
        x.kind = K::Bound;
        x.value = number();
        return x;
      case 4:
      case 5:
        x.kind = Chance(50) ? K::Add : K::Sub;
        x.args = {DrawExpr(s, table, depth + 1, exact), DrawExpr(s, table, depth + 1, exact)};
        return x;
      case 6: {
        // Products by small factors keep integers in range.
        x.kind = K::Mul;
        Expr factor;
        factor.kind = Chance(70) ? K::Const : Chance(50) ? K::Param : K::Bound;
        static const int kFactors[] = {-1, 2, 3};
        factor.value = Chance(80) || factor.kind == K::Bound ? Value::Int(Pick(kFactors)) : Value::Double(0.5);
        x.args = {DrawExpr(s, table, depth + 1, exact), factor};
        if (Chance(30)) std::swap(x.args[0], x.args[1]);
        return x;
      }
      case 7:
      case 8:
        x.kind = K::Abs;
        x.args = {DrawExpr(s, table, depth + 1, exact)};
        return x;
      case 9:
        x.kind = K::Round;
        x.digits = 2 + Below(2);
        x.digitsParam = Chance(30);
        x.args = {DrawExpr(s, table, depth + 1, exact)};
        return x;
      case 10: {
        x.kind = K::Coalesce;
        const int n = 2 + Below(2);
        for (int i = 0; i < n; ++i) x.args.push_back(DrawExpr(s, table, depth + 1, exact));
        return x;
      }
      default:
        if (dates.empty()) return DrawExpr(s, table, depth, exact);
        x.kind = PickOf({K::Day, K::Month, K::Year});
        Expr date;
        date.kind = K::Field;
        date.table = table;
        date.field = Pick(dates).id;
        x.args = {date};
        return x;
    }
  }

  template <typename T>
  T PickOf(std::initializer_list<T> a) { return *(a.begin() + rng_() % a.size()); }

  // A search of output fields with formulas over tree, person or sku: conditions, sorts by the
  // formulas, a row limit.
  Search DrawFormulaSearch() {
    Search s;
    static const double kRoots[] = {kTree, kPerson, kSku};
    s.tables.push_back({-1, Link::Root, Pick(kRoots), 0, false});
    if (Chance(30)) AddTable(s, true);
    DrawOutputs(s);
    if (Chance(60)) s.where = DrawNode(s, 1);
    const int sorts = Below(3);
    for (int i = 0; i < sorts; ++i) {
      const int32_t field = Chance(25) ? -1 : Pick(s.outputs).field;
      bool repeated = false;
      for (const SortSpec& y : s.sorts) repeated = repeated || y.field == field;
      if (!repeated) s.sorts.push_back({0, field, Chance(50)});
    }
    s.nullOrdering = Below(3);
    if (Chance(40)) s.maxRows = 1 + Below(5);
    if (s.maxRows && Chance(40)) s.orderInsideLimit = true;
    return s;
  }

  // One to three outputs, each standing for another numeric field of the root (a tree's name
  // may stand for a text formula).
  void DrawOutputs(Search& s) {
    std::vector<FieldInfo> fields;
    for (const FieldInfo& f : FieldsOf(s.tables[0].node))
      if (f.id != -1 && !f.large && SortKeyWidth(s.tables[0].node, f.id) == 0 &&
          (f.type == ColumnType::Int || f.type == ColumnType::Double || f.type == ColumnType::Text))
        fields.push_back(f);
    std::shuffle(fields.begin(), fields.end(), rng_);
    fields.resize(std::min(fields.size(), size_t(1 + Below(3))));
    for (const FieldInfo& f : fields) s.outputs.push_back({f.id, DrawOutputFormula(s, f)});
  }

  Expr DrawOutputFormula(const Search& s, const FieldInfo& f) {
    if (f.type != ColumnType::Text) return DrawExpr(s, 0, 0);
    // Texts joined with separators (function 30) writes each text twice, for its test and for its
    // value: texts of the root, some of them NULL, and parameters written where they stand.
    if (s.tables[0].node != double(kTree) || Chance(40)) {
      std::vector<FieldInfo> texts;
      for (const FieldInfo& g : FieldsOf(s.tables[0].node))
        if (g.type == ColumnType::Text && !g.large) texts.push_back(g);
      Expr join;
      join.kind = Expr::Kind::Join;
      const int parts = 2 + Below(2);
      for (int i = 0; i < parts; ++i) {
        if (i) {
          Expr separator;
          separator.kind = Chance(30) ? Expr::Kind::Bound : Expr::Kind::Const;
          separator.value = Value::Text(PickOf({std::string(", "), std::string("-"), std::string("'")}));
          join.args.push_back(separator);
        }
        Expr part;
        if (Chance(60)) {
          part.kind = Expr::Kind::Field;
          part.field = Pick(texts).id;
        } else {
          part.kind = Expr::Kind::Bound;
          part.value = Value::Text(PickOf({std::string("p"), std::string("it's"), std::string("Утюг")}));
        }
        join.args.push_back(part);
      }
      return join;
    }
    // The tree's names are never NULL: a joined text is the same with or without NULL-safe parts.
    // A parameter written where it stands (function 36) is bound; one whose text holds a quote or
    // a backslash has no literal where backslashes escape: both writings bind it.
    Expr x, name;
    x.kind = Expr::Kind::Concat;
    name.kind = Expr::Kind::Field;
    name.field = f.id;
    auto suffix = [&]() {
      Expr t;
      if (Chance(50)) t.kind = Expr::Kind::Bound;
      t.value = Value::Text(PickOf({std::string("-x"), std::string(" 1"), std::string("a"), std::string("it's"),
                                    std::string("C:\\t"), std::string("R&D 'lab'")}));
      return t;
    };
    x.args = {name, suffix()};
    if (Chance(50)) std::swap(x.args[0], x.args[1]);
    if (Chance(50)) {
      Expr y;
      y.kind = Expr::Kind::Concat;
      y.args = {x, suffix()};
      return y;
    }
    return x;
  }

  // The tree as a hierarchy of output fields, siblings sorted by a formula (drawn again while
  // two siblings would tie, which leaves their order open), with a row limit.
  Search DrawFormulaHierarchy() {
    Search s;
    s.tables.push_back({-1, Link::Root, kTree, 0, false});
    s.hierarchy = true;
    if (Chance(25)) AddTable(s, true);
    do {
      s.outputs.clear();
      DrawOutputs(s);
      s.sorts = {{0, Pick(s.outputs).field, Chance(50)}};
    } while (!SiblingKeysDistinct(s));
    if (Chance(50)) s.where = DrawNode(s, 1);
    s.nullOrdering = Below(3);
    if (Chance(50)) s.maxRows = 1 + Below(6);
    return s;
  }

  Search DrawHierarchy() {
    if (Chance(40)) return DrawFormulaHierarchy();
    Search s;
    s.tables.push_back({-1, Link::Root, kTree, 0, false});
    s.hierarchy = true;
    if (Chance(25)) AddTable(s, false);
    if (Chance(70)) s.where = DrawNode(s, 1);
    DrawInLists(s, 15);
    // A child table repeats its parent's rows, which only DISTINCT folds.
    s.distinct = Chance(15) || s.tables.back().link == Link::Child;
    s.sorts.push_back({0, Chance(50) ? int32_t(kTName) : int32_t(kTPos), Chance(60)});
    s.nullOrdering = Below(3);
    if (Chance(30)) s.maxRows = 1 + Below(6);
    if (Chance(15)) DrawFilter(s);
    return s;
  }

  static void OnTable(Expr& x, int table) {
    x.table = table;
    for (Expr& a : x.args) OnTable(a, table);
  }
  static void OnTable(Node& n, int table) {
    if (n.isLeaf) n.leaf.table = n.leaf.otherTable = table;
    if (n.isLeaf)
      for (Expr& x : n.leaf.formula) OnTable(x, table);
    for (auto& c : n.children) OnTable(c.second, table);
  }

  // IN-lists of the request: none, one or (less often) two.
  void DrawInLists(Search& s, int percent) {
    if (!Chance(percent)) return;
    DrawInList(s);
    if (Chance(30)) DrawInList(s);
  }

  Search DrawExtended() {
    Search s;
    const bool person = Chance(60);
    s.tables.push_back({-1, Link::Root, person ? double(kPerson) : double(kTree), 0, false});
    s.tables.push_back({0, Link::Reference, person ? double(kDept) : double(kTree), person ? int32_t(kPDept) : int32_t(kTParent), false});
    Search::Extended x;
    x.group = person ? int32_t(kPDept) : int32_t(kTParent);
    static const int32_t kPersonFields[] = {kPWeight, kPWeight, -1, kPBorn};
    static const int32_t kTreeFields[] = {kTPos, kTPos, -1};
    x.field = person ? Pick(kPersonFields) : Pick(kTreeFields);
    const ColumnType type = FieldOf(s.tables[0].node, x.field).type;
    // AVG of integers is an integer on some engines, a decimal on others; timestamps add up nowhere.
    std::vector<int> aggregates = {2, 3, 4, 5};
    if (type != ColumnType::Timestamp) aggregates.push_back(1);
    if (type == ColumnType::Double) aggregates.push_back(6);
    x.aggregate = Pick(aggregates);
    // A post-condition names its output field by its formula, which COUNT(*) has none of.
    if (x.aggregate != 2 && Chance(40)) {
      const int tests = Chance(60) ? 1 : 2 + Below(2);
      for (int i = 0; i < tests; ++i) {
        static const int kOps[] = {1, 2, 3, 4, 5, 6};
        Value v = x.aggregate == 3 ? Value::Int(Below(3)) : DrawValue(type, s.tables[0].node, x.field);
        if (x.aggregate == 1 && v.kind == VK::Int) v = Value::Int(v.i * 2);
        x.having.push_back({i ? 1 + Below(2) : 0, Pick(kOps), v});
      }
    }
    x.rootCopy = Chance(50);
    s.extended = x;
    if (Chance(60)) {
      if (x.rootCopy) {
        s.where = DrawNode(s, 1);
      } else {
        Search referenced = s;
        referenced.tables = {s.tables[1]};
        s.where = DrawNode(referenced, 1);
        OnTable(*s.where, 1);
      }
    }
    if (Chance(15)) s.distinct = true;
    if (Chance(15)) {
      // The filter reads an output column: the group's or the aggregate's.
      static const double kValues[] = {0, 1, 2, 3, 10, 20, 72.5};
      static const int kOps[] = {1, 2, 3, 5};
      const int32_t column = type == ColumnType::Timestamp || Chance(50) ? x.group : x.field;
      s.filter = FilterSpec{FieldOf(s.tables[0].node, column).column, Pick(kOps), Pick(kValues)};
    }
    const int sorts = Below(3);
    for (int i = 0; i < sorts; ++i) {
      const SortSpec y{0, i == 0 ? (Chance(50) ? x.group : x.field) : (s.sorts[0].field == x.group ? x.field : x.group),
                       Chance(50)};
      s.sorts.push_back(y);
    }
    s.nullOrdering = Below(3);
    if (Chance(30)) s.maxRows = 1 + Below(3);
    if (s.maxRows && Chance(40)) s.orderInsideLimit = true;
    return s;
  }

  Search DrawUnion() {
    Search s;
    static const double kRoots[] = {kPerson, kDept, kTree, kItem};
    s.tables.push_back({-1, Link::Root, Pick(kRoots), 0, false});
    const int parts = 2 + Below(2);
    for (int i = 0; i < parts; ++i) {
      Search part;
      part.tables.push_back(s.tables[0]);
      if (Chance(25)) AddTable(part, true);
      if (Chance(80)) part.where = DrawNode(part, 1);
      s.parts.push_back(part);
    }
    s.distinct = Chance(50);
    if (Chance(20)) s.added = DrawNode(s, 1);
    DrawInLists(s, 20);
    const int sorts = Below(3);
    for (int i = 0; i < sorts; ++i) DrawSort(s);
    s.nullOrdering = Below(3);
    if (Chance(35)) s.maxRows = 1 + Below(5);
    if (s.maxRows && Chance(40)) s.orderInsideLimit = true;
    if (Chance(20)) DrawFilter(s);
    // A part's row limit of its own, over a sort of its own that ends with its key so that the
    // first rows are one set; the expression filter, which reads the union, is left out.
    if (!s.filter)
      for (Search& part : s.parts) {
        if (!Chance(40)) continue;
        DrawSort(part);
        if (part.sorts[0].table != 0 || part.sorts[0].field != -1) part.sorts.push_back({0, -1, Chance(50)});
        part.nullOrdering = Below(3);
        part.maxRows = 1 + Below(3);
      }
    return s;
  }

  void AddTable(Search& s, bool referencesOnly) {
    struct Option {
      int parent;
      Link link;
      double node;
      int32_t field;
    };
    std::vector<Option> options;
    for (size_t p = 0; p < s.tables.size(); ++p) {
      const int32_t n = int32_t(s.tables[p].node);
      if (n == kPerson) options.push_back({int(p), Link::Reference, kDept, kPDept});
      if (n == kTree) options.push_back({int(p), Link::Reference, kTree, kTParent});
      if (n == kPriceHist) options.push_back({int(p), Link::Reference, kItem, kHOwner});
      if (referencesOnly) continue;
      if (n == kDept) options.push_back({int(p), Link::Child, kPerson, kPDept});
      if (n == kTree) options.push_back({int(p), Link::Child, kTree, kTParent});
      if (n == kItem) options.push_back({int(p), Link::Child, kPriceHist, kHOwner});
    }
    if (options.empty()) return;
    const Option& o = Pick(options);
    // A reference is used once per parent field.
    for (const TableSpec& t : s.tables)
      if (o.link == Link::Reference && t.link == Link::Reference && t.parent == o.parent) return;
    s.tables.push_back({o.parent, o.link, o.node, o.field, o.link == Link::Child && Chance(50)});
  }

  Value DrawValue(ColumnType type, double node, int32_t field) {
    // Mostly the fixture's own values of the field, else values beside them.
    if (Chance(50)) {
      const engines::Table& t = TableOf(node);
      const Value v = FieldValue(node, size_t(Below(int(t.rows.size()))), field);
      if (v.kind != VK::Null) return v;
    }
    switch (type) {
      case ColumnType::Int: {
        static const int kInts[] = {-1, 0, 1, 2, 3, 4, 10, 20, 21, 30, 99};
        return Value::Int(Pick(kInts));
      }
      case ColumnType::Double: {
        static const double kDoubles[] = {0, 0.1, 1, 2, -1.25, 72.5, 1e21, 100, -10.5, 11, 10.5, 12};
        if (Chance(20)) return Value::Int(Below(5));
        return Value::Double(Pick(kDoubles));
      }
      case ColumnType::Timestamp: {
        static const double kDays[] = {engines::DayNumber(2024, 1, 31), engines::DayNumber(2024, 2, 29),
                                       engines::DayNumber(2024, 3, 1), engines::DayNumber(1899, 12, 30),
                                       engines::DayNumber(2023, 12, 31, 12)};
        return Value::Timestamp(Pick(kDays));
      }
      case ColumnType::Text: return Value::Text(Pick(DrawnTexts()));
      case ColumnType::Bool: return Value::Bool(Chance(50));
    }
    return Value::Null();
  }

  Value DrawPattern(bool contains) {
    static const std::vector<std::string> kContains = {"'", "\\", "%", "_", "''", "a", "B", "Пётр", "кадр", "lab", "x",
                                                       "\\'", "%_", "r", " "};
    static const std::vector<std::string> kLike = {"%", "O%", "%'%", "_", "__", "5%", "%a%", "%\\%", "r%", "%в%",
                                                   "b_", "%'", "a''%", "%\\'%", "root _", "Ч%"};
    return Value::Text(Pick(contains ? kContains : kLike));
  }

  Leaf DrawLeaf(const Search& s, bool rootOnly) {
    Leaf l;
    l.table = rootOnly ? 0 : Below(int(s.tables.size()));
    const double node = s.tables[size_t(l.table)].node;
    const std::vector<FieldInfo> fields = FieldsOf(node);
    const FieldInfo f = Pick(fields);
    l.field = f.id;
    const bool text = f.type == ColumnType::Text;
    if (text) {
      static const int kTextOps[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 1, 9};
      l.op = Pick(kTextOps);
    } else if (f.type == ColumnType::Bool) {
      l.op = 1 + Below(2);
    } else {
      l.op = 1 + Below(6);
    }
    // A modifier: UPPER of texts, the day, month or year of dates.
    if (text && !f.large && Chance(15)) l.modifier = 1;
    if (f.type == ColumnType::Timestamp && Chance(15)) l.modifier = 1 + Below(3);
    // A boolean field is compared with a parameter more often: its values come in many forms.
    const int kind = f.type == ColumnType::Bool && Chance(50) ? 70 : Below(100);
    auto value = [&]() { return l.op >= 7 ? DrawPattern(l.op >= 9) : DrawValue(f.type, node, f.id); };
    const bool number = f.type == ColumnType::Int || f.type == ColumnType::Double;
    if (number && Chance(12)) {
      l.kind = Operand::Formula;
      l.formula = {DrawExpr(s, l.table, 0, true)};
    } else if (kind < 55) {
      l.kind = Operand::Constant;
      l.value = value();
    } else if (kind < 63) {
      l.kind = Operand::Null;
    } else if (kind < 93) {
      l.kind = Operand::Param;
      // A boolean parameter is read by its first value: one value.
      int n = Chance(15) ? 0 : f.type == ColumnType::Bool ? 1 : 1 + Below(3);
      // A modifier against a list of values, often with >= or <=.
      if (l.modifier && Chance(60)) {
        n = 2 + Below(2);
        if (l.op < 7 && Chance(60)) l.op = Chance(50) ? 4 : 6;
      }
      for (int i = 0; i < n; ++i) l.values.push_back(Chance(8) ? Value::Null() : value());
      l.hadNulls = Chance(15);
      l.isNull = Chance(5);
      l.boolField = f.type == ColumnType::Bool;
      if (f.type == ColumnType::Bool && Chance(60)) l.boolForm = PickOf({BoolForm::Text, BoolForm::Int, BoolForm::Double});
    } else {
      // Another field of the same kind.
      std::vector<std::pair<int, FieldInfo>> same;
      auto kind = [](const FieldInfo& x) { return x.type == ColumnType::Double ? ColumnType::Int : x.type; };
      for (size_t t = 0; t < s.tables.size(); ++t)
        for (const FieldInfo& g : FieldsOf(s.tables[t].node))
          if (kind(g) == kind(f) && g.large == f.large)
            if (!rootOnly || t == 0) same.push_back({int(t), g});
      const auto& o = Pick(same);
      l.kind = Operand::Field;
      l.otherTable = o.first;
      l.otherField = o.second.id;
      if (l.op >= 7) l.op = 1 + Below(6);
    }
    if (l.kind != Operand::Constant && l.kind != Operand::Param) l.modifier = 0;
    return l;
  }

  Node DrawNode(const Search& s, int depth) {
    Node n;
    if (depth >= 2 || Chance(35)) {
      n.leaf = DrawLeaf(s, false);
      return n;
    }
    n.isLeaf = false;
    const int count = 2 + Below(3);
    for (int i = 0; i < count; ++i) n.children.push_back({Chance(50) ? 1 : 2, DrawNode(s, depth + 1)});
    return n;
  }

  void DrawInList(Search& s) {
    const double node = s.tables[0].node;
    std::vector<FieldInfo> fields;
    for (const FieldInfo& f : OrderedFieldsOf(node))
      if (f.id != -1 && TableOf(node).linked.empty()) fields.push_back(f);
    if (fields.empty()) return;
    const FieldInfo f = Pick(fields);
    InList l;
    l.field = f.id;
    const int n = Chance(10) ? 0 : 1 + Below(3);
    for (int i = 0; i < n; ++i) l.values.push_back(Chance(10) ? Value::Null() : DrawValue(f.type, node, f.id));
    s.inLists.push_back(l);
  }

  // Sorts read the root or a table it references, directly or through references.
  void DrawSort(Search& s) {
    std::vector<int> tables;
    for (size_t t = 0; t < s.tables.size(); ++t) {
      bool functional = true;
      for (int x = int(t); x > 0; x = s.tables[size_t(x)].parent)
        if (s.tables[size_t(x)].link != Link::Reference) functional = false;
      if (functional) tables.push_back(int(t));
    }
    SortSpec x;
    x.table = Pick(tables);
    x.field = Pick(OrderedFieldsOf(s.tables[size_t(x.table)].node)).id;
    x.ascending = Chance(50);
    for (const SortSpec& y : s.sorts)
      if (y.table == x.table && y.field == x.field) return;
    s.sorts.push_back(x);
  }

  void DrawFilter(Search& s) {
    std::vector<FieldInfo> numeric;
    for (const FieldInfo& f : FieldsOf(s.tables[0].node))
      if ((f.type == ColumnType::Int || f.type == ColumnType::Double) && TableOf(s.tables[0].node).linked.empty())
        numeric.push_back(f);
    if (numeric.empty()) return;
    const FieldInfo f = Pick(numeric);
    static const double kValues[] = {0, 1, 2, 3, 10, 20, 72.5};
    static const int kOps[] = {1, 2, 3, 5};
    s.filter = FilterSpec{f.column, Pick(kOps), Pick(kValues)};
  }

  std::mt19937_64 rng_;
};

// ---------------------------------------------------------------------------------------------
// The in-memory evaluator

struct Expected {
  std::vector<int64_t> ids;                       // root ids in the search's order
  // The cells of each root id's row by their column's name in lower case.
  std::map<int64_t, std::map<std::string, engines::Cell>> cells;
  // Output rows: the names of their columns, in the order of rowTexts' cells.
  std::vector<std::string> outputColumns;
  std::map<int64_t, std::vector<Value>> keys;     // sort key values of each root id
  bool textKeys = false;                           // a key is text (the engines' collations differ)
  bool hierarchyOrder = false;                     // ids are in the one order the search allows
  // Output rows that are not root records: ids are their indexes, each row's text is here.
  std::vector<std::string> rowTexts;
};

using Combo = std::vector<int>;  // a fixture row index per table, -1 when NULL-extended

int32_t SortKeyWidth(double node, int32_t field) {
  for (const engines::Column& c : TableOf(node).columns)
    if (c.field == field) return c.sortKeyWidth;
  return 0;
}

Value ComboValue(const Search& s, const Combo& c, int table, int32_t field) {
  if (c[size_t(table)] < 0) return Value::Null();
  return FieldValue(s.tables[size_t(table)].node, size_t(c[size_t(table)]), field);
}

// UTF-8 of a code point.
void PutUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// A text in capitals: Latin letters, and Cyrillic ones unless asciiOnly.
std::string Upper(const std::string& text, bool asciiOnly) {
  std::string out;
  for (char32_t cp : CodePoints(text, false)) {
    if (cp >= 'a' && cp <= 'z') cp -= 32;
    else if (asciiOnly) {}
    else if (cp >= 0x430 && cp <= 0x44F) cp -= 0x20;
    else if (cp >= 0x450 && cp <= 0x45F) cp -= 0x50;
    PutUtf8(cp, out);
  }
  return out;
}

// A value as the condition's modifier reads it: a text in capitals, a date's day, month or year.
Value Modified(const Value& v, int32_t modifier, const Semantics& sem = {}) {
  if (!modifier || v.kind == VK::Null) return v;
  if (v.kind == VK::Text) return Value::Text(Upper(v.text, sem.upperAscii));
  if (v.kind != VK::Timestamp) return v;
  adt::DateTimeParts parts;
  // A day number before day 0 holds its time of day as a fraction below its day.
  adt::DecodeDate(int32_t(v.d), &parts);
  return Value::Int(modifier == 1 ? parts.day : modifier == 2 ? parts.month : parts.year);
}

// A formula's value for a combination of rows: SQL's arithmetic, NULL in, NULL out.
Value EvalExpr(const Search& s, const Expr& x, const Combo& c) {
  using K = Expr::Kind;
  switch (x.kind) {
    case K::Field: return ComboValue(s, c, x.table, x.field);
    case K::Const:
    case K::Param:
    case K::Bound: return x.value;
    case K::Coalesce:
      for (const Expr& a : x.args)
        if (Value v = EvalExpr(s, a, c); v.kind != VK::Null) return v;
      return Value::Null();
    case K::Join: {
      std::vector<Value> v;
      for (const Expr& a : x.args) v.push_back(EvalExpr(s, a, c));
      std::string out;
      for (size_t i = 0; i < v.size(); i += 2) {
        if (v[i].kind == VK::Null) continue;
        out += v[i].text;
        bool later = false;
        for (size_t j = i + 2; j < v.size(); j += 2) later = later || v[j].kind != VK::Null;
        if (later && i + 1 < v.size() && v[i + 1].kind != VK::Null) out += v[i + 1].text;
      }
      return Value::Text(out);
    }
    default: break;
  }
  const Value a = EvalExpr(s, x.args[0], c);
  const Value b = x.args.size() > 1 ? EvalExpr(s, x.args[1], c) : Value();
  if (a.kind == VK::Null || (x.args.size() > 1 && b.kind == VK::Null)) return Value::Null();
  const bool ints = a.kind == VK::Int && (x.args.size() < 2 || b.kind == VK::Int);
  auto number = [&](double v) { return ints ? Value::Int(int64_t(v)) : Value::Double(v); };
  switch (x.kind) {
    case K::Add: return number(NumberOf(a) + NumberOf(b));
    case K::Sub: return number(NumberOf(a) - NumberOf(b));
    case K::Mul: return number(NumberOf(a) * NumberOf(b));
    case K::Concat: return Value::Text(a.text + b.text);
    case K::Abs: return number(std::fabs(NumberOf(a)));
    case K::Round: {
      const double scale = std::pow(10.0, x.digits);
      return number(std::round(NumberOf(a) * scale) / scale);
    }
    case K::Day:
    case K::Month:
    case K::Year: return Modified(a, x.kind == K::Day ? 1 : x.kind == K::Month ? 2 : 3);
    default: return Value::Null();
  }
}

bool EvalLeaf(const Search& s, const Leaf& l, const Combo& c, const Semantics& sem) {
  const Value x = Modified(ComboValue(s, c, l.table, l.field), l.modifier, sem);
  const int op = l.op;
  switch (l.kind) {
    case Operand::Formula: {
      // A comparison with NULL is unknown: false.
      const Value y = EvalExpr(s, l.formula[0], c);
      return x.kind != VK::Null && y.kind != VK::Null && Test(x, op, y, sem);
    }
    case Operand::Constant: return Test(x, op, Modified(l.value, l.modifier, sem), sem);
    case Operand::Null: return Test(x, op, Value::Null(), sem);
    case Operand::Field: {
      const Value y = ComboValue(s, c, l.otherTable, l.otherField);
      if (x.kind == VK::Null || y.kind == VK::Null) return false;
      return Test(x, op, y, sem);
    }
    case Operand::Param: {
      // The NULL values of a parameter leave its list and set hadNulls.
      std::vector<Value> values;
      bool hadNulls = l.hadNulls;
      for (const Value& v : l.values) {
        if (v.kind == VK::Null) hadNulls = true;
        else values.push_back(Modified(v, l.modifier, sem));
      }
      // Without a value that is not NULL the parameter is NULL.
      if (values.empty()) return Test(x, op, Value::Null(), sem);
      if (values.size() == 1 && !hadNulls) return Test(x, op, values[0], sem);
      // The values joined: OR for =, LIKE and contains; AND for <>, >, <, the negations, each
      // with a NULL test for hadNulls; >= and <= mean "one of them, or beyond all of them".
      if (op == 4 || op == 6) {
        bool any = hadNulls && x.kind == VK::Null, all = !values.empty();
        for (const Value& v : values) {
          any = any || Test(x, 1, v, sem);
          all = all && Test(x, op == 4 ? 3 : 5, v, sem);
        }
        return any || all;
      }
      if (hadNulls) values.push_back(Value::Null());
      const bool disjunction = op == 1 || op == 7 || op == 9;
      bool result = !disjunction;
      for (const Value& v : values) {
        const bool t = Test(x, op, v, sem);
        result = disjunction ? (result || t) : (result && t);
      }
      return result;
    }
  }
  return false;
}

// nullopt: the node is left out, with the connector before it. A condition over a parameter
// that is not given (isNull) is, and so is a group of nothing else; the first condition left in
// a group takes the group's place.
std::optional<bool> EvalNode(const Search& s, const Node& n, const Combo& c, const Semantics& sem) {
  if (n.isLeaf) {
    if (n.leaf.kind == Operand::Param && n.leaf.isNull) return std::nullopt;
    return EvalLeaf(s, n.leaf, c, sem);
  }
  // AND binds closer than OR.
  bool any = false, term = true, some = false;
  for (const auto& [logical, child] : n.children) {
    const std::optional<bool> v = EvalNode(s, child, c, sem);
    if (!v) continue;
    if (some && logical == 2) {
      any = any || term;
      term = true;
    }
    some = true;
    term = term && *v;
  }
  if (!some) return std::nullopt;
  return any || term;
}

// True when the conditions keep the combination (no conditions keep every one).
bool Holds(const Search& s, const std::optional<Node>& n, const Combo& c, const Semantics& sem) {
  return !n || EvalNode(s, *n, c, sem).value_or(true);
}

// The request's IN-lists: SQL's IN, where a NULL in the list matches nothing.
bool InLists(const Search& s, const Combo& c, const Semantics& sem) {
  for (const InList& l : s.inLists) {
    const Value x = ComboValue(s, c, 0, l.field);
    bool any = false;
    for (const Value& v : l.values) any = any || (v.kind != VK::Null && Test(x, 1, v, sem));
    if (!any) return false;
  }
  return true;
}

std::vector<Combo> Combos(const Search& s) {
  const engines::Table& root = TableOf(s.tables[0].node);
  std::vector<Combo> combos;
  for (size_t r = 0; r < root.rows.size(); ++r) combos.push_back({int(r)});
  for (size_t t = 1; t < s.tables.size(); ++t) {
    const TableSpec& spec = s.tables[t];
    const engines::Table& table = TableOf(spec.node);
    std::vector<Combo> next;
    for (const Combo& c : combos) {
      bool matched = false;
      const int pr = c[size_t(spec.parent)];
      if (pr >= 0)
        for (size_t r = 0; r < table.rows.size(); ++r) {
          Value a, b;
          if (spec.link == Link::Reference) {
            a = FieldValue(s.tables[size_t(spec.parent)].node, size_t(pr), spec.linkField);
            b = table.rows[r][0];
          } else {
            a = FieldValue(spec.node, r, spec.linkField);
            b = FieldValue(s.tables[size_t(spec.parent)].node, size_t(pr), -1);
          }
          if (a.kind == VK::Null || b.kind == VK::Null || NumberOf(a) != NumberOf(b)) continue;
          Combo d = c;
          d.push_back(int(r));
          next.push_back(d);
          matched = true;
        }
      if (!matched && (spec.link == Link::Reference || spec.outer)) {
        Combo d = c;
        d.push_back(-1);
        next.push_back(d);
      }
    }
    combos = std::move(next);
  }
  return combos;
}

void HierarchyOrder(const Search& s, const Semantics& sem, Expected& e);
std::vector<int64_t> TreeOrder(const Search& s, const Semantics& sem, const std::function<Value(size_t)>& key);

Expected Evaluate(const Search& s, const Semantics& sem);
int CompareKeys(const Search& s, const std::vector<Value>& a, const std::vector<Value>& b, const Semantics& sem);

// The union's rows: every part's, once each with UNION (distinct).
Expected EvaluateUnion(const Search& s, const Semantics& sem) {
  Expected e;
  for (const Search& part : s.parts) {
    Search p = part;
    p.sorts = s.sorts;
    p.nullOrdering = s.nullOrdering;
    p.maxRows = 0;
    p.inLists = s.inLists;
    p.filter = s.filter;
    if (s.added) {
      // The request's conditions read the union's root: the part's own.
      p.added = s.added;
    }
    // A part with a row limit of its own: the first rows of its own sort.
    std::set<int64_t> first;
    if (part.maxRows > 0) {
      Search own = p;
      own.sorts = part.sorts;
      own.nullOrdering = part.nullOrdering;
      const Expected oe = Evaluate(own, sem);
      std::vector<int64_t> ids = oe.ids;
      std::stable_sort(ids.begin(), ids.end(), [&](int64_t a, int64_t b) {
        return CompareKeys(own, oe.keys.at(a), oe.keys.at(b), sem) < 0;
      });
      ids.resize(std::min(ids.size(), size_t(part.maxRows)));
      first.insert(ids.begin(), ids.end());
    }
    const Expected pe = Evaluate(p, sem);
    for (int64_t id : pe.ids) {
      if (part.maxRows > 0 && !first.count(id)) continue;
      if (s.distinct && e.keys.count(id)) continue;
      e.ids.push_back(id);
      e.keys[id] = pe.keys.at(id);
      e.cells[id] = pe.cells.at(id);
    }
    e.textKeys = e.textKeys || pe.textKeys;
  }
  for (const SortSpec& x : s.sorts)
    if (FieldOf(s.tables[size_t(x.table)].node, x.field).type == ColumnType::Text) e.textKeys = true;
  return e;
}

engines::Cell CellOf(const Value& v, const Semantics& sem = {}) {
  switch (v.kind) {
    case VK::Null: return std::nullopt;
    case VK::Int: return std::to_string(v.i);
    case VK::Double: return engines::CanonicalDouble(v.d);
    case VK::Timestamp: return engines::CanonicalTimestamp(v.d);
    case VK::Bool: return sem.boolAsInt ? (v.i ? "1" : "0") : (v.i ? "true" : "false");
    default: return v.text;
  }
}

std::string Lower(std::string s) {
  for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

// A root record's row as the search selects it: the key and every field but the large ones.
std::map<std::string, engines::Cell> RowCells(double node, size_t row, const Semantics& sem) {
  std::map<std::string, engines::Cell> cells;
  for (const FieldInfo& f : FieldsOf(node))
    if (!f.large) cells[Lower(f.column)] = CellOf(FieldValue(node, row, f.id), sem);
  return cells;
}

// An output row as text, numbers as doubles of 12 digits: the engines give an aggregate of
// doubles as a double or as a decimal, and a formula's sum of a double and a decimal constant
// in either.
std::string OutputRowText(engines::Row row) {
  for (engines::Cell& c : row) {
    if (!c || c->empty()) continue;
    char* end = nullptr;
    const double d = std::strtod(c->c_str(), &end);
    if (end && *end == '\0') {
      char text[32];
      std::snprintf(text, sizeof text, "%.12g", d);
      c = engines::CanonicalDouble(std::strtod(text, nullptr) + 0.0);  // -0 as 0
      continue;
    }
    // Decimals inside a composite value (PostgreSQL's array path of a hierarchy) without their
    // trailing zeros: 4.500 as a numeric, 4.5 as a double.
    std::string& t = *c;
    for (size_t i = 0; i < t.size(); ++i) {
      if (t[i] != '.' || i == 0 || !std::isdigit(static_cast<unsigned char>(t[i - 1]))) continue;
      size_t j = i + 1;
      while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
      size_t keep = j;
      while (keep > i + 1 && t[keep - 1] == '0') --keep;
      if (keep == i + 1) keep = i;  // no digit left after the point: none
      t.erase(keep, j - keep);
    }
  }
  return engines::Format({row});
}

// The groups of the root rows the WHERE conditions keep, with their aggregate.
Expected EvaluateExtended(const Search& s, const Semantics& sem) {
  const Search::Extended& x = *s.extended;
  std::map<std::string, std::pair<Value, std::vector<Value>>> groups;  // by the group value's text
  std::vector<std::string> order;
  for (const Combo& c : Combos(s)) {
    if (!Holds(s, s.where, c, sem)) continue;
    const Value g = ComboValue(s, c, 0, x.group);
    const std::string key = Show(g);
    if (!groups.count(key)) order.push_back(key);
    auto& group = groups[key];
    group.first = g;
    group.second.push_back(ComboValue(s, c, 0, x.field));
  }
  Expected e;
  e.outputColumns = {Lower(FieldOf(s.tables[0].node, x.group).column), Lower(FieldOf(s.tables[0].node, x.field).column)};
  for (const std::string& key : order) {
    const auto& [g, values] = groups[key];
    std::vector<Value> set;
    for (const Value& v : values)
      if (v.kind != VK::Null) set.push_back(v);
    Value a;
    switch (x.aggregate) {
      case 2: a = Value::Int(int64_t(values.size())); break;
      case 3: a = Value::Int(int64_t(set.size())); break;
      case 1:
      case 6: {
        if (set.empty()) break;
        double sum = 0;
        for (const Value& v : set) sum += NumberOf(v);
        if (x.aggregate == 6) a = Value::Double(sum / double(set.size()));
        else if (set[0].kind == VK::Int) a = Value::Int(int64_t(sum));
        else a = Value::Double(sum);
        break;
      }
      default:
        for (const Value& v : set)
          if (a.kind == VK::Null || (Compare(v, a, sem) < 0) == (x.aggregate == 4)) a = v;
    }
    if (!x.having.empty()) {
      // AND binds closer than OR.
      bool any = false, term = true;
      for (const Search::Extended::Having& h : x.having) {
        if (h.logical == 2) any = any || term, term = true;
        term = term && Test(a, h.op, h.value, sem);
      }
      if (!(any || term)) continue;
    }
    if (s.filter) {
      const Value v = s.filter->column == FieldOf(s.tables[0].node, x.group).column ? g : a;
      if (!Test(v, s.filter->op, Value::Double(s.filter->value), sem)) continue;
    }
    const int64_t id = int64_t(e.ids.size());
    e.ids.push_back(id);
    e.rowTexts.push_back(OutputRowText({CellOf(g), CellOf(a)}));
    for (const SortSpec& y : s.sorts) e.keys[id].push_back(y.field == x.group ? g : a);
    e.keys[id];
  }
  return e;
}

// The expression filter over the root's columns.
bool Filtered(const Search& s, const Combo& c, const Semantics& sem) {
  if (!s.filter) return true;
  for (const FieldInfo& f : FieldsOf(s.tables[0].node))
    if (f.column == s.filter->column) return Test(ComboValue(s, c, 0, f.id), s.filter->op, Value::Double(s.filter->value), sem);
  return false;
}

// The key of every tree row by the search's first sort (the first combination of the row).
std::map<int64_t, Value> FirstSortKeys(const Search& s) {
  std::map<int64_t, Value> keys;
  const int32_t field = s.sorts[0].field;
  for (const Combo& c : Combos(s)) {
    const int64_t id = ComboValue(s, c, 0, -1).i;
    if (keys.count(id)) continue;
    Value key = ComboValue(s, c, 0, -1);
    for (const Search::Output& o : s.outputs)
      if (o.field == field) key = EvalExpr(s, o.formula, c);
    keys[id] = key;
  }
  return keys;
}

bool SiblingKeysDistinct(const Search& s) {
  const std::map<int64_t, Value> keys = FirstSortKeys(s);
  const engines::Table& t = TableOf(kTree);
  for (size_t a = 0; a < t.rows.size(); ++a)
    for (size_t b = a + 1; b < t.rows.size(); ++b) {
      const Value pa = FieldValue(kTree, a, kTParent), pb = FieldValue(kTree, b, kTParent);
      if (pa.kind != pb.kind || (pa.kind != VK::Null && pa.i != pb.i)) continue;
      const Value& x = keys.at(t.rows[a][0].i);
      const Value& y = keys.at(t.rows[b][0].i);
      if (x.kind == VK::Null || y.kind == VK::Null ? x.kind == y.kind : Compare(x, y, {true}) == 0) return false;
    }
  return true;
}

// Rows of output fields: the key and each formula's value; a hierarchy's rows in tree order,
// siblings by the first sort's formula.
Expected EvaluateOutputs(const Search& s, const Semantics& sem) {
  Expected e;
  const double root = s.tables[0].node;
  e.outputColumns = {"id"};
  for (const Search::Output& o : s.outputs) e.outputColumns.push_back(Lower(FieldOf(root, o.field).column));
  std::map<int64_t, int64_t> rowOf;  // by the root's key
  for (const Combo& c : Combos(s)) {
    if (!Holds(s, s.where, c, sem)) continue;
    const Value id = ComboValue(s, c, 0, -1);
    std::vector<Value> values = {id};
    engines::Row row = {CellOf(id, sem)};
    for (const Search::Output& o : s.outputs) {
      values.push_back(EvalExpr(s, o.formula, c));
      row.push_back(CellOf(values.back(), sem));
    }
    const int64_t index = int64_t(e.ids.size());
    e.ids.push_back(index);
    e.rowTexts.push_back(OutputRowText(row));
    rowOf[id.i] = index;
    std::vector<Value>& keys = e.keys[index];
    for (const SortSpec& x : s.sorts) {
      size_t at = 0;
      for (size_t i = 0; i < s.outputs.size(); ++i)
        if (s.outputs[i].field == x.field) at = i + 1;
      keys.push_back(values[at]);
      if (values[at].kind == VK::Text) e.textKeys = true;
    }
  }
  if (!s.hierarchy) return e;
  const std::map<int64_t, Value> keys = FirstSortKeys(s);
  const engines::Table& t = TableOf(kTree);
  e.ids.clear();
  for (const int64_t id : TreeOrder(s, sem, [&](size_t r) { return keys.at(t.rows[r][0].i); }))
    if (rowOf.count(id)) e.ids.push_back(rowOf[id]);
  e.hierarchyOrder = true;
  return e;
}

Expected Evaluate(const Search& s, const Semantics& sem) {
  if (!s.parts.empty()) return EvaluateUnion(s, sem);
  if (s.extended) return EvaluateExtended(s, sem);
  if (!s.outputs.empty()) return EvaluateOutputs(s, sem);
  Expected e;
  std::set<int64_t> seen;
  const double rootNode = s.tables[0].node;
  for (const Combo& c : Combos(s)) {
    if (s.filterMode && !(Holds(s, s.where, c, sem) && InLists(s, c, sem))) continue;
    // The request's own conditions hold with a definition or without one.
    if (!Holds(s, s.added, c, sem)) continue;
    if (!Filtered(s, c, sem)) continue;
    const int64_t id = ComboValue(s, c, 0, -1).i;
    if (!seen.insert(id).second) continue;
    e.ids.push_back(id);
    e.cells[id] = RowCells(rootNode, size_t(c[0]), sem);
    std::vector<Value>& keys = e.keys[id];
    for (const SortSpec& x : s.sorts) {
      keys.push_back(ComboValue(s, c, x.table, x.field));
      Value& k = keys.back();
      if (k.kind == VK::Text) {
        // A padded sort key sorts by its value with blanks in front up to its width.
        const int32_t width = SortKeyWidth(s.tables[size_t(x.table)].node, x.field);
        if (width > int32_t(k.text.size())) k.text.insert(0, size_t(width) - k.text.size(), ' ');
        e.textKeys = true;
      }
    }
  }
  for (const SortSpec& x : s.sorts)
    if (FieldOf(s.tables[size_t(x.table)].node, x.field).type == ColumnType::Text) e.textKeys = true;
  if (s.hierarchy) {
    HierarchyOrder(s, sem, e);
    // DISTINCT gives up the tree order: the rows come in the sort's order alone.
    if (s.distinct) e.hierarchyOrder = false;
  }
  return e;
}

// The ids of the tree's rows, each after its parent and its siblings in the order of their keys
// (key of a row's index; the search's direction and NULL ordering).
std::vector<int64_t> TreeOrder(const Search& s, const Semantics& sem, const std::function<Value(size_t)>& key) {
  const engines::Table& t = TableOf(kTree);
  const bool ascending = s.sorts[0].ascending;
  const bool nullsLargest = s.nullOrdering == 2 || (s.nullOrdering == 0 && sem.nullsLargest);
  std::vector<int64_t> order;
  std::function<void(const Value&)> walk = [&](const Value& parent) {
    std::vector<size_t> children;
    for (size_t r = 0; r < t.rows.size(); ++r) {
      const Value p = FieldValue(kTree, r, kTParent);
      if (parent.kind == VK::Null ? p.kind == VK::Null : (p.kind != VK::Null && p.i == parent.i)) children.push_back(r);
    }
    std::stable_sort(children.begin(), children.end(), [&](size_t a, size_t b) {
      const Value x = key(a), y = key(b);
      int c;
      if (x.kind == VK::Null || y.kind == VK::Null) c = x.kind == y.kind ? 0 : (x.kind == VK::Null) == nullsLargest ? 1 : -1;
      else c = Compare(x, y, sem);
      return (ascending ? c : -c) < 0;
    });
    for (size_t r : children) {
      order.push_back(t.rows[r][0].i);
      walk(t.rows[r][0]);
    }
  };
  walk(Value::Null());
  return order;
}

// The rows selected, each after its parent and its siblings in the sort's order (the search's
// NULL ordering among them); the rows that are not selected still carry their subtrees.
void HierarchyOrder(const Search& s, const Semantics& sem, Expected& e) {
  const SortSpec& sort = s.sorts[0];
  e.ids.clear();
  for (const int64_t id : TreeOrder(s, sem, [&](size_t r) { return FieldValue(kTree, r, sort.field); }))
    if (e.keys.count(id)) e.ids.push_back(id);
  e.hierarchyOrder = true;
}

// -1, 0, 1: a before b in the search's order.
int CompareKeys(const Search& s, const std::vector<Value>& a, const std::vector<Value>& b, const Semantics& sem) {
  for (size_t i = 0; i < s.sorts.size(); ++i) {
    const bool an = a[i].kind == VK::Null, bn = b[i].kind == VK::Null;
    int c;
    if (an || bn) {
      if (an && bn) continue;
      const bool nullsLargest = s.nullOrdering == 2 || (s.nullOrdering == 0 && sem.nullsLargest);
      c = (an ? 1 : -1) * (nullsLargest ? 1 : -1);
    } else {
      c = Compare(a[i], b[i], sem);
    }
    if (!s.sorts[i].ascending) c = -c;
    if (c) return c;
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Building the generator's search

std::string Win1251(const std::string& utf8) {
  std::string out(utf8.size() + 1, '\0');
  out.resize(size_t(adt::Utf8ToCp1251(utf8.data(), int64_t(utf8.size()), out.data(), int64_t(out.size()))));
  return out;
}

SqlValue ToSql(const Value& v) {
  switch (v.kind) {
    case VK::Int: return SqlValue::Int(int32_t(v.i));
    case VK::Double: return SqlValue::Double(v.d);
    case VK::Timestamp: return SqlValue::Double(v.d, SQLV_DATE);
    case VK::Text: return SqlValue::Text(adt::String(Win1251(v.text).c_str()));
    case VK::Bool: return SqlValue::Int(int32_t(v.i), SQLV_BOOL);
    default: return SqlValue::Null(SQLV_NONE);
  }
}

// A parameter of one value for a formula; its id.
int32_t AddFormulaParam(SqlSearch& q, const Value& v) {
  const int32_t id = int32_t(q.params.size()) + 1;
  SearchParam& p = q.params.emplace_back();
  p.id = id;
  p.values.push_back(ToSql(v));
  return id;
}

// Brackets the tokens from `from` on when they are more than one.
void Bracket(std::vector<ExpressionToken>& out, size_t from) {
  if (out.size() - from < 2) return;
  ++out[from].braceCount;
  --out.back().braceCount;
}

// The formula's expression tokens: every operation and every function call in brackets, and
// the argument of a function in brackets of its own where it is more than one token.
void EmitExpr(const Expr& x, SqlSearch& q, std::vector<ExpressionToken>& out, int32_t keyShift) {
  using K = Expr::Kind;
  const size_t from = out.size();
  switch (x.kind) {
    case K::Field: {
      ExpressionToken& t = out.emplace_back(Fld(x.field));
      t.tableKey = x.table + keyShift;
      return;
    }
    case K::Const:
      if (x.value.kind == VK::Int) {
        out.push_back(IntC(int32_t(x.value.i)));
      } else if (x.value.kind == VK::Text) {
        out.push_back(TextC(Win1251(x.value.text).c_str()));
      } else {
        ExpressionToken& t = out.emplace_back();
        t.kind = 2;
        t.valueKind = kConstDouble;
        t.value = x.value.d;
      }
      return;
    case K::Param: out.push_back(ParamT(AddFormulaParam(q, x.value))); return;
    case K::Bound:
      out.push_back(Op(36));
      out.push_back(ParamT(AddFormulaParam(q, x.value)));
      Bracket(out, from);
      return;
    case K::Add:
    case K::Sub:
    case K::Mul:
    case K::Concat:
      EmitExpr(x.args[0], q, out, keyShift);
      out.push_back(Op(x.kind == K::Sub ? 4 : x.kind == K::Mul ? 3 : 1));
      EmitExpr(x.args[1], q, out, keyShift);
      Bracket(out, from);
      return;
    case K::Coalesce:
    case K::Join: {
      out.push_back(Op(x.kind == K::Join ? 30 : 15));
      const size_t list = out.size();
      for (const Expr& a : x.args) {
        const size_t at = out.size();
        EmitExpr(a, q, out, keyShift);
        Bracket(out, at);
      }
      Bracket(out, list);
      Bracket(out, from);
      return;
    }
    default: {
      static const std::map<K, int32_t> kCodes = {{K::Abs, 10}, {K::Round, 8}, {K::Day, 5}, {K::Month, 6}, {K::Year, 7}};
      ExpressionToken t = Op(kCodes.at(x.kind));
      if (x.kind == K::Round) {
        t.digits = x.digits;
        if (x.digitsParam) t.paramId = AddFormulaParam(q, Value::Int(x.digits));
      }
      out.push_back(t);
      const size_t at = out.size();
      EmitExpr(x.args[0], q, out, keyShift);
      Bracket(out, at);
      Bracket(out, from);
      return;
    }
  }
}

std::vector<ExpressionToken> FormulaTokensOf(const Expr& x, SqlSearch& q, int32_t keyShift = 0) {
  std::vector<ExpressionToken> out;
  EmitExpr(x, q, out, keyShift);
  return out;
}

// A value of a boolean parameter in the form the leaf gives it.
SqlValue BoolParamValue(const Value& v, BoolForm form) {
  if (v.kind != VK::Bool || form == BoolForm::Bool) return ToSql(v);
  switch (form) {
    case BoolForm::Text: return SqlValue::Text(adt::String(v.i ? (v.i % 2 ? "true" : "1") : "FALSE"));
    case BoolForm::Int: return SqlValue::Int(v.i ? 1 : 0);
    default: return SqlValue::Double(v.i ? 1 : 0);
  }
}

// keyShift: what the table keys of a union part's conditions add (its root is table 1).
void AddLeaf(const Leaf& l, SqlSearch& q, std::vector<SearchCondition>& out, int32_t logical, int32_t braces,
             int32_t keyShift) {
  ConditionOperand right;
  switch (l.kind) {
    case Operand::Constant: {
      const Value& v = l.value;
      if (v.kind == VK::Int || v.kind == VK::Bool) right = Int(int32_t(v.i));
      else if (v.kind == VK::Double) right = Num(OPERAND_DOUBLE, v.d);
      else if (v.kind == VK::Timestamp) right = Num(OPERAND_DATE, v.d);
      else {
        right.kind = OPERAND_STRING;
        right.text = Win1251(v.text).c_str();
      }
      break;
    }
    case Operand::Null: break;
    case Operand::Field: right = Field(l.otherTable + keyShift, l.otherField); break;
    case Operand::Param: {
      const int32_t id = int32_t(q.params.size()) + 1;
      SearchParam& p = q.params.emplace_back();
      p.id = id;
      for (const Value& v : l.values) p.values.push_back(BoolParamValue(v, l.boolForm));
      // A parameter of a boolean field is declared boolean, whatever form its values come in.
      if (l.boolField) p.dataType = 7;
      p.hadNulls = l.hadNulls;
      p.isNull = l.isNull;
      right = Param(id);
      break;
    }
    case Operand::Formula: break;
  }
  out.push_back(Cond(Field(l.table + keyShift, l.field), l.op, right, logical, braces, l.modifier));
  if (l.kind == Operand::Formula) out.back().tokens = FormulaTokensOf(l.formula[0], q, keyShift);
}

// Appends the tree's conditions; braces open before a group's first condition and close after its last.
void AddNode(const Node& n, SqlSearch& q, std::vector<SearchCondition>& out, int32_t logical, int32_t keyShift = 0) {
  if (n.isLeaf) {
    AddLeaf(n.leaf, q, out, logical, 0, keyShift);
    return;
  }
  const size_t first = out.size();
  for (size_t i = 0; i < n.children.size(); ++i)
    AddNode(n.children[i].second, q, out, i ? n.children[i].first : logical, keyShift);
  if (out.size() - first > 1) {
    ++out[first].braceCount;
    --out.back().braceCount;
  }
}


// ---------------------------------------------------------------------------------------------
// Removing one piece of a search, for the smallest failing form

int CountLeaves(const Node& n) {
  if (n.isLeaf) return 1;
  int count = 0;
  for (const auto& c : n.children) count += CountLeaves(c.second);
  return count;
}

// Removes the leaf with this number (in text order); false when the node is left empty.
bool RemoveLeaf(Node& n, int& index) {
  if (n.isLeaf) return index-- != 0;
  for (size_t i = 0; i < n.children.size(); ++i)
    if (!RemoveLeaf(n.children[i].second, index)) {
      n.children.erase(n.children.begin() + long(i));
      break;
    }
  return !n.children.empty();
}

// Removes the leaves that read the table; false when nothing is left.
bool DropTable(Node& n, int table) {
  if (n.isLeaf) return n.leaf.table != table && !(n.leaf.kind == Operand::Field && n.leaf.otherTable == table);
  for (size_t i = n.children.size(); i-- > 0;)
    if (!DropTable(n.children[i].second, table)) n.children.erase(n.children.begin() + long(i));
  return !n.children.empty();
}

std::vector<Search> Smaller(const Search& s) {
  std::vector<Search> out;
  // The last table, when no table hangs below it.
  const int last = int(s.tables.size()) - 1;
  bool leafTable = last > 0;
  for (const TableSpec& t : s.tables)
    if (t.parent == last) leafTable = false;
  if (leafTable) {
    Search x = s;
    x.tables.pop_back();
    if (x.where && !DropTable(*x.where, last)) x.where.reset();
    if (x.added && !DropTable(*x.added, last)) x.added.reset();
    x.sorts.erase(std::remove_if(x.sorts.begin(), x.sorts.end(), [&](const SortSpec& y) { return y.table == last; }), x.sorts.end());
    out.push_back(x);
  }
  for (std::optional<Node> Search::*list : {&Search::where, &Search::added}) {
    if (!(s.*list)) continue;
    Search x = s;
    (x.*list).reset();
    out.push_back(x);
    const int leaves = CountLeaves(*(s.*list));
    for (int i = 0; i < leaves && leaves > 1; ++i) {
      Search y = s;
      int index = i;
      if (!RemoveLeaf(*(y.*list), index)) (y.*list).reset();
      out.push_back(y);
    }
  }
  for (size_t i = 0; i < s.parts.size() && s.parts.size() > 2; ++i) {
    Search x = s;
    x.parts.erase(x.parts.begin() + long(i));
    out.push_back(x);
  }
  for (size_t i = 0; i < s.parts.size(); ++i)
    if (s.parts[i].where) {
      Search x = s;
      x.parts[i].where.reset();
      out.push_back(x);
    }
  for (size_t i = 0; i < s.inLists.size(); ++i) {
    Search x = s;
    x.inLists.erase(x.inLists.begin() + long(i));
    out.push_back(x);
  }
  for (size_t i = s.hierarchy ? 1 : 0; i < s.sorts.size(); ++i) {
    Search x = s;
    x.sorts.erase(x.sorts.begin() + long(i));
    out.push_back(x);
  }
  auto variant = [&](auto change) {
    Search x = s;
    if (change(x)) out.push_back(x);
  };
  variant([](Search& x) { return std::exchange(x.orderInsideLimit, false), std::exchange(x.maxRows, 0) != 0; });
  // A hierarchy with a child table keeps its DISTINCT, without which rows repeat.
  variant([](Search& x) { return !(x.hierarchy && x.tables.back().link == Link::Child) && std::exchange(x.distinct, false); });
  if (s.extended)
    for (size_t i = 0; i < s.extended->having.size(); ++i) {
      Search x = s;
      std::vector<Search::Extended::Having>& h = x.extended->having;
      h.erase(h.begin() + long(i));
      if (!h.empty()) h[0].logical = 0;
      out.push_back(x);
    }
  variant([](Search& x) { return std::exchange(x.orderInsideLimit, false); });
  variant([](Search& x) { return std::exchange(x.nullOrdering, 0) != 0; });
  variant([](Search& x) { return std::exchange(x.filter, std::nullopt).has_value(); });
  return out;
}

// ---------------------------------------------------------------------------------------------
// Searches the generator must refuse, with the refusal's text (UTF-8); empty when the search
// has rows to give.

std::string ExpectedRefusal(const Search& s) {
  // The request's IN-list reaches every part, which then writes DISTINCT and sorts before its
  // own row limit only by what it selects: its own root's fields.
  if (!s.inLists.empty())
    for (const Search& part : s.parts)
      for (const SortSpec& x : part.sorts)
        if (part.maxRows > 0 && x.table != 0)
          return "Сортировка части объединения с ограничением числа строк по этим полям невозможна узел поиска: 77";
  return {};
}

// ---------------------------------------------------------------------------------------------
// Known answers that are no fault, each of an exact form and answer: a failing search of such a
// form is counted and named in the summary, not reported.

// True when a formula of the search (its outputs, its conditions, its union parts') holds a
// term the test says yes to.
bool DrawsTerm(const Search& s, const std::function<bool(const Expr&)>& test) {
  std::function<bool(const Expr&)> inExpr = [&](const Expr& x) {
    if (test(x)) return true;
    for (const Expr& a : x.args)
      if (inExpr(a)) return true;
    return false;
  };
  std::function<bool(const Node&)> inNode = [&](const Node& n) {
    if (n.isLeaf) return !n.leaf.formula.empty() && inExpr(n.leaf.formula[0]);
    for (const auto& c : n.children)
      if (inNode(c.second)) return true;
    return false;
  };
  for (const Search::Output& o : s.outputs)
    if (inExpr(o.formula)) return true;
  for (const std::optional<Node>* n : {&s.where, &s.added})
    if (*n && inNode(**n)) return true;
  for (const Search& part : s.parts)
    if (DrawsTerm(part, test)) return true;
  return false;
}

const char* KnownOpenFault(const Search& s, const std::string& engine, const std::string& fault) {
  const bool refused = fault.find("the engine refuses") != std::string::npos;
  auto has = [&](const char* text) { return fault.find(text) != std::string::npos; };
  // Rows other than the evaluator's (the statements themselves checked and accepted).
  const bool wrongRows = has("a row the search does not select") || has("wrong number of rows") || has("wrong order");
  const bool round = DrawsTerm(s, [](const Expr& x) { return x.kind == Expr::Kind::Round; });
  // MariaDB types a recursive WITH's column by its anchor, and COALESCE of inline constants of
  // several scales (1000, ROUND(2.5, 3)) too narrowly for the value it then holds.
  if (refused && engine == "mariadb" && s.hierarchy && fault.rfind("inline: ", 0) == 0 && has("Out of range value for column"))
    return "not a fault: MariaDB types a recursive WITH's column from its anchor's constants too narrowly";
  // The transformation writes ROUND to digits as a CAST to NUMERIC, which MariaDB's CAST does not take.
  if (refused && engine == "mariadb" && round && has("transform: ") && has("NUMERIC(18,"))
    return "not a fault: MariaDB's CAST takes no NUMERIC (the transformation's ROUND)";
  // The tests' MariaDB session reads a backslash in a literal as it is (NO_BACKSLASH_ESCAPES); the
  // transformation writes it doubled, for the servers the generic record is written for.
  const bool backslashText = DrawsTerm(s, [](const Expr& x) {
    return x.kind == Expr::Kind::Const && x.value.kind == VK::Text && x.value.text.find('\\') != std::string::npos;
  });
  if (engine == "mariadb" && backslashText && fault.rfind("transform: ", 0) == 0 && has("\\\\"))
    return "not a fault: the tests' MariaDB session reads the transformation's doubled backslash as two";
  // Firebird 3 multiplies a ROUND to more digits than its operand has into 0: (ROUND(1, 2))*2 is 0.
  const bool roundTimes = DrawsTerm(s, [](const Expr& x) {
    return x.kind == Expr::Kind::Mul && (x.args[0].kind == Expr::Kind::Round || x.args[1].kind == Expr::Kind::Round);
  });
  if (engine == "firebird" && roundTimes && wrongRows)
    return "not a fault: Firebird multiplies a ROUND to more digits than its operand has into 0";
  // The transformation's ROUND to digits, a CAST to NUMERIC(18,d), of 1e21 (a person's weight)
  // leaves H2's and PostgreSQL's range.
  if (engine == "h2" && round && has("transform: ") && has("Value too long for column \"NUMERIC(18"))
    return "not a fault: H2's NUMERIC(18,d) of the transformation's ROUND does not hold 1e21";
  if (refused && engine == "postgresql" && round && has("transform: ") && has("numeric field overflow") &&
      has("A field with precision 18"))
    return "not a fault: PostgreSQL's NUMERIC(18,d) of the transformation's ROUND does not hold 1e21";
  // MariaDB's ROUND to digits of 1e21 (a person's weight) gives 1e17.
  if (engine == "mariadb" && round && has("1e+17"))
    return "not a fault: MariaDB's ROUND to digits of 1e21 gives 1e17";
  // Firebird's ROUND to digits of 1e21 (a person's weight) leaves its numeric range.
  if (refused && engine == "firebird" && round && has("numeric value is out of range"))
    return "not a fault: Firebird's ROUND to digits of 1e21 leaves its numeric range";
  // MariaDB runs the generic dialect, whose padded sort key calls a function MariaDB has not.
  if (engine == "mariadb" && s.tables[0].node == double(kSku) && refused && fault.find("datalength(") != std::string::npos)
    return "not a fault: the generic dialect's pad (datalength) is not MariaDB's";
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// The test

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

// The fixture loaded and its table nodes served, the period date set (StatementsOnEngine).
class SearchTester : public StatementsOnEngine {
 protected:
  void SetUp() override {
    StatementsOnEngine::SetUp();
    if (IsSkipped()) return;
    sem_ = SemanticsOf(engine());
    host_.constants[-7] = {SqlValue::Double(PeriodDate(), SQLV_DATE)};
    LoadSku(engine(), GetParam(), meta_);
  }

  std::unique_ptr<SqlSearch> Build(const Search& s, bool inlineValues) {
    const SqlDialect& dialect = DialectByKind(KindOf(GetParam()));
    SearchBuilder b(&host_, &list_, dialect, s.tables[0].node);
    SqlSearch& q = *b.search;
    q.inlineValues = inlineValues;
    const bool copy = (s.extended && s.extended->rootCopy) || !s.outputs.empty();
    if (copy) {
      // The tester's table numbers stay the keys; the copy takes the next free one.
      b.Table(-1, s.tables[0].node, LINK_ROOT);
      q.tables[0].key = int32_t(s.tables.size());
      q.tables[0].joined = 1;
      q.tables[0].noPeriodFilter = 1;
      q.tables[1].key = 0;
    }
    for (size_t i = 1; i < s.tables.size(); ++i) {
      const TableSpec& t = s.tables[i];
      if (t.link == Link::Reference) {
        const int32_t k = b.Table(copy ? t.parent + 1 : t.parent, t.node, LINK_REFERENCE, t.linkField);
        if (copy) q.tables[size_t(k)].key = int32_t(i);
        continue;
      }
      const int32_t k = b.Table(t.parent, t.node, LINK_ROOT);
      SearchTable& table = q.tables[size_t(k)];
      table.linkConditions = std::make_unique<SearchConditionList>();
      table.linkConditions->items.push_back(Cond(Field(k, t.linkField), 1, Field(t.parent, -1)));
      table.optional = t.outer ? 1 : 0;
      table.outerJoin = t.outer ? 1 : 0;
    }
    q.filterMode = s.filterMode;
    if (s.where) AddNode(*s.where, q, q.conditions[0].items, 0);
    for (const InList& l : s.inLists) {
      SearchParam& p = AppendNewSearchParam(q.params);
      p.dataType = FieldTypeCode(FieldOf(s.tables[0].node, l.field).type);
      for (const Value& v : l.values) p.values.push_back(ToSql(v));
      q.conditions[1].items.push_back(Cond(Field(0, l.field), 1, Param(p.id)));
    }
    if (s.hierarchy) {
      BuildTreeSearch(b, s.sorts[0].field, s.sorts[0].ascending);
    } else {
      for (const SortSpec& x : s.sorts) b.Sort(x.table, x.field, x.ascending);
    }
    if (s.extended) {
      const Search::Extended& x = *s.extended;
      b.Extended();
      b.Output(x.group, {Fld(x.group)});
      b.Output(x.field, x.aggregate == 2 ? std::vector<ExpressionToken>{} : std::vector<ExpressionToken>{Fld(x.field)},
               x.aggregate);
      for (const Search::Extended::Having& h : x.having) {
        Leaf l;
        l.field = x.field;
        l.op = h.op;
        l.value = h.value;
        // A post-condition reads the output fields: the root source's.
        AddLeaf(l, q, q.conditions[2].items, h.logical, 0, copy ? int32_t(s.tables.size()) : 0);
      }
    }
    if (!s.outputs.empty()) {
      b.Extended();
      b.Output(-1, {Fld(-1)});
      for (const Search::Output& o : s.outputs) b.Output(o.field, FormulaTokensOf(o.formula, q));
    }
    for (const Search& part : s.parts) {
      SqlSearch& p = AddUnionPart(q, list_, part.tables[0].node);
      // The part's tables keep their numbers shifted by one: its own root is key 1.
      for (size_t i = 1; i < part.tables.size(); ++i) {
        const TableSpec& t = part.tables[i];
        SearchTable& x = p.tables.emplace_back();
        x.tableId = t.node;
        x.key = int32_t(i) + 1;
        x.parentIndex = t.parent + 1;
        x.linkKind = LINK_REFERENCE;
        x.linkFieldId = t.linkField;
        x.entry = std::make_unique<SqlTableEntry>(list_.FindOrLoad(t.node));
      }
      // The parts take the union's parameters.
      if (part.where) AddNode(*part.where, q, p.conditions[0].items, 0, 1);
      for (const SortSpec& x : part.sorts) p.sortItems.push_back({x.field, x.ascending ? 1 : 0, x.table + 1});
      p.nullOrdering = part.nullOrdering;
      p.maxRows = part.maxRows;
    }
    // The request's conditions come after the definition, its union parts included.
    if (s.added) {
      SearchConditionList added;
      AddNode(*s.added, q, added.items, 0);
      q.AppendRequestConditions(added);
    }
    q.nullOrdering = s.nullOrdering;
    q.maxRows = s.maxRows;
    q.distinct = s.distinct;
    q.orderInsideLimit = s.orderInsideLimit;
    host_.filter.clear();
    host_.filterValues.clear();
    if (s.filter) {
      host_.filter = std::string(FilterAlias(dialect)) + "." + s.filter->column + OpText(s.filter->op) + "?";
      host_.filterValues = {SqlValue::Double(s.filter->value)};
    }
    return std::move(b.search);
  }

  struct Run {
    bool generated = false;
    std::string error;  // the generator's error text
    GeneratedStatement statement;
    engines::Rows rows;
    std::vector<std::string> columns;  // their names, in lower case
    bool sortOutside = false;          // the caller sorts the rows
  };

  // Generates one mode.
  Run Generate(const Search& s, bool inlineValues) {
    Run run;
    std::unique_ptr<SqlSearch> q = Build(s, inlineValues);
    try {
      run.generated = q->Generate();
    } catch (const adt::Exception& e) {
      run.generated = false;
      q->errorText.AppendText(e.what());
    }
    host_.filter.clear();
    if (!run.generated) {
      run.error = engines::Utf8Of1251(q->errorText.Data());
      return run;
    }
    run.statement = {q->sql.Data(), q->bindValues};
    run.sortOutside = q->sortOutside != 0;
    return run;
  }

  // Runs a generated statement on the engine; a refusal is returned in fault.
  void Execute(Run& run, const char* mode, std::string& fault) {
    std::vector<Value> binds;
    for (const SqlValue& v : run.statement.values) binds.push_back(ToEngine(v));
    try {
      run.rows = engine().Exec(run.statement.sql, binds, engines::Charset::Win1251);
      for (const std::string& c : engine().columns) run.columns.push_back(Lower(c));
    } catch (const engines::EngineError& e) {
      fault = std::string(mode) + ": the engine refuses a generated statement: " + e.message() + "\n" +
              engines::Utf8Of1251(run.statement.sql);
    }
  }

  // The search written in transform mode, with its values bound and inline: the query description
  // carries no values, so no "?" may stay in it (it may be refused).
  std::string CheckTransform(const Search& s) {
    for (const bool inlineValues : {false, true}) {
      std::unique_ptr<SqlSearch> q = Build(s, inlineValues);
      q->transformMode = 1;
      bool written = false;
      try {
        written = TransformSearch(*q);
      } catch (const adt::Exception&) {
      }
      host_.filter.clear();
      if (!written) continue;
      if (std::string fault = CheckTransformStatement(q->dialect, q->sql.Data()); !fault.empty()) return fault;
    }
    return {};
  }

  // The search with every text that its dialect cannot write as a literal (bound in the inline
  // writing as well) replaced by one that it can, held bound against inline: a value bound out of
  // its place shows there, where it would read the same in both writings of the search itself.
  std::string CheckLiteralVariant(const Search& s, const GeneratedStatement& bound) {
    const SqlDialect& dialect = DialectByKind(KindOf(GetParam()));
    bool bindsInBoth = false;
    for (const SqlValue& v : bound.values) bindsInBoth = bindsInBoth || ValueNeedsBinding(dialect, v);
    if (!bindsInBoth) return {};
    GeneratedStatement written[2];
    for (const bool inlineValues : {false, true}) {
      std::unique_ptr<SqlSearch> q = Build(s, inlineValues);
      MakeTextsLiteral(*q);
      bool generated = false;
      try {
        generated = q->Generate();
      } catch (const adt::Exception&) {
      }
      host_.filter.clear();
      if (!generated) return {};
      written[inlineValues] = {q->sql.Data(), q->bindValues};
    }
    const std::string differ = CompareBoundWithInline(dialect, written[0], written[1]);
    return differ.empty() ? std::string() : "with the texts that have no literal replaced:\n" + differ;
  }

  // A transform-mode statement runs once its table placeholders name the tables: plain and
  // extended searches whose formulas hold no parameter (which the transformation leaves to the
  // caller) and no expression filter (the host's).
  static bool TransformRuns(const Search& s) {
    if (!s.parts.empty() || s.hierarchy || s.filter) return false;
    // A validity period's value is read at a date the caller gives.
    for (const TableSpec& t : s.tables)
      if (!TableOf(t.node).linked.empty()) return false;
    std::function<bool(const Expr&)> parameters = [&](const Expr& x) {
      if (x.kind == Expr::Kind::Param || x.kind == Expr::Kind::Bound || x.digitsParam) return true;
      for (const Expr& a : x.args)
        if (parameters(a)) return true;
      return false;
    };
    // The transformation writes a condition as it stands: one over a parameter that is not
    // given stays, and a NULL among a parameter's values is written in its list.
    std::function<bool(const Node&)> inNode = [&](const Node& n) {
      if (n.isLeaf) {
        const Leaf& l = n.leaf;
        bool nulls = l.isNull;
        for (const Value& v : l.values) nulls = nulls || v.kind == VK::Null;
        return nulls || (!l.formula.empty() && parameters(l.formula[0]));
      }
      for (const auto& c : n.children)
        if (inNode(c.second)) return true;
      return false;
    };
    for (const Search::Output& o : s.outputs)
      if (parameters(o.formula)) return false;
    return !(s.where && inNode(*s.where)) && !(s.added && inNode(*s.added));
  }

  // The search's transform-mode statement run with its table placeholders filled in: its rows
  // are the evaluator's.
  std::string CheckTransformRows(const Search& s, const Expected& e) {
    if (!TransformRuns(s)) return {};
    // The transformation writes every value as a literal, as its entry asks.
    std::unique_ptr<SqlSearch> q = Build(s, true);
    q->transformMode = 1;
    if (s.outputs.empty() && !s.extended) {
      // Every field of the root selected, else the statement writes NULL in their place.
      SearchTable& root = q->tables[0];
      for (const FieldInfo& f : FieldsOf(s.tables[0].node))
        if (f.id != -1) root.selectedFieldIds.push_back(f.id);
      std::sort(root.selectedFieldIds.begin(), root.selectedFieldIds.end());
      for (const int32_t id : root.selectedFieldIds) root.selectedFields.Insert(id);
    }
    bool written = false;
    try {
      written = TransformSearch(*q);
    } catch (const adt::Exception&) {
    }
    host_.filter.clear();
    if (!written) return {};
    std::string sql = q->sql.Data();
    for (size_t at = sql.find("#alias(T"); at != std::string::npos; at = sql.find("#alias(T", at)) {
      const size_t end = sql.find(')', at);
      const std::string alias = sql.substr(at + 7, end - at - 7);
      const long index = std::strtol(alias.c_str() + 1, nullptr, 10) - q->aliasBase;
      if (index < 0 || size_t(index) >= q->tables.size()) return "transform: a placeholder of no table: " + alias;
      const std::string table = TableName(q->tables[size_t(index)].tableId) + (" " + alias);
      sql.replace(at, end + 1 - at, table);
      at += table.size();
    }
    Run run;
    run.statement.sql = sql;
    std::string fault;
    Execute(run, "transform", fault);
    if (!fault.empty()) return fault;
    // A root field the statement sorts by is written by its ORDER BY alone.
    Expected selected = e;
    for (auto& [id, cells] : selected.cells)
      for (const SortSpec& x : s.sorts)
        if (x.table == 0 && std::find(run.columns.begin(), run.columns.end(), Lower(FieldOf(s.tables[0].node, x.field).column)) == run.columns.end())
          cells.erase(Lower(FieldOf(s.tables[0].node, x.field).column));
    bool ordered = false;
    const std::string wrong = CompareWithOracle(s, run, selected, ordered);
    return wrong.empty() ? std::string() : "transform: " + wrong + "\n" + engines::Utf8Of1251(sql);
  }

  // The rows against the evaluator's, every column; empty when they agree.
  std::string CompareWithOracle(const Search& s, const Run& run, const Expected& e, bool& ordered) {
    // The sort columns the generator adds (TMPSRT1, TMPT2TMPID, ...) and a hierarchy's path
    // and level columns (R0, ...) repeat what the row holds or say how it was found.
    auto helper = [](const std::string& c) {
      return c.rfind("tmp", 0) == 0 || c == "qmd_lpad" ||
             (c.size() > 1 && c[0] == 'r' && c.find_first_not_of("0123456789", 1) == std::string::npos);
    };
    const std::vector<std::string>& columns = run.columns;
    std::vector<int64_t> got;
    std::vector<bool> used(e.rowTexts.size());
    if (!e.outputColumns.empty()) {
      // Output rows: each the first unused expected row of the same text.
      std::vector<size_t> at;
      for (const std::string& name : e.outputColumns) {
        const auto it = std::find(columns.begin(), columns.end(), name);
        if (it == columns.end()) return "no column " + name;
        at.push_back(size_t(it - columns.begin()));
      }
      for (const std::string& c : columns)
        if (!helper(c) && std::find(e.outputColumns.begin(), e.outputColumns.end(), c) == e.outputColumns.end())
          return "a column the search does not select: " + c;
      for (const engines::Row& r : run.rows) {
        engines::Row row;
        for (size_t i : at) row.push_back(r[i]);
        const std::string text = OutputRowText(row);
        size_t i = 0;
        while (i < used.size() && (used[i] || e.rowTexts[i] != text)) ++i;
        if (i == used.size()) {
          std::string all;
          for (const std::string& t : e.rowTexts) all += t;
          return "a row the search does not select: " + text + "; expected " + all;
        }
        used[i] = true;
        got.push_back(int64_t(i));
      }
    } else {
      const auto idAt = std::find(columns.begin(), columns.end(), "id");
      if (idAt == columns.end()) return "no column id";
      for (const engines::Row& r : run.rows) {
        const engines::Cell& key = r[size_t(idAt - columns.begin())];
        if (!key) return "a row without its key";
        const int64_t id = std::strtoll(key->c_str(), nullptr, 10);
        got.push_back(id);
        const auto want = e.cells.find(id);
        if (want == e.cells.end()) continue;  // reported below
        // A column may come twice (a sort key beside itself); each copy holds the value.
        for (size_t i = 0; i < columns.size(); ++i) {
          const auto cell = want->second.find(columns[i]);
          if (cell == want->second.end()) {
            if (helper(columns[i])) continue;
            return "a column the search does not select: " + columns[i];
          }
          auto text = [](const engines::Cell& x) { return x ? "'" + *x + "'" : std::string("NULL"); };
          if (cell->second != r[i])
            return "row " + std::to_string(id) + " column " + columns[i] + ": " + text(r[i]) + ", expected " + text(cell->second);
        }
        for (const auto& [name, cell] : want->second)
          if (std::find(columns.begin(), columns.end(), name) == columns.end()) return "no column " + name;
      }
    }
    std::string ids = "got ids:";
    for (int64_t id : got) ids += " " + std::to_string(id);
    ids += "; expected:";
    for (int64_t id : e.ids) ids += " " + std::to_string(id);
    const size_t n = e.ids.size();
    const size_t k = s.maxRows > 0 ? std::min(n, size_t(s.maxRows)) : n;
    if (got.size() != k) return "wrong number of rows; " + ids;
    std::map<int64_t, int> left;
    for (int64_t id : e.ids) ++left[id];
    for (int64_t id : got) {
      if (!e.keys.count(id)) return "a row the search does not select; " + ids;
      if (--left[id] < 0) return "a row more often than the search selects it; " + ids;
    }
    ordered = false;
    if (e.hierarchyOrder) {
      for (size_t i = 0; i < k; ++i)
        if (got[i] != e.ids[i]) return "wrong hierarchy order at row " + std::to_string(i) + "; " + ids;
      ordered = true;
      return {};
    }
    if (s.sorts.empty()) return {};
    // Rows the caller sorts: sorted here as it would, they must still be the search's first rows.
    if (run.sortOutside)
      std::stable_sort(got.begin(), got.end(), [&](int64_t a, int64_t b) {
        return CompareKeys(s, e.keys.at(a), e.keys.at(b), sem_) < 0;
      });
    std::vector<int64_t> want = e.ids;
    std::stable_sort(want.begin(), want.end(), [&](int64_t a, int64_t b) {
      return CompareKeys(s, e.keys.at(a), e.keys.at(b), sem_) < 0;
    });
    for (size_t i = 0; i < k; ++i)
      if (CompareKeys(s, e.keys.at(got[i]), e.keys.at(want[i]), sem_) != 0) {
        ids += "; in order:";
        for (int64_t id : want) ids += " " + std::to_string(id);
        return "wrong order at row " + std::to_string(i) + "; " + ids;
      }
    // The order is total when no two rows up to the limit share their keys.
    ordered = true;
    for (size_t i = 0; i + 1 < n && i < k; ++i)
      if (CompareKeys(s, e.keys.at(want[i]), e.keys.at(want[i + 1]), sem_) == 0) ordered = false;
    return {};
  }

  // Empty when the search passes every check; else what failed.
  std::string Check(const Search& s) {
    Run bound = Generate(s, false);
    Run inlined = Generate(s, true);
    if (bound.generated != inlined.generated)
      return "one mode generates, the other fails: " + bound.error + inlined.error;
    if (bound.generated) {
      // Both say the same once each "?" is replaced by its value's literal.
      const std::string differ =
          CompareBoundWithInline(DialectByKind(KindOf(GetParam())), bound.statement, inlined.statement);
      if (!differ.empty()) return engines::Utf8Of1251(differ);
      if (std::string variant = CheckLiteralVariant(s, bound.statement); !variant.empty())
        return engines::Utf8Of1251(variant);
    }
    if (std::string transform = CheckTransform(s); !transform.empty()) return engines::Utf8Of1251(transform);
    const std::string refusal = ExpectedRefusal(s);
    if (!bound.generated) {
      // Every other search drawn has an answer: a refusal is a fault. A request without a
      // definition may refuse the conditions it adds.
      if (!refusal.empty() && bound.error == refusal) return {};
      if (!s.filterMode && s.added) return {};
      return "the generator refuses the search: " + bound.error + (refusal.empty() ? "" : "; expected: " + refusal);
    }
    if (!refusal.empty())
      return "the generator writes a search it must refuse (" + refusal + ")\n" + engines::Utf8Of1251(bound.statement.sql);
    std::string fault;
    Execute(bound, "bound", fault);
    if (fault.empty()) Execute(inlined, "inline", fault);
    if (!fault.empty()) return fault;
    const Expected e = Evaluate(s, sem_);
    for (const Run* run : {&bound, &inlined}) {
      bool ordered = false;
      const std::string wrong = CompareWithOracle(s, *run, e, ordered);
      if (!wrong.empty())
        return std::string(run == &bound ? "bound" : "inline") + ": " + wrong + "\n" + engines::Utf8Of1251(run->statement.sql);
      if (run == &inlined) {
        const size_t n = e.ids.size();
        const bool sameRows = ordered || s.maxRows <= 0 || size_t(s.maxRows) >= n;
        engines::Rows a = bound.rows, b = inlined.rows;
        // Output rows by their numbers' values: a formula's type may differ by how its values come.
        if (!e.outputColumns.empty())
          for (engines::Rows* rows : {&a, &b})
            for (engines::Row& row : *rows) row = {OutputRowText(row)};
        if (!ordered) std::sort(a.begin(), a.end()), std::sort(b.begin(), b.end());
        if (sameRows && engines::Format(a) != engines::Format(b))
          return "bound and inline rows differ:\n" + engines::Format(a) + "\n" + engines::Format(b) + "\n" +
                 engines::Utf8Of1251(bound.statement.sql) + "\n" + engines::Utf8Of1251(inlined.statement.sql);
      }
    }
    return CheckTransformRows(s, e);
  }

  // The smallest form of a failing search that still fails (not by a known answer).
  Search Shrink(Search s) {
    for (int rounds = 0; rounds < 100; ++rounds) {
      bool smaller = false;
      for (const Search& x : Smaller(s))
        if (const std::string fault = Check(x); !fault.empty() && !KnownOpenFault(x, GetParam(), fault)) {
          s = x;
          smaller = true;
          break;
        }
      if (!smaller) break;
    }
    return s;
  }

  // Checks the search; a failure reports it whole and shrunk.
  void Expect(const Search& s, const std::string& name) {
    const std::string fault = Check(s);
    if (fault.empty()) return;
    if (const char* known = KnownOpenFault(s, GetParam(), fault)) {
      std::cout << name << ": known open fault, not checked: " << known << std::endl;
      return;
    }
    const Search small = Shrink(s);
    ADD_FAILURE() << name << " on " << GetParam() << ":\n" << Describe(s) << fault << "\nsmallest failing form:\n"
                  << Describe(small) << Check(small);
  }

  Semantics sem_;
};

TEST_P(SearchTester, RandomSearches) {
  const uint64_t seed = EnvNumber("QVX_SEARCH_SEED", 20251);
  const uint64_t count = EnvNumber("QVX_SEARCH_COUNT", 2000);
  int failures = 0, clean = 0, refused = 0;
  std::map<std::string, int> skipped;
  uint64_t i = 0;
  const uint64_t maxFailures = EnvNumber("QVX_SEARCH_FAILURES", 5);
  for (; i < count && uint64_t(failures) < maxFailures; ++i) {
    const Search s = Drawer(seed * 1000003u + i).Draw();
    const std::string fault = Check(s);
    if (fault.empty()) {
      ++clean;
      if (!ExpectedRefusal(s).empty()) ++refused;
      continue;
    }
    if (const char* known = KnownOpenFault(s, GetParam(), fault)) {
      ++skipped[known];
      continue;
    }
    ++failures;
    const Search small = Shrink(s);
    ADD_FAILURE() << "QVX_SEARCH_SEED=" << seed << " search #" << i << " on " << GetParam() << ":\n"
                  << Describe(s) << fault << "\nsmallest failing form:\n" << Describe(small) << Check(small);
  }
  std::cout << GetParam() << ": " << clean << " of " << i << " searches clean (seed " << seed << "), " << refused
            << " of them refused as they must be, " << failures << " failed"
            << (i < count ? ", stopped at failure " + std::to_string(failures) : std::string()) << std::endl;
  for (const auto& [name, n] : skipped) std::cout << "  known open fault, skipped " << n << ": " << name << std::endl;
}

// Faults the random searches found, each kept as the smallest search that showed it.

// A root with a validity period without the filtered form read its period field as a column of
// its own table, which has none.
TEST_P(SearchTester, PeriodRootWithoutConditions) {
  Search s;
  s.tables.push_back({-1, Link::Root, kItem, 0, false});
  s.filterMode = false;
  Expect(s, "no sort");
  s.sorts.push_back({0, -1, false});
  Expect(s, "sorted by the key");
}

// The validity-period wrapper of a table left its large field out, which a condition reads:
// the engine refused the statement.
TEST_P(SearchTester, LargeFieldConditionUnderAValidityPeriod) {
  Search s;
  s.tables.push_back({-1, Link::Root, kItem, 0, false});
  Node n;
  n.leaf.field = kIDoc;
  n.leaf.value = Value::Text("паспорт");
  s.where = n;
  Expect(s, "the root's large field");
  Search child;
  child.tables.push_back({-1, Link::Root, kPriceHist, 0, false});
  child.tables.push_back({0, Link::Reference, kItem, kHOwner, false});
  n.leaf.table = 1;
  n.leaf.op = 9;
  n.leaf.value = Value::Text("x");
  child.where = n;
  child.sorts.push_back({0, -1, true});
  Expect(child, "a referenced table's large field");
}

// The sort written outside the filter wrapper or inside the row limit kept the direction but
// not the NULL ordering: NULLs as the largest values came first on PostgreSQL's ascending sort.
TEST_P(SearchTester, NullOrderingOfTheOuterSort) {
  for (const int nullOrdering : {1, 2})
    for (const bool ascending : {true, false}) {
      Search s;
      s.tables.push_back({-1, Link::Root, kTree, 0, false});
      s.sorts.push_back({0, kTParent, ascending});
      s.sorts.push_back({0, -1, true});
      s.nullOrdering = nullOrdering;
      s.maxRows = 3;
      s.orderInsideLimit = true;
      Expect(s, "inside the row limit");
      s.orderInsideLimit = false;
      s.maxRows = 0;
      s.filter = FilterSpec{"id", 3, 0};
      Expect(s, "under the expression filter");
    }
}

// The sort inside the row limit dropped a NULL ordering the dialect emulates (MariaDB, Firebird,
// H2): its test reads the value through the filter wrapper's name or the column itself, never
// the select-list name.
TEST_P(SearchTester, EmulatedNullOrderingInsideTheRowLimit) {
  for (const int nullOrdering : {1, 2})
    for (const bool ascending : {true, false})
      for (const bool filtered : {false, true}) {
        const std::string form = filtered ? "under the expression filter" : "without one";
        Search s;
        s.tables.push_back({-1, Link::Root, kTree, 0, false});
        s.tables.push_back({0, Link::Reference, kTree, kTParent, false});
        s.sorts.push_back({1, kTPos, ascending});
        s.sorts.push_back({0, -1, true});
        s.nullOrdering = nullOrdering;
        s.maxRows = 4;
        s.orderInsideLimit = true;
        if (filtered) s.filter = FilterSpec{"id", 2, 5};
        Expect(s, "sorted by the parent's pos " + form);
        if (filtered) continue;
        Search e;
        e.tables.push_back({-1, Link::Root, kTree, 0, false});
        e.extended = Search::Extended{kTParent, kTPos, 5, {}};
        e.sorts.push_back({0, kTParent, ascending});
        e.nullOrdering = nullOrdering;
        e.maxRows = 2;
        e.orderInsideLimit = true;
        Expect(e, "extended, grouped by the parent");
      }
}

// An inner-joined table below a reference that nothing reads: the reference was pruned with the
// table below it, which then no longer kept out the rows without a match.
TEST_P(SearchTester, InnerTableBelowAnUnreadReference) {
  Search s;
  s.tables.push_back({-1, Link::Root, kPerson, 0, false});
  s.tables.push_back({0, Link::Reference, kDept, kPDept, false});
  s.tables.push_back({1, Link::Child, kPerson, kPDept, false});
  Expect(s, "person, its dept, the dept's people");
  Search tree;
  tree.tables.push_back({-1, Link::Root, kTree, 0, false});
  tree.tables.push_back({0, Link::Reference, kTree, kTParent, false});
  tree.tables.push_back({1, Link::Child, kTree, kTParent, false});
  tree.sorts.push_back({0, -1, true});
  tree.maxRows = 4;
  Expect(tree, "tree rows with a parent");
}

// A padded sort key with a NULL ordering the dialect emulates sorted by the unpadded value on
// Firebird ("9" before "55" descending).
TEST_P(SearchTester, PaddedSortKeyWithNullOrdering) {
  for (const bool filtered : {false, true})
    for (const int nullOrdering : {1, 2}) {
      Search s;
      s.tables.push_back({-1, Link::Root, kSku, 0, false});
      s.filterMode = filtered;
      s.sorts.push_back({0, kSCode, false});
      s.nullOrdering = nullOrdering;
      Expect(s, filtered ? "filtered select" : "joined select");
    }
}

// The evaluator's text order and equality are the engine's for every text the fixture holds or
// the searches draw, and for the letters a collation may place apart (Ё, ё, Е, е, я; "_" beside
// the capitals and the small letters).
TEST_P(SearchTester, TextOrderOfTheEvaluator) {
  std::set<std::string> texts = {"Ё", "ё", "Е", "е", "Ж", "я", "Я", "_", "A", "a", "Z", "z", "[", "`", "{", "b_", "ba", "bA"};
  for (const std::string& t : DrawnTexts()) texts.insert(t);
  for (const engines::Table& table : engines::FixtureTables())
    for (const auto& row : table.rows)
      for (const Value& v : row)
        if (v.kind == VK::Text) texts.insert(v.text);
  for (const auto& row : SkuTable().rows)
    if (row[1].kind == VK::Text) texts.insert(row[1].text);
  static std::set<std::string> made;
  if (made.insert(GetParam()).second) {
    engine().Exec("CREATE TABLE text_order (id " + engine().TypeName(ColumnType::Int) + ", t " +
                  engine().TypeName(ColumnType::Text) + ")");
    int id = 0;
    for (const std::string& t : texts) engine().Exec("INSERT INTO text_order (id, t) VALUES (?, ?)", {Value::Int(++id), Value::Text(t)});
  }
  const std::vector<std::string> list(texts.begin(), texts.end());
  std::set<std::pair<int64_t, int64_t>> less, equal;
  for (const auto& [op, pairs] : {std::make_pair("<", &less), std::make_pair("=", &equal)})
    for (const engines::Row& r : engine().Exec(std::string("SELECT a.id, b.id FROM text_order a, text_order b WHERE a.t ") + op + " b.t"))
      pairs->insert({std::strtoll(r[0]->c_str(), nullptr, 10), std::strtoll(r[1]->c_str(), nullptr, 10)});
  for (size_t a = 0; a < list.size(); ++a)
    for (size_t b = 0; b < list.size(); ++b) {
      const int c = Compare(Value::Text(list[a]), Value::Text(list[b]), sem_);
      const std::pair<int64_t, int64_t> key{int64_t(a) + 1, int64_t(b) + 1};
      EXPECT_EQ(c < 0, less.count(key) != 0) << "'" << list[a] << "' < '" << list[b] << "'";
      EXPECT_EQ(c == 0, equal.count(key) != 0) << "'" << list[a] << "' = '" << list[b] << "'";
    }
}

QVX_ENGINE_TESTS(SearchTester);

}  // namespace
}  // namespace sqlgen::test
