// The search-to-query transformation: the driver that reads the search node, the statement in
// transform mode (plain, extended and UNION) and its condition lists.
#include "sqlgen/transform.h"

#include <cstring>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "sqlgen/condition.h"
#include "sqlgen/entries.h"
#include "sqlgen/messages.h"
#include "sqlgen/metadata.h"
#include "sqlgen/statement_internal.h"

namespace sqlgen {

using adt::StringBuilder;

namespace {

inline const char* const kProcedureNotTransformed = "Неподдерживается преобразование сохраненной процедуры"_w1251;

StringBuilder& Alias(StringBuilder& out, int32_t number) { return AppendDecimal(out.AppendChar('T'), number); }

const char* OrderWords(const SqlSearch& s) { return s.orderKeyword == 1 ? " ORDER SIBLINGS BY " : " ORDER BY "; }

// The column of a field record: its alternative name when it has one.
const char* TransformColumn(const TableField& f) { return f.altName.IsEmpty() ? f.name.Text() : f.altName.Text(); }

bool IsRootSortField(const SqlSearch& s, int32_t fieldId) {
  for (const SearchSortItem& item : s.sortItems)
    if (item.tableIndex == 0 && item.fieldId == fieldId) return true;
  return false;
}

// "select " with the hints and the row-limit words after it (the words go before DISTINCT).
void AppendTransformSelectWords(SqlSearch& s, const char* select) {
  s.sql.AppendText(select);
  if (!s.parent && s.dialect.appendHints && s.hints.present) s.dialect.appendHints(s.hints, s.tables, s.sql);
  if (s.unionParts.empty() && s.maxRows > 0 && s.dialect.rowLimitStyle == kRowLimitAfterSelect &&
      s.dialect.appendRowLimit) {
    s.dialect.appendRowLimit(s.sql, uint32_t(s.maxRows));
    s.rowLimitWritten = 1;
  }
}

// WHERE (link tables, the WHERE list, the IN list), START and CONNECT, shared by both forms.
void AppendTransformFilters(SqlSearch& s, StringBuilder& where, StringBuilder& start, StringBuilder& connect) {
  s.AppendLinkTableConditions(where);
  s.AppendTransformConditions(s.conditions[0], where, msg::kWhereContext);
  if (!s.conditions[1].items.empty()) {
    StringBuilder in;
    s.AppendInListConditions(in, *s.tables[0].entry, s.aliasBase);
    if (in.Length() > 0) {
      if (where.Length() > 0) {
        StringBuilder wrapped;
        wrapped.AppendChar('(').AppendBuilder(where).AppendText(") AND ");
        where.Swap(wrapped);
      }
      where.AppendBuilder(in);
    }
  }
  s.AppendTransformConditions(s.conditions[4], start, msg::kStartContext);
  s.AppendTransformConditions(s.conditions[3], connect, msg::kConnectContext);
}

// False, with the reason, when a value was bound (one that has no literal its engines read back
// whole): the description carries no value to fill its "?".
bool NothingBound(SqlSearch& s) {
  if (s.bindValues.empty() && s.fromBindValues.empty()) return true;
  s.errorText.AppendText(msg::kTransformValueNotLiteral).AppendText(msg::kSearchNode);
  adt::FormatDouble(s.errorText, s.nodeId);
  return false;
}

void AppendClause(StringBuilder& out, const char* word, const StringBuilder& text) {
  if (text.Length() > 0) out.AppendText(word).AppendBuilder(text);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The driver

bool TransformSearchToQuery(SqlSearch& search, double nodeId, adt::ByteBuffer& out) {
  search.transformMode = 1;
  // The description carries the statement alone, no values: every value is written as a literal.
  search.inlineValues = 1;
  search.nodeId = nodeId;

  adt::LocalBuffer content;
  search.interpretators->Source().NodeContent(nodeId, content);

  // First pass: the root table and the parameter block.
  double rootTableId = 0;
  adt::String paramBlock;
  {
    adt::TaggedBufferReader r(content.Data(), content.Size());
    while (const uint8_t tag = r.NextTag()) {
      if (tag == 1) {
        if (r.Pending()) r.SkipValue();
        const uint8_t next = r.NextTag();
        if (next != 151) adt::ThrowInvalidTag(151, next);
        if (r.Size() != 8) adt::ThrowInvalidTagSize(151, 8, r.Size());
        rootTableId = r.ReadDouble();
        search.SetRootTable(rootTableId);
      } else if (tag == 153) {
        if (r.Pending()) r.SkipValue();
        if (r.NextTag() == 0) adt::ThrowTagStreamEof();
        r.ReadString(paramBlock);
      }
    }
  }

  search.dialect = DialectForTable(*search.interpretators, rootTableId);

  {
    adt::TaggedBufferReader r(content.Data(), content.Size());
    search.ReadNode(r);
  }

  // A failed statement is answered like a failed generation: no description is written.
  if (!TransformSearch(search)) return false;

  adt::TaggedBufferWriter w(out);
  if (rootTableId != 0) {
    w.WriteBytes(1, nullptr, 0);
    w.WriteDouble(151, rootTableId);
  }
  w.WriteInt(15, 2);
  w.WriteInt(25, search.searchKind == SEARCH_EXTENDED ? 2 : 0);
  if (paramBlock.Length() > 0) {
    w.WriteBytes(153, nullptr, 0);
    w.WriteBytes(adt::kNestedTag, paramBlock.Text(), uint64_t(paramBlock.Length()));
  }
  adt::MemoryTaggedWriter serialized;
  WriteTransformedSearch(search, serialized, search.searchKind == SEARCH_PLAIN);
  w.WriteBytes(2, nullptr, 0);
  w.WriteNested(serialized);
  w.WriteBytes(23, search.sql.Data(), uint64_t(search.sql.Length()));
  return true;
}

bool TransformSearch(SqlSearch& s) {
  SaveRestoreTableUsage(s.tables, s.usageSaved);
  for (auto& o : s.operandSearches) o->dialect = s.dialect;
  s.nextAlias = s.NumberAliases(s.aliasBase);
  s.effectiveLargeValueMode = s.largeValueMode;
  s.rowLimitWritten = 0;
  s.sql.Clear();
  try {
    // A boolean parameter is written as the boolean its value says, as a generated statement
    // writes it.
    for (SearchParam& p : s.params) p.MakeBooleans(s.errorText, s.nodeId);
    if (!s.unionParts.empty()) {
      const bool built = s.searchKind == SEARCH_PLAIN ? s.TransformUnionSimple() : s.TransformUnionExtended();
      return built && s.AppendWithClause() && s.ApplyRowLimit(1) && s.ApplyRowLimit(2) && NothingBound(s);
    }

    // Sort items of a field the table lacks are dropped without a word.
    for (size_t i = 0; i < s.sortItems.size();) {
      const SearchSortItem& item = s.sortItems[i];
      const bool known = item.tableIndex >= 0 && size_t(item.tableIndex) < s.tables.size() &&
                         s.tables[size_t(item.tableIndex)].entry &&
                         s.tables[size_t(item.tableIndex)].entry->HasField(item.fieldId);
      if (known)
        ++i;
      else
        s.sortItems.erase(s.sortItems.begin() + ptrdiff_t(i));
    }

    for (size_t i = 0; i < s.tables.size(); ++i) {
      const SearchTable& t = s.tables[i];
      if (t.fromSearch) continue;
      if (!t.entry) {
        s.errorText.AppendText(msg::kTableInfoMissing);
        adt::FormatDouble(s.errorText, t.tableId);
        s.errorText.AppendText(" (link=").AppendInt(t.linkKind).AppendChar(')');
        return false;
      }
      if (t.entry->KeyKind() == 2 && !(i == 0 && s.searchKind != SEARCH_PLAIN)) {
        s.errorText.AppendText(msg::kVirtualTable);
        return false;
      }
    }

    if (s.searchKind == SEARCH_PROCEDURE) throw adt::Exception(kProcedureNotTransformed);

    // A statement without a root table has nothing to read from.
    if (s.tables.empty()) {
      s.errorText.AppendText(msg::kTableNotInSearch).AppendText(msg::kRootTableNodeOfSearch);
      adt::FormatDouble(s.errorText, s.rootTableId);
      s.errorText.AppendText(msg::kSearchNodeColons);
      adt::FormatDouble(s.errorText, s.nodeId);
      s.errorText.AppendChar(')');
      return false;
    }

    if (s.extended)
      s.TransformExtendedSelect();
    else
      s.TransformPlainSelect();
    s.ApplyRowLimit(1);
    s.AppendWithClause();
    s.ApplyRowLimit(2);
    return NothingBound(s);
  } catch (int) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Conditions

void SqlSearch::AppendTransformConditions(SearchConditionList& list, StringBuilder& out, const char* context) {
  ConditionContext c{&params, this, havingMode, context, &DriverGenerator::Instance()};
  std::vector<ConditionToken> tokens;
  FlattenConditionList(tokens, list, c);
  parser::ItemPool pool;
  ConditionParser p(pool, c, tokens);
  parser::Term* root = p.ParseExpression();
  if (!root) return;
  StringBuilder text;
  root->Render(c, text);
  if (text.Length() == 0) return;
  if (out.Length() == 0)
    out.AppendBuilder(text);
  else
    out.AppendText(" AND (").AppendBuilder(text).AppendChar(')');
}

// ---------------------------------------------------------------------------------------------
// Plain statement

void SqlSearch::TransformPlainSelect() {
  if (hierarchical && (dialect.flags & DF_HIERARCHY_AS_WITH)) {
    RegenerateAsExtended();
    return;
  }
  // A select that may repeat rows (its flag, the request's IN-list, a table joined other than
  // by reference) writes DISTINCT, and then sorts only by what it selects.
  bool duplicates = distinct || !conditions[1].items.empty();
  for (size_t i = 1; i < tables.size(); ++i)
    if (tables[i].linkKind != LINK_REFERENCE) duplicates = true;
  distinctWritten = duplicates ? 1 : 0;
  // The sort is written before the root's columns: its positions count from the sort columns
  // and are moved behind the root's columns once these are written.
  StringBuilder extra, orderBy, scratch;
  sortPositions.clear();
  if (!skipSort) {
    int32_t counter = 0;
    for (const SearchSortItem& item : sortItems) AppendOrderBy(item, counter, false, extra, orderBy, scratch);
    SetFirstChar(orderBy, ' ');
  }
  // A union part selects the union's padded sort keys also without a sort of its own.
  if (skipSort || sortItems.empty()) AppendUnionSortColumns(extra);

  StringBuilder where, start, connect, from;
  AppendTransformFilters(*this, where, start, connect);
  AppendFromList(from, where);
  hasOutput = from.Length() > 0 ? 1 : 0;

  AppendTransformSelectWords(*this, "select ");
  if (duplicates) sql.AppendText(" DISTINCT ");

  const int32_t e = aliasBase + ((parent && searchKind == SEARCH_PLAIN && unionPart) ? 1 : 0);
  SearchTable& root = tables[0];
  SqlEntry& entry = *root.entry;
  StringBuilder large;
  char separator = ' ';
  // A sort by the key needs no second sort by it (Firebird's DISTINCT then leaves the order to
  // its own).
  bool keySorted = IsRootSortField(*this, -1);
  int32_t written = 0;
  if (singleColumn && singleFieldId != 0) {
    Alias(sql, e).AppendChar('.').AppendText(entry.ColumnName(singleFieldId, true, nodeId, nullptr));
    separator = ',';  // extra sort columns are further columns, never an alias of this one
    written = 1;
  } else {
    if (entry.KeyKind() == 0) {
      Alias(sql, e).AppendText(".ID");
      separator = ',';
      written = 1;
    }
    const bool hasKey = entry.HasField(-1);
    const int32_t keyKind = entry.KeyKind();
    for (const TableField& f : entry.Fields()) {
      const char* name = TransformColumn(f);
      if (IsRootSortField(*this, f.id)) {
        if (keyKind == 1 && hasKey && std::strcmp(f.name.Text(), entry.ColumnName(-1, true, nodeId, nullptr)) == 0) keySorted = true;
        continue;
      }
      if (!nullColumns && (f.dataType == 11 || f.virtualFlag || (f.hasLink && root.periodFieldsOff))) continue;
      if (f.dataType == 8 || f.dataType == 9) {
        if (effectiveLargeValueMode == 1 && f.dataType == 9) {
          large.AppendText(", LENGTH(");
          Alias(large, e).AppendChar('.').AppendText(name).AppendText(") as ").AppendText(name);
        } else if (effectiveLargeValueMode == 1 || effectiveLargeValueMode == 2) {
          large.AppendChar(',');
          Alias(large, e).AppendChar('.').AppendText(name);
        }
        continue;
      }
      sql.AppendChar(separator);
      separator = ',';
      ++written;
      bool selected = false;
      for (int32_t id : root.selectedFieldIds)
        if (id == f.id) selected = true;
      if (f.dataType == 11 || f.virtualFlag || !selected)
        sql.AppendText(" null ").AppendText(name);
      else
        AppendSelectColumn(sql, e, f.id, entry);
    }
  }
  SetFirstChar(extra, separator);
  selectColumnCount = written;
  ShiftSortPositions(orderBy, written);
  sql.AppendBuilder(extra).AppendBuilder(large);
  AppendClause(sql, " from ", from);
  AppendClause(sql, " where ", where);
  AppendClause(sql, " start with ", start);
  AppendClause(sql, " connect by ", connect);

  if (orderBy.Length() > 0 && !parent && !nested && !singleColumn && !noOrderBy) {
    sql.AppendText(OrderWords(*this)).AppendBuilder(orderBy);
    if (entry.HasField(-1) && !keySorted) {
      int32_t keyType = 0;
      Alias(sql.AppendChar(','), e).AppendChar('.').AppendText(entry.KeyColumnName(keyType, nodeId));
    }
  }
  hasSelectList = 1;
}

// ---------------------------------------------------------------------------------------------
// Extended statement

void SqlSearch::TransformExtendedSelect() {
  if (hierarchical && (dialect.flags & DF_HIERARCHY_AS_WITH)) {
    BuildRecursiveWith();
    return;
  }
  StringBuilder select, orderBy, expressions;
  BuildSelectList(select);
  BuildOrderBy(select, orderBy, expressions, false);

  StringBuilder where, start, connect, from;
  AppendTransformFilters(*this, where, start, connect);
  AppendFromList(from, where);
  hasOutput = from.Length() > 0 ? 1 : 0;

  StringBuilder having;
  havingMode = 1;
  try {
    AppendTransformConditions(conditions[2], having, msg::kPostContextPrepare);
  } catch (...) {
    havingMode = 0;
    throw;
  }
  havingMode = 0;

  StringBuilder groupBy;
  if (!BuildGroupByList(groupBy) && having.Length() > 0) {
    FoldIntoWhere(where, having);
  }

  AppendTransformSelectWords(*this, "SELECT ");
  if (distinct) sql.AppendText(" DISTINCT ");
  sql.AppendChar(' ').AppendBuilder(select);
  AppendClause(sql, " FROM ", from);
  AppendClause(sql, " WHERE ", where);
  AppendClause(sql, " start with ", start);
  AppendClause(sql, " connect by ", connect);
  AppendClause(sql, " GROUP BY ", groupBy);
  AppendClause(sql, " HAVING ", having);
  if (orderBy.Length() > 0 && !noOrderBy) sql.AppendText(OrderWords(*this)).AppendBuilder(orderBy);
  hasSelectList = 1;
}

// ---------------------------------------------------------------------------------------------
// UNION

namespace {

// Prepares every part, transforms it and joins the statements; false with the part's text.
bool TransformUnionParts(SqlSearch& s, bool extendedParts) {
  s.hasOutput = 1;
  bool first = true;
  for (auto& owned : s.unionParts) {
    SqlSearch& p = *owned;
    p.parent = &s;
    p.extended = extendedParts ? 1 : 0;
    p.searchKind = extendedParts ? SEARCH_EXTENDED : SEARCH_PLAIN;
    if (extendedParts) p.nodeId = s.nodeId;
    p.dataLinkKind = s.dataLinkKind;
    p.dataLinkTableId = s.dataLinkTableId;
    p.dataLinkRecordId = s.dataLinkRecordId;
    p.params = s.params;
    if (extendedParts)
      for (SearchParam& q : p.params) q.mappedId = 0;
    p.conditions[1] = s.conditions[1];
    if (!p.tables.empty()) {
      p.tables[0].parentIndex = -1;
      p.tables[0].joined = 1;
    }
    p.dialect = s.dialect;
    p.unionPart = 1;
    p.nullColumns = 1;
    p.transformMode = s.transformMode;

    if (!TransformSearch(p)) {
      if (p.errorText.Length() > 0) s.errorText.AppendBuilder(p.errorText);
      s.errorText.AppendText(msg::kSearchNode);
      adt::FormatDouble(s.errorText, s.nodeId);
      return false;
    }
    if (first) {
      s.fields = p.fields;
    } else {
      s.sql.AppendText(s.distinct ? "\r\nUNION\r\n" : "\r\nUNION ALL\r\n");
    }
    first = false;
    if (s.dialect.flags & DF_UNION_BARE_PARTS)
      s.sql.AppendBuilder(p.sql);
    else
      s.sql.AppendChar('(').AppendBuilder(p.sql).AppendChar(')');
  }
  int32_t column = 0;
  for (SearchField& f : s.fields) f.columnIndex = ++column;
  return true;
}

}  // namespace

bool SqlSearch::TransformUnionSimple() {
  if (!TransformUnionParts(*this, false)) return false;
  if (!skipSort) {
    StringBuilder extra, orderBy, scratch;
    sortPositions.clear();
    // The parts select one padded value for each padded sort key, behind their own columns: a
    // position counts the padded keys before it there. Here a padded key counts its column and
    // its padded value, so each starts one below the keys before it.
    int32_t padded = 0;
    for (const SearchSortItem& item : sortItems) {
      int32_t counter = padded - 1;
      const size_t before = sortPositions.size();
      AppendOrderBy(item, counter, false, extra, orderBy, scratch);
      if (sortPositions.size() > before) ++padded;
    }
    SetFirstChar(orderBy, ' ');
    ShiftSortPositions(orderBy, unionParts.empty() ? 0 : unionParts[0]->selectColumnCount);
    if (orderBy.Length() > 0 && !noOrderBy) sql.AppendText(OrderWords(*this)).AppendBuilder(orderBy);
  }
  hasSelectList = 1;
  return sql.Length() > 0;
}

bool SqlSearch::TransformUnionExtended() {
  if (!TransformUnionParts(*this, true)) return false;
  StringBuilder extra, orderBy, expressions;
  BuildOrderBy(extra, orderBy, expressions, true);
  if (orderBy.Length() > 0 && !noOrderBy) sql.AppendText(OrderWords(*this)).AppendBuilder(orderBy);
  hasSelectList = 1;
  return sql.Length() > 0;
}

}  // namespace sqlgen
