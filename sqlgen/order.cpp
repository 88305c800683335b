// Column expressions of output fields, the select list and GROUP BY of an extended search, the
// sort columns and the ORDER BY text of the plain, joined and filtered selects.
#include <cstring>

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

// The padded sort key of an expression that may bind values: a pad may write its expression
// more than once (SPACE(w - datalength(e)) + e), and each place renders it afresh, so every
// "?" gets its own value in text order.
template <typename Render>
void PadRendered(const SqlDialect& d, StringBuilder& out, const TableField& record, Render render) {
  StringBuilder pattern;
  d.padSortKey(pattern, "\x01", SortKeyWidth(record));
  const char* p = pattern.Data();
  for (const char* q = std::strchr(p, '\x01'); q; p = q + 1, q = std::strchr(p, '\x01')) {
    out.Append(p, q - p);
    render(out);
  }
  out.AppendText(p);
}

const FieldText& FieldName(const SqlSearch& s, const TableField& record) {
  return (s.transformMode && !record.altName.IsEmpty()) ? record.altName : record.name;
}

// The words around a sort expression for NULLs: before (emulated) or after it.
bool WritesNullsBefore(const SqlDialect& d, int32_t option) noexcept {
  return option != 0 && !(d.orderByCaps & OB_NULLS_ORDER);
}

void AppendNullsBefore(const SqlDialect& d, int32_t option, bool ascending, const char* x, StringBuilder& out) {
  if (!WritesNullsBefore(d, option)) return;
  out.AppendText("case when ").AppendText(x).AppendText(option == 1 ? " is null then 0 else 1 end" : " is null then 1 else 0 end");
  out.AppendText(ascending ? " ASC " : " DESC ").AppendChar(',');
}

void AppendNullsAfter(const SqlDialect& d, int32_t option, bool ascending, StringBuilder& out) {
  if (option == 0 || !(d.orderByCaps & OB_NULLS_ORDER)) return;
  const bool first = (option == 1) == ascending;
  out.AppendText(first ? " NULLS FIRST " : " NULLS LAST ");
}

}  // namespace

void AppendOuterSortItem(const SqlDialect& d, int32_t nullOrdering, const char* column, bool ascending, StringBuilder& out,
                         const char* tested) {
  AppendNullsBefore(d, nullOrdering, ascending, tested ? tested : column, out);
  out.AppendText(column).AppendText(ascending ? " asc" : " desc");
  AppendNullsAfter(d, nullOrdering, ascending, out);
}

bool SqlSearch::AppendColumnExpression(SearchField& f, StringBuilder& out) {
  if (f.option == 2) {
    out.AppendText("COUNT(*)");
    f.mark1 = 0;
    f.selected = 1;
    return true;
  }
  StringBuilder e;
  const size_t values = bindValues.size();
  RenderFieldFormula(f, *this, e, &DriverGenerator::Instance());
  if (e.Length() == 0) {
    out.AppendText(" null");
    if (dialect.appendTypeCast) dialect.appendTypeCast(out, f.dataType);
    f.mark1 = 1;
    return false;
  }
  if (f.pathMark) RewritePathColumn(*this, e, values);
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
    adt::String separator(", ");
    for (const ExpressionToken& t : f.formula)
      if (t.kind == 1 && t.code == 37) {
        separator = t.text;
        break;
      }
    out.AppendChar(',');
    AppendValue(dialect, SqlValue::Text(separator), true, out, bindValues);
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
  counter += AppendUnionSortColumns(extra);
  if (skipSort || noOrderBy) return;
  if (item.tableIndex < 0 || size_t(item.tableIndex) >= tables.size()) return;
  SearchTable& t = tables[size_t(item.tableIndex)];
  if (!t.entry->HasField(item.fieldId)) return;
  MarkTableUsed(item.tableIndex);
  const int32_t k = aliasBase + item.tableIndex;
  const bool isRoot = item.tableIndex == 0;
  const bool bare = !unionParts.empty();
  // The sort expression is written to scratch: the caller may need it (GROUP BY of an
  // extended search).
  scratch.Clear();
  StringBuilder& x = scratch;
  // The NULL test reads the column itself: an alias or a select-list position means nothing
  // inside an expression to most engines.
  enum class Tested { Expression, Qualified, Bare } tested = Tested::Expression;
  adt::StringView column;
  bool position = false;
  const bool ascending = item.ascending != 0;
  auto tmpAlias = [&](StringBuilder& out) { AppendView(AppendNumbered(out, "TMPT", k, "TMP"), column); };
  if (item.fieldId == -1) {
    int32_t keyType = 0;
    column = t.entry->KeyColumn(keyType, nodeId);
    if (!isRoot && !forUnion) {
      // Another table's key is selected like its other sort fields: a DISTINCT select sorts
      // only by columns it selects.
      tested = Tested::Qualified;
      extra.AppendChar(',');
      AppendColumnOf(extra, k, column);
      AppendLiteral(extra, " AS ");
      tmpAlias(extra);
      ++counter;
      tmpAlias(x);
    } else {
      if (!bare) AppendNumbered(x, "T", k, ".");
      AppendView(x, column);
    }
  } else {
    const TableField* record = t.entry->FieldRecord(item.fieldId);
    if (!record) return;
    if (record->hasLink && t.periodFieldsOff) return;
    column = FieldName(*this, *record);
    tested = bare ? Tested::Bare : Tested::Qualified;
    // Every column added to the select extra is counted, so that a position names the
    // column it means.
    auto plainColumn = [&] {
      extra.AppendChar(',');
      AppendColumnOf(extra, k, column);
      if (!isRoot) tmpAlias(AppendLiteral(extra, " AS "));
      ++counter;
    };
    if (!NeedsWidenedSortKey(dialect, record)) {
      if (!forUnion) plainColumn();
      if (!isRoot && !forUnion)
        tmpAlias(x);
      else if (bare)
        AppendView(x, column);
      else
        AppendColumnOf(x, k, column);
    } else {
      StringBuilder prefixed;
      AppendColumnOf(prefixed, k, column);
      if (dialect.orderByCaps & OB_EXPESIONS) {
        extra.AppendChar(',');
        Pad(dialect, extra, prefixed.Data(), *record);
        tmpAlias(AppendLiteral(extra, " AS "));
        ++counter;
        Pad(dialect, x, bare ? column.Data() : prefixed.Data(), *record);
        // A DISTINCT select sorts only by what it selects: the NULL test reads the padded value
        // the select list holds (a padded NULL is NULL).
        if (distinctWritten) tested = Tested::Expression;
      } else {
        // The NULL test reads the column itself (tested), the sort its padded value by position.
        plainColumn();
        extra.AppendChar(',');
        Pad(dialect, extra, prefixed.Data(), *record);
        ++counter;
        AppendDecimal(x, counter);
        position = true;
      }
    }
  }
  orderBy.AppendChar(',');
  if (WritesNullsBefore(dialect, nullOrdering)) {
    StringBuilder text;
    if (tested == Tested::Qualified)
      AppendColumnOf(text, k, column);
    else if (tested == Tested::Bare)
      AppendView(text, column);
    else
      text.AppendBuilder(x);
    AppendNullsBefore(dialect, nullOrdering, ascending, text.Data(), orderBy);
  }
  if (position) sortPositions.push_back({uint32_t(orderBy.Length()), counter});
  orderBy.AppendBuilder(x);
  if (ascending)
    AppendLiteral(orderBy, " ASC ");
  else
    AppendLiteral(orderBy, " DESC ");
  AppendNullsAfter(dialect, nullOrdering, ascending, orderBy);
}

void SqlSearch::ShiftSortPositions(StringBuilder& orderBy, int32_t base) {
  if (sortPositions.empty()) return;
  StringBuilder shifted;
  uint32_t done = 0;
  for (const auto& [offset, number] : sortPositions) {
    shifted.Append(orderBy.Data() + done, int64_t(offset - done));
    AppendDecimal(shifted, number + base);
    StringBuilder old;
    AppendDecimal(old, number);
    done = offset + uint32_t(old.Length());
  }
  shifted.Append(orderBy.Data() + done, int64_t(uint32_t(orderBy.Length()) - done));
  orderBy.Swap(shifted);
  sortPositions.clear();
}

void SqlSearch::BuildOrderBy(StringBuilder& extra, StringBuilder& orderBy, StringBuilder& expressions, bool forUnion,
                             std::vector<SqlValue>* orderByValues) {
  // Positions count the select list as written, then the sort columns added behind it.
  int32_t counter = selectColumnCount + AppendUnionSortColumns(extra);
  if (skipSort || sortItems.empty()) return;
  const int32_t o = forUnion ? 0 : nullOrdering;
  SqlEntry& rootEntry = *tables[0].entry;
  StringBuilder scratch;
  // A column expression binds its values where it stands: the values of the sort columns
  // and those of the ORDER BY text are kept apart, each in its text's order.
  std::vector<SqlValue> extraValues, orderValues;
  auto moveValues = [&](std::vector<SqlValue>& to, size_t from) {
    for (size_t i = from; i < bindValues.size(); ++i) to.push_back(std::move(bindValues[i]));
    bindValues.resize(from);
  };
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
        // A DISTINCT select sorts only by columns it selects.
        if (distinct && !forUnion) {
          extra.AppendChar(',').AppendBuilder(scratch).AppendText(" AS TMPORD").AppendInt(++counter);
        }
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
    std::vector<SqlValue> xValues;
    // Every place the expression is written renders it afresh, so a value it binds is bound
    // once per "?".
    auto columnExpression = [&](StringBuilder& to, std::vector<SqlValue>& values) {
      const size_t from = bindValues.size();
      AppendColumnExpression(*field, to);
      moveValues(values, from);
    };
    auto position = [&](int32_t n) { AppendDecimal(x, n); };
    auto padColumn = [&] {
      extra.AppendChar(',');
      PadRendered(dialect, extra, *record, [&](StringBuilder& to) { columnExpression(to, extraValues); });
      ++counter;
    };
    if (!widened) {
      if (((forUnion || o == 0) && !(dialect.orderByCaps & OB_EXPESIONS)) || field->formulaSource != 0 || bare)
        position(c);
      else
        columnExpression(x, xValues);
    } else if (forUnion) {
      position(++counter);
    } else if (dialect.orderByCaps & OB_EXPESIONS) {
      padColumn();
      PadRendered(dialect, x, *record, [&](StringBuilder& to) { columnExpression(to, xValues); });
    } else if (o != 0 && field->formulaSource == 0 && !bare) {
      columnExpression(x, xValues);
    } else {
      padColumn();
      position(counter);
    }
    const bool ascending = item.ascending != 0;
    orderBy.AppendText(", ");
    // A NULL test reads the value itself, never a select-list position.
    if (o != 0 && !(dialect.orderByCaps & OB_NULLS_ORDER)) {
      StringBuilder tested;
      columnExpression(tested, orderValues);
      AppendNullsBefore(dialect, o, ascending, tested.Data(), orderBy);
    }
    orderBy.AppendBuilder(x).AppendText(ascending ? " ASC " : " DESC ");
    for (SqlValue& v : xValues) orderValues.push_back(std::move(v));
    AppendNullsAfter(dialect, o, ascending, orderBy);
  }
  // Positions here count from the start of the select list: nothing is left to shift.
  sortPositions.clear();
  SetFirstChar(orderBy, ' ');
  for (SqlValue& v : extraValues) bindValues.push_back(std::move(v));
  std::vector<SqlValue>& to = orderByValues ? *orderByValues : bindValues;
  for (SqlValue& v : orderValues) to.push_back(std::move(v));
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
    std::vector<SqlValue> testedValues;
    const size_t values = bindValues.size();
    if (rootOfExtended) {
      // A root field of an extended search is read through its output field; without one it
      // has no column to sort by.
      if (!field) continue;
      AppendColumnExpression(*field, expression);
      if (field->mark1) continue;
      // The NULL test writes the expression once more, and binds its values once more.
      testedValues.assign(bindValues.begin() + std::ptrdiff_t(values), bindValues.end());
    } else if (item.fieldId == -1) {
      int32_t keyType = 0;
      AppendDecimal(expression.AppendChar('T'), aliasBase + item.tableIndex).AppendChar('.');
      expression.AppendText(t.entry->KeyColumnName(keyType, nodeId));
    } else {
      AppendDecimal(expression.AppendChar('T'), aliasBase + item.tableIndex).AppendChar('.');
      expression.AppendView(FieldName(*this, *record));
    }
    out.AppendChar(',');
    if (record && NeedsWidenedSortKey(dialect, record)) {
      if (rootOfExtended) {
        // The padded form renders the expression again wherever the pad writes it.
        bindValues.resize(values);
        PadRendered(dialect, out, *record, [&](StringBuilder& to) { AppendColumnExpression(*field, to); });
      } else {
        Pad(dialect, out, expression.Data(), *record);
      }
    } else {
      out.AppendBuilder(expression);
    }
    out.AppendText(" AS ").AppendBuilder(alias);
    outerSortColumns.push_back({item.fieldId, adt::String(alias), uint8_t(item.ascending ? 1 : 0),
                                adt::String(expression), std::move(testedValues)});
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
    StringBuilder tested;  // the unpadded value: a padded NULL is NULL
    if (item.fieldId == -1) {
      int32_t keyType = 0;
      const char* key = t.entry->KeyColumnName(keyType, nodeId);
      out.AppendChar(',');
      if (unionParts.empty()) AppendDecimal(tested.AppendChar('T'), k).AppendChar('.');
      tested.AppendText(key);
      out.AppendBuilder(tested).AppendText(" AS ").AppendBuilder(alias);
    } else {
      const TableField* record = t.entry->FieldRecord(item.fieldId);
      if (!record) continue;
      if (record->hasLink && t.periodFieldsOff) return;
      StringBuilder column;
      AppendDecimal(column.AppendChar('T'), k).AppendChar('.').AppendView(FieldName(*this, *record));
      tested.AppendBuilder(column);
      out.AppendChar(',').AppendBuilder(column).AppendText(" AS ").AppendBuilder(alias);
      if (NeedsWidenedSortKey(dialect, record)) {
        // The outer sort reads the widened value: it needs a name of its own, and a derived
        // table takes no column without one.
        out.AppendChar(',');
        Pad(dialect, out, column.Data(), *record);
        alias.AppendChar('W');
        out.AppendText(" AS ").AppendBuilder(alias);
      }
    }
    outerSortColumns.push_back({item.fieldId, adt::String(alias), uint8_t(item.ascending ? 1 : 0), adt::String(tested)});
  }
}

// A union part with a row limit of its own sorts its rows before the limit takes them. Its
// select list is the union's, so the sort reads the columns themselves and adds none; a sort
// that would need a column of its own (a widened key the engine cannot sort by expression, a
// field a part that writes DISTINCT does not select, an extended part's sort) is refused.
int32_t SqlSearch::PartSortTable(const SearchSortItem& item) const noexcept {
  if (item.tableIndex < 0 || size_t(item.tableIndex) >= tables.size()) return -1;
  // A plain part's table 0 stands for the union's root, which the part reads as its table 1.
  return (item.tableIndex == 0 && searchKind == SEARCH_PLAIN && tables.size() > 1) ? 1 : item.tableIndex;
}

void SqlSearch::AppendPartOrder() {
  const int32_t rootIndex = searchKind == SEARCH_PLAIN ? 1 : 0;
  StringBuilder orderBy;
  for (const SearchSortItem& item : sortItems) {
    const int32_t index = PartSortTable(item);
    if (index < 0) continue;
    SearchTable& t = tables[size_t(index)];
    if (!t.entry || !t.entry->HasField(item.fieldId)) continue;
    const int32_t k = aliasBase + index;
    StringBuilder column, x;
    bool selected = index == rootIndex;
    bool refused = searchKind != SEARCH_PLAIN;
    if (item.fieldId == -1) {
      int32_t keyType = 0;
      AppendDecimal(column.AppendChar('T'), k).AppendChar('.').AppendText(t.entry->KeyColumnName(keyType, nodeId));
      x.AppendBuilder(column);
    } else {
      const TableField* record = t.entry->FieldRecord(item.fieldId);
      if (!record || (record->hasLink && t.periodFieldsOff)) continue;
      AppendDecimal(column.AppendChar('T'), k).AppendChar('.').AppendView(FieldName(*this, *record));
      if (NeedsWidenedSortKey(dialect, record)) {
        selected = false;
        if (!(dialect.orderByCaps & OB_EXPESIONS)) refused = true;
        Pad(dialect, x, column.Data(), *record);
      } else {
        x.AppendBuilder(column);
      }
    }
    // A select that writes DISTINCT, for its flag, the request's IN-list or a table that may
    // repeat its rows, sorts only by what it selects.
    if (refused || (distinctWritten && !selected)) {
      // The union adds its node to the text.
      errorText.AppendText(msg::kUnionPartSortBeforeLimit);
      FailGeneration();
    }
    orderBy.AppendText(orderBy.Length() > 0 ? "," : " order by ");
    AppendOuterSortItem(dialect, nullOrdering, x.Data(), item.ascending != 0, orderBy, column.Data());
  }
  sql.AppendBuilder(orderBy);
}

bool SqlSearch::HasUnionColumn(int32_t fieldId) const noexcept {
  for (const SearchField& f : fields)
    if (f.fieldId == fieldId && f.columnIndex >= 1) return true;
  return false;
}

void SqlSearch::AppendUnionOuterOrder(StringBuilder& out, const char* qualifier) {
  if (noOrderBy || tables.empty() || !tables[0].entry) return;
  SqlEntry& root = *tables[0].entry;
  const bool extendedParts = searchKind != SEARCH_PLAIN;
  // The union writes no NULL ordering over extended parts; the select around it keeps that.
  const int32_t nulls = extendedParts ? 0 : nullOrdering;
  bool first = true;
  for (const SearchSortItem& item : sortItems) {
    if (item.tableIndex != 0 || !root.HasField(item.fieldId)) continue;
    const TableField* record = root.FieldRecord(item.fieldId);
    // A column of the union only where its parts write one.
    if (extendedParts && !HasUnionColumn(item.fieldId)) continue;
    StringBuilder column;
    column.AppendText(qualifier).AppendChar('.');
    if (item.fieldId == -1) {
      int32_t keyType = 0;
      column.AppendText(root.KeyColumnName(keyType, nodeId));
    } else {
      if (!record || (record->hasLink && tables[0].periodFieldsOff)) continue;
      column.AppendView((transformMode && !record->altName.IsEmpty()) ? record->altName : record->name);
    }
    StringBuilder padded;
    if (item.fieldId != -1 && NeedsWidenedSortKey(dialect, record)) Pad(dialect, padded, column.Data(), *record);
    out.AppendText(first ? " order by " : ",");
    first = false;
    AppendOuterSortItem(dialect, nulls, padded.Length() > 0 ? padded.Data() : column.Data(), item.ascending != 0, out,
                        column.Data());
  }
}

int32_t SqlSearch::AppendUnionSortColumns(StringBuilder& out) {
  int32_t written = 0;
  if (!unionPart || !parent || noOrderBy) return written;
  // A plain part's root is its table 1: its table 0 stands in for the union's root.
  const int32_t shift = searchKind == SEARCH_PLAIN ? 1 : 0;
  for (const SearchSortItem& item : parent->sortItems) {
    const int32_t index = item.tableIndex + shift;
    if (item.tableIndex < 0 || size_t(index) >= tables.size()) continue;
    SearchTable& t = tables[size_t(index)];
    if (!t.entry->FieldRecord(item.fieldId) && t.entry->HasField(item.fieldId)) continue;
    const TableField& record = t.entry->RequireField(item.fieldId, nodeId);
    MarkTableUsed(index);
    if (!NeedsWidenedSortKey(dialect, &record)) continue;
    StringBuilder column;
    AppendDecimal(column.AppendChar('T'), aliasBase + index).AppendChar('.').AppendView(FieldName(*this, record));
    out.AppendChar(',');
    Pad(dialect, out, column.Data(), record);
    out.AppendText(" AS TMPunionTMP").AppendView(FieldName(*this, record));
    ++written;
  }
  return written;
}

}  // namespace sqlgen
