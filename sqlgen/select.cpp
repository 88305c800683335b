// The SELECT builders: the plain select of a root table, the joined select with the reference
// tables the sort needs, and the filtered select with conditions, linked tables, relationships,
// sub-searches as FROM items, pruning and DISTINCT; and the extended select of computed output
// fields that the validity-period filters use.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "base/exceptions.h"
#include "base/thread_spare.h"
#include "sqlgen/condition.h"
#include "sqlgen/entries.h"
#include "sqlgen/literals.h"
#include "sqlgen/messages.h"
#include "sqlgen/search.h"
#include "sqlgen/statement_internal.h"

namespace sqlgen {

using adt::StringBuilder;

namespace {

// Every kind other than the two element kinds yields QMD_LINKED, an unknown one too. The callers
// therefore test the kind with IsLinkTableKind before they write a link table.
const char* LinkTableText(int32_t linkKind) noexcept {
  return (linkKind == LINK_ELEMENTS || linkKind == LINK_ELEMENTS_BACK) ? "QMD_ELEMENTS" : "QMD_LINKED";
}

// Depends on the four link table kinds being consecutive values from LINK_ELEMENTS to
// LINK_LINKED_BACK. A new kind placed between them would be read through a link table everywhere.
bool IsLinkTableKind(int32_t kind) noexcept { return kind >= LINK_ELEMENTS && kind <= LINK_LINKED_BACK; }

// A prefix other than 'T' gives an L alias. A table and the link table it is read through share
// one number, so T5 goes with L5. The builder is returned so that the column can be chained behind
// the alias.
StringBuilder& Alias(StringBuilder& out, char prefix, int32_t number) {
  return prefix == 'T' ? AppendNumbered(out, "T", number) : AppendNumbered(out, "L", number);
}

void AppendNumber(StringBuilder& out, double value) { adt::FormatDouble(out, value); }

bool IsLargeValue(const SqlSearch& s, int32_t dataType) noexcept {
  return dataType == 8 || (dataType == 9 && !s.type9Plain);
}

// "," + schema + "." + link table + "@" + db link + " " + Ln.
void AppendLinkTableItem(StringBuilder& out, SqlEntry& entry, int32_t linkKind, int32_t alias) {
  // The item brings its own comma. Where it can be the first item of the list, as in
  // AppendFromList, the caller overwrites that comma with a blank afterwards.
  out.AppendChar(',');
  if (const char* schema = entry.SchemaName()) out.AppendText(schema).AppendChar('.');
  out.AppendText(LinkTableText(linkKind));
  if (const char* link = entry.DbLinkName()) out.AppendChar('@').AppendText(link);
  out.AppendChar(' ');
  Alias(out, 'L', alias);
}

[[noreturn]] void FailWithNode(SqlSearch& s) {
  // Adds the node of the search to whatever message the caller has already put into errorText, so
  // the specific text has to be appended before this call.
  s.errorText.AppendText(msg::kSearchNode);
  AppendNumber(s.errorText, s.nodeId);
  FailGeneration();
}

bool IsSortFieldOfRoot(const SqlSearch& s, int32_t fieldId) {
  for (const SearchSortItem& item : s.sortItems)
    if (item.tableIndex == 0 && item.fieldId == fieldId) return true;
  return false;
}

// IsSortFieldOfRoot for every column of the root: the ids below 256 by their bits, the others
// by the walk.
class RootSortFields {
 public:
  // Notes the sort fields of table 0 once, so that the test made for each root column needs no
  // walk of the sort items. Field 70, for example, sets bit 6 of word 1. A negative id becomes a
  // large unsigned number and is left to the walk.
  explicit RootSortFields(const SqlSearch& s) : search_(s) {
    for (const SearchSortItem& item : s.sortItems) {
      if (item.tableIndex != 0) continue;
      if (uint32_t(item.fieldId) < 256)
        bits_[uint32_t(item.fieldId) >> 6] |= uint64_t(1) << (uint32_t(item.fieldId) & 63);
      else
        others_ = true;
    }
  }
  // An id of 256 or more costs a walk of the sort items, and that just when the constructor met
  // such an id among them.
  bool Contains(int32_t fieldId) const {
    if (uint32_t(fieldId) < 256) return (bits_[uint32_t(fieldId) >> 6] >> (uint32_t(fieldId) & 63)) & 1;
    return others_ && IsSortFieldOfRoot(search_, fieldId);
  }

 private:
  const SqlSearch& search_;
  uint64_t bits_[4] = {};
  bool others_ = false;
};

}  // namespace

// A sort field for which this holds keeps its own column among the root's columns, although the
// sort writes one for it as well. Either of the two ORDER BY capabilities is enough, together with
// padSortKey and the field's flag64.
bool NeedsWidenedSortKey(const SqlDialect& dialect, const TableField* record) noexcept {
  return record && record->flag64 && dialect.padSortKey && (dialect.orderByCaps & (OB_COL_NUMBERS | OB_EXPESIONS));
}

// ---------------------------------------------------------------------------------------------
// Columns of the root table

namespace {

// The column of a field record: its alternative name in transform mode when it has one.
const FieldText& RecordColumn(const SqlSearch& s, const TableField& f) noexcept {
  return (s.transformMode && !f.altName.IsEmpty()) ? f.altName : f.name;
}

// Whether AppendFromItem may write the FROM items of the search as prefix + name + " T" + alias
// and nothing more (PlainFromItem tells for each table).
bool PlainFromItems(SqlSearch& s) { return !s.transformMode && !s.Top()->wantLegend; }

// The physical name of a table whose FROM item AppendFromItem writes as prefix + name + " T" +
// alias and nothing more; false for any other item. plainItems: PlainFromItems.
bool PlainFromItem(SqlSearch& s, bool plainItems, int32_t index, adt::StringView& name) {
  const SearchTable& t = s.tables[size_t(index)];
  // A table with a search of its own is refused because AppendFromItem also generates that search.
  // Writing the short form for it would skip the generation and, for a FROM search, its bind
  // values.
  if (!plainItems || (!s.withSearches.empty() && t.withSearch) || (!s.fromSearches.empty() && t.fromSearch))
    return false;
  return t.entry->PlainFromName(name);
}

void AppendRecordColumn(StringBuilder& out, int32_t alias, adt::StringView column, int32_t dataType) {
  // The cast column gets its name again as an alias, since the result column of an expression
  // would otherwise not carry it: NAME of table 1 becomes "CAST(T1.NAME as varchar(100)) NAME".
  if (dataType == 12) {
    AppendLiteral(out, "CAST(");
    AppendColumnOf(out, alias, column);
    AppendView(AppendLiteral(out, " as varchar(100)) "), column);
    return;
  }
  AppendColumnOf(out, alias, column);
}

}  // namespace

// A field without a record counts as data type 0 and is written without a cast.
void SqlSearch::AppendSelectColumn(StringBuilder& out, int32_t alias, int32_t fieldId, SqlEntry& entry) {
  const char* column = entry.ColumnName(fieldId, transformMode != 0, nodeId, nullptr);
  const TableField* record = entry.FieldRecord(fieldId);
  AppendRecordColumn(out, alias, column, record ? record->dataType : 0);
}

namespace {

// Plain writes the sort fields along with the others. Joined leaves them to the sort when that
// writes them apart. Filtered does the same and also heeds the table's selected fields and the
// state of its validity-period filter.
enum class ColumnForm { Plain, Joined, Filtered };

// The root table's columns, each behind ","; the large values go to large. Returns the number
// of columns written to cols. A UNION part reads its own root, its table 1.
int32_t AppendRootColumns(SqlSearch& s, ColumnForm form, int32_t alias, StringBuilder& cols, StringBuilder& large,
                          size_t rootIndex = 0) {
  SearchTable& root = s.tables[rootIndex];
  SqlEntry& entry = *root.entry;
  // When the statement is wrapped by a filter or orders inside its row limit, the root's columns
  // stay complete and the sort fields are not taken out of them.
  const bool sortColumnsApart = !s.filterLoaded && !s.orderInsideLimit;
  const RootSortFields sortFields(s);
  int32_t written = 0;
  // ",T<alias>." in front of every plain column, made once.
  char prefix[24];
  // An int32 has at most 11 characters, so the prefix needs at most 14 of the 24: ",T", the number
  // and ".".
  const size_t prefixLength = FormatNumbered(prefix, ",T", alias, ".");
  const adt::StringView prefixText(prefix, prefixLength);
  // This column belongs to no field record, so it is counted and noted here, with -1 as the field
  // id that stands for the key.
  if (entry.KeyKind() == 0) {
    ++written;
    AppendNumbered(cols, ",T", alias, ".ID");
    if (s.filterLoaded) s.outerColumns.push_back({-1, adt::String("ID")});
  }
  const TableFieldList& fields = entry.Fields();
  // The selected fields are usually all of them, in their order: no field needs a look into the set.
  bool allSelected = root.selectedFieldIds.size() == fields.size();
  // Compares position by position. A selection with the same fields in another order is not
  // recognised, which costs the lookups in the set but changes no result.
  for (size_t i = 0; allSelected && i < fields.size(); ++i) allSelected = root.selectedFieldIds[i] == fields[i].id;
  for (const TableField& f : fields) {
    const FieldText& name = RecordColumn(s, f);
    // These fields have no column to read. With nullColumns set a null takes their place under
    // their name and counts as a written column; otherwise they leave no trace in the list.
    if (f.dataType == 11 || f.virtualFlag) {
      if (s.nullColumns) {
        AppendLiteral(cols, ", null ").AppendView(name);
        ++written;
      }
      continue;
    }
    if (form != ColumnForm::Plain && sortColumnsApart && sortFields.Contains(f.id) &&
        !NeedsWidenedSortKey(s.dialect, &f))
      continue;  // the sort writes it
    if (form == ColumnForm::Filtered) {
      if (f.hasLink && root.periodFieldsOff && !s.nullColumns) continue;
      // An empty set of selected fields means no restriction, not that nothing is selected. A
      // field left out still appears as null when the caller wants null columns or when the filter
      // needs a column of that name.
      if (!allSelected && root.selectedFields.Count() > 0 && !root.selectedFields.Contains(f.id)) {
        if (s.nullColumns || s.requiredFilterFields.Contains(f.id)) {
          AppendLiteral(cols, ", null ").AppendView(name);
          ++written;
        }
        continue;
      }
      // The column is not read while the table has no validity-period filter, but its name stays
      // in the result. This relies on AddValidityPeriodFilter having been run before the columns
      // are written.
      if (f.hasLink && !root.periodFilterAdded) {
        AppendLiteral(cols, ", null as ").AppendView(name);
        ++written;
        continue;
      }
    }
    // A large value that the filter needs is written as a usual column and counted. The others go
    // to a separate text that the callers put behind the sort columns, and they are left out of
    // the count so that the sort positions stay right.
    if (IsLargeValue(s, f.dataType) && !s.requiredFilterFields.Contains(f.id)) {
      s.largeValueSeen = 1;
      const int32_t mode = s.effectiveLargeValueMode;
      if (mode == 0) continue;
      // In mode 1 a value of type 8 is replaced by its length under the same name, while type 9 is
      // still read itself. Mode 0 has already left with no column, having noted just that a large
      // value was seen.
      if (mode == 1 && f.dataType == 8) {
        AppendLiteral(large, ", LENGTH(");
        AppendColumnOf(large, alias, name);
        AppendLiteral(large, ") as ").AppendView(name);
      } else {
        large.AppendChar(',');
        AppendColumnOf(large, alias, name);
      }
      if (s.filterLoaded) s.outerExtraColumns.push_back({f.id, adt::String(f.name)});
      continue;
    }
    if (f.dataType == 12) {
      cols.AppendChar(',');
      AppendRecordColumn(cols, alias, name, f.dataType);
    } else {
      const adt::StringView column(name);
      // The line's size is known exactly here, prefix plus column name, so it is written in place
      // without a growth check for each piece.
      InPlaceLine(cols, int64_t(prefixLength) + int64_t(column.Length())).View(prefixText).View(column).Finish();
    }
    ++written;
    if (s.filterLoaded) s.outerColumns.push_back({f.id, adt::String(f.name)});
  }
  // Callers use this number as the offset of the sort columns, so each column put into cols above
  // must raise it by one and those put into large must not.
  return written;
}

// The one column of a single-column search, wrapped by its option.
void AppendSingleColumn(SqlSearch& s, SqlEntry& entry, int32_t alias, StringBuilder& cols) {
  const char* column = entry.ColumnName(s.singleFieldId, s.transformMode != 0, s.nodeId, nullptr);
  StringBuilder plain;
  Alias(plain, 'T', alias).AppendChar('.').AppendText(column);
  const TableField* record = entry.FieldRecord(s.singleFieldId);
  // The wrapping depends on the data type, so a field without a record is written bare even when
  // an option is set.
  if (s.singleFieldOption != 0 && record)
    AppendWrappedColumn(s, s.singleFieldOption, record->dataType, plain.Data(), cols);
  else
    cols.AppendBuilder(plain);
}

// IN-list conditions after a WHERE text: "(" + where + ") AND " + in, or in alone.
void AppendAfterWhere(StringBuilder& where, const StringBuilder& in) {
  // The old text may hold an OR at its top level. Without the parentheses the AND would bind to
  // its last part alone: "a OR b" with "c" must become "(a OR b) AND c".
  if (where.Length() > 0) {
    StringBuilder wrapped;
    wrapped.AppendChar('(').AppendBuilder(where).AppendText(") AND ");
    where.Swap(wrapped);
  }
  where.AppendBuilder(in);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Plain select

// The data link's equalities over the link table's four columns, in their order: the column
// that holds the record (LNK_RECORD_ID forward, RECORD_ID back) is compared with the root's key,
// first and key first when keyFirst is set.
void SqlSearch::AppendDataLinkTerms(StringBuilder& out, int32_t n, const char* key, bool keyFirst) {
  // Forward means that the root's record is the linked side: TABLE_ID and RECORD_ID take the data
  // link's values, LNK_TABLE_ID the root's table, LNK_RECORD_ID the root's key. Backward swaps the
  // two sides. With keyFirst, forward, alias 0 and key ID the text starts "T0.ID=L0.LNK_RECORD_ID
  // AND L0.TABLE_ID=".
  static const char* const kColumns[4] = {".TABLE_ID", ".RECORD_ID", ".LNK_TABLE_ID", ".LNK_RECORD_ID"};
  const bool forward = dataLinkKind == LINK_ELEMENTS || dataLinkKind == LINK_LINKED;
  // The 0 in each row stands at the position of the key column. The loop compares that column with
  // the root's key, so the 0 is never written.
  const double forwardValues[4] = {dataLinkTableId, dataLinkRecordId, rootTableId, 0};
  const double backValues[4] = {rootTableId, 0, dataLinkTableId, dataLinkRecordId};
  const double* values = forward ? forwardValues : backValues;
  const int keyColumn = forward ? 3 : 1;
  bool first = true;
  if (keyFirst) {
    Alias(out, 'T', n).AppendChar('.').AppendText(key).AppendChar('=');
    Alias(out, 'L', n).AppendText(kColumns[keyColumn]);
    first = false;
  }
  for (int i = 0; i < 4; ++i) {
    if (i == keyColumn && keyFirst) continue;
    if (!first) out.AppendText(" AND ");
    first = false;
    Alias(out, 'L', n).AppendText(kColumns[i]).AppendChar('=');
    if (i == keyColumn)
      Alias(out, 'T', n).AppendChar('.').AppendText(key);
    else
      AppendNumber(out, values[i]);
  }
}

// Reads one table and renders neither the sort nor the conditions of list 0. The WHERE text can
// come from the data link and the IN lists alone. BuildJoinedSelect also hands its single-column
// searches to this method.
void SqlSearch::BuildPlainSelect() {
  ApplyValidityPeriodFilters();
  hasOutput = 1;
  const int32_t n = aliasBase;
  SqlEntry& entry = *tables[0].entry;
  StringBuilder cols, large;
  if (singleColumn) {
    AppendSingleColumn(*this, entry, n, cols);
  } else {
    AppendRootColumns(*this, ColumnForm::Plain, n, cols, large);
    cols.AppendBuilder(large);
    // Each column was written behind a comma, so the first comma is turned into a blank once the
    // list is complete.
    SetFirstChar(cols, ' ');
  }
  AppendSelectWords(sql, false);
  sql.AppendBuilder(cols).AppendText(" from ");
  entry.AppendFromName(sql, tableNamePrefix.Text(), nodeId);
  sql.AppendChar(' ');
  Alias(sql, 'T', n);
  const bool dataLink = dataLinkKind != 0;
  if (dataLink) {
    // Must come before the link table is written, because LinkTableText would take an unknown kind
    // for QMD_LINKED and the statement would read the wrong table.
    if (!IsLinkTableKind(dataLinkKind)) {
      errorText.AppendText(msg::kUnknownDataLink).AppendInt(dataLinkKind).AppendText(" [");
      AppendNumber(errorText, tables[0].tableId);
      errorText.AppendText(msg::kSearchComma);
      AppendNumber(errorText, nodeId);
      errorText.AppendChar(']');
      FailGeneration();
    }
    int32_t keyType = 0;
    const char* key = entry.KeyColumnName(keyType, nodeId);
    AppendLinkTableItem(sql, entry, dataLinkKind, n);
    sql.AppendText(" where ");
    AppendDataLinkTerms(sql, n, key, true);
  }
  hasSelectList = 1;
  if (!conditions[1].items.empty()) {
    StringBuilder in;
    AppendInListConditions(in, entry, n);
    // The data link has already opened the WHERE clause, so the IN lists continue it with AND.
    // Without a data link they open it themselves. An empty rendering adds no keyword.
    if (in.Length() > 0) sql.AppendText(dataLink ? " AND " : " where ").AppendBuilder(in);
  }
}

// ---------------------------------------------------------------------------------------------
// Joined select

void SqlSearch::BuildJoinedSelect() {
  // A single column with a field id leaves no room for sort columns, so the search goes without
  // sort and reference joins.
  if (singleColumn && singleFieldId != 0) {
    BuildPlainSelect();
    return;
  }
  ApplyValidityPeriodFilters();
  hasOutput = 1;
  const int32_t n = aliasBase;
  SqlEntry& rootEntry = *tables[0].entry;
  StringBuilder from, where;
  from.AppendText(" from ");
  rootEntry.AppendFromName(from, tableNamePrefix.Text(), nodeId);
  from.AppendChar(' ');
  Alias(from, 'T', n);
  // The alias follows the table's index, not the number of joins written: when table 1 is passed
  // over, table 2 is still T2. Joins are written in table order, so a parent has to stand before
  // its children for the ON text to name a known alias.
  for (size_t i = 1; i < tables.size(); ++i) {
    SearchTable& t = tables[i];
    if (t.linkKind != LINK_REFERENCE) continue;
    const int32_t p = t.parentIndex;
    if (p < 0 || size_t(p) >= tables.size()) continue;
    SqlEntry& parentEntry = *tables[size_t(p)].entry;
    int32_t keyType = 0;
    const char* linkColumn = parentEntry.ColumnName(t.linkFieldId, transformMode != 0, nodeId, nullptr);
    const char* key = t.entry->KeyColumnName(keyType, nodeId);
    // Style 0 puts the equality into the join: "LEFT OUTER JOIN X T1 ON (T0.A=T1.ID)". Style 1
    // lists the table behind a comma and writes "T0.A=T1.ID(+)" into the WHERE text, where the
    // mark keeps root rows without a match.
    if (dialect.joinStyle == 0) {
      from.AppendText(" LEFT OUTER JOIN ");
      t.entry->AppendFromName(from, tableNamePrefix.Text(), nodeId);
      from.AppendChar(' ');
      Alias(from, 'T', n + int32_t(i)).AppendText(" ON (");
      Alias(from, 'T', n + p).AppendChar('.').AppendText(linkColumn).AppendChar('=');
      Alias(from, 'T', n + int32_t(i)).AppendChar('.').AppendText(key).AppendText(") ");
    } else if (dialect.joinStyle == 1) {
      from.AppendChar(',');
      t.entry->AppendFromName(from, tableNamePrefix.Text(), nodeId);
      from.AppendChar(' ');
      Alias(from, 'T', n + int32_t(i));
      if (where.Length() > 0) where.AppendText(" AND ");
      Alias(where, 'T', n + p).AppendChar('.').AppendText(linkColumn).AppendChar('=');
      Alias(where, 'T', n + int32_t(i)).AppendChar('.').AppendText(key).AppendText("(+) ");
    } else {
      errorText.AppendText(msg::kUnknownJoin).AppendInt(dialect.joinStyle);
      FailWithNode(*this);
    }
  }
  if (dataLinkKind != 0) {
    if (!IsLinkTableKind(dataLinkKind)) {
      errorText.AppendText(msg::kUnknownDataLink).AppendInt(dataLinkKind).AppendText(" [");
      AppendNumber(errorText, dataLinkTableId);
      errorText.AppendText("] <- [");
      AppendNumber(errorText, rootTableId);
      errorText.AppendChar(']');
      FailWithNode(*this);
    }
    int32_t keyType = 0;
    const char* key = rootEntry.KeyColumnName(keyType, nodeId);
    AppendLinkTableItem(from, rootEntry, dataLinkKind, n);
    // The WHERE text may already hold the equalities of join style 1. The terms of the data link
    // are plain ANDs as well, so no parentheses are needed between them.
    if (where.Length() > 0) where.AppendText(" AND ");
    AppendDataLinkTerms(where, n, key, false);
  }
  // The sort columns follow the root's: a sort position counts those in front of it.
  StringBuilder cols, large;
  // The counter starts at the number of root columns and AppendOrderBy carries it on, so a sort
  // column written next gets its true position in the select list.
  int32_t counter = AppendRootColumns(*this, ColumnForm::Joined, n, cols, large);
  StringBuilder extra, orderBy, scratch;
  if (filterLoaded || orderInsideLimit) {
    // In these two cases no ORDER BY is made here: the sort values are just written as columns,
    // and orderBy stays empty.
    AppendSortColumns(extra);
  } else if (!skipSort) {
    for (const SearchSortItem& item : sortItems) AppendOrderBy(item, counter, false, extra, orderBy, scratch);
    sortPositions.clear();
    SetFirstChar(orderBy, ' ');
  }
  // The large values stand last because they are not in the counter. In front of the sort columns
  // they would shift the positions that ORDER BY names.
  cols.AppendBuilder(extra).AppendBuilder(large);
  SetFirstChar(cols, ' ');
  if (!conditions[1].items.empty()) {
    StringBuilder in;
    AppendInListConditions(in, rootEntry, n);
    if (in.Length() > 0) {
      AppendAfterWhere(where, in);
    }
  }
  AppendSelectWords(sql, false);
  sql.AppendBuilder(cols).AppendBuilder(from);
  if (where.Length() > 0) sql.AppendText(" where ").AppendBuilder(where);
  if (orderBy.Length() > 0 && !skipSort && !noOrderBy)
    sql.AppendText(orderKeyword == 1 ? " ORDER SIBLINGS BY " : " ORDER BY ").AppendBuilder(orderBy);
  hasSelectList = 1;
}

// ---------------------------------------------------------------------------------------------
// Filtered select

namespace {

// Excludes optional tables nobody uses, with their subtrees; counts use upwards.
void PruneTables(SqlSearch& s) {
  std::vector<SearchTable>& tables = s.tables;
  // The root is the subject of the statement and must not be dropped for lack of use. In a UNION
  // part whose table 0 is already joined, table 1 is the part's own root and gets the same
  // protection.
  tables[0].optional = 0;
  int32_t root = 0;
  if (s.unionPart && tables.size() > 1 && tables[0].joined) {
    root = 1;
    tables[1].optional = 0;
  }
  // Most dropped tables have no children, and then nothing below them needs a walk of the
  // tables: which tables are parents is noted at the first drop.
  uint8_t marks[256];
  std::vector<uint8_t> moreMarks;
  uint8_t* hasChildren = nullptr;
  // Works lazily and with an array on the stack for up to 256 tables, so that a search that drops
  // nothing pays nothing. The answer covers just direct parenthood, which is enough to decide
  // whether ExcludeChildTables has work to do.
  auto isParent = [&](int32_t index) {
    if (!hasChildren) {
      if (tables.size() > std::size(marks)) moreMarks.resize(tables.size());
      hasChildren = tables.size() > std::size(marks) ? moreMarks.data() : marks;
      std::fill_n(hasChildren, tables.size(), uint8_t(0));
      for (const SearchTable& t : tables)
        if (t.parentIndex >= 0 && size_t(t.parentIndex) < tables.size()) hasChildren[size_t(t.parentIndex)] = 1;
    }
    return hasChildren[size_t(index)] != 0;
  };
  // Goes backwards so that children, which stand behind their parents, pass their use on before
  // the parent is judged. If table 2 is used and hangs on the unused optional table 1, table 1 has
  // use count 1 when its turn comes and stays. If table 2 is unused as well, both can go.
  for (int32_t i = int32_t(tables.size()) - 1; i >= 0; --i) {
    SearchTable& t = tables[size_t(i)];
    // Lack of use alone does not drop a table: it must also be marked prunable, or the join policy
    // must be 1.
    if (t.optional && t.useCount == 0 && (t.prunable || s.joinPolicy == 1)) {
      t.excluded = 1;
      if (isParent(i)) ExcludeChildTables(tables, i);
    } else if ((t.useCount != 0 || !t.optional) && t.parentIndex >= 0 && size_t(t.parentIndex) < tables.size() &&
               t.parentIndex != i) {
      // A table that is not optional restricts the rows even when nothing reads it: the tables
      // on the way to it stay.
      ++tables[size_t(t.parentIndex)].useCount;
    }
  }
  // Also clears a mark the root may have had before this walk.
  tables[size_t(root)].excluded = 0;
}

void PrepareLinkConditions(SqlSearch& s) {
  // Has to run before PruneTables, which decides by the use counts. The conditions are prepared
  // between collecting and marking the dependencies, and from the last table to the first.
  s.CollectJoinDependencies();
  for (int32_t i = int32_t(s.tables.size()) - 1; i >= 0; --i) {
    SearchTable& t = s.tables[size_t(i)];
    if (!t.linkConditions) continue;
    // AppendJoinTree then finds no link conditions on this table: its join terms can come from its
    // relationship alone, and without a link kind above LINK_REFERENCE it is no longer gathered as
    // a child there.
    if (s.extended && t.parentIndex == 0) {
      t.linkConditions.reset();
      continue;
    }
    PrepareConditions(s, *t.linkConditions, msg::kLinkFieldsContext, false);
  }
  s.MarkJoinDependencies();
}

// Adds a field to a set of a table's fields once, keeping the order they were met in. The
// first one takes a kept block of `spare` when it has one.
void AddFieldOnce(TableFieldSet& set, std::vector<int32_t>& ids, int32_t id, SelectBuffers* spare = nullptr) {
  // The set decides whether the id is new and the list keeps the order. The two must change
  // together, since AppendRootColumns looks into both.
  if (!set.Insert(id)) return;
  if (ids.capacity() == 0) {
    if (spare && spare->idListCount > 0)
      ids.swap(spare->idLists[--spare->idListCount]);
    else
      ids.reserve(8);  // one block for most tables
  }
  ids.push_back(id);
}

void AddUsedField(SearchTable& t, int32_t id) { AddFieldOnce(t.usedFields, t.usedFieldIds, id); }

// The fields of table t that the output formulas read.
void CollectFormulaFields(const std::vector<SearchField>& fields, SearchTable& t) {
  for (const SearchField& f : fields)
    for (const ExpressionToken& tok : f.formula)
      if (tok.kind == 0 && tok.tableKey == t.key) AddUsedField(t, tok.fieldId);
}

void CollectConditionFields(SearchConditionList& list, SearchTable& t) {
  auto add = [&](int32_t id) { AddUsedField(t, id); };
  // A formula in the tokens replaces the right operand: when a condition has tokens, its right
  // operand is not looked at. AddConditions of KeyedFieldIds follows the same rule and must stay
  // in step with it.
  for (const SearchCondition& c : list.items) {
    if (c.left.kind == OPERAND_FIELD && c.left.value == t.key) add(c.left.fieldId);
    if (!c.tokens.empty()) {
      for (const ExpressionToken& tok : c.tokens)
        if (tok.kind == 0 && tok.tableKey == t.key) add(tok.fieldId);
    } else if (c.right.kind == OPERAND_FIELD && c.right.value == t.key) {
      add(c.right.fieldId);
    }
  }
}

const TableLink* FindLink(SqlEntry& entry, int32_t code) {
  // A walk of the table's relationships, null when none has the id. The pointer leads into the
  // entry's own list and is not owned by the caller.
  for (const TableLink& l : entry.Links())
    if (l.id == code) return &l;
  return nullptr;
}

// Looks at the relationships from both ends. Tables below x may read a field of x (mode 2) or its
// key (mode 3, noted as -1), and the relationship that joins x to its own parent compares fields
// of x in each mode but 0.
void CollectLinkFields(SqlSearch& s, SearchTable& x) {
  auto add = [&](int32_t id) { AddUsedField(x, id); };
  for (SearchTable& y : s.tables) {
    if (y.excluded) continue;
    if (y.linkConditions) CollectConditionFields(*y.linkConditions, x);
    if (y.linkKind >= 6 && y.parentIndex >= 0 && size_t(y.parentIndex) < s.tables.size()) {
      SearchTable& p = s.tables[size_t(y.parentIndex)];
      if (p.key != x.key || !p.entry) continue;
      if (const TableLink* link = FindLink(*p.entry, y.linkKind))
        for (const TableLinkItem& item : link->items) {
          if (item.mode == 2) add(item.sourceFieldId);
          if (item.mode == 3) add(-1);
        }
    }
  }
  if (x.linkKind >= 6 && x.parentIndex >= 0 && size_t(x.parentIndex) < s.tables.size()) {
    SearchTable& p = s.tables[size_t(x.parentIndex)];
    if (p.key != x.key && p.entry)
      if (const TableLink* link = FindLink(*p.entry, x.linkKind))
        for (const TableLinkItem& item : link->items)
          if (item.mode != 0) add(item.fieldId);
  }
}

}  // namespace

namespace {

// The field ids that name their table by key (in conditions, output formulas, link conditions
// and relationships), gathered in one walk and kept per key in the order they were met. The
// lists are the caller's, emptied here.
class KeyedFieldIds {
 public:
  // capacity: about how many ids will be added.
  KeyedFieldIds(const std::vector<SearchTable>& tables, size_t capacity, SelectBuffers& lists)
      : keys_(lists.chainKeys), chains_(lists.keyChains), ids_(lists.keyedIds) {
    keys_.clear();
    chains_.clear();
    ids_.clear();
    ids_.reserve(capacity);
    if (tables.empty()) return;
    int32_t low = tables[0].key, high = tables[0].key;
    for (const SearchTable& t : tables) {
      low = std::min(low, t.key);
      high = std::max(high, t.key);
    }
    // Ten tables with keys 0 to 9 span 9, below the limit of 104, and get ten chains addressed
    // directly. Two tables with keys 1 and 100000 span 99999, above the limit of 72, and use the
    // sorted keys. The subtraction is made in 64 bits because two int32 keys can lie further apart
    // than an int32 holds.
    if (int64_t(high) - low < 4 * int64_t(tables.size()) + 64) {
      // Keys are mostly 0 or 1 up to the table count: the chain of a key is at its offset (a
      // key between that no table has gets a chain nobody reads).
      dense_ = true;
      low_ = low;
      chains_.assign(size_t(int64_t(high) - low + 1), Chain{-1, -1});
      return;
    }
    for (const SearchTable& t : tables) keys_.push_back(t.key);
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    chains_.assign(keys_.size(), Chain{-1, -1});
  }
  // Ignored when no table has the key.
  void Add(int32_t key, int32_t fieldId) {
    Chain* c = ChainOf(key);
    if (!c) return;
    // Chains link ids by position and not by address, so they survive a reallocation of the id
    // list. The new id goes behind the last of its key, which keeps the order of the calls.
    const int32_t n = int32_t(ids_.size());
    ids_.push_back({fieldId, -1});
    (c->last < 0 ? c->first : ids_[size_t(c->last)].next) = n;
    c->last = n;
  }
  void AddConditions(const SearchConditionList& list) {
    for (const SearchCondition& c : list.items) {
      if (c.left.kind == OPERAND_FIELD) Add(c.left.value, c.left.fieldId);
      if (!c.tokens.empty()) {
        for (const ExpressionToken& tok : c.tokens)
          if (tok.kind == 0) Add(tok.tableKey, tok.fieldId);
      } else if (c.right.kind == OPERAND_FIELD) {
        Add(c.right.value, c.right.fieldId);
      }
    }
  }
  // Hands over the ids in the order they were added, duplicates included; the receiver has to
  // filter those, as AddFieldOnce does. A key without a chain gives no calls.
  template <typename F>
  void ForEach(int32_t key, F f) {
    const Chain* c = ChainOf(key);
    if (!c) return;
    for (int32_t k = c->first; k >= 0; k = ids_[size_t(k)].next) f(ids_[size_t(k)].fieldId);
  }

 private:
  using Chain = SelectBuffers::KeyChain;
  Chain* ChainOf(int32_t key) noexcept {
    if (dense_) {
      // The unsigned conversion lets one comparison cover both ends: with low_ 3, key 1 gives -2,
      // which becomes a huge offset and fails the test just as a key above the range does.
      const uint64_t offset = uint64_t(int64_t(key) - low_);
      return offset < chains_.size() ? &chains_[size_t(offset)] : nullptr;
    }
    // The search needs the keys sorted and unique, as the constructor left them, because a key's
    // position is also the index of its chain.
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
    return it != keys_.end() && *it == key ? &chains_[size_t(it - keys_.begin())] : nullptr;
  }
  // Keys over a short range: the chain of key low_ + i is chains_[i]. Other keys: the tables'
  // keys sorted, each once, a key's chain at its position.
  bool dense_ = false;
  int32_t low_ = 0;
  std::vector<int32_t>& keys_;
  std::vector<Chain>& chains_;
  std::vector<SelectBuffers::KeyedId>& ids_;
};

}  // namespace

void SqlSearch::CollectTableUsedFields(int32_t rootIndex, bool periodTablesOnly) {
  // What names tables by key is walked once: every table then takes the ids of its key, in the
  // order the walk met them (conditions, then formulas, then links).
  size_t expected = 2 * tables.size() + fields.size();
  // An estimate for the reservation, not a limit. List 1 is left out here and in the walk below
  // because its IN lists name fields of the root, whose selection the caller sets itself.
  for (int list : {0, 2, 3, 4}) expected += 2 * conditions[list].items.size();
  if (!buffers) buffers = TakeSelectBuffers();
  SelectBuffers* spare = buffers.get();
  // The fields found become the selected ones, behind those the table used already; the used
  // ones start empty. The ids are added to the selected sets straight away.
  // Whether any table takes fields, found in the same pass.
  bool anyTable = !periodTablesOnly;
  for (SearchTable& t : tables) {
    if (t.selectedFields.Count() > 0) t.selectedFields.Clear();
    t.selectedFieldIds.clear();
    if (t.usedFields.Count() > 0 || !t.usedFieldIds.empty()) {
      // The swap also moves the sets' storage, and since the selected side was just emptied, the
      // used side ends up empty. Swapping before the clearing would bring old selections back as
      // used fields.
      t.selectedFields.Swap(t.usedFields);
      t.selectedFieldIds.swap(t.usedFieldIds);
    }
    if (!anyTable) anyTable = t.entry && t.entry->HasValidityPeriod();
  }
  if (!anyTable) {
    // Nothing is collected, but the links the walk below would look at are read all the same
    // and in the same order: reading a table's links loads the tables they point to.
    for (const SearchTable& y : tables)
      if (!y.excluded && y.linkKind >= 6 && y.parentIndex >= 0 && size_t(y.parentIndex) < tables.size())
        if (SqlEntry* p = tables[size_t(y.parentIndex)].entry.get()) p->Links();
    return;
  }
  // With periodTablesOnly set, a table without a validity period keeps its selection as it is,
  // whoever asks for the field.
  auto add = [&](SearchTable& t, int32_t id) {
    if (!periodTablesOnly || (t.entry && t.entry->HasValidityPeriod()))
      AddFieldOnce(t.selectedFields, t.selectedFieldIds, id, spare);
  };
  // Takes its lists from the buffers and empties them, so two of these objects must not live on
  // the same buffers at once.
  KeyedFieldIds named(tables, expected, *spare);
  for (int list : {0, 2, 3, 4}) named.AddConditions(conditions[list]);
  for (const SearchField& f : fields)
    for (const ExpressionToken& tok : f.formula)
      if (tok.kind == 0) named.Add(tok.tableKey, tok.fieldId);
  for (const SearchTable& y : tables) {
    if (y.excluded) continue;
    if (y.linkConditions) named.AddConditions(*y.linkConditions);
    if (y.linkKind >= 6 && y.parentIndex >= 0 && size_t(y.parentIndex) < tables.size()) {
      const SearchTable& p = tables[size_t(y.parentIndex)];
      if (!p.entry) continue;
      if (const TableLink* link = FindLink(*p.entry, y.linkKind))
        for (const TableLinkItem& item : link->items) {
          if (item.mode == 2) named.Add(p.key, item.sourceFieldId);
          if (item.mode == 3) named.Add(p.key, -1);
        }
    }
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    SearchTable& t = tables[i];
    if (t.excluded) continue;
    // The join of a reference reads the link field of the parent, so the parent has to select it
    // even when nothing else names it. It is checked first that the parent has such a field.
    if (t.linkKind == LINK_REFERENCE && t.parentIndex >= 0 && size_t(t.parentIndex) < tables.size()) {
      // The root takes nothing here: its field is not looked up.
      SearchTable& p = tables[size_t(t.parentIndex)];
      if (t.parentIndex != rootIndex && !p.excluded && p.entry && p.entry->HasField(t.linkFieldId))
        add(p, t.linkFieldId);
    }
    // The root is skipped because BuildFilteredSelect replaces its selection with the defined
    // fields or with the full field list right after this call.
    if (int32_t(i) == rootIndex) continue;
    named.ForEach(t.key, [&](int32_t id) { add(t, id); });
    if (t.linkKind >= 6 && t.parentIndex >= 0 && size_t(t.parentIndex) < tables.size()) {
      SearchTable& p = tables[size_t(t.parentIndex)];
      if (p.key != t.key && p.entry)
        if (const TableLink* link = FindLink(*p.entry, t.linkKind))
          for (const TableLinkItem& item : link->items)
            if (item.mode != 0) add(t, item.fieldId);
    }
    for (const SearchSortItem& item : sortItems)
      if (item.tableIndex == int32_t(i)) add(t, item.fieldId);
  }
}

namespace {

// The select buffers a thread keeps between its searches.
struct KeptSelectBuffers {
  // A nested search is generated while the outer one is still being written, and each holds a set
  // of its own. Sets given back beyond this number are deleted.
  static constexpr int kSets = 2;
  SelectBuffers* sets[kSets] = {};
  int count = 0;

  KeptSelectBuffers() noexcept = default;
  KeptSelectBuffers(const KeptSelectBuffers&) = delete;
  KeptSelectBuffers& operator=(const KeptSelectBuffers&) = delete;
  ~KeptSelectBuffers() {
    while (count > 0) delete sets[--count];
  }
};

// Kept texts and lists stay below these sizes; larger ones are freed.
constexpr int64_t kKeptTextBytes = 16 * 1024;
constexpr size_t kKeptListItems = 1024;
constexpr size_t kKeptIdListItems = 64;

void EmptyText(StringBuilder& text) noexcept {
  // Clear alone would keep the block, and one very large statement would then hold its memory for
  // as long as the thread lives.
  if (text.Capacity() > kKeptTextBytes)
    StringBuilder().Swap(text);  // the temporary frees the block
  else
    text.Clear();
}

template <class T>
void EmptyList(std::vector<T>& list) noexcept {
  if (list.capacity() > kKeptListItems)
    std::vector<T>().swap(list);
  else
    list.clear();
}

// A table's field id list gives its block to the set, when it has one worth keeping.
void KeepIdList(SelectBuffers& b, std::vector<int32_t>& ids) noexcept {
  // A list that is not taken keeps its block and frees it with its table. The swap moves the block
  // without an allocation, as the noexcept promises.
  if (ids.capacity() == 0 || ids.capacity() > kKeptIdListItems || b.idListCount == SelectBuffers::kIdLists) return;
  ids.clear();
  ids.swap(b.idLists[b.idListCount++]);  // the slot was empty without a block
}

// Room for n ids in an empty list: a kept block large enough when the set has one.
void ReserveIdList(SelectBuffers& b, std::vector<int32_t>& ids, size_t n) {
  // Starts at the block kept last and stops as soon as the list has room for n ids. Blocks that
  // are too small are passed over and stay kept.
  for (int i = b.idListCount - 1; i >= 0 && ids.capacity() < n; --i) {
    if (b.idLists[i].capacity() < n) continue;
    ids.swap(b.idLists[i]);
    // The slot keeps the list's old block, if it had one; else the last kept block fills it.
    if (b.idLists[i].capacity() == 0) b.idLists[i].swap(b.idLists[--b.idListCount]);
  }
  // Allocates when no kept block was large enough and does nothing otherwise.
  ids.reserve(n);
}

}  // namespace

std::unique_ptr<SelectBuffers> TakeSelectBuffers() {
  auto* kept = adt::ThreadOwn<KeptSelectBuffers>();
  // The set leaves the thread's store and belongs to the caller until KeepSelectBuffers takes it
  // back. A thread without a store gets a new set.
  if (kept && kept->count > 0) return std::unique_ptr<SelectBuffers>(kept->sets[--kept->count]);
  return std::make_unique<SelectBuffers>();
}

void KeepSelectBuffers(std::unique_ptr<SelectBuffers>& buffers, std::vector<SearchTable>& tables) noexcept {
  if (!buffers) return;
  auto* kept = adt::ThreadOwn<KeptSelectBuffers>();
  // Without a free place the set is destroyed instead of stored. In both cases the caller's
  // pointer is empty afterwards.
  if (!kept || kept->count == KeptSelectBuffers::kSets) {
    buffers.reset();
    return;
  }
  SelectBuffers& b = *buffers;
  for (StringBuilder* text : {&b.extra, &b.orderBy, &b.scratch, &b.where, &b.from, &b.cols, &b.large, &b.start,
                              &b.connect, &b.in})
    EmptyText(*text);
  for (std::vector<int32_t>* list : {&b.joinChildren, &b.childStart, &b.childList, &b.chainKeys})
    EmptyList(*list);
  EmptyList(b.keyChains);
  EmptyList(b.keyedIds);
  // Takes the id lists out of the tables, so the search must be done with its selections when it
  // gives its buffers back.
  for (SearchTable& t : tables) {
    // Most tables never had a list.
    if (t.selectedFieldIds.capacity() != 0) KeepIdList(b, t.selectedFieldIds);
    if (t.usedFieldIds.capacity() != 0) KeepIdList(b, t.usedFieldIds);
  }
  kept->sets[kept->count++] = buffers.release();
}

// The references below a table, depth first in table order, that are not joined yet; the walk
// goes on below a joined one. Reads the children by parent that AppendFromList counted.
void SqlSearch::CollectUnjoinedReferences(int32_t index, std::vector<int32_t>& out) {
  // The children of a table stand in childList from childStart of its index up to childStart of
  // the next index. AppendFromList fills both and clears childStart when it ends, so this walk is
  // valid just while that call runs.
  const std::vector<int32_t>& start = buffers->childStart;
  const std::vector<int32_t>& list = buffers->childList;
  for (int32_t k = start[size_t(index)]; k < start[size_t(index) + 1]; ++k) {
    const int32_t i = list[size_t(k)];
    const SearchTable& t = tables[size_t(i)];
    // Accepting just children with a higher index makes each step go forward, so a circle among
    // the parents cannot recurse without end.
    if (i <= index || t.linkKind != LINK_REFERENCE) continue;
    if (!t.joined) out.push_back(i);
    if (start[size_t(i)] != start[size_t(i) + 1]) CollectUnjoinedReferences(i, out);
  }
}

void SqlSearch::IntersectSelectFieldIds(const std::vector<int32_t>& usedIds) {
  // An empty list stands for no restriction and takes the used ids as they are. Otherwise the
  // order of the present list is kept: 5, 7, 9 with the used ids 9, 5 leaves 5, 9.
  if (selectFieldIds.empty()) {
    selectFieldIds = usedIds;
    return;
  }
  std::vector<int32_t> kept;
  for (int32_t id : selectFieldIds)
    for (int32_t u : usedIds)
      if (u == id) {
        kept.push_back(id);
        break;
      }
  selectFieldIds.swap(kept);
}

// Answers whether joining this table can give several rows for one row of its parent, which makes
// BuildFilteredSelect write DISTINCT. It leans to true: false needs a reference, an excluded
// table, or links that compare the key or a field with flag24.
bool SqlSearch::MayDuplicateRows(int32_t index) {
  SearchTable& t = tables[size_t(index)];
  if (t.excluded) return false;
  if (t.linkKind == LINK_REFERENCE) return false;
  if (IsLinkTableKind(t.linkKind)) return true;
  // Nothing ties such a table to the others, so each of its rows would be paired with each row of
  // the rest.
  if (t.linkKind == 0 && !t.linkConditions) return true;
  bool passedOver = false;
  if (t.linkKind >= 6 && t.parentIndex >= 0 && size_t(t.parentIndex) < tables.size()) {
    SearchTable& p = tables[size_t(t.parentIndex)];
    if (p.entry)
      if (const TableLink* link = FindLink(*p.entry, t.linkKind))
        for (const TableLinkItem& item : link->items) {
          // A comparison with a constant, or with the parent through a field other than the key,
          // can match many rows. A comparison of the table's own key (-1) with a field or key of
          // the parent matches at most one and is passed over.
          if (item.mode == 1) return true;
          if ((item.mode == 2 || item.mode == 3) && item.fieldId != -1) return true;
          passedOver = true;
        }
  }
  // Without conditions the relationship decides alone: false when it had items and each of them
  // was passed over, true when there was no relationship or it had no items.
  if (!t.linkConditions || t.linkConditions->items.empty()) return !passedOver;
  for (const SearchCondition& c : t.linkConditions->items) {
    if (c.left.kind != OPERAND_FIELD) return true;
    // The key needs no further look. For another field the table named by the condition is looked
    // up, and anything that cannot be resolved counts as able to duplicate.
    if (c.left.fieldId != -1) {
      const int32_t k = FindTableByKey(c.left.value);
      if (k < 0 || !tables[size_t(k)].entry) return true;
      const TableField* record = tables[size_t(k)].entry->FieldRecord(c.left.fieldId);
      if (!record || !record->flag24) return true;
    }
    if (c.right.kind == OPERAND_PARAM) {
      const SearchParam* p = nullptr;
      for (const SearchParam& q : params)
        if (q.id == c.right.value) p = &q;
      if (!p) return true;
      // A parameter with several values is a list, and even a unique field then matches several
      // rows. A null parameter is not judged by its values.
      if (!p->isNull && p->values.size() > 1) return true;
    }
  }
  return false;
}

void SqlSearch::BuildFilteredSelect() {
  // Such a dialect has no "connect by", so the search starts again as an extended one and nothing
  // of this method is used.
  if (hierarchical && (dialect.flags & DF_HIERARCHY_AS_WITH)) {
    RegenerateAsExtended();
    return;
  }
  PrepareConditions(*this, conditions[0], msg::kWhereContextPrepare, true);
  PrepareConditions(*this, conditions[4], msg::kStartContextPrepare, true);
  PrepareConditions(*this, conditions[3], msg::kConnectContextPrepare, true);

  if (!buffers) buffers = TakeSelectBuffers();
  SelectBuffers& b = *buffers;
  StringBuilder& extra = b.extra;
  StringBuilder& orderBy = b.orderBy;
  // The buffers may hold text from an earlier use, so each is cleared before its first append. The
  // references stay valid as long as the search keeps its buffer set.
  extra.Clear();
  orderBy.Clear();
  // The sort is written before the root's columns are known (it counts table use for the
  // pruning): its positions count from the sort columns and are moved behind the root's
  // columns once these are written.
  sortPositions.clear();
  if (filterLoaded || orderInsideLimit) {
    AppendSortColumns(extra);
  } else if (!skipSort) {
    int32_t counter = 0;
    for (const SearchSortItem& item : sortItems) AppendOrderBy(item, counter, false, extra, orderBy, b.scratch);
    SetFirstChar(orderBy, ' ');
  }

  StringBuilder& where = b.where;
  where.Clear();
  // Comes before the conditions so that its groups, joined by AND, stand in front and the
  // conditions follow in parentheses. It also counts the use of the linked tables, which the
  // pruning below relies on.
  AppendLinkTableConditions(where);
  AppendConditions(conditions[0], where, msg::kWhereContext);
  // With an alias base of 3, a plain UNION part below a parent reads its own root as T4, which is
  // table index 1. In the other cases the root is table 0.
  const int32_t e = aliasBase + ((parent && searchKind == SEARCH_PLAIN && unionPart) ? 1 : 0);
  const size_t rootIndex = size_t(e - aliasBase);
  // A UNION part whose own root follows the union's root must have both tables.
  if (rootIndex >= tables.size()) CheckTableFound(-1, nullptr);
  SearchTable& root = tables[rootIndex];
  if (!conditions[1].items.empty()) {
    StringBuilder in;
    AppendInListConditions(in, *root.entry, e);
    if (in.Length() > 0) {
      AppendAfterWhere(where, in);
    }
  }
  StringBuilder& start = b.start;
  StringBuilder& connect = b.connect;
  start.Clear();
  connect.Clear();
  if (!conditions[4].items.empty()) {
    ConditionContext c{&params, this, havingMode, msg::kStartContext, &DriverGenerator::Instance()};
    RenderConditionList(c, conditions[4], start);
  }
  if (!conditions[3].items.empty()) {
    ConditionContext c{&params, this, havingMode, msg::kConnectContext, &DriverGenerator::Instance()};
    RenderConditionList(c, conditions[3], connect);
  }
  // The values so far follow those the FROM list adds.
  fromBindValues.clear();

  // The sort, the WHERE text and the hierarchy clauses are rendered by now, so the use they make
  // of tables is counted and the pruning can decide. The FROM list must come later, since it skips
  // the excluded tables.
  PrepareLinkConditions(*this);
  PruneTables(*this);

  // Guards against adding the filters twice when the select of the same search is built again.
  if (!periodFiltersDone) {
    periodFiltersDone = 1;
    // Only the validity-period filters below read the other tables' fields. A search of its
    // own, read from its table 0, is never copied: its other tables need none. A nested search,
    // a UNION part or a hierarchical one may be copied with them and read from another table.
    const bool periodTablesOnly = !parent && !hierarchical && !unionPart && rootIndex == 0;
    CollectTableUsedFields(int32_t(rootIndex), periodTablesOnly);
    SearchTable& r = tables[rootIndex];
    r.selectedFieldIds.clear();
    r.selectedFields.Clear();
    // The root reads its defined fields, or all fields of the table when none are defined. The set
    // is filled from the list, so the two agree before the columns are written.
    if (!definedFieldIds.empty()) {
      r.selectedFieldIds = definedFieldIds;
    } else {
      const TableFieldList& all = r.entry->Fields();
      ReserveIdList(b, r.selectedFieldIds, all.size());
      for (const TableField& f : all) r.selectedFieldIds.push_back(f.id);
    }
    for (int32_t id : r.selectedFieldIds) r.selectedFields.Insert(id);
    for (size_t i = 0; i < tables.size(); ++i) {
      SearchTable& t = tables[i];
      // A FROM search is left out here, as is a table already marked as joined, which
      // AppendFromList would not write any more.
      if (t.noPeriodFilter || !t.entry || !t.entry->HasValidityPeriod() || t.fromSearch || t.joined) continue;
      AddValidityPeriodFilter(t, true);
    }
  }

  StringBuilder& from = b.from;
  from.Clear();
  // Also changes the WHERE text, since join style 1 puts its equalities there. Both texts must
  // therefore wait for this call before they go into the statement.
  AppendFromList(from, where);
  hasOutput = from.Length() > 0 ? 1 : 0;
  if (!fromBindValues.empty()) {
    // FROM stands in front of WHERE, so its values have to come first: values a of the WHERE
    // clause and b, c of the FROM list are bound as b, c, a.
    bindValues.insert(bindValues.begin(), std::make_move_iterator(fromBindValues.begin()),
                      std::make_move_iterator(fromBindValues.end()));
    fromBindValues.clear();
  }

  bool withDistinct = distinct || !conditions[1].items.empty();
  for (size_t i = rootIndex + 1; i < tables.size() && !withDistinct; ++i) {
    // An excluded table or a reference never does: most tables are not looked at further.
    const SearchTable& t = tables[i];
    // The root itself is not asked, since it is what the rows are counted by. The loop ends at the
    // first table that may duplicate.
    if (!t.excluded && t.linkKind != LINK_REFERENCE && MayDuplicateRows(int32_t(i))) withDistinct = true;
  }
  if (withDistinct) {
    distinctResult = 1;
    plainResult = 0;
  }
  AppendSelectWords(sql, withDistinct);

  StringBuilder& cols = b.cols;
  StringBuilder& large = b.large;
  cols.Clear();
  large.Clear();
  if (singleColumn && singleFieldId != 0) {
    AppendSingleColumn(*this, *root.entry, e, cols);
    // The sort was counted from 0 and one column now stands in front of it, so position 1 becomes
    // 2.
    ShiftSortPositions(orderBy, 1);
    cols.AppendBuilder(extra);
  } else {
    // Called this late because the columns depend on the selected fields and on the
    // validity-period filters set above. If the root writes 12 columns, sort position 1 becomes
    // 13.
    ShiftSortPositions(orderBy, AppendRootColumns(*this, ColumnForm::Filtered, e, cols, large, rootIndex));
    cols.AppendBuilder(extra).AppendBuilder(large);
    SetFirstChar(cols, ' ');
  }
  // One block for the rest of the statement, with room for the words between the pieces and
  // for what the driver adds behind it.
  sql.Reserve(int64_t(cols.Length()) + from.Length() + where.Length() + start.Length() + connect.Length() +
              orderBy.Length() + 96);
  sql.AppendBuilder(cols);
  if (from.Length() > 0) sql.AppendText(" from").AppendBuilder(from);
  if (where.Length() > 0) sql.AppendText(" where ").AppendBuilder(where);
  if (start.Length() > 0) sql.AppendText(" start with ").AppendBuilder(start);
  if (connect.Length() > 0) sql.AppendText(" connect by ").AppendBuilder(connect);
  if (orderBy.Length() > 0 && !skipSort && !noOrderBy)
    sql.AppendText(orderKeyword == 1 ? " ORDER SIBLINGS BY " : " ORDER BY ").AppendBuilder(orderBy);
  hasSelectList = 1;
}

// ---------------------------------------------------------------------------------------------
// Extended select (computed output fields)

void SqlSearch::BuildExtendedSelect() {
  plainResult = 0;
  if (hierarchical && (dialect.flags & DF_HIERARCHY_AS_WITH)) {
    BuildRecursiveWith();
    return;
  }
  // The ids left from an earlier build would otherwise be passed on by AppendFromItem and narrow
  // the nested searches by fields this statement does not read.
  for (SearchTable& t : tables) {
    std::vector<int32_t>().swap(t.usedFieldIds);
    t.usedFields.Clear();
  }
  // Precedes the preparation of the conditions because it marks those that belong to pruned
  // tables.
  PruneToRequestedFields();
  PrepareConditions(*this, conditions[0], msg::kWhereContextPrepare, true);
  PrepareConditions(*this, conditions[2], msg::kPostContextPrepare, true);
  PrepareConditions(*this, conditions[4], msg::kStartContextPrepare, true);
  PrepareConditions(*this, conditions[3], msg::kConnectContextPrepare, true);

  // Each clause keeps the values it binds, in the order of its "?"; the clauses' values are
  // joined in the order the clauses stand in the statement. The select list holds the sort
  // columns, so their values go with it; GROUP BY and ORDER BY render formulas afresh and
  // bind their values again where they stand.
  std::vector<SqlValue> selectValues, whereValues, hierarchyValues, fromValues, groupValues, havingValues, orderValues;
  // Empties bindValues after each clause, so what the next clause renders can be told apart. A
  // clause rendered without a following take would have its values booked under the next one.
  auto take = [&](std::vector<SqlValue>& to) {
    for (SqlValue& v : bindValues) to.push_back(std::move(v));
    bindValues.clear();
  };
  StringBuilder select;
  BuildSelectList(select);
  StringBuilder orderBy, sortExpressions;
  if (filterLoaded || orderInsideLimit)
    AppendExtendedSortColumns(select);
  else
    BuildOrderBy(select, orderBy, sortExpressions, false, &orderValues);
  take(selectValues);

  StringBuilder where;
  AppendLinkTableConditions(where);
  AppendConditions(conditions[0], where, msg::kWhereContext);
  if (!conditions[1].items.empty()) {
    StringBuilder in;
    AppendInListConditions(in, *tables[0].entry, aliasBase);
    if (in.Length() > 0) {
      AppendAfterWhere(where, in);
    }
  }
  take(whereValues);
  StringBuilder start, connect;
  {
    ConditionContext c{&params, this, havingMode, msg::kStartContext, &DriverGenerator::Instance()};
    RenderConditionList(c, conditions[4], start);
    ConditionContext d{&params, this, havingMode, msg::kConnectContext, &DriverGenerator::Instance()};
    RenderConditionList(d, conditions[3], connect);
  }
  take(hierarchyValues);

  PrepareLinkConditions(*this);
  PruneTables(*this);
  // Follows the pruning so that excluded tables ask for no fields, and precedes the FROM list,
  // which hands the fields found to the nested searches.
  CollectUsedFields();
  ApplyValidityPeriodFilters();

  StringBuilder from;
  AppendFromList(from, where);
  hasOutput = from.Length() > 0 ? 1 : 0;
  take(fromValues);
  for (SqlValue& v : fromBindValues) fromValues.push_back(std::move(v));
  fromBindValues.clear();

  StringBuilder having;
  // The mode is passed on to the rendering of the post-conditions and must not outlast it. It is
  // reset on the failure path as well, because the conditions rendered later in this search read
  // the same member.
  havingMode = 1;
  try {
    ConditionContext c{&params, this, havingMode, msg::kPostContextPrepare, &DriverGenerator::Instance()};
    RenderConditionList(c, conditions[2], having);
  } catch (...) {
    havingMode = 0;
    throw;
  }
  havingMode = 0;
  take(havingValues);

  StringBuilder groupBy;
  if (extended && BuildGroupByList(groupBy)) {
    take(groupValues);
    // In a grouped statement a sort expression has to be grouped by too, so the ones gathered by
    // BuildOrderBy are added to the list.
    if (groupBy.Length() > 0 && sortExpressions.Length() > 0) groupBy.AppendChar(',').AppendBuilder(sortExpressions);
  } else if (having.Length() > 0) {
    // Nothing is aggregated: the post-conditions restrict the rows themselves.
    FoldIntoWhere(where, having);
    // The folded conditions are now part of the WHERE clause, so their values go behind those of
    // that clause. Their old list is emptied so that they are not bound a second time.
    for (SqlValue& v : havingValues) whereValues.push_back(std::move(v));
    havingValues.clear();
  }

  sql.AppendText("SELECT ");
  if (!parent && dialect.appendHints && hints.present) dialect.appendHints(hints, tables, sql);
  // The limit is written here when the dialect places it behind SELECT and the search has no
  // filter condition. rowLimitWritten records below that it has been done.
  const bool limit = maxRows > 0 && dialect.rowLimitStyle == kRowLimitAfterSelect && dialect.appendRowLimit &&
                     filterCondition.IsEmpty();
  const bool limitFirst = (dialect.flags & DF_ROW_LIMIT_BEFORE_DISTINCT) != 0;
  if (limit && limitFirst) dialect.appendRowLimit(sql, uint32_t(maxRows));
  if (distinct) {
    sql.AppendText(" DISTINCT ");
    distinctWritten = 1;
  }
  if (limit && !limitFirst) dialect.appendRowLimit(sql, uint32_t(maxRows));
  if (limit) rowLimitWritten = 1;
  sql.AppendChar(' ').AppendBuilder(select);
  if (from.Length() > 0) sql.AppendText(" FROM ").AppendBuilder(from);
  if (where.Length() > 0) sql.AppendText(" WHERE ").AppendBuilder(where);
  if (start.Length() > 0) sql.AppendText(" start with ").AppendBuilder(start);
  if (connect.Length() > 0) sql.AppendText(" connect by ").AppendBuilder(connect);
  if (groupBy.Length() > 0) sql.AppendText(" GROUP BY ").AppendBuilder(groupBy);
  if (having.Length() > 0) sql.AppendText(" HAVING ").AppendBuilder(having);
  const bool ordered = orderBy.Length() > 0 && !noOrderBy;
  if (ordered) sql.AppendText(orderKeyword == 1 ? " ORDER SIBLINGS BY " : " ORDER BY ").AppendBuilder(orderBy);
  hasSelectList = 1;

  auto put = [&](std::vector<SqlValue>& part) {
    for (SqlValue& v : part) bindValues.push_back(std::move(v));
  };
  put(selectValues);
  // Values are added for a clause that was written and for no other. Binding those of an omitted
  // clause would shift the values behind it against their "?".
  if (from.Length() > 0) put(fromValues);
  if (where.Length() > 0) put(whereValues);
  if (start.Length() > 0 || connect.Length() > 0) put(hierarchyValues);
  if (groupBy.Length() > 0) put(groupValues);
  if (having.Length() > 0) put(havingValues);
  if (ordered) put(orderValues);
}

void SqlSearch::PruneToRequestedFields() {
  SqlEntry& root = *tables[0].entry;
  std::vector<int32_t> valid;
  // Ids the root table does not have are dropped first. If nothing is left, no field was requested
  // that could restrict the output, and all output fields stay.
  for (int32_t id : selectFieldIds)
    if (root.HasField(id)) valid.push_back(id);
  selectFieldIds.swap(valid);
  if (selectFieldIds.empty()) return;
  for (SearchTable& t : tables) t.joinState = 0;
  auto requested = [&](int32_t id) {
    return std::find(selectFieldIds.begin(), selectFieldIds.end(), id) != selectFieldIds.end();
  };
  for (SearchField& f : fields) {
    f.dropped = requested(f.fieldId) ? 0 : 1;
    // A field marked to be kept is output although nobody asked for it, and joins the requested
    // ids so that later steps treat it like the others.
    if (f.dropped && f.keep) {
      f.dropped = 0;
      selectFieldIds.push_back(f.fieldId);
    }
  }
  for (SearchField& f : fields) {
    for (const ExpressionToken& tok : f.formula) {
      if (tok.kind != 0) continue;
      int32_t i = FindTableByKey(tok.tableKey);
      if (i < 0) continue;
      if (f.dropped) {
        // joinState works as bits in this step: 1 for a table read by a dropped field, 2 for one
        // needed by a kept field, and later 4 for a pruned one. A dropped field marks its own
        // table and not the way to it.
        tables[size_t(i)].joinState |= 1;
        continue;
      }
      // A kept field needs its table and the tables on the way to it.
      for (int32_t guard = 0; i >= 0 && size_t(i) < tables.size() && guard <= int32_t(tables.size()); ++guard) {
        tables[size_t(i)].joinState |= 2;
        if (tables[size_t(i)].parentIndex == i) break;
        i = tables[size_t(i)].parentIndex;
      }
    }
    // Cleared after its tokens were read for the marks above. The emptied formula no longer names
    // a table, so CollectFormulaFields finds nothing in it.
    if (f.dropped) {
      f.formula = FormulaTokens();
      f.option = 0;
    }
  }
  // The root stays whatever the dropped fields read from it: it is the statement's subject.
  tables[0].joinState = 0;
  for (size_t i = 1; i < tables.size(); ++i) {
    SearchTable& t = tables[i];
    if (t.joinState == 4) continue;
    // Just the exact value 1 prunes: a table read by dropped and kept fields has 3 and stays, and
    // a table no formula reads has 0 and stays too. Tables below a pruned one go with it.
    if (t.droppableLink && t.joinState == 1) {
      t.joinState = 4;
      t.prunable = 1;
      MarkSubtreePruned(t.key);
    } else {
      t.joinState = 0;
    }
  }
  for (const SearchTable& t : tables) {
    if (t.joinState != 4) continue;
    for (int list : {0, 2, 4, 3})
      for (SearchCondition& c : conditions[list].items)
        if ((c.left.kind == OPERAND_FIELD && c.left.value == t.key) ||
            (c.right.kind == OPERAND_FIELD && c.right.value == t.key))
          c.dropMark = 1;
  }
}

void SqlSearch::MarkSubtreePruned(int32_t tableKey) {
  for (SearchTable& t : tables) {
    // Tables are marked before the call goes down to their children, and marked ones are skipped,
    // so the recursion ends even when parents refer to each other.
    if (t.key == tableKey || t.joinState == 4) continue;
    const int32_t p = t.parentIndex;
    if (p < 0 || size_t(p) >= tables.size() || tables[size_t(p)].key != tableKey) continue;
    t.joinState = 4;
    t.prunable = 1;
    MarkSubtreePruned(t.key);
  }
}

void SqlSearch::CollectUsedFields() {
  // Fields are gathered just for nested extended searches that allow it. AppendFromItem passes
  // them to IntersectSelectFieldIds, and the nested statement then computes no output that this
  // one ignores.
  auto restricted = [](const SearchTable& t) { return t.restrictToUsed && t.fromSearch && t.fromSearch->extended; };
  for (size_t i = 1; i < tables.size(); ++i) {
    SearchTable& t = tables[i];
    if (t.excluded) continue;
    if (t.linkKind == LINK_REFERENCE && t.parentIndex >= 0 && size_t(t.parentIndex) < tables.size()) {
      SearchTable& p = tables[size_t(t.parentIndex)];
      // The join of a reference reads this field of the nested search, so it must stay in the
      // nested output even when no condition or formula names it.
      if (!p.excluded && restricted(p) && p.entry && p.entry->HasField(t.linkFieldId)) AddUsedField(p, t.linkFieldId);
    }
    if (!restricted(t)) continue;
    for (int list : {0, 2, 4, 3}) CollectConditionFields(conditions[list], t);
    CollectFormulaFields(fields, t);
    CollectLinkFields(*this, t);
  }
}

// ---------------------------------------------------------------------------------------------
// FROM list and joins

void SqlSearch::AppendFromList(StringBuilder& from, StringBuilder& where) {
  // Children by parent, counted once for the whole walk.
  if (!buffers) buffers = TakeSelectBuffers();
  std::vector<int32_t>& start = buffers->childStart;
  std::vector<int32_t>& list = buffers->childList;
  const size_t n = tables.size();
  // A counting sort by parent. With parents -1, 0, 0, 1 the counts 0, 2, 1, 0, 0 add up to the
  // starts 0, 2, 3, 3, 3, and the child list becomes 1, 2, 3. The extra last entry lets the end of
  // each range be read without a special case.
  start.assign(n + 1, 0);
  bool linkTables = false;  // any table read through a link table
  for (size_t i = 0; i < n; ++i) {
    const int32_t p = tables[i].parentIndex;
    if (p >= 0 && size_t(p) < n && size_t(p) != i) ++start[size_t(p) + 1];
    linkTables = linkTables || IsLinkTableKind(tables[i].linkKind);
  }
  for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  list.assign(size_t(start[n]), 0);
  // The list AppendJoinTree uses later serves here as the write position of each parent. It must
  // be empty again before the joins start.
  std::vector<int32_t>& fill = buffers->joinChildren;
  fill.assign(start.begin(), start.end() - 1);
  for (size_t i = 0; i < n; ++i) {
    const int32_t p = tables[i].parentIndex;
    if (p >= 0 && size_t(p) < n && size_t(p) != i) list[size_t(fill[size_t(p)]++)] = int32_t(i);
  }
  fill.clear();
  // Clears the starts on each way out, exceptions included, because they describe the tables just
  // for the length of this call.
  struct Done {
    std::vector<int32_t>& start;
    ~Done() { start.clear(); }
  } done{start};

  // The link tables come first, as plain items with the alias number of their table. Their
  // equalities are in the WHERE text from AppendLinkTableConditions, not in a join.
  for (int32_t i = linkTables ? int32_t(tables.size()) - 1 : -1; i >= 0; --i) {
    SearchTable& t = tables[size_t(i)];
    if (t.excluded || !IsLinkTableKind(t.linkKind) || !t.entry) continue;
    AppendLinkTableItem(from, *t.entry, t.linkKind, aliasBase + i);
  }
  for (size_t i = 0; i < tables.size(); ++i) {
    SearchTable& t = tables[i];
    // Marking an excluded table as joined keeps the tree walk from taking it up again as a child.
    if (t.excluded) {
      t.joined = 1;
      continue;
    }
    if (t.joined) continue;
    from.AppendChar(',');
    // Each table that no earlier tree has joined starts a tree of its own behind a comma. Since
    // the loop goes upwards, a parent is started before its children.
    AppendJoinTree(int32_t(i), from, where, true);
  }
  SetFirstChar(from, ' ');
}

// Writes the joins below table x and, when top is set, the item of x in front of them. Below the
// top the caller has written the item already and marks the table itself. The result tells whether
// a child was handled.
bool SqlSearch::AppendJoinTree(int32_t x, StringBuilder& from, StringBuilder& where, bool top) {
  SearchTable& X = tables[size_t(x)];
  if (X.joined) return false;
  if (X.excluded) {
    X.joined = 1;
    return false;
  }
  if (top) X.joined = 1;
  // The children are kept on one list shared by the whole walk: this call's stand after first.
  if (!buffers) buffers = TakeSelectBuffers();
  std::vector<int32_t>& list = buffers->joinChildren;
  const size_t first = list.size();
  // Collecting the references of a table already goes down through references to references. A
  // reference therefore gathers none of its own, as they stand in the list of the call above it.
  if (X.linkKind != LINK_REFERENCE) CollectUnjoinedReferences(x, list);
  const std::vector<int32_t>& start = buffers->childStart;
  for (int32_t k = start[size_t(x)]; k < start[size_t(x) + 1]; ++k) {
    const int32_t i = buffers->childList[size_t(k)];
    const SearchTable& c = tables[size_t(i)];
    if (i <= x || c.joined) continue;
    if (c.linkKind > LINK_REFERENCE || c.linkConditions) list.push_back(i);
  }
  if (top) AppendFromItem(x, from);
  if (list.size() == first) return false;
  // Cuts the shared list back to its old length when this call ends, so the caller's loop goes on
  // over its own children alone.
  struct Restore {
    std::vector<int32_t>& list;
    size_t size;
    ~Restore() { list.resize(size); }
  } restore{list, first};
  const int32_t n = aliasBase;
  const bool plainItems = PlainFromItems(*this);
  bool handled = false;
  // Goes by index because a call further down appends to the same list and may move its storage.
  // Such a call removes its entries again before it returns.
  for (size_t ci = first; ci < list.size(); ++ci) {
    const int32_t c = list[ci];
    SearchTable& C = tables[size_t(c)];
    // A child may have been joined further down in the meantime or stand twice in the list, as a
    // reference with link conditions can. The second meeting ends here.
    if (C.joined) continue;
    if (C.excluded) {
      C.joined = 1;
      continue;
    }
    handled = true;
    if (C.linkKind == LINK_REFERENCE) {
      SearchTable& P = tables[size_t(C.parentIndex)];
      const TableField* linkField = P.entry ? P.entry->FieldRecord(C.linkFieldId) : nullptr;
      if (linkField || (P.entry && P.entry->HasField(C.linkFieldId))) {
        int32_t keyType = 0;
        const adt::StringView linkColumn =
            linkField ? adt::StringView(RecordColumn(*this, *linkField))
                      : adt::StringView(P.entry->ColumnName(C.linkFieldId, transformMode != 0, nodeId, nullptr));
        const adt::StringView key = C.entry->KeyColumn(keyType, nodeId);
        adt::StringView name;
        if (PlainFromItem(*this, plainItems, c, name)) {
          // The usual join of a reference: the whole line written in place.
          constexpr int64_t kPieces = 33 + 3 * 11;  // the literal pieces and three numbers
          // The bound must not be too small, as the line is written without further checks. The
          // pieces have 19, 2, 6, 1, 2, 1 and 2 characters, together 33, and three int32 numbers
          // take at most 11 each. Changing a literal below means changing that sum.
          InPlaceLine line(from, kPieces + int64_t(tableNamePrefix.Length()) + int64_t(name.Length()) +
                                     int64_t(linkColumn.Length()) + int64_t(key.Length()));
          line.Literal("\r\n LEFT OUTER JOIN ");
          if (!tableNamePrefix.IsEmpty()) line.View(adt::StringView(tableNamePrefix.Text()));
          // With table 3 below table 0 the line reads " LEFT OUTER JOIN USERS T3 ON
          // (T0.OWNER=T3.ID) ", for a table USERS, a link field OWNER and a key ID.
          line.View(name).Numbered(" T", n + c).Numbered(" ON (T", n + C.parentIndex, ".").View(linkColumn);
          line.Numbered("=T", n + c, ".").View(key).Literal(") ");
          line.Finish();
        } else {
          AppendLiteral(from, "\r\n LEFT OUTER JOIN ");
          AppendFromItem(c, from);
          AppendView(AppendNumbered(from, " ON (T", n + C.parentIndex, "."), linkColumn);
          AppendView(AppendNumbered(from, "=T", n + c, "."), key);
          AppendLiteral(from, ") ");
        }
        // A reference without children of its own has nothing to join below it.
        if (buffers->childStart[size_t(c)] != buffers->childStart[size_t(c) + 1]) AppendJoinTree(c, from, where, false);
      }
      C.joined = 1;
      continue;
    }
    // The join terms go to one of two places: behind ON in the FROM text for style 0, or into the
    // WHERE text for style 1. The code below writes through this pointer and need not know which.
    StringBuilder* on = &from;
    if (dialect.joinStyle == 0) {
      from.AppendText(C.outerJoin ? "\r\n LEFT OUTER JOIN " : "\r\n INNER JOIN ");
      AppendFromItem(c, from);
      from.AppendText(" ON ");
    } else if (dialect.joinStyle == 1) {
      from.AppendChar(',');
      AppendFromItem(c, from);
      if (where.Length() > 0) where.AppendText(" AND ");
      on = &where;
    } else {
      errorText.AppendText(msg::kUnknownJoin).AppendInt(dialect.joinStyle);
      FailWithNode(*this);
    }
    bool wrote = false;
    if (C.linkKind >= 6 && X.entry) {
      StringBuilder context;
      context.AppendText(msg::kLinkContextOpen).AppendInt(C.linkKind).AppendText("] '").AppendString(C.name).AppendChar('\'');
      if (const TableLink* link = FindLink(*X.entry, C.linkKind)) {
        StringBuilder items;
        // The mode of an item tells what the child's field is compared with: 1 a constant of the
        // item, 2 a field of the parent, another value the parent's key. Mode 0 takes no part in
        // the join.
        for (const TableLinkItem& item : link->items) {
          if (item.mode == 0) continue;
          if (items.Length() > 0) items.AppendText(" AND ");
          int32_t keyType = 0;
          const char* childColumn = C.entry->ColumnName(item.fieldId, transformMode != 0, nodeId, context.Data());
          Alias(items, 'T', n + c).AppendChar('.').AppendText(childColumn).AppendChar('=');
          if (item.mode == 1) {
            const int32_t type = item.dataType;
            if (inlineValues) {
              if (type == 1) items.AppendInt(item.intValue);
              else if (type == 2 || type == 5 || type == 6) AppendDoubleLiteral(item.doubleValue, items);
              else if (type == 3 || type == 12) AppendValue(dialect, SqlValue::Text(item.textValue), true, items, fromBindValues);
              else if (type == 4) AppendDateLiteral(dialect, item.doubleValue, items);
              else items.AppendInt(item.intValue);
            } else if (type == 1 || type == 7) {
              items.AppendInt(item.intValue);
            } else if (type == 2 || type == 5 || type == 6) {
              items.AppendChar('?');
              fromBindValues.push_back(SqlValue::Double(item.doubleValue));
            } else if (type == 3 || type == 12) {
              items.AppendChar('?');
              fromBindValues.push_back(SqlValue::Text(item.textValue));
            } else if (type == 4) {
              items.AppendChar('?');
              fromBindValues.push_back(SqlValue::Double(item.doubleValue, SQLV_DATE));
            } else {
              items.AppendInt(item.intValue);
            }
          } else if (item.mode == 2) {
            Alias(items, 'T', n + x).AppendChar('.').AppendText(
                X.entry->ColumnName(item.sourceFieldId, transformMode != 0, nodeId, context.Data()));
          } else {
            Alias(items, 'T', n + x).AppendChar('.').AppendText(X.entry->KeyColumnName(keyType, nodeId));
          }
        }
        if (items.Length() > 0) {
          on->AppendChar('(').AppendBuilder(items).AppendChar(')');
          wrote = true;
        }
      }
    }
    if (C.linkConditions) {
      StringBuilder text;
      // The conditions bind into bindValues, but the values belong to the FROM part. With 2 values
      // present and 3 added by the rendering, those 3 move to fromBindValues and the list is cut
      // back to 2.
      const size_t before = bindValues.size();
      ConditionContext context{&params, this, havingMode, msg::kLinkFieldsContext, &DriverGenerator::Instance()};
      RenderConditionList(context, *C.linkConditions, text);
      for (size_t v = before; v < bindValues.size(); ++v) fromBindValues.push_back(std::move(bindValues[v]));
      bindValues.resize(before);
      if (text.Length() > 0) {
        if (wrote) on->AppendText(" AND ");
        on->AppendBuilder(text);
        wrote = true;
      }
    }
    // A join without terms would leave an ON with nothing behind it, or an unrestricted product in
    // style 1, so the search fails with the id of the table.
    if (!wrote) {
      errorText.AppendText(msg::kBadLink);
      AppendNumber(errorText, C.tableId);
      errorText.AppendChar(']');
      FailWithNode(*this);
    }
    // Goes down right after the ON text is complete, so a grandchild's join stands behind the
    // alias it refers to.
    if (dialect.joinStyle == 0) AppendJoinTree(c, from, where, false);
    C.joined = 1;
  }
  return handled;
}

void SqlSearch::AppendLegendText(StringBuilder& legend, const char* text) {
  // "*/" would end the comment the legend is written into: the two characters are parted.
  for (const char* p = text; *p; ++p) {
    legend.AppendChar(*p);
    if (*p == '*' && p[1] == '/') legend.AppendChar(' ');
  }
}

void SqlSearch::AppendFromItem(int32_t index, StringBuilder& out) {
  SearchTable& t = tables[size_t(index)];
  const int32_t a = aliasBase + index;
  if (transformMode) {
    out.AppendText("#alias(T").AppendInt(a).AppendChar(')');
    return;
  }
  // The nested search takes over the dialect and is narrowed to the fields gathered for this table
  // before it generates its text. Its failure is raised again with its own message and the node of
  // this search.
  auto generateChild = [&](SqlSearch& child) {
    child.dialect = dialect;
    if (!t.usedFieldIds.empty()) child.IntersectSelectFieldIds(t.usedFieldIds);
    if (!child.Generate()) {
      errorText.AppendString(adt::String(child.errorText)).AppendText(msg::kSearchNode);
      AppendNumber(errorText, nodeId);
      throw adt::Exception(errorText.Data());
    }
  };
  // A WITH search is generated here for its own text, which is not written into the FROM list. The
  // item itself is still the table's name and alias.
  if (!withSearches.empty() && t.withSearch) generateChild(*t.withSearch);
  if (!fromSearches.empty() && t.fromSearch) {
    SqlSearch& s = *t.fromSearch;
    generateChild(s);
    if (s.extended && !s.hasSelectList) {
      StringBuilder text;
      text.AppendText(msg::kExtendedNoSelectList).AppendText(msg::kSearchNode);
      AppendNumber(text, nodeId);
      throw adt::Exception(text.Data());
    }
    out.AppendChar('(').AppendBuilder(s.sql).AppendText(") T").AppendInt(a);
    // Added in the order the items are written, so the nested values line up with the "?" inside
    // the parentheses.
    for (const SqlValue& v : s.bindValues) fromBindValues.push_back(v);
  } else {
    t.entry->AppendFromName(out, tableNamePrefix.Text(), nodeId);
    AppendNumbered(out, " T", a);
  }

  // The legend is collected at the outermost search, so the aliases of nested searches end up in
  // one text. PlainFromItems refuses the short form while a legend is wanted, because that form
  // does not pass through here.
  SqlSearch* top = Top();
  if (!top->wantLegend) return;
  char number[64];
  StringBuilder& legendOut = top->legend;
  std::snprintf(number, sizeof number, "\r\nT%d: [id: %d, f: %lld]", a, t.key, static_cast<long long>(nodeId));
  AppendLegendText(legendOut, number);
  // Names the searches around this one from the inside out, each with its key and its parent's
  // node. UNION parts are left out, and so is the outermost search, which has no parent.
  for (SqlSearch* s = parent; s && s->parent; s = s->parent) {
    if (s->unionPart) continue;
    std::snprintf(number, sizeof number, "[id: %d, f: %lld]", s->searchKey, static_cast<long long>(s->parent->nodeId));
    AppendLegendText(legendOut, number);
  }
}

void SqlSearch::AppendLinkTableConditions(StringBuilder& where) {
  const int32_t n = aliasBase;
  for (size_t i = 0; i < tables.size(); ++i) {
    SearchTable& T = tables[i];
    if (T.excluded || !IsLinkTableKind(T.linkKind)) continue;
    const int32_t p = T.parentIndex;
    if (p < 0 || size_t(p) >= tables.size()) continue;
    SearchTable& P = tables[size_t(p)];
    // Both ends count as used, since the text below names them. If the pruning dropped one of
    // them, the WHERE clause would refer to an alias that is missing from the FROM list.
    ++T.useCount;
    MarkTableUsed(p);
    const int32_t t = int32_t(i);
    int32_t keyType = 0;
    const char* parentKey = P.entry->KeyColumnName(keyType, nodeId);
    const char* ownKey = T.entry->KeyColumnName(keyType, nodeId);
    // Forward, the parent is the TABLE_ID and RECORD_ID side of the link row and this table the
    // LNK side; backward they change places. For table 2 below table 0 the forward record terms
    // are T0.ID=L2.RECORD_ID and T2.ID=L2.LNK_RECORD_ID, with ID as both keys.
    const bool forward = T.linkKind == LINK_ELEMENTS || T.linkKind == LINK_LINKED;
    if (where.Length() > 0) where.AppendText(" AND ");
    where.AppendChar('(');
    Alias(where, 'L', n + t).AppendText(forward ? ".TABLE_ID=" : ".LNK_TABLE_ID=");
    AppendNumber(where, P.tableId);
    where.AppendText(" AND ");
    Alias(where, 'L', n + t).AppendText(forward ? ".LNK_TABLE_ID=" : ".TABLE_ID=");
    AppendNumber(where, T.tableId);
    where.AppendText(" AND ");
    Alias(where, 'T', n + p).AppendChar('.').AppendText(parentKey).AppendChar('=');
    Alias(where, 'L', n + t).AppendText(forward ? ".RECORD_ID" : ".LNK_RECORD_ID").AppendText(" AND ");
    Alias(where, 'T', n + t).AppendChar('.').AppendText(ownKey).AppendChar('=');
    Alias(where, 'L', n + t).AppendText(forward ? ".LNK_RECORD_ID" : ".RECORD_ID");
    where.AppendChar(')');
  }
}

void SqlSearch::AppendConditions(SearchConditionList& list, StringBuilder& out, const char* context) {
  ConditionContext c{&params, this, havingMode, context, &DriverGenerator::Instance()};
  if (out.Length() == 0) {
    RenderConditionList(c, list, out);
    return;
  }
  // Rendered apart so that conditions which come out empty leave no " AND ()" behind. The
  // parentheses keep an OR inside them from reaching the text in front.
  StringBuilder text;
  RenderConditionList(c, list, text);
  if (text.Length() > 0) AppendLiteral(out, " AND (").AppendBuilder(text).AppendChar(')');
}

void SqlSearch::AppendInListConditions(StringBuilder& out, SqlEntry& rootEntry, int32_t alias) {
  bool first = true;
  for (const SearchCondition& c : conditions[1].items) {
    const int32_t fieldId = c.left.fieldId;
    int32_t dataType = 0;
    SearchField* field = nullptr;
    if (searchKind == SEARCH_EXTENDED || extended) {
      // An extended search can restrict just what it outputs: the condition is applied to the
      // expression of the output field, and one whose field has no output column is passed over.
      // If several fields match, the last one counts.
      for (SearchField& f : fields)
        if (f.fieldId == fieldId && f.columnIndex >= 0) field = &f;
      if (!field) continue;
    }
    const SearchParam* p = nullptr;
    if (c.right.kind == OPERAND_PARAM) {
      for (const SearchParam& q : params)
        if (q.id == c.right.value) p = &q;
      if (!p) {
        // An IN list that names a parameter the search lacks is a definition fault.
        errorText.AppendText(msg::kCondParamNotFoundIn).AppendInt(c.right.value).AppendChar(')');
        FailWithNode(*this);
      }
    }
    if (!first) out.AppendText(" AND ");
    first = false;
    if (p && p->values.empty()) {
      // A list without values matches no row ("in ()" is no SQL).
      out.AppendText("1=0");
      continue;
    }
    if (!field) {
      Alias(out, 'T', alias).AppendChar('.').AppendText(rootEntry.ColumnName(fieldId, transformMode != 0, nodeId, nullptr));
    } else {
      out.AppendChar('(');
      AppendColumnExpression(*field, out);
      out.AppendChar(')');
    }
    const TableField* record = rootEntry.FieldRecord(fieldId);
    dataType = record ? record->dataType : 0;
    if (p) {
      // A single value is compared with "=", several go into an "in (...)" list with one entry for
      // each. AppendValue decides by inlineValues whether an entry is a literal or a bound value.
      const bool one = p->values.size() == 1;
      out.AppendText(one ? "=" : " in (");
      bool firstValue = true;
      for (const SqlValue& v : p->values) {
        if (!firstValue) out.AppendChar(',');
        firstValue = false;
        AppendValue(dialect, v, inlineValues != 0, out, bindValues);
      }
      if (!one) out.AppendChar(')');
      continue;
    }
    out.AppendChar('=');
    const ConditionOperand& r = c.right;
    // An integer is a boolean for a boolean field or where it says so itself, bound and inline.
    const bool boolean = r.typeHint == 7 || dataType == 7;
    if (inlineValues) {
      switch (r.kind) {
        case OPERAND_INT:
          if (boolean)
            out.AppendText(r.value ? dialect.trueWord : dialect.falseWord);
          else
            out.AppendInt(r.value);
          break;
        case OPERAND_DOUBLE:
        case OPERAND_NUMBER: AppendDoubleLiteral(r.number, out); break;
        case OPERAND_DATE: AppendDateLiteral(dialect, r.number, out); break;
        case OPERAND_STRING: AppendValue(dialect, SqlValue::Text(r.text), true, out, bindValues); break;
        default: out.AppendText("null"); break;
      }
      continue;
    }
    // From here each case adds exactly one value for the "?" just written. A case that added none
    // would shift the values of the conditions behind it.
    out.AppendChar('?');
    switch (r.kind) {
      case OPERAND_INT: bindValues.push_back(SqlValue::Int(r.value, boolean ? SQLV_BOOL : SQLV_INT)); break;
      case OPERAND_DOUBLE:
      case OPERAND_NUMBER: bindValues.push_back(SqlValue::Double(r.number)); break;
      case OPERAND_DATE: bindValues.push_back(SqlValue::Double(r.number, SQLV_DATE)); break;
      case OPERAND_STRING: bindValues.push_back(SqlValue::Text(r.text)); break;
      // The null still needs a type to be bound with, and takes it from the column's data type.
      default: bindValues.push_back(SqlValue::Null(ValueTypeOfDataType(dataType))); break;
    }
  }
}

}  // namespace sqlgen
