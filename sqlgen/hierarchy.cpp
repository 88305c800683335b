// Hierarchical searches in the systems that write hierarchies as recursive WITH: the search is
// rewritten into a WITH entry (the UNION ALL of an anchor member and a recursive member over a
// common table expression) and an outer select over it.
#include "sqlgen/hierarchy.h"

#include <algorithm>

#include "base/exceptions.h"
#include "sqlgen/condition.h"
#include "sqlgen/entries.h"
#include "sqlgen/formula.h"
#include "sqlgen/messages.h"
#include "sqlgen/rendered_fragments.h"
#include "sqlgen/search.h"
#include "sqlgen/statement_internal.h"

namespace sqlgen {

using adt::StringBuilder;

namespace {

// The largest table key of a search, at least 1, and of its operand searches.
int32_t LargestKey(const SqlSearch& s) {
  int32_t m = 1;
  for (const SearchTable& t : s.tables) m = std::max(m, t.key);
  for (const auto& o : s.operandSearches) m = std::max(m, o->searchKey);
  return m;
}

SearchTable& TableOfKey(SqlSearch& s, int32_t key, const char* context) {
  int32_t index = -1;
  for (int32_t i = int32_t(s.tables.size()) - 1; i >= 0 && index < 0; --i)
    if (s.tables[size_t(i)].key == key) index = i;
  s.CheckTableFound(index, context);
  return s.tables[size_t(index)];
}

// Points a field operand of a table at the CTE read under cteKey.
void Retarget(SqlSearch& s, SqlRecursiveWithEntry& cte, ConditionOperand& o, int32_t cteKey, const char* context) {
  SearchTable& t = TableOfKey(s, o.value, context);
  o.fieldId = cte.AddColumn(t, o.fieldId, cteKey, s.nodeId);
  o.value = cteKey;
}

// Restores a condition list from its copy when the scope ends, however it ends.
class ListRestore {
 public:
  explicit ListRestore(SearchConditionList& list) : list_(list), copy_(list.items) {}
  ~ListRestore() { list_.items = std::move(copy_); }
  ListRestore(const ListRestore&) = delete;
  ListRestore& operator=(const ListRestore&) = delete;

 private:
  SearchConditionList& list_;
  std::vector<SearchCondition> copy_;
};

std::unique_ptr<SqlRecursiveWithEntry> CopyEntry(const SqlRecursiveWithEntry& e) {
  return std::unique_ptr<SqlRecursiveWithEntry>(static_cast<SqlRecursiveWithEntry*>(e.Clone().release()));
}

// ---------------------------------------------------------------------------------------------
// The text path of the systems without arrays: one fixed-width key per level, so the path of a
// row sorts right after its parent's and siblings sort by their sort values (then by their
// key, so the subtrees of equal siblings do not interleave). No window function is used: the
// systems refuse one in a recursive member.

constexpr uint32_t kPathTextWidth = 30;  // a text sort value: its first 30 characters
constexpr const char* kPathNumberOffset = "5000000000000";
constexpr const char* kPathNullNumber = "'000000000000000000'";  // the width of DECIMAL(18,4) text
constexpr uint32_t kPathWidth = 8000;
constexpr const char* kPathLevelMark = "'1'";
constexpr const char* kPathEndMark = "'2'";

bool IsNumberType(int32_t type) {
  switch (type) {
    case -1: case 1: case 2: case 5: case 6: case 7: case 10: case 11: return true;
    default: return false;
  }
}

bool IsTextType(int32_t type) {
  switch (type) {
    case 3: case 8: case 9: case 12: case 13: return true;
    default: return false;
  }
}

// One sort value as fixed-width text: a number (or a date's day number) offset into a fixed
// count of digits, NULL as all zeros; a text blank-padded and cut to a fixed width.
void AppendFixedKey(const SqlDialect& d, int32_t type, SqlPiece x, StringBuilder& out) {
  if (IsNumberType(type) || type == 4) {
    StringBuilder number;
    if (type == 4 && d.dateToNumber)
      d.dateToNumber(number, x, d);
    else
      number.AppendView(x);
    StringBuilder cast;
    cast.AppendText("CAST((").AppendBuilder(number).AppendText(")+").AppendText(kPathNumberOffset);
    cast.AppendText(" AS DECIMAL(18,4))");
    out.AppendText("COALESCE(");
    if (d.toText)
      d.toText(out, adt::StringView(cast));
    else
      out.AppendBuilder(cast);
    out.AppendChar(',').AppendText(kPathNullNumber).AppendChar(')');
    return;
  }
  if (d.flags & DF_NO_RPAD) {
    out.AppendText("CONVERT(CHAR(").AppendUInt(kPathTextWidth).AppendText("), COALESCE(").AppendView(x);
    out.AppendText(",''))");
  } else {
    out.AppendText("RPAD(COALESCE(").AppendView(x).AppendText(",''),").AppendUInt(kPathTextWidth).AppendText(",' ')");
  }
}

void AppendWideCast(const SqlDialect& d, const StringBuilder& x, StringBuilder& out) {
  out.AppendText("CAST(").AppendBuilder(x).AppendText((d.flags & DF_CAST_VARYING_AS_CHAR) ? " AS CHAR(" : " AS VARCHAR(");
  out.AppendUInt(kPathWidth).AppendText("))");
}

// Renders a piece of the path as the select list renders the output field it comes from (of
// that field's data type: a text formula joins its parts with the system's concatenation
// operator, a number adds them).
void RenderPiece(SqlSearch& s, int32_t type, std::vector<ExpressionToken> tokens, StringBuilder& out) {
  SearchField f;
  f.dataType = type;
  f.formula = std::move(tokens);
  RenderFieldFormula(f, s, out, &DriverGenerator::Instance());
}

// Renders a piece of the path and appends its fixed-width key of keyType after the separator,
// which may write the piece twice; false when the piece renders to nothing.
bool AppendPieceKey(SqlSearch& s, int32_t renderType, int32_t keyType, std::vector<ExpressionToken> tokens,
                    const char* separator, StringBuilder& out) {
  RenderedFragments pieces(s.bindValues);
  StringBuilder x;
  RenderPiece(s, renderType, std::move(tokens), x);
  if (x.Length() == 0) return false;
  out.AppendText(separator);
  pieces.Add(x);
  pieces.Write(out, [&](StringBuilder& to, const SqlPiece* p) { AppendFixedKey(s.dialect, keyType, p[0], to); });
  return true;
}

// The type of a table's key as a sort value: a text key is a text, any other a number.
int32_t KeyValueType(const SqlEntry& entry, double nodeId) {
  if (!entry.HasSimpleKey()) return -1;
  int32_t keyType = 2;
  entry.KeyColumnName(keyType, nodeId);
  return keyType == 3 ? 3 : -1;
}

// The data type of the member's output field for a root field (the select list's: the record's,
// the key's for -1); 0 when the member's root has no record of it.
int32_t OutputType(const SqlSearch& s, int32_t fieldId) {
  const SqlEntry& root = *s.tables[0].entry;
  if (fieldId == -1) return KeyValueType(root, s.nodeId);
  const TableField* record = root.FieldRecord(fieldId);
  return record ? record->dataType : 0;
}

// The type the key of a piece is written as: a lone field's own type; for any other formula the
// type it yields, its output field's. A piece of no type a key is written for (a number, a date,
// a text) refuses the search: keyed as another, its siblings would sort in another order than
// ORDER BY of the formula gives.
int32_t PieceKeyType(const SqlSearch& s, const SearchField& source, int32_t outputType) {
  const FormulaTokens& formula = source.formula;
  int32_t type = outputType;
  if (formula.size() == 1 && formula.begin()->kind == 0) {
    const ExpressionToken& t = *formula.begin();
    type = OperandDataType(s, t.tableKey, t.fieldId);
    if (t.fieldId == -1) {
      type = -1;
      for (const SearchTable& table : s.tables)
        if (table.key == t.tableKey && table.entry) type = KeyValueType(*table.entry, s.nodeId);
    }
  }
  if (IsNumberType(type) || type == 4 || IsTextType(type)) return type;
  StringBuilder text;
  text.AppendText(msg::kHierarchySortTypeUnknown).AppendInt(source.fieldId).AppendChar(')').AppendText(msg::kSearchNode);
  adt::FormatDouble(text, s.nodeId);
  throw adt::Exception(text.Data());
}

// The key of this level: the fixed-width sort values (one per output field the path is sorted
// by, each keyed by the type it yields) and the row's own key.
void AppendLevelKey(SqlSearch& s, const SqlRecursiveWithEntry& cte, StringBuilder& out) {
  const SqlDialect& d = s.dialect;
  const char* concat = d.concatOperator ? d.concatOperator : "||";
  bool first = true;
  for (const int32_t fieldId : cte.PathFieldIds()) {
    const SearchField* source = SqlRecursiveWithEntry::PathSource(s, fieldId);
    if (!source) continue;
    const int32_t outputType = OutputType(s, fieldId);
    const int32_t keyType = PieceKeyType(s, *source, outputType);
    std::vector<ExpressionToken> piece(source->formula.begin(), source->formula.end());
    if (piece.size() > 1) {
      ++piece.front().braceCount;
      --piece.back().braceCount;
    }
    if (AppendPieceKey(s, outputType, keyType, std::move(piece), first ? "" : concat, out)) first = false;
  }
  // The row's own key after its sort values (table 1 is the hierarchy's base table).
  if (s.tables.size() > 1 && s.tables[1].entry && s.tables[1].entry->HasSimpleKey()) {
    const int32_t keyType = KeyValueType(*s.tables[1].entry, s.nodeId);
    AppendPieceKey(s, keyType, keyType, {FieldToken(s.tables[1].key, -1)}, first ? "" : concat, out);
  }
}

// The sort columns of the statement the hierarchy's sort reads. A wrapper tests them by their
// names (AppendOuterOrder); a sort written on that statement itself tests their values, which
// name its own tables: an engine that takes no select-list name inside an expression would
// lose an emulated NULL ordering.
void TakeOuterSortColumns(SqlSearch& to, const SqlSearch& from) { to.outerSortColumns = from.outerSortColumns; }

}  // namespace

bool UsesArrayPath(const SqlDialect& d, const SqlRecursiveWithEntry& entry) noexcept {
  return (d.flags & DF_WITH_RECURSIVE) && !(d.flags & DF_NO_ROW_ARRAYS) && !entry.DescendingPath();
}

void RewritePathColumn(SqlSearch& s, StringBuilder& e, size_t valuesFrom) {
  if (!(s.anchorMember || s.recursiveMember) || s.tables.empty()) return;
  const auto* cte = dynamic_cast<const SqlRecursiveWithEntry*>(s.tables[0].entry.get());
  if (!cte || !cte->PathColumn()) return;
  const SqlDialect& d = s.dialect;
  StringBuilder previous;
  if (s.recursiveMember) {
    AppendDecimal(previous.AppendChar('T'), s.aliasBase + int32_t(s.tables.size()) - 1).AppendChar('.');
    previous.AppendText(cte->SystemFieldName(cte->PathColumn()->id, s.nodeId));
  }
  StringBuilder path;
  if (UsesArrayPath(d, *cte)) {
    if (s.anchorMember)
      path.AppendText(" ARRAY[(").AppendBuilder(e).AppendText(")]");
    else
      path.AppendBuilder(previous).AppendText("||(").AppendBuilder(e).AppendChar(')');
  } else if (d.flags & DF_HIERARCHY_AS_WITH) {
    // The keys render the path's pieces afresh, with their values; e is not written.
    s.bindValues.resize(valuesFrom);
    StringBuilder key;
    AppendLevelKey(s, *cte, key);
    StringBuilder step;
    const char* concat = d.concatOperator ? d.concatOperator : "||";
    if (s.recursiveMember) step.AppendBuilder(previous).AppendText(concat);
    // Sorted descending, a row's path is read with a '2' after it (the outer select) and each
    // level starts with a '1': a row then sorts before its children, which sort by their keys.
    if (cte->DescendingPath()) step.AppendText(kPathLevelMark).AppendText(concat);
    step.AppendBuilder(key);
    AppendWideCast(d, step, path);
  } else {
    return;
  }
  e.Swap(path);
}

// ---------------------------------------------------------------------------------------------
// A hierarchical filtered select: rewritten as an extended search of its root's columns.

bool SqlSearch::SortsOutsideItsStatement() const noexcept {
  return filterLoaded || orderInsideLimit ||
         (maxRows > 0 && dialect.rowLimitStyle == kRowLimitAfterSelect && dialect.appendRowLimit);
}

void SqlSearch::RegenerateAsExtended() {
  plainResult = 0;
  const int32_t m = LargestKey(*this);
  for (SearchTable& t : tables) t.periodFieldsOff = 1;

  std::unique_ptr<SqlSearch> r = Clone(parent, unionPart != 0);
  r->maxRows = 0;
  r->extended = 1;
  r->searchKind = SEARCH_EXTENDED;
  r->fields.clear();
  r->parent = parent;
  if (singleColumn)
    r->origin = parent;
  else if (!parent)
    r->origin = this;
  if (r->tables.empty()) {
    errorText.AppendText(msg::kTableNotInSearch).AppendText(msg::kRootTableNodeOfSearch);
    adt::FormatDouble(errorText, rootTableId);
    errorText.AppendText(msg::kSearchNodeColons);
    adt::FormatDouble(errorText, nodeId);
    errorText.AppendChar(')');
    FailGeneration();
  }

  r->tables[0].parentIndex = -1;
  if (!unionPart)
    for (size_t i = 1; i < r->tables.size(); ++i)
      if (r->tables[i].parentIndex >= 0) ++r->tables[i].parentIndex;
  SearchTable front = CopySearchTable(r->tables[0], *r);
  front.key = m + 1;
  front.noPeriodFilter = 1;
  front.joined = 1;
  r->tables.insert(r->tables.begin(), std::move(front));

  SqlEntry& root = *r->tables[1].entry;
  const int32_t rootKey = r->tables[1].key;
  if (root.HasSimpleKey()) {
    SearchField& k = r->fields.emplace_back();
    k.fieldId = -1;
    k.formula.push_back(FieldToken(rootKey, -1));
  }
  for (const TableField& f : root.Fields()) {
    SearchField& o = r->fields.emplace_back();
    o.fieldId = f.id;
    if (f.dataType != 11 && !f.virtualFlag && !f.hasLink) o.formula.push_back(FieldToken(rootKey, f.id));
  }

  r->holdWith = 1;
  r->orderInsideLimit = SortsOutsideItsStatement() ? 1 : 0;
  if (!r->Generate()) throw adt::Exception(r->errorText.Data());
  if (r->orderInsideLimit) TakeOuterSortColumns(*this, *r);
  // The sort columns a wrapper reads keep the order of the outer select over the CTE: with a
  // row limit the wrapper must sort before it cuts.
  if (!orderSiblings && !sortItems.empty() && !(maxRows > 0 && r->orderInsideLimit)) sortOutside = 1;
  sql.AppendBuilder(r->sql);
  bindValues = std::move(r->bindValues);
  heldWith.Swap(r->heldWith);
  heldWithValues.swap(r->heldWithValues);
  hasSelectList = r->hasSelectList;
  hasOutput = r->hasOutput;
}

// ---------------------------------------------------------------------------------------------
// The recursive WITH of a hierarchical extended search

void SqlSearch::BuildRecursiveWith() {
  ListRestore whereRestore(conditions[0]);
  ListRestore connectRestore(conditions[3]);
  PrepareConditions(*this, conditions[0], msg::kWhereContextPrepare, true);
  PrepareConditions(*this, conditions[3], msg::kConnectContextPrepare, true);

  const int32_t m = LargestKey(*this);
  for (SearchTable& t : tables) t.periodFieldsOff = 1;
  const int32_t k1 = m + 1;  // the CTE, read by the members and the outer select
  const int32_t k2 = m + 2;  // the previous level, in the recursive member
  if (tables.empty() || !tables[0].entry) CheckTableFound(-1, msg::kConnectContext);

  SqlRecursiveWithEntry d(this, tables[0].entry->Interpretator());

  // The WHERE conditions are applied to the rows of the CTE by the outer select.
  for (SearchCondition& c : conditions[0].items) {
    for (ConditionOperand* o : {&c.left, &c.right}) {
      if (o->kind == OPERAND_FIELD && o->value >= 0) Retarget(*this, d, *o, k1, msg::kWhereContext);
      o->prior = 0;
    }
    for (ExpressionToken& t : c.tokens) {
      if (t.kind != 0 || t.tableKey < 0) continue;
      SearchTable& table = TableOfKey(*this, t.tableKey, msg::kWhereContext);
      t.fieldId = d.AddColumn(table, t.fieldId, k1, nodeId);
      t.tableKey = k1;
    }
  }
  // PRIOR fields of the connect-by conditions are read from the previous level.
  for (SearchCondition& c : conditions[3].items) {
    for (ConditionOperand* o : {&c.left, &c.right}) {
      if (o->kind == OPERAND_FIELD && o->prior && o->value >= 0) Retarget(*this, d, *o, k2, msg::kConnectContext);
      o->prior = 0;
    }
  }

  d.AddLevelColumn();
  std::unique_ptr<SqlRecursiveWithEntry> u = CopyEntry(d);
  if (!sortItems.empty() && orderSiblings && !distinct) {
    d.AddPathColumn(tables, sortItems);
    u->AddPathColumn(tables, sortItems);
  }

  // The union container of the two members.
  auto c = std::make_unique<SqlSearch>(host, interpretators);
  c->fields = fields;
  for (SearchField& f : c->fields) f.option = 0;
  d.AppendMemberColumns(SqlRecursiveWithEntry::kOuterSelect, *c, *this, sortItems);
  c->dialect = dialect;
  c->inlineValues = inlineValues;
  c->quoteConstants = quoteConstants;
  c->nodeId = nodeId;
  c->wantLegend = wantLegend;
  c->noOrderBy = noOrderBy;
  c->joinPolicy = joinPolicy;
  c->filterMode = 1;
  c->hasSelectList = 1;
  c->distinct = 0;
  c->extended = 1;
  c->searchKind = SEARCH_EXTENDED;
  c->nullColumns = 1;
  c->nested = 0;
  c->hierarchical = 0;
  c->singleColumn = 0;
  c->unionPart = 0;
  for (size_t i = 0; i < tables.size(); ++i) {
    c->tables.push_back(CopySearchTable(tables[i], *c, i == 0 ? CopyEntry(*u) : nullptr));
    if (i == 0) c->tables.back().key = k1;
  }
  c->params = params;
  c->selectFieldIds = selectFieldIds;
  c->transformMode = transformMode;
  c->parent = this;
  if (singleColumn) c->origin = parent;
  SqlSearch* top = Top();
  top->nextAlias = c->NumberAliases(top->nextAlias);

  // Anchor member: the rows the start-with conditions select, level 1.
  std::unique_ptr<SqlSearch> f = Clone(c.get(), false);
  f->maxRows = 0;
  f->tables[0].entry = CopyEntry(*u);
  f->tables[0].key = k1;
  u->AppendMemberColumns(SqlRecursiveWithEntry::kAnchorMember, *f, *this, sortItems);
  f->hierarchical = 0;
  f->singleColumn = 0;
  f->anchorMember = 1;
  f->conditions[0] = conditions[4];
  f->conditions[2].items.clear();
  f->conditions[4].items.clear();
  f->conditions[3].items.clear();
  f->sortItems.clear();
  SqlSearch* anchor = f.get();
  c->unionParts.push_back(std::move(f));

  // Recursive member: the rows joined to a row of the previous level by the connect-by
  // conditions, one level deeper.
  std::unique_ptr<SqlSearch> r = Clone(c.get(), false);
  r->maxRows = 0;
  r->tables[0].entry = CopyEntry(*u);
  r->tables[0].key = k1;
  r->tables[0].fromSearch = nullptr;
  u->AppendMemberColumns(SqlRecursiveWithEntry::kRecursiveMember, *r, *this, sortItems);
  r->hierarchical = 0;
  r->singleColumn = 0;
  {
    SearchTable previous = CopySearchTable(r->tables[0], *r, CopyEntry(*u));
    previous.key = k2;
    previous.parentIndex = 1;
    previous.joined = 0;
    previous.linkConditions = std::make_unique<SearchConditionList>(r->conditions[3]);
    r->tables.push_back(std::move(previous));
  }
  r->conditions[0].items.clear();
  r->conditions[2].items.clear();
  r->conditions[4].items.clear();
  r->conditions[3].items.clear();
  r->sortItems.clear();
  r->recursiveMember = 1;
  if (dialect.flags & DF_NO_DISTINCT_IN_RECURSION) r->distinct = 0;
  // Cyclic data would recurse without end: the previous level must lie below the cap.
  if (const TableField* level = u->LevelColumn()) {
    SearchCondition cap;
    cap.left.kind = OPERAND_FIELD;
    cap.left.value = k2;
    cap.left.fieldId = level->id;
    cap.op = 5;  // <
    // Written inline: bound as "?" inside the recursive member, some engines (H2) type the
    // level so that the recursion stops after the first level.
    StringBuilder limit;
    limit.AppendInt(kHierarchyLevelCap);
    cap.tokens.push_back(OperatorToken(kEmbeddedSql, limit.Data()));
    r->conditions[0].items.push_back(std::move(cap));
  }
  c->unionParts.push_back(std::move(r));

  if (!c->Generate()) throw adt::Exception(c->errorText.Data());
  keySelected = anchor->keySelected;

  // The CTE's column list names the columns the members write, in their order: an extended
  // search selects only some of the root's fields, and a member leaves out the fields its
  // select list skips, so a list of every column record would not match the members.
  StringBuilder columns;
  for (const SearchField& field : anchor->fields) {
    if (field.columnIndex < 1) continue;
    const char* name = nullptr;
    if (field.fieldId == -1) {
      int32_t keyType = 0;
      name = d.KeyColumnName(keyType, nodeId);
    } else if (const TableField* col = d.FieldRecord(field.fieldId)) {
      name = (transformMode && !col->altName.IsEmpty()) ? col->altName.Text() : col->name.Text();
    } else {
      name = d.ColumnName(field.fieldId, transformMode != 0, nodeId, nullptr);
    }
    columns.AppendChar(columns.Length() == 0 ? ' ' : ',').AppendText(name);
  }
  WithEntry& entry = withEntries.emplace_back();
  StringBuilder text;
  text.AppendString(d.Name()).AppendChar('(').AppendBuilder(columns).AppendText(") as (\r\n").AppendBuilder(c->sql);
  text.AppendText("\r\n)\r\n");
  entry.text = adt::String(text);
  entry.bindValues = c->bindValues;

  // The outer select over the CTE.
  std::unique_ptr<SqlSearch> o = Clone(parent, false);
  o->maxRows = 0;
  int32_t x = k1;
  if (o->tables.size() > 1) {
    x = o->tables[1].key;
    o->tables.resize(1);
  }
  const TableField* path = d.PathColumn();
  // With a path column the root carries the CTE's records too, so the path field has one.
  if (path) o->tables[0].entry = CopyEntry(*u);
  {
    SearchTable cte = CopySearchTable(o->tables[0], *o, CopyEntry(*u));
    cte.key = k1;
    cte.parentIndex = 0;
    cte.joined = 0;
    o->tables.push_back(std::move(cte));
  }
  for (SearchField& field : o->fields) {
    if (field.formula.empty()) continue;
    field.formula.clear();
    field.formula.push_back(FieldToken(k1, field.fieldId));
  }
  if (path) {
    SearchField& p = o->fields.emplace_back();
    p.fieldId = path->id;
    p.dataType = path->dataType;
    p.formula.push_back(FieldToken(k1, path->id));
    if (d.DescendingPath()) {
      StringBuilder end;
      end.AppendText(dialect.concatOperator ? dialect.concatOperator : "||").AppendText(kPathEndMark);
      p.formula.push_back(OperatorToken(kEmbeddedSql, end.Data()));
    }
    const int32_t ascending = sortItems.empty() ? 1 : sortItems[0].ascending;
    o->sortItems.clear();
    o->sortItems.push_back({path->id, ascending, 0});
  }
  o->hierarchical = 0;
  o->conditions[4].items.clear();
  o->conditions[3].items.clear();
  o->unionParts.clear();
  for (SearchTable& t : o->tables) t.fromSearch = nullptr;
  o->fromSearches.clear();
  o->origin = singleColumn ? origin : this;
  for (auto& sub : o->operandSearches)
    for (SearchParam& p : sub->params)
      if (p.tableKey == x) p.tableKey = k1;

  // A statement that is wrapped (expression filter, row limit after a select of its own, or
  // the sort before the limit) is sorted by the wrapper: a derived table keeps no order on
  // MariaDB, and SQL Server takes no ORDER BY there.
  o->orderInsideLimit = SortsOutsideItsStatement() ? 1 : 0;
  if (!o->Generate()) throw adt::Exception(o->errorText.Data());
  if (o->orderInsideLimit) TakeOuterSortColumns(*this, *o);
  hasSelectList = o->hasSelectList;
  hasOutput = o->hasOutput;
  bindValues = std::move(o->bindValues);
  sql.AppendBuilder(o->sql);
}

}  // namespace sqlgen
