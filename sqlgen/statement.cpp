// The statement driver: one search into one SQL statement. It prepares the search for a run,
// picks the form of the statement, lets the builder of that form write it and then adds the
// WITH clause, the expression-filter wrapper and the row limit.
#include <cstring>

#include "base/dates.h"
#include "base/exceptions.h"
#include "sqlgen/condition.h"
#include "sqlgen/entries.h"
#include "sqlgen/messages.h"
#include "sqlgen/readers.h"
#include "sqlgen/search.h"
#include "sqlgen/statement_internal.h"

namespace sqlgen {

using adt::StringBuilder;

namespace {

void AppendNodeId(StringBuilder& out, double nodeId) { adt::FormatDouble(out, nodeId); }

// Moves the values of from behind those of to.
void MoveValues(std::vector<SqlValue>& from, std::vector<SqlValue>& to) {
  if (to.empty()) {
    to.swap(from);
    return;
  }
  to.reserve(to.size() + from.size());
  for (SqlValue& v : from) to.push_back(std::move(v));
  from.clear();
}

void AppendValues(const std::vector<SqlValue>& from, std::vector<SqlValue>& to) {
  to.insert(to.end(), from.begin(), from.end());
}

// Conditions are put back member by member: a text that still shares the saved one's block (as
// nearly all do) is left alone.
static_assert(sizeof(ConditionOperand) == 40 && sizeof(SearchCondition) == 128,
              "a member was added: restore it below");

void RestoreText(adt::String& to, const adt::String& from) {
  if (to.Text() != from.Text()) to = from;
}

void RestoreOperand(ConditionOperand& to, const ConditionOperand& from) {
  to.kind = from.kind;
  to.typeHint = from.typeHint;
  to.prior = from.prior;
  to.lengthOption = from.lengthOption;
  to.value = from.value;
  to.fieldId = from.fieldId;
  to.number = from.number;
  RestoreText(to.text, from.text);
}

// The conditions as the first run found them.
void RestoreConditions(std::vector<SearchCondition>& items, const std::vector<SearchCondition>& saved) {
  if (items.size() != saved.size()) {
    items = saved;
    return;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    SearchCondition& to = items[i];
    const SearchCondition& from = saved[i];
    to.braceCount = from.braceCount;
    to.op = from.op;
    to.logicalOp = from.logicalOp;
    RestoreOperand(to.left, from.left);
    RestoreOperand(to.right, from.right);
    if (!to.tokens.empty() || !from.tokens.empty()) to.tokens = from.tokens;
    to.modifier = from.modifier;
    to.dropMark = from.dropMark;
  }
}

}  // namespace

// Generates operand sub-searches for the condition and formula renderers.
bool DriverGenerator::Generate(SqlSearch& search) { return search.Generate(); }
DriverGenerator& DriverGenerator::Instance() {
  static DriverGenerator generator;
  return generator;
}

const char* FilterAlias(const SqlDialect& dialect) noexcept {
  return (dialect.flags & DF_QUOTE_FILTER_ALIAS) ? "\"FILTER\"" : "FILTER";
}

// ---------------------------------------------------------------------------------------------
// Conditions the request adds

void SqlSearch::AppendRequestConditions(adt::TaggedReader& r) {
  SearchConditionList added;
  ReadConditionList(added, r);
  AppendRequestConditions(added);
}

namespace {

// Brackets where and added and joins them with AND (added alone when where is empty).
void AppendAnded(std::vector<SearchCondition>& where, SearchConditionList& added) {
  if (!where.empty()) {
    ++where.front().braceCount;
    --where.back().braceCount;
    ++added.items.front().braceCount;
    --added.items.back().braceCount;
    added.items.front().logicalOp = 1;  // AND
  } else {
    added.items.front().logicalOp = 0;
  }
  for (SearchCondition& c : added.items) where.push_back(std::move(c));
  added.items.clear();
}

// Points the fields of the union's root (key from) in list at a part's own root (key to).
// False when a field names another table or search, which a part does not have.
bool RetargetToPart(SearchConditionList& list, int32_t from, int32_t to) {
  for (SearchCondition& c : list.items) {
    for (ConditionOperand* o : {&c.left, &c.right}) {
      if (o->kind != OPERAND_FIELD || o->value < 0) continue;
      if (o->value != from) return false;
      o->value = to;
    }
    for (ExpressionToken& t : c.tokens) {
      if (t.kind != 0 || t.tableKey < 0) continue;
      if (t.tableKey != from) return false;
      t.tableKey = to;
    }
  }
  return true;
}

}  // namespace

void SqlSearch::AppendRequestConditions(SearchConditionList& added) {
  if (added.items.empty()) return;
  // A union writes no WHERE of its own: its parts, which read the union's root as their own
  // root, take the request's conditions.
  if (!unionParts.empty() && !tables.empty()) {
    for (const std::unique_ptr<SqlSearch>& part : unionParts) {
      SearchConditionList copy(added);
      const int32_t ownRoot = part->tables.size() > 1 ? part->tables[1].key : part->tables.empty() ? 0 : part->tables[0].key;
      if (!RetargetToPart(copy, tables[0].key, ownRoot)) {
        if (errorText.Length() == 0) {
          errorText.AppendText(msg::kUnionRequestConditionNotRoot).AppendText(msg::kSearchNode);
          adt::FormatDouble(errorText, nodeId);
        }
        break;
      }
      AppendAnded(part->conditions[0].items, copy);
    }
  }
  AppendAnded(conditions[0].items, added);
}

// ---------------------------------------------------------------------------------------------
// Generate

bool SqlSearch::Generate() {
  if (errorText.Length() > 0) return false;
  try {
    // Run state.
    legend.Clear();
    sortOutside = 0;
    plainResult = 1;
    largeValueSeen = 0;
    keySelected = 0;
    rowLimitWritten = 0;
    distinctWritten = 0;
    distinctResult = distinct;
    effectiveLargeValueMode = largeValueMode;
    withEntries.clear();
    heldWith.Clear();
    heldWithValues.clear();
    bindValues.clear();
    for (SearchField& f : fields) f.selected = 0;

    // Parameters mapped to the parent's.
    if (!transformMode && parent) {
      for (SearchParam& p : params) {
        if (p.mappedId == 0) continue;
        for (const SearchParam& q : parent->params) {
          if (q.id != p.mappedId) continue;
          p.isNull = q.isNull;
          p.isPeriod = q.isPeriod;
          p.hadNulls = q.hadNulls;
          // A boolean parameter mapped to one of another type reads the values as booleans itself.
          p.validated = q.validated && (p.dataType != 7 || q.dataType == 7);
          p.converted = q.converted;
          p.values = q.values;
          p.tableKey = q.tableKey;
          p.fieldId = q.fieldId;
          p.fieldFromParent = (p.tableKey != 0 && p.fieldId != 0) ? 1 : 0;
          p.dateFunction = 0;
          p.constantId = 0;
          p.mappedId = 0;
          break;
        }
      }
    }

    SaveRestoreTableUsage(tables, usageSaved);
    for (auto& o : operandSearches) o->dialect = dialect;
    nextAlias = NumberAliases(aliasBase);

    // The transformation leaves parameters as they came, but writes a boolean as SQL does.
    for (SearchParam& p : params)
      if (!transformMode)
        p.Validate(errorText, nodeId);
      else
        p.MakeBooleans(errorText, nodeId);

    sql.Clear();

    for (SearchConditionList& list : conditions) {
      if (list.saved)
        RestoreConditions(list.items, list.saved->items);
      else if (!list.items.empty() && !runsOnce)
        list.saved = std::make_unique<SearchConditionList>(list);
    }

    if (filterCondition.Length() != 0) filterCondition = adt::String();
    if (!parent && !origin && host && searchKind != SEARCH_PROCEDURE) {
      filterLoaded = host->LoadExpressionFilter(filterCondition, filterBindValues, filterFrom, requiredFilterFields) ? 1 : 0;
      if (filterLoaded) {
        if (searchKind != SEARCH_PLAIN) nullColumns = 1;
        outerColumns.clear();
        outerExtraColumns.clear();
        outerSelectAll = 0;
        sortColumnCount = 0;
      }
    }
    outerSortColumns.clear();

    if (!unionParts.empty()) {
      plainResult = 0;
      if (!BuildUnion()) return false;
      WrapFilter();
      ApplyRowLimit(1);
      AppendWithClause();
      ApplyRowLimit(2);
      return true;
    }

    // Sort items.
    for (size_t i = 0, k = 1; i < sortItems.size(); ++k) {
      const SearchSortItem& item = sortItems[i];
      if (item.tableIndex < 0 || size_t(item.tableIndex) >= tables.size()) {
        // The table the item was defined for is gone: a definition fault, not a silent drop.
        errorText.AppendText(msg::kSortTableMissing).AppendInt(int32_t(k)).AppendChar(')').AppendText(msg::kSearchNode);
        AppendNodeId(errorText, nodeId);
        return false;
      }
      SearchTable& t = tables[size_t(item.tableIndex)];
      bool keep = t.entry && t.entry->HasField(item.fieldId);
      if (!keep && item.tableIndex == 0 && searchKind == SEARCH_EXTENDED)
        for (const SearchField& f : fields)
          if (f.fieldId == item.fieldId) keep = true;
      if (keep) {
        ++i;
        continue;
      }
      if (definedSort) {
        adt::StringBuilder text, detail;
        text.AppendText(msg::kSortFieldMissing).AppendInt(int32_t(k)).AppendChar(')');
        detail.AppendText(msg::kSearchNodeDetail);
        AppendNodeId(detail, nodeId);
        throw adt::DetailedException(text.Data(), detail.Data());
      }
      sortItems.erase(sortItems.begin() + ptrdiff_t(i));
    }

    // Tables.
    for (SearchTable& t : tables) {
      if (!t.entry) {
        if (t.fromSearch) continue;
        errorText.AppendText(msg::kTableInfoMissing);
        AppendNodeId(errorText, t.tableId);
        errorText.AppendText(" (link=").AppendInt(t.linkKind).AppendChar(')');
        return false;
      }
      if (!t.fromSearch && t.entry->IsVirtual() && !(&t == &tables[0] && searchKind != SEARCH_PLAIN)) {
        errorText.AppendText(msg::kVirtualTable).AppendText(msg::kVirtualSearch);
        AppendNodeId(errorText, nodeId);
        errorText.AppendText(msg::kVirtualSource);
        if (t.linkKind == LINK_REFERENCE) errorText.AppendText(msg::kVirtualReference);
        errorText.AppendText(": [").AppendInt(t.key).AppendChar(']');
        if (!t.name.IsEmpty()) errorText.AppendChar(' ').AppendString(t.name);
        errorText.AppendChar(')');
        return false;
      }
    }

    if ((singleColumn || nested) && maxRows > 0)
      skipSort = 0;
    else
      skipSort = (parent || singleColumn || nested) ? 1 : 0;

    // Every other form reads from the root table: a search without one cannot be written.
    if (tables.empty() && searchKind != SEARCH_PROCEDURE) {
      errorText.AppendText(msg::kTableNotInSearch).AppendText(msg::kRootTableNodeOfSearch);
      adt::FormatDouble(errorText, rootTableId);
      errorText.AppendText(msg::kSearchNodeColons);
      adt::FormatDouble(errorText, nodeId);
      errorText.AppendChar(')');
      return false;
    }

    // The tables a limited part sorts by are joined though the part writes its sort last.
    if (SortsPartBeforeLimit())
      for (const SearchSortItem& item : sortItems)
        if (PartSortTable(item) >= 0) MarkTableUsed(PartSortTable(item));

    // The form of the statement.
    if (searchKind == SEARCH_PROCEDURE) {
      plainResult = 0;
      BuildProcedureCall();
    } else if (filterMode || !conditions[0].items.empty()) {
      // Conditions a request adds to a search without a definition are in the WHERE list too:
      // only the filtered select writes that list.
      filterMode = 1;
      if (extended)
        BuildExtendedSelect();
      else
        BuildFilteredSelect();
    } else if (sortItems.empty() && !tables[0].entry->HasValidityPeriod()) {
      BuildPlainSelect();
    } else {
      // A root with a validity period reads its period fields through the filter's FROM search,
      // which only the filtered select writes.
      bool linked = tables[0].entry->HasValidityPeriod();
      for (const SearchSortItem& item : sortItems) {
        if (item.tableIndex < 0 || size_t(item.tableIndex) >= tables.size()) continue;
        const TableField* f = tables[size_t(item.tableIndex)].entry->FieldRecord(item.fieldId);
        if (f && f->hasLink) {
          linked = true;
          break;
        }
      }
      if (linked) {
        filterMode = 1;
        BuildFilteredSelect();
      } else {
        BuildJoinedSelect();
      }
    }

    // A union part with a row limit of its own sorts before it: the union's sort comes later.
    if (SortsPartBeforeLimit()) AppendPartOrder();
    // The WITH clause goes in front of the wrappers: SQL Server takes no WITH inside a derived
    // table.
    WrapFilter();
    // The rows are sorted before they are limited: inside the ROWNUM wrapper, which would
    // otherwise keep any n rows, and after the select that carries the limit words.
    const bool outerOrder = maxRows > 0 && (orderInsideLimit || filterCondition.IsEmpty()) && !sortOutside &&
                            !outerSortColumns.empty();
    const bool rownum = dialect.rowLimitStyle == kRowLimitRownum;
    if (outerOrder && rownum) AppendOuterOrder(false);
    const bool wordsWritten = rowLimitWritten != 0;
    ApplyRowLimit(1);
    if (outerOrder && !rownum) AppendOuterOrder(!wordsWritten && rowLimitWritten);
    AppendWithClause();
    ApplyRowLimit(2);
    return true;
  } catch (int) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// WITH, FILTER, row limit

void SqlSearch::AppendOuterOrder(bool overWrapper) {
  sql.AppendText(" order by");
  const bool written = (dialect.orderByCaps & OB_NULLS_ORDER) != 0;
  bool first = true;
  for (const OuterColumn& c : outerSortColumns) {
    sql.AppendChar(first ? ' ' : ',');
    // An emulated NULL ordering cannot test a select-list name, which not every engine takes
    // inside an expression: it reads the column through the filter wrapper's name, the column
    // of the row limit's wrapper, else the column's own value.
    StringBuilder tested;
    bool ownValue = false;
    if (!written && !filterCondition.IsEmpty()) {
      tested.AppendText(FilterAlias(dialect)).AppendChar('.').AppendString(c.text);
    } else if (!written && overWrapper) {
      tested.AppendString(c.text);
    } else if (!written) {
      tested.AppendString(c.tested);
      ownValue = true;
    }
    const int32_t nulls = (written || tested.Length() > 0) ? nullOrdering : 0;
    AppendOuterSortItem(dialect, nulls, c.text.Text(), c.flag != 0, sql, tested.Data());
    // The value written again for its NULL test binds its values again where it stands: the
    // ORDER BY closes the statement (a WITH clause put in front later binds its own first).
    if (ownValue && nulls != 0) AppendValues(c.testedValues, bindValues);
    first = false;
  }
}

bool SqlSearch::AppendWithClause() {
  bool anyMember = false;
  for (const SearchTable& t : tables)
    if (t.withSearch && t.joined) anyMember = true;
  if (withSearches.empty()) anyMember = false;
  const bool own = anyMember || !withEntries.empty();
  if (!own && heldWith.Length() == 0) return true;

  StringBuilder statement;
  statement.Swap(sql);
  std::vector<SqlValue> statementValues;
  statementValues.swap(bindValues);

  if (!own) {
    // The clause of the search this one was rewritten into.
    sql.Swap(heldWith);
    bindValues.swap(heldWithValues);
  } else {
    // One "with", and "recursive" right behind it whenever a recursive member follows: the
    // engines refuse the word after a comma, and some refuse a recursive member without it.
    sql.AppendText("\r\nwith ");
    if (!withEntries.empty() && (dialect.flags & DF_RECURSIVE_KEYWORD)) sql.AppendText("recursive ");
    bool first = true;
    if (anyMember) {
      for (const SearchTable& t : tables) {
        if (!t.withSearch || !t.joined) continue;
        if (!first) sql.AppendText(", ");
        first = false;
        sql.AppendChar('W').AppendInt(t.withNumber).AppendText(" AS (\r\n ").AppendBuilder(t.withSearch->sql).AppendText("\r\n)");
        AppendValues(t.withSearch->bindValues, bindValues);
      }
      sql.AppendText("\r\n");
    }
    if (!withEntries.empty()) {
      if (!first) sql.AppendText(", ");
      bool firstEntry = true;
      for (WithEntry& e : withEntries) {
        sql.AppendChar(firstEntry ? ' ' : ',').AppendString(e.text);
        firstEntry = false;
        AppendValues(e.bindValues, bindValues);
      }
    }
  }
  if (holdWith) {
    // The caller writes the clause in front of its own statement and wrappers.
    heldWith.Clear();
    heldWith.Swap(sql);
    heldWithValues.clear();
    heldWithValues.swap(bindValues);
  }
  sql.AppendBuilder(statement);
  MoveValues(statementValues, bindValues);
  return true;
}

bool SqlSearch::WrapFilter() {
  if (filterCondition.IsEmpty()) return true;
  const char* alias = FilterAlias(dialect);
  StringBuilder inner;
  inner.Swap(sql);
  sql.AppendText("select");
  if (maxRows > 0 && dialect.rowLimitStyle == kRowLimitAfterSelect && dialect.appendRowLimit) {
    dialect.appendRowLimit(sql, uint32_t(maxRows));
    rowLimitWritten = 1;
  }
  if (outerSelectAll || outerColumns.empty()) {
    sql.AppendText(" *");
  } else {
    bool first = true;
    for (const auto* list : {&outerColumns, &outerSortColumns, &outerExtraColumns})
      for (const OuterColumn& c : *list) {
        sql.AppendChar(first ? ' ' : ',').AppendText(alias).AppendChar('.').AppendString(c.text);
        first = false;
      }
  }
  sql.AppendText(" from (").AppendBuilder(inner).AppendText(") ").AppendText(alias).AppendChar(' ');
  sql.AppendString(filterFrom).AppendText(" where ").AppendString(filterCondition);
  if (!unionParts.empty()) {
    // A limited union is sorted here, by its own columns, before the limit takes its rows.
    if (maxRows > 0 && !sortOutside) AppendUnionOuterOrder(sql, alias);
  } else if (!outerSortColumns.empty() && !sortOutside && !orderInsideLimit) {
    sql.AppendText(" order by");
    bool first = true;
    for (const OuterColumn& c : outerSortColumns) {
      sql.AppendChar(first ? ' ' : ',');
      StringBuilder column;
      column.AppendText(alias).AppendChar('.').AppendString(c.text);
      AppendOuterSortItem(dialect, nullOrdering, column.Data(), c.flag != 0, sql);
      first = false;
    }
  }
  AppendValues(filterBindValues, bindValues);
  return true;
}

bool SqlSearch::ApplyRowLimit(int32_t phase) {
  if (maxRows <= 0) return true;
  switch (dialect.rowLimitStyle) {
    case kRowLimitRownum:
      if (phase == 1) {
        StringBuilder inner;
        inner.Swap(sql);
        sql.AppendText("select * from (").AppendBuilder(inner).AppendText(") where ROWNUM <= ").AppendInt(maxRows);
      }
      break;
    case kRowLimitAfterSelect:
      // The select builders write the words after their "select". A statement that has no
      // such place (UNION, procedure call, hierarchy) is wrapped, so the limit is never lost.
      if (phase == 1 && !rowLimitWritten && dialect.appendRowLimit) {
        StringBuilder inner;
        inner.Swap(sql);
        sql.AppendText("select");
        dialect.appendRowLimit(sql, uint32_t(maxRows));
        sql.AppendText("* from (").AppendBuilder(inner).AppendText(") T").AppendInt(nextAlias + 1);
        rowLimitWritten = 1;
      } else if (phase == 2 && !dialect.appendRowLimit) {
        AppendRowLimitTail(dialect, sql, uint32_t(maxRows));
      }
      break;
    default:
      if (phase == 2) AppendRowLimitTail(dialect, sql, uint32_t(maxRows));
      break;
  }
  return true;
}

void SqlSearch::AppendSelectWords(StringBuilder& out, bool withDistinct) {
  out.AppendText("select ");
  if (!parent && dialect.appendHints && hints.present) dialect.appendHints(hints, tables, out);
  // Under an expression filter the words go to the wrapper's select: a limit inside would be
  // applied before the filter and return too few rows.
  const bool limit = maxRows > 0 && dialect.rowLimitStyle == kRowLimitAfterSelect && dialect.appendRowLimit &&
                     filterCondition.IsEmpty();
  const bool limitFirst = (dialect.flags & DF_ROW_LIMIT_BEFORE_DISTINCT) != 0;
  if (limit && limitFirst) {
    dialect.appendRowLimit(out, uint32_t(maxRows));
    rowLimitWritten = 1;
  }
  if (withDistinct) {
    out.AppendText(" DISTINCT ");
    distinctWritten = 1;
  }
  if (limit && !limitFirst) {
    dialect.appendRowLimit(out, uint32_t(maxRows));
    rowLimitWritten = 1;
  }
}

// ---------------------------------------------------------------------------------------------
// Validity-period filters

void SqlSearch::ApplyValidityPeriodFilters() {
  if (periodFiltersDone) return;
  periodFiltersDone = 1;
  if (hierarchical && (dialect.flags & DF_HIERARCHY_AS_WITH)) return;
  for (size_t i = 0; i < tables.size(); ++i) {
    SearchTable& t = tables[i];
    if (t.noPeriodFilter || !t.entry || !t.entry->HasValidityPeriod() || t.fromSearch || t.periodFieldsOff) continue;
    AddValidityPeriodFilter(t, false);
  }
}

namespace {

// True when a condition of the WHERE, connect-by or start-with lists reads the field of the
// table with the key.
bool ConditionsRead(const SqlSearch& s, int32_t key, int32_t fieldId) {
  auto reads = [&](const ConditionOperand& o) { return o.kind == OPERAND_FIELD && o.value == key && o.fieldId == fieldId; };
  for (int list : {0, 3, 4})
    for (const SearchCondition& c : s.conditions[list].items) {
      if (reads(c.left) || reads(c.right)) return true;
      for (const ExpressionToken& t : c.tokens)
        if (t.kind == 0 && t.tableKey == key && t.fieldId == fieldId) return true;
    }
  return false;
}

}  // namespace

void SqlSearch::AddValidityPeriodFilter(SearchTable& table, bool usedFieldsOnly) {
  struct WorkItem {
    const ValidityPeriod* period;
    int32_t useCount = 0;
    TableNodeInterpretator* structure = nullptr;
    int32_t key = -1;
    int32_t index = -1;
  };
  std::vector<WorkItem> work;
  for (const ValidityPeriod& p : table.entry->PeriodTables()) work.push_back({&p});
  bool used = false;
  for (const TableField& f : table.entry->Fields()) {
    if (!f.hasLink) continue;
    if (usedFieldsOnly && !table.selectedFields.Contains(f.id)) continue;
    for (WorkItem& w : work) {
      if (w.period->periodTableNodeId != f.linkedTableNodeId) continue;
      ++w.useCount;
      used = true;
      if (!w.structure) w.structure = interpretators->FindOrLoad(w.period->periodTableNodeId);
    }
  }
  if (!used) return;

  auto made = std::make_unique<SqlSearch>(host, interpretators);
  SqlSearch& f = *made;
  fromSearches.push_back(std::move(made));
  table.fromSearch = &f;
  table.periodFilterAdded = 1;
  f.dialect = dialect;
  f.inlineValues = inlineValues;
  f.nodeId = nodeId;
  f.transformMode = transformMode;
  f.extended = 1;
  f.searchKind = SEARCH_EXTENDED;
  f.dataLinkKind = table.linkKind;
  f.nested = 1;
  f.parent = this;
  const double node = table.entry->TableNodeId();
  const int32_t root = f.AddTable(-1, node);
  const int32_t child = f.AddTable(root, node);
  f.tables[size_t(root)].noPeriodFilter = 1;
  f.tables[size_t(child)].noPeriodFilter = 1;
  f.SetRootTable(node);
  const int32_t k = f.tables[size_t(child)].key;

  ConditionOperand date;
  MapPeriodOperand(f, date, table.periodMapping);

  for (WorkItem& w : work) {
    if (!w.useCount) continue;
    w.index = f.AddTable(child, w.period->periodTableNodeId);
    SearchTable& p = f.tables[size_t(w.index)];
    w.key = p.key;
    p.outerJoin = 1;
    p.linkConditions = std::make_unique<SearchConditionList>();
    auto& items = p.linkConditions->items;
    // owner key = T(K).ID AND begin <= D AND end > D
    auto add = [&](int32_t op, int32_t logicalOp, int32_t fieldId, const ConditionOperand& right) {
      SearchCondition& c = items.emplace_back();
      c.op = op;
      c.logicalOp = logicalOp;
      c.left.kind = OPERAND_FIELD;
      c.left.value = w.key;
      c.left.fieldId = fieldId;
      c.right = right;
    };
    ConditionOperand ownerKey;
    ownerKey.kind = OPERAND_FIELD;
    ownerKey.value = k;
    ownerKey.fieldId = -1;
    add(1, 0, w.period->joinFieldId, ownerKey);
    add(6, 1, w.period->beginFieldId, date);
    add(3, 1, w.period->endFieldId, date);
  }

  // The new search takes its aliases now, as every later run numbers them.
  SqlSearch* top = Top();
  top->nextAlias = top->NumberAliases(top->aliasBase);

  auto fieldToken = [](int32_t key, int32_t id) {
    ExpressionToken t;
    t.kind = 0;
    t.tableKey = key;
    t.fieldId = id;
    return t;
  };
  if (table.entry->KeyKind() == 0) {
    SearchField& key = f.fields.emplace_back();
    key.fieldId = -1;
    key.formula.push_back(fieldToken(k, -1));
  }
  // Every column the outer select may read stays in the filter's select list: a large value
  // is kept whenever this search writes large values at all, not only for the expression filter,
  // and whenever a condition reads it.
  const bool largeValuesRead = effectiveLargeValueMode != 0 || largeValueMode != 0;
  for (const TableField& r : table.entry->Fields()) {
    if (r.dataType == 11 || r.virtualFlag) continue;
    if ((r.dataType == 8 || r.dataType == 9) && !largeValuesRead && !requiredFilterFields.Contains(r.id) &&
        !ConditionsRead(*this, table.key, r.id))
      continue;
    SearchField& out = f.fields.emplace_back();
    out.fieldId = r.id;
    out.dataType = r.dataType;
    if (r.hasLink) {
      for (const WorkItem& w : work)
        if (w.useCount && w.period->periodTableNodeId == r.linkedTableNodeId) {
          out.formula.push_back(fieldToken(w.key, r.linkedFieldId));
          break;
        }
    } else {
      out.formula.push_back(fieldToken(k, r.id));
    }
  }
  // A field without formula is still read by the outer select: it stays as a null column.
  f.nullColumns = 1;
}

void SqlSearch::MapPeriodOperand(SqlSearch& filter, ConditionOperand& out, PeriodMapping& mapping) {
  auto currentDate = [&] {
    out = ConditionOperand();
    out.kind = OPERAND_DATE;
    if (host) {
      SearchParam constant;
      constant.constantId = -7;
      try {
        host->LoadConstantValue(constant);
      } catch (const adt::Exception&) {
        constant.values.clear();
      }
      if (constant.constantId == 0 && constant.values.size() == 1 && !constant.values[0].isNull) {
        const SqlValue& v = constant.values[0];
        out.number = v.type == SQLV_INT || v.type == SQLV_BOOL ? double(v.intValue) : v.doubleValue;
        return;
      }
    }
    out.number = adt::NowDateTime();
  };
  switch (mapping.kind) {
    case 0: currentDate(); return;
    case 1: {
      if (mapping.mappedParamId != -1) {
        SearchParam& p = AppendNewSearchParam(filter.params);
        p.tableKey = mapping.mappedParamId;
        p.fieldId = mapping.paramId;
        out = ConditionOperand();
        out.kind = OPERAND_PARAM;
        out.value = p.id;
        return;
      }
      const SearchParam* source = nullptr;
      for (const SearchParam& p : params)
        if (p.id == mapping.paramId) source = &p;
      if (!source) {
        errorText.AppendText(msg::kPeriodParamMissing).AppendInt(mapping.paramId).AppendText(msg::kPeriodMappingOf);
        AppendNodeId(errorText, nodeId);
        errorText.AppendChar(')');
        throw adt::Exception(errorText.Data());
      }
      if (source->isNull || source->values.empty() || (source->values.size() == 1 && source->values[0].isNull)) {
        mapping.kind = 0;
        currentDate();
        return;
      }
      if (source->values[0].type != SQLV_DATE) {
        errorText.AppendText(msg::kPeriodParamTypePrefix).AppendInt(mapping.paramId).AppendText(msg::kPeriodMappingTypeOf);
        AppendNodeId(errorText, nodeId);
        errorText.AppendChar(')');
        throw adt::Exception(errorText.Data());
      }
      SearchParam& p = AppendNewSearchParam(filter.params);
      p.isNull = source->isNull;
      p.values.assign(source->values.begin(), source->values.begin() + 1);
      p.converted = source->converted;
      p.hadNulls = source->hadNulls;
      p.validated = source->validated;
      p.tableKey = source->tableKey;
      p.fieldId = source->fieldId;
      p.fieldFromParent = source->fieldFromParent;
      p.isPeriod = 0;
      out = ConditionOperand();
      out.kind = OPERAND_PARAM;
      out.value = p.id;
      return;
    }
    case 2:
      out = ConditionOperand();
      out.kind = OPERAND_DATE;
      out.number = mapping.date;
      return;
    default: return;
  }
}

}  // namespace sqlgen
