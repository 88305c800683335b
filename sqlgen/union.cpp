// A search with UNION parts: every part is generated as a search of its own and the statements
// are joined by UNION or UNION ALL, followed by an ORDER BY over the union where the sort can
// be written with the union's column names or positions.
#include "base/exceptions.h"
#include "sqlgen/entries.h"
#include "sqlgen/messages.h"
#include "sqlgen/search.h"
#include "sqlgen/statement_internal.h"

namespace sqlgen {

using adt::StringBuilder;

bool NeedsWidenedSortKey(const SqlDialect& dialect, const TableField* record) noexcept;

namespace {

// Makes part a part of search: it stands for the union's root in its table 0, which it does
// not write again, and writes every column of the union, missing ones as nulls.
void PreparePart(SqlSearch& search, SqlSearch& part, bool extendedParts) {
  part.parent = &search;
  part.nodeId = search.nodeId;
  part.extended = extendedParts ? 1 : 0;
  part.searchKind = extendedParts ? SEARCH_EXTENDED : SEARCH_PLAIN;
  part.dataLinkKind = search.dataLinkKind;
  part.dataLinkTableId = search.dataLinkTableId;
  part.dataLinkRecordId = search.dataLinkRecordId;
  part.transformMode = search.transformMode;
  part.params = search.params;
  for (SearchParam& p : part.params) p.mappedId = 0;
  part.conditions[1] = search.conditions[1];
  if (!part.tables.empty()) {
    part.tables[0].parentIndex = -1;
    part.tables[0].joined = 1;
  }
  part.dialect = search.dialect;
  part.unionPart = 1;
  part.nullColumns = 1;
  part.quoteConstants = search.quoteConstants;
  part.hierarchical = search.hierarchical;
  if (!extendedParts) {
    part.singleColumn = search.singleColumn;
    part.singleFieldId = search.singleFieldId;
  }
}

}  // namespace

bool SqlSearch::BuildUnion() {
  const bool extendedParts = searchKind != SEARCH_PLAIN;
  hasOutput = 1;
  bool first = true;
  for (const std::unique_ptr<SqlSearch>& owned : unionParts) {
    SqlSearch& part = *owned;
    PreparePart(*this, part, extendedParts);
    if (!part.Generate()) {
      errorText.AppendBuilder(part.errorText).AppendText(msg::kSearchNode);
      adt::FormatDouble(errorText, nodeId);
      return false;
    }
    if (first) {
      fields = part.fields;
      selectColumnCount = part.selectColumnCount;
    } else {
      sql.AppendText(distinct ? "\r\nUNION\r\n" : "\r\nUNION ALL\r\n");
    }
    first = false;
    if (part.SortsPartBeforeLimit() && part.rowLimitWritten && dialect.rowLimitStyle == kRowLimitAfterSelect) {
      // A sorted part with TOP or FIRST is read as a derived table: neither engine takes an
      // ORDER BY on a part of a union.
      if (!(dialect.flags & DF_UNION_BARE_PARTS)) sql.AppendChar('(');
      sql.AppendText("select * from (").AppendBuilder(part.sql).AppendText(") T").AppendInt(part.nextAlias + 1);
      if (!(dialect.flags & DF_UNION_BARE_PARTS)) sql.AppendChar(')');
    } else if (dialect.flags & DF_UNION_BARE_PARTS)
      sql.AppendBuilder(part.sql);
    else
      sql.AppendChar('(').AppendBuilder(part.sql).AppendChar(')');
    bindValues.insert(bindValues.end(), part.bindValues.begin(), part.bindValues.end());
    if (part.distinctResult) distinctResult = 1;
    if (extendedParts && part.keySelected) keySelected = 1;
  }

  // The union's columns are those of its parts. An extended part numbers the columns it wrote,
  // which every part writes alike; a plain part writes every field.
  if (!extendedParts) {
    int32_t column = 0;
    for (SearchField& f : fields) f.columnIndex = ++column;
  }

  // A union of extended parts sorts by the columns its parts write. A limited one sorted by a
  // root field that no part writes, or by a joined table's field, which no column holds, would
  // be cut before a sort nobody writes, and is refused.
  if (extendedParts && maxRows > 0 && !noOrderBy && !skipSort)
    for (const SearchSortItem& item : sortItems) {
      if (item.tableIndex == 0 && HasUnionColumn(item.fieldId)) continue;
      errorText.AppendText(item.tableIndex == 0 ? msg::kUnionSortNotColumnBeforeLimit : msg::kUnionSortBeforeLimit);
      errorText.AppendText(msg::kSearchNode);
      adt::FormatDouble(errorText, nodeId);
      FailGeneration();
    }

  StringBuilder extra, orderBy, scratch;
  // A plain union is sorted by its column names: a sort that needs a joined table or a widened
  // key cannot be written over it.
  bool outside = false;
  if (!extendedParts) {
    for (const SearchSortItem& item : sortItems) {
      if (item.tableIndex != 0) {
        outside = true;
        break;
      }
      if (item.fieldId == -1 || tables.empty()) continue;
      if (NeedsWidenedSortKey(dialect, tables[0].entry->FieldRecord(item.fieldId))) {
        outside = true;
        break;
      }
    }
  }
  // A row limit never cuts before the sort: where the union cannot sort itself (under the
  // expression filter, or with a sort it cannot write), a select around it sorts by the
  // union's columns; a sort by another table's field, which no column of the union holds,
  // is refused.
  const bool sortAround = maxRows > 0 && !noOrderBy && !sortItems.empty() && (filterLoaded || outside);
  if (sortAround) {
    for (const SearchSortItem& item : sortItems) {
      if (item.tableIndex == 0) continue;
      errorText.AppendText(msg::kUnionSortBeforeLimit).AppendText(msg::kSearchNode);
      adt::FormatDouble(errorText, nodeId);
      FailGeneration();
    }
    outerSelectAll = 1;
    if (!filterLoaded) {
      // The expression filter's wrapper sorts (WrapFilter); otherwise a select of its own.
      StringBuilder inner;
      inner.Swap(sql);
      sql.AppendText("select");
      if (dialect.rowLimitStyle == kRowLimitAfterSelect && dialect.appendRowLimit) {
        dialect.appendRowLimit(sql, uint32_t(maxRows));
        rowLimitWritten = 1;
      }
      char alias[16];
      alias[FormatNumbered(alias, "T", nextAlias + 1)] = '\0';
      sql.AppendText(" * from (").AppendBuilder(inner).AppendText(") ").AppendText(alias);
      AppendUnionOuterOrder(sql, alias);
    }
  } else if (filterLoaded || (orderInsideLimit && maxRows <= 0)) {
    // The order cannot be carried outward through a union.
    sortOutside = 1;
    outerSelectAll = 1;
  } else if (!extendedParts) {
    if (outside) {
      sortOutside = 1;
    } else if (!skipSort) {
      int32_t counter = 2;
      for (const SearchSortItem& item : sortItems) {
        scratch.Clear();
        AppendOrderBy(item, counter, false, extra, orderBy, scratch);
      }
      SetFirstChar(orderBy, ' ');
    }
  } else {
    BuildOrderBy(extra, orderBy, scratch, true);
  }
  if (orderBy.Length() > 0 && !noOrderBy) {
    // Over a union most engines take only the union's column names or positions: a union
    // sorted by names where the engine refuses them, or with NULLs ordered by a CASE test, is
    // read as a derived table and sorted there.
    // The limit words after a select of its own need that select too: the derived table the
    // row limit would wrap around the union takes no ORDER BY on SQL Server.
    const bool emulatedNulls = nullOrdering != 0 && !(dialect.orderByCaps & OB_NULLS_ORDER);
    const bool limitWords = maxRows > 0 && dialect.rowLimitStyle == kRowLimitAfterSelect && dialect.appendRowLimit &&
                            filterCondition.IsEmpty();
    if (limitWords || (!extendedParts && ((dialect.flags & DF_UNION_ORDER_OUTSIDE) || emulatedNulls))) {
      StringBuilder inner;
      inner.Swap(sql);
      sql.AppendText("select");
      if (limitWords) {
        dialect.appendRowLimit(sql, uint32_t(maxRows));
        rowLimitWritten = 1;
      }
      sql.AppendText(" * from (").AppendBuilder(inner).AppendText(") T").AppendInt(nextAlias + 1);
    }
    sql.AppendText(orderKeyword == 1 ? " ORDER SIBLINGS BY " : " ORDER BY ").AppendBuilder(orderBy);
  }
  hasSelectList = 1;
  return sql.Length() > 0;
}

}  // namespace sqlgen
