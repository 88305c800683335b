// Column expressions of output fields, the select list and GROUP BY of an extended search, the
// sort columns and the ORDER BY text of the plain, joined and filtered selects.
#include "base/exceptions.h"
#include "sqlgen/entries.h"
#include "sqlgen/formula.h"
#include "sqlgen/hierarchy.h"
#include "sqlgen/literals.h"
#include "sqlgen/messages.h"
#include "sqlgen/search.h"
#include "sqlgen/statement_internal.h"

namespace sqlgen {

using adt::StringBuilder;

bool NeedsWidenedSortKey(const SqlDialect& dialect, const TableField* record) noexcept;

namespace {

uint32_t SortKeyWidth(const TableField& record) noexcept { return record.attr14 > 0 ? uint32_t(record.attr14) : 0; }

void Pad(const SqlDialect& d, StringBuilder& out, const char* expression, const TableField& record) {
  d.padSortKey(out, expression, SortKeyWidth(record));
}

const char* FieldName(const SqlSearch& s, const TableField& record) {
  return (s.transformMode && !record.altName.IsEmpty()) ? record.altName.Text() : record.name.Text();
}

// The words around a sort expression for NULLs: before (emulated) or after it.
void AppendNullsBefore(const SqlDialect& d, int32_t option, bool ascending, const char* x, StringBuilder& out) {
  if (option == 0 || (d.orderByCaps & OB_NULLS_ORDER)) return;
  out.AppendText("case when ").AppendText(x).AppendText(option == 1 ? " is null then 0 else 1 end" : " is null then 1 else 0 end");
  out.AppendText(ascending ? " ASC " : " DESC ").AppendChar(',');
}

void AppendNullsAfter(const SqlDialect& d, int32_t option, bool ascending, StringBuilder& out) {
  if (option == 0 || !(d.orderByCaps & OB_NULLS_ORDER)) return;
  const bool first = (option == 1) == ascending;
  out.AppendText(first ? " NULLS FIRST " : " NULLS LAST ");
}

}  // namespace

bool SqlSearch::AppendColumnExpression(SearchField& f, StringBuilder& out) {
  if (f.option == 2) {
    out.AppendText("COUNT(*)");
    f.mark1 = 0;
    f.selected = 1;
    return true;
  }
  StringBuilder e;
  RenderFieldFormula(f, *this, e, &DriverGenerator::Instance());
  if (e.Length() == 0) {
    out.AppendText(" null");
    if (dialect.appendTypeCast) dialect.appendTypeCast(out, f.dataType);
    f.mark1 = 1;
    return false;
  }
  if (f.pathMark) RewritePathColumn(*this, f, e);
  f.mark1 = 0;
  StringBuilder name;
  const bool bool_ = dialect.appendBoolAggregate && dialect.appendBoolAggregate(name, f.option, f.dataType);
  if (bool_) {
    out.AppendBuilder(name).AppendChar('(');
  } else {
    switch (f.option) {
      case 0: if (havingMode) out.AppendChar('('); break;
      case 1: out.AppendText("SUM("); break;
      case 3: out.AppendText("COUNT("); break;
      case 4: out.AppendText("MIN("); break;
      case 5: out.AppendText("MAX("); break;
      case 6: out.AppendText("AVG("); break;
      case 7: out.AppendText("STRING_AGG("); break;
      default: out.AppendChar('('); break;
    }
  }
  out.AppendBuilder(e);
  if (f.option == 7) {
    const char* separator = ", ";
    for (const ExpressionToken& t : f.formula)
      if (t.kind == 1 && t.code == 37) {
        separator = t.text.Text();
        break;
      }
    out.AppendChar(',');
    AppendStringLiteral(dialect, separator, out);
  }
  if (f.option != 0 || havingMode) out.AppendChar(')');
  f.selected = 1;
  return true;
}

void SqlSearch::BuildSelectList(StringBuilder& out) {
  SqlEntry& root = *tables[0].entry;
  int32_t column = 0;
  selectColumnCount = 0;
  bool keyHandled = false;
  bool first = true;
  auto separator = [&] {
    out.AppendChar(first ? ' ' : ',');
    first = false;
  };
  for (SearchField& f : fields) {
    f.columnIndex = -1;
    const TableField* record = nullptr;
    const char* name = nullptr;
    bool noColumn = false;
    if (f.fieldId == -1 && tables[0].noPeriodFilter) {
      keyHandled = true;
      if (!root.HasSimpleKey() && root.KeyKind() != 0) {
        if (nullColumns && !singleColumn) {
          separator();
          out.AppendText(" null");
          f.columnIndex = ++column;
          if (filterLoaded) outerColumns.push_back({-1, adt::String("ID")});
        }
        continue;
      }
      int32_t keyType = 0;
      name = root.KeyColumnName(keyType, nodeId);
      f.dataType = -1;
      keySelected = 1;
    } else {
      record = root.FieldRecord(f.fieldId);
      if (keyHandled && record && record->flag24 && !record->sourceTableKey && !record->sourceFieldId) continue;
      if (!record && f.formula.empty() && f.option != 2) continue;
      if (f.fieldId == -1) {
        keySelected = 1;
        int32_t keyType = 0;
        name = root.KeyColumnName(keyType, nodeId);
        f.dataType = record ? record->dataType : keyType;
      } else {
        const TableField& r = record ? *record : root.RequireField(f.fieldId, nodeId);
        name = r.name.Text();
        f.dataType = r.dataType;
        if (r.dataType == 11 || r.virtualFlag) noColumn = true;
      }
    }
    if (singleColumn && f.fieldId != singleFieldId) continue;
    if ((f.formula.empty() && f.option != 2) || noColumn) {
      f.columnIndex = -1;
      if (nullColumns) {
        separator();
        out.AppendText(" null");
        if (dialect.appendTypeCast) dialect.appendTypeCast(out, f.dataType);
        if (!singleColumn) out.AppendText(" as ").AppendText(name);
        f.columnIndex = ++column;
        if (filterLoaded) outerColumns.push_back({f.fieldId, adt::String(name)});
      }
      continue;
    }
    StringBuilder expression;
    if (!AppendColumnExpression(f, expression)) {
      f.columnIndex = -1;
      if (!nullColumns) continue;
    }
    separator();
    if (singleColumn) {
      StringBuilder wrapped;
      AppendWrappedColumn(*this, singleFieldOption, f.dataType, expression.Data(), wrapped);
      out.AppendBuilder(wrapped);
    } else {
      out.AppendBuilder(expression).AppendText(" as ").AppendText(name);
    }
    f.columnIndex = ++column;
    if (filterLoaded) outerColumns.push_back({f.fieldId, adt::String(name)});
  }
  selectColumnCount = column;
}

bool SqlSearch::BuildGroupByList(StringBuilder& out) {
  bool aggregate = false;
  for (const SearchField& f : fields)
    if (f.option != 0 && (f.columnIndex >= 0 || (f.selected && !f.mark1))) aggregate = true;
  if (!aggregate) return false;
  bool first = true;
  for (SearchField& f : fields) {
    if (f.columnIndex < 0 || f.option != 0 || f.formula.empty() || f.formulaSource != 0 || f.mark1) continue;
    if (!first) out.AppendChar(',');
    first = false;
    AppendColumnExpression(f, out);
  }
  return true;
}

void SqlSearch::AppendOrderBy(const SearchSortItem& item, int32_t& counter, bool forUnion, StringBuilder& extra,
                              StringBuilder& orderBy, StringBuilder& scratch) {
  AppendUnionSortColumns(extra);
  if (skipSort || noOrderBy) return;
  if (item.tableIndex < 0 || size_t(item.tableIndex) >= tables.size()) return;
  SearchTable& t = tables[size_t(item.tableIndex)];
  if (!t.entry->HasField(item.fieldId)) return;
  MarkTableUsed(item.tableIndex);
  const int32_t k = aliasBase + item.tableIndex;
  const bool isRoot = item.tableIndex == 0;
  const bool bare = !unionParts.empty();
  scratch.Clear();
  StringBuilder prefixed;
  AppendDecimal(prefixed.AppendChar('T'), k).AppendChar('.');
  StringBuilder x;
  // The NULL test reads the column itself: an alias or a select-list position means nothing
  // inside an expression to most engines.
  const char* tested = nullptr;
  const bool ascending = item.ascending != 0;
  if (item.fieldId == -1) {
    int32_t keyType = 0;
    const char* key = t.entry->KeyColumnName(keyType, nodeId);
    if (!bare) x.AppendBuilder(prefixed);
    x.AppendText(key);
  } else {
    const TableField* record = t.entry->FieldRecord(item.fieldId);
    if (!record) return;
    if (record->hasLink && t.periodFieldsOff) return;
    const char* name = FieldName(*this, *record);
    prefixed.AppendText(name);
    tested = bare ? name : prefixed.Data();
    StringBuilder tmpAlias;
    AppendDecimal(tmpAlias.AppendText("TMPT"), k).AppendText("TMP").AppendText(name);
    if (!NeedsWidenedSortKey(dialect, record)) {
      if (!forUnion) {
        extra.AppendChar(',').AppendBuilder(prefixed);
        if (!isRoot) extra.AppendText(" AS ").AppendBuilder(tmpAlias);
      }
      if (!isRoot && !forUnion)
        x.AppendBuilder(tmpAlias);
      else if (bare)
        x.AppendText(name);
      else
        x.AppendBuilder(prefixed);
    } else if (dialect.orderByCaps & OB_EXPESIONS) {
      extra.AppendChar(',');
      Pad(dialect, extra, prefixed.Data(), *record);
      extra.AppendText(" AS ").AppendBuilder(tmpAlias);
      Pad(dialect, x, bare ? name : prefixed.Data(), *record);
    } else if (nullOrdering) {
      extra.AppendChar(',').AppendBuilder(prefixed);
      if (!isRoot) extra.AppendText(" AS ").AppendBuilder(tmpAlias);
      if (bare)
        x.AppendText(name);
      else
        x.AppendBuilder(prefixed);
    } else {
      extra.AppendChar(',').AppendBuilder(prefixed);
      if (!isRoot) extra.AppendText(" AS ").AppendBuilder(tmpAlias);
      extra.AppendChar(',');
      Pad(dialect, extra, prefixed.Data(), *record);
      ++counter;
      AppendDecimal(x, counter);
    }
  }
  orderBy.AppendChar(',');
  AppendNullsBefore(dialect, nullOrdering, ascending, tested ? tested : x.Data(), orderBy);
  orderBy.AppendBuilder(x).AppendText(ascending ? " ASC " : " DESC ");
  AppendNullsAfter(dialect, nullOrdering, ascending, orderBy);
  // The caller may need the sort expression itself (GROUP BY of an extended search).
  scratch.AppendBuilder(x);
}

void SqlSearch::BuildOrderBy(StringBuilder& extra, StringBuilder& orderBy, StringBuilder& expressions, bool forUnion) {
  AppendUnionSortColumns(extra);
  if (skipSort || sortItems.empty()) return;
  const int32_t o = forUnion ? 0 : nullOrdering;
  // Positions count the select list as written, then the sort columns added behind it.
  int32_t counter = selectColumnCount;
  SqlEntry& rootEntry = *tables[0].entry;
  StringBuilder scratch;
  for (const SearchSortItem& item : sortItems) {
    if (item.tableIndex != 0) {
      if (!definedSort) {
        errorText.AppendText(msg::kExtendedSortNotRoot).AppendText(msg::kSearchNode);
        adt::FormatDouble(errorText, nodeId);
        FailGeneration();
      }
      scratch.Clear();
      AppendOrderBy(item, counter, true, extra, orderBy, scratch);
      if (scratch.Length() > 0) {
        if (expressions.Length() > 0) expressions.AppendText(", ");
        expressions.AppendBuilder(scratch);
      }
      continue;
    }
    SearchField* field = nullptr;
    for (SearchField& f : fields)
      if (f.fieldId == item.fieldId) {
        field = &f;
        break;
      }
    const int32_t c = field ? field->columnIndex : -1;
    if (c < 1) continue;
    MarkTableUsed(item.tableIndex);
    const TableField* record = item.fieldId == -1 ? rootEntry.FieldRecord(-1) : &rootEntry.RequireField(item.fieldId, nodeId);
    const bool widened = NeedsWidenedSortKey(dialect, record);
    const bool bare = !unionParts.empty();
    StringBuilder x;
    // Every place the expression is written renders it afresh, so a value it binds is bound
    // once per "?".
    auto columnExpression = [&](StringBuilder& to) { AppendColumnExpression(*field, to); };
    auto position = [&](int32_t n) { AppendDecimal(x, n); };
    if (!widened) {
      if (((forUnion || o == 0) && !(dialect.orderByCaps & OB_EXPESIONS)) || field->formulaSource != 0 || bare)
        position(c);
      else
        columnExpression(x);
    } else if (forUnion) {
      position(++counter);
    } else if (dialect.orderByCaps & OB_EXPESIONS) {
      StringBuilder e;
      columnExpression(e);
      extra.AppendChar(',');
      Pad(dialect, extra, e.Data(), *record);
      e.Clear();
      columnExpression(e);
      Pad(dialect, x, e.Data(), *record);
    } else if (o != 0 && field->formulaSource == 0 && !bare) {
      columnExpression(x);
    } else {
      StringBuilder e;
      columnExpression(e);
      extra.AppendChar(',');
      Pad(dialect, extra, e.Data(), *record);
      position(++counter);
    }
    const bool ascending = item.ascending != 0;
    orderBy.AppendText(", ");
    // A NULL test reads the value itself, never a select-list position.
    if (o != 0 && !(dialect.orderByCaps & OB_NULLS_ORDER)) {
      StringBuilder tested;
      columnExpression(tested);
      AppendNullsBefore(dialect, o, ascending, tested.Data(), orderBy);
    }
    orderBy.AppendBuilder(x).AppendText(ascending ? " ASC " : " DESC ");
    AppendNullsAfter(dialect, o, ascending, orderBy);
  }
  SetFirstChar(orderBy, ' ');
}

void SqlSearch::AppendExtendedSortColumns(StringBuilder& out) {
  if (skipSort || noOrderBy) return;
  for (const SearchSortItem& item : sortItems) {
    if (item.tableIndex < 0 || size_t(item.tableIndex) >= tables.size()) continue;
    SearchTable& t = tables[size_t(item.tableIndex)];
    const bool rootOfExtended = item.tableIndex == 0 && extended;
    SearchField* field = nullptr;
    if (rootOfExtended)
      for (SearchField& f : fields)
        if (f.fieldId == item.fieldId) field = &f;
    const TableField* record = nullptr;
    if (item.fieldId != -1 || !rootOfExtended) {
      record = t.entry->FieldRecord(item.fieldId);
      if (!record && item.fieldId != -1 && !field) record = &t.entry->RequireField(item.fieldId, nodeId);
    }
    MarkTableUsed(item.tableIndex);
    StringBuilder alias;
    alias.AppendText("TMPSRT").AppendUInt(uint32_t(sortColumnCount + 1));
    ++sortColumnCount;
    StringBuilder expression;
    if (rootOfExtended) {
      // A root field of an extended search is read through its output field; without one it
      // has no column to sort by.
      if (!field) continue;
      AppendColumnExpression(*field, expression);
      if (field->mark1) continue;
    } else if (item.fieldId == -1) {
      int32_t keyType = 0;
      AppendDecimal(expression.AppendChar('T'), aliasBase + item.tableIndex).AppendChar('.');
      expression.AppendText(t.entry->KeyColumnName(keyType, nodeId));
    } else {
      AppendDecimal(expression.AppendChar('T'), aliasBase + item.tableIndex).AppendChar('.');
      expression.AppendText(FieldName(*this, *record));
    }
    out.AppendChar(',');
    if (record && NeedsWidenedSortKey(dialect, record))
      Pad(dialect, out, expression.Data(), *record);
    else
      out.AppendBuilder(expression);
    out.AppendText(" AS ").AppendBuilder(alias);
    outerSortColumns.push_back({item.fieldId, adt::String(alias), uint8_t(item.ascending ? 1 : 0)});
  }
}

void SqlSearch::AppendSortColumns(StringBuilder& out) {
  if (skipSort) return;
  for (const SearchSortItem& item : sortItems) {
    StringBuilder alias;
    alias.AppendText("TMPSRT").AppendUInt(uint32_t(sortColumnCount + 1));
    ++sortColumnCount;
    if (item.tableIndex < 0 || size_t(item.tableIndex) >= tables.size()) continue;
    SearchTable& t = tables[size_t(item.tableIndex)];
    if (!t.entry->HasField(item.fieldId)) continue;
    MarkTableUsed(item.tableIndex);
    const int32_t k = aliasBase + item.tableIndex;
    if (item.fieldId == -1) {
      int32_t keyType = 0;
      const char* key = t.entry->KeyColumnName(keyType, nodeId);
      out.AppendChar(',');
      if (unionParts.empty()) AppendDecimal(out.AppendChar('T'), k).AppendChar('.');
      out.AppendText(key).AppendText(" AS ").AppendBuilder(alias);
    } else {
      const TableField* record = t.entry->FieldRecord(item.fieldId);
      if (!record) continue;
      if (record->hasLink && t.periodFieldsOff) return;
      StringBuilder column;
      AppendDecimal(column.AppendChar('T'), k).AppendChar('.').AppendText(FieldName(*this, *record));
      out.AppendChar(',').AppendBuilder(column).AppendText(" AS ").AppendBuilder(alias);
      if (NeedsWidenedSortKey(dialect, record)) {
        out.AppendChar(',');
        Pad(dialect, out, column.Data(), *record);
      }
    }
    outerSortColumns.push_back({item.fieldId, adt::String(alias), uint8_t(item.ascending ? 1 : 0)});
  }
}

void SqlSearch::AppendUnionSortColumns(StringBuilder& out) {
  if (!unionPart || !parent || noOrderBy) return;
  for (const SearchSortItem& item : parent->sortItems) {
    if (item.tableIndex < 0 || size_t(item.tableIndex) >= tables.size()) continue;
    SearchTable& t = tables[size_t(item.tableIndex)];
    if (!t.entry->FieldRecord(item.fieldId) && t.entry->HasField(item.fieldId)) continue;
    const TableField& record = t.entry->RequireField(item.fieldId, nodeId);
    MarkTableUsed(item.tableIndex);
    if (!NeedsWidenedSortKey(dialect, &record)) continue;
    StringBuilder column;
    AppendDecimal(column.AppendChar('T'), aliasBase + item.tableIndex).AppendChar('.').AppendText(FieldName(*this, record));
    out.AppendChar(',');
    Pad(dialect, out, column.Data(), record);
    out.AppendText(" AS TMPunionTMP").AppendText(FieldName(*this, record));
  }
}

}  // namespace sqlgen
