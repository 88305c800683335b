/*
 * Answers what a statement writer asks about a table of a search: its name for the FROM clause,
 * its columns, key and links, either from the table's metadata or from a recursive common table
 * expression laid over such a table. The expression's column list starts as a copy of the base
 * table's fields and is widened by AddColumn, AddLevelColumn and AddPathColumn.
 * AppendMemberColumns then gives a SELECT of the expression one output field for each added
 * column, so it has to run after them. A hash set of the names already taken keeps new column
 * names apart. RequireField throws for an unknown field, while FieldRecord returns null.
 */
#include "sqlgen/entries.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/exceptions.h"
#include "sqlgen/hierarchy.h"
#include "sqlgen/messages.h"
#include "sqlgen/search.h"

namespace sqlgen {

// ---------------------------------------------------------------------------------------------
// StringHashSet

StringHashSet::StringHashSet() : buckets_(31) {}

// Rotates the running value left by three bits and mixes in the next byte, read as unsigned so
// that the result does not depend on whether char is signed. "R0" gives 82, then 656 xor 48 = 672,
// which is bucket 672 % 31 = 21 of the starting table. An empty text hashes to 0.
uint32_t StringHashSet::Hash(const char* text) noexcept {
  uint32_t h = 0;
  for (const auto* p = reinterpret_cast<const uint8_t*>(text); *p; ++p) h = ((h << 3) | (h >> 29)) ^ *p;
  return h;
}

void StringHashSet::Grow() {
  const int64_t next = adt::HashList::NextBucketCount(int32_t(buckets_.size()));
  // The old table is moved aside because a text's bucket depends on the number of buckets, so each
  // text is hashed again against the new size. No comparison is needed on the way: the texts are
  // already known to differ.
  std::vector<std::vector<adt::String>> old = std::move(buckets_);
  buckets_.assign(size_t(next), {});
  threshold_ = int32_t(2 * next);
  for (auto& bucket : old)
    for (adt::String& text : bucket) buckets_[Hash(text.Text()) % buckets_.size()].push_back(std::move(text));
}

bool StringHashSet::Insert(const adt::String& text) {
  // Growing comes first because it changes which bucket the text belongs to. It also comes before
  // the search for an equal text, so a set of 83 texts is enlarged by the next call even when that
  // call returns false.
  if (count_ >= threshold_) Grow();
  auto& bucket = buckets_[Hash(text.Text()) % buckets_.size()];
  for (const adt::String& t : bucket)
    if (t == text) return false;
  bucket.push_back(text);
  ++count_;
  return true;
}

bool StringHashSet::Contains(const char* text) const noexcept {
  const auto& bucket = buckets_[Hash(text) % buckets_.size()];
  for (const adt::String& t : bucket)
    if (std::strcmp(t.Text(), text) == 0) return true;
  return false;
}

// Empties the buckets but keeps their number and the threshold, so a set that has grown is
// refilled without growing again.
void StringHashSet::Clear() noexcept {
  for (auto& bucket : buckets_) bucket.clear();
  count_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Shared pieces

namespace {

// Re-throws a metadata error with the search it arose in.
[[noreturn]] void RethrowForSearch(const std::exception& e, double searchNodeId, const char* context) {
  adt::StringBuilder text;
  // The message is the old text, the tag, the node and, when context is neither null nor empty,
  // the context after a semicolon. Whatever type was caught, an adt::Exception leaves here.
  text.AppendText(e.what()).AppendText(msg::kSearchTag);
  adt::FormatDouble(text, searchNodeId);
  if (context && *context) text.AppendText("; ").AppendText(context);
  text.AppendChar(']');
  throw adt::Exception(text.Data());
}

// Kind 0 passes as it stands, while kind 1 needs exactly one key field that is not a text.
// HasKeyField leaves out the last condition, so a table with a single text key has a key field but
// no simple key.
bool HasSimpleKeyOf(const TableNodeInterpretator* t) {
  return t->keyKind == 0 || (t->keyKind == 1 && t->keyFieldCount == 1 && !t->textKey);
}

bool HasKeyField(const TableNodeInterpretator* t) {
  return t->keyKind == 0 || (t->keyKind == 1 && t->keyFieldCount == 1);
}

adt::StringView KeyColumnOf(const TableNodeInterpretator* t, int32_t& keyType, double searchNodeId) {
  // Set before the first return, so the caller gets the key type for the fixed name "ID" as well.
  keyType = t->textKey ? 3 : 2;
  if (t->keyKind == 0 || t->keyKind == 2) return adt::StringView("ID", 2);
  try {
    const char* column = t->ColumnName(-1, false);
    // Compares pointers, not texts: when the name returned is the table's own keyColumn, the view
    // is made from that string, otherwise from the bare pointer. Either way the view refers to
    // text held elsewhere and must not outlive it.
    return column == t->keyColumn.Text() ? adt::StringView(t->keyColumn) : adt::StringView(column);
  } catch (const std::exception& e) {
    RethrowForSearch(e, searchNodeId, nullptr);
  }
}

}  // namespace

// Goes through Interpretator(), so it works alike for both kinds of entry without a virtual method
// of its own.
adt::StringView SqlEntry::KeyColumn(int32_t& keyType, double searchNodeId) const {
  return KeyColumnOf(Interpretator(), keyType, searchNodeId);
}

// ---------------------------------------------------------------------------------------------
// SqlTableEntry

// An entry's block starts with a word telling where it came from; the entry follows it.
namespace {
// The header stores one word but takes a full unit of the strictest fundamental alignment, so the
// entry behind it stays as aligned as the block. Where that unit is 16, the entry starts 16 bytes
// into the block.
constexpr size_t kEntryHeader = alignof(std::max_align_t);
enum : uintptr_t { kHeapEntry = 0, kArenaEntry = 1 };

void* PlaceEntry(void* block, uintptr_t origin) noexcept {
  *static_cast<uintptr_t*>(block) = origin;
  return static_cast<char*>(block) + kEntryHeader;
}
}  // namespace

void* SqlTableEntry::operator new(size_t n) { return PlaceEntry(::operator new(kEntryHeader + n), kHeapEntry); }

void* SqlTableEntry::operator new(size_t n, RequestArena& arena) {
  return PlaceEntry(arena.Allocate(kEntryHeader + n), kArenaEntry);
}

// Reached through the virtual destructor when a unique_ptr to SqlEntry lets go. The destructor has
// run by then, so the entry's index vector is freed either way. Only a heap block is given back
// here; an arena block stays with its arena.
void SqlTableEntry::operator delete(void* p) noexcept {
  if (!p) return;
  void* block = static_cast<char*>(p) - kEntryHeader;
  if (*static_cast<const uintptr_t*>(block) == kHeapEntry) ::operator delete(block);
}

// The counterpart that C++ calls if a constructor throws inside the arena form of new. The memory
// belongs to the arena, so there is nothing to give back.
void SqlTableEntry::operator delete(void*, RequestArena&) noexcept {}

std::unique_ptr<SqlEntry> SqlTableEntry::Make(TableNodeInterpretator* table) {
  if (RequestArena* arena = table ? table->Arena() : nullptr)
    return std::unique_ptr<SqlEntry>(new (*arena) SqlTableEntry(table));
  return std::unique_ptr<SqlEntry>(new SqlTableEntry(table));
}

// The copy is made from the table alone: its with number is 0 again, and its field index is built
// at its own first lookup.
std::unique_ptr<SqlEntry> SqlTableEntry::Clone() const { return Make(table_); }
double SqlTableEntry::TableNodeId() const { return table_->nodeId; }
double SqlTableEntry::ConnectionNode() const { return table_->connectionNodeId; }
const char* SqlTableEntry::PhysicalName() const { return table_->sqlName.Text(); }
const char* SqlTableEntry::SchemaName() const { return table_->scheme.IsEmpty() ? nullptr : table_->scheme.Text(); }
const char* SqlTableEntry::DbLinkName() const { return table_->dbLink.IsEmpty() ? nullptr : table_->dbLink.Text(); }

void SqlTableEntry::AppendFromName(adt::StringBuilder& out, const char* prefix, double searchNodeId) const {
  // A with number takes precedence over the physical name and leaves out the prefix: number 3
  // writes "W3". PlainFromName answers false in this case and for a missing name.
  if (withNumber_) {
    out.AppendChar('W').AppendUInt(withNumber_);
    return;
  }
  if (!table_->sqlName.IsEmpty()) {
    if (prefix && *prefix) out.AppendText(prefix);
    out.AppendView(table_->sqlName);
    return;
  }
  adt::StringBuilder text;
  text.AppendText(msg::kNoPhysicalName);
  adt::FormatDouble(text, table_->nodeId);
  text.AppendText(msg::kNoPhysicalNameOf);
  adt::FormatDouble(text, searchNodeId);
  text.AppendChar(']');
  throw adt::Exception(text.Data());
}

bool SqlTableEntry::PlainFromName(adt::StringView& name) const {
  if (withNumber_ || table_->sqlName.IsEmpty()) return false;
  name = adt::StringView(table_->sqlName);
  return true;
}

int32_t SqlTableEntry::KeyKind() const { return table_->keyKind; }
bool SqlTableEntry::HasValidityPeriod() const { return table_->hasValidityPeriods != 0; }
const TableFieldList& SqlTableEntry::Fields() { return table_->fields; }
const std::vector<TableLink>& SqlTableEntry::Links() { return table_->ParseLinks(); }
const std::vector<ValidityPeriod>& SqlTableEntry::PeriodTables() const { return table_->periods; }

void SqlTableEntry::Index(const TableFieldList& fields) const {
  // Address and count identify the list the index was made for, and Find comes back here when
  // either differs. They are stored for short lists too, which keeps Find from calling this again
  // at the next lookup. Ids changed in place would go unnoticed.
  indexed_ = fields.data();
  indexedCount_ = fields.size();
  positions_.clear();
  // Below this many fields a walk costs less than the index.
  if (fields.size() < 16) return;
  // Ids from 0 up to a bound that keeps the index small; any other id is looked for by a walk.
  const int64_t bound = 4 * int64_t(fields.size()) + 64;
  // Becomes the highest id below the bound, plus one. With 20 fields the bound is 144, so if the
  // two highest ids are 40 and 900, size is 41 and id 900 is left to the walk in FindField.
  int64_t size = 0;
  for (const TableField& f : fields)
    if (f.id >= 0 && f.id < bound && f.id >= size) size = f.id + 1;
  positions_.assign(size_t(size), 0);
  // Runs from the back so that, of several fields with the same id, the first is written last and
  // stays. The stored value is the position plus one, which leaves 0 to mean that no field has
  // this id.
  for (size_t i = fields.size(); i-- > 0;)
    if (fields[i].id >= 0 && fields[i].id < size) positions_[size_t(fields[i].id)] = int32_t(i + 1);
}

bool SqlTableEntry::HasField(int32_t fieldId) {
  if (fieldId == -1) return HasKeyField(table_);
  return Find(fieldId) != nullptr;
}

bool SqlTableEntry::HasSimpleKey() const { return HasSimpleKeyOf(table_); }

const char* SqlTableEntry::ColumnName(int32_t fieldId, bool alternative, double searchNodeId, const char* context) const {
  // Id -1, the key, is left to the table, as is an id that Find does not know. An error raised
  // there gets the search's node and the context added.
  if (fieldId != -1)
    if (const TableField* f = Find(fieldId)) return (alternative && !f->altName.IsEmpty()) ? f->altName.Text() : f->name.Text();
  try {
    return table_->ColumnName(fieldId, alternative);
  } catch (const adt::Exception& e) {
    RethrowForSearch(e, searchNodeId, context);
  }
}

const TableField* SqlTableEntry::FieldRecord(int32_t fieldId) const { return Find(fieldId); }

const TableField& SqlTableEntry::RequireField(int32_t fieldId, double searchNodeId) const {
  if (const TableField* f = Find(fieldId)) return *f;
  adt::StringBuilder text;
  text.AppendText(msg::kEntryFieldNotFound)
      .AppendText(msg::kEntryTable)
      .AppendView(table_->sqlName)
      .AppendText(msg::kEntryField)
      .AppendInt(fieldId)
      .AppendText(msg::kSearchTag);
  adt::FormatDouble(text, searchNodeId);
  text.AppendChar(']');
  throw adt::Exception(text.Data());
}

const char* SqlTableEntry::KeyColumnName(int32_t& keyType, double searchNodeId) const {
  return KeyColumnOf(table_, keyType, searchNodeId).Data();
}

bool SqlTableEntry::IsVirtual() const { return table_->keyKind == 2; }

// ---------------------------------------------------------------------------------------------
// SqlRecursiveWithEntry

SqlRecursiveWithEntry::SqlRecursiveWithEntry(SqlSearch* owner, TableNodeInterpretator* base)
    : base_(base), owner_(owner) {
  // The counter is kept on the topmost search, so expressions drawn anywhere below it get
  // different numbers and therefore different names, even over the same base table.
  SqlSearch* top = owner->Top();
  const int32_t n = ++top->withEntryCounter;
  adt::StringBuilder name;
  name.AppendText("RecursionEntry_");
  adt::FormatDouble(name, base->nodeId);
  name.AppendChar('_').AppendInt(n);
  name_ = adt::String(name);
}

SqlRecursiveWithEntry::SqlRecursiveWithEntry(CloneTag, const SqlRecursiveWithEntry& s)
    : SqlRecursiveWithEntry(s.owner_, s.base_) {
  // The delegated constructor has drawn a new number, but the clone takes the source's name, since
  // it stands for the same expression. The counter stays advanced, so numbers can have gaps. The
  // level and path are kept as indices and therefore fit the copied columns as they are.
  name_ = s.name_;
  columns_ = s.columns_;
  baseCount_ = s.baseCount_;
  largestId_ = s.largestId_;
  names_ = s.names_;
  levelIndex_ = s.levelIndex_;
  pathIndex_ = s.pathIndex_;
  descendingPath_ = s.descendingPath_;
  pathFieldIds_ = s.pathFieldIds_;
}

std::unique_ptr<SqlEntry> SqlRecursiveWithEntry::Clone() const {
  return std::unique_ptr<SqlEntry>(new SqlRecursiveWithEntry(CloneTag{}, *this));
}

double SqlRecursiveWithEntry::TableNodeId() const { return base_->nodeId; }
double SqlRecursiveWithEntry::ConnectionNode() const { return base_->connectionNodeId; }
void SqlRecursiveWithEntry::AppendFromName(adt::StringBuilder& out, const char*, double) const { out.AppendString(name_); }
int32_t SqlRecursiveWithEntry::KeyKind() const { return base_->keyKind; }
bool SqlRecursiveWithEntry::HasValidityPeriod() const { return base_->hasValidityPeriods != 0; }
const std::vector<TableLink>& SqlRecursiveWithEntry::Links() { return base_->ParseLinks(); }
const std::vector<ValidityPeriod>& SqlRecursiveWithEntry::PeriodTables() const { return base_->periods; }

bool SqlRecursiveWithEntry::HasField(int32_t fieldId) {
  if (fieldId == -1) return HasKeyField(base_);
  // The base fields are copied at the first need. FieldRecord is const and does not do this, so it
  // finds nothing until a call such as this one has filled the columns.
  if (columns_.empty()) CopyBaseFields(base_->fields);
  for (const TableField& c : columns_)
    if (c.id == fieldId) return true;
  return false;
}

bool SqlRecursiveWithEntry::HasSimpleKey() const { return HasSimpleKeyOf(base_); }

const TableField* SqlRecursiveWithEntry::AddedColumn(int32_t id) const noexcept {
  // Skips the copied base fields, which fill the array up to baseCount_. Their names come from
  // base_->ColumnName, to which ColumnName turns when this returns null.
  for (size_t i = size_t(baseCount_); i < columns_.size(); ++i)
    if (columns_[i].id == id) return &columns_[i];
  return nullptr;
}

const char* SqlRecursiveWithEntry::ColumnName(int32_t fieldId, bool alternative, double searchNodeId,
                                              const char* context) const {
  if (const TableField* c = AddedColumn(fieldId)) {
    if (alternative && !c->altName.IsEmpty()) return c->altName.Text();
    return c->name.Text();
  }
  try {
    return base_->ColumnName(fieldId, alternative);
  } catch (const adt::Exception& e) {
    RethrowForSearch(e, searchNodeId, context);
  }
}

const TableField* SqlRecursiveWithEntry::FieldRecord(int32_t fieldId) const {
  for (const TableField& c : columns_)
    if (c.id == fieldId) return &c;
  return nullptr;
}

const TableField& SqlRecursiveWithEntry::RequireField(int32_t fieldId, double searchNodeId) const {
  if (const TableField* f = FieldRecord(fieldId)) return *f;
  adt::StringBuilder text;
  text.AppendText(msg::kRecursiveFieldNotFound)
      .AppendString(name_)
      .AppendText(msg::kEntryField)
      .AppendInt(fieldId)
      .AppendText(msg::kRecursiveSearch);
  adt::FormatDouble(text, searchNodeId);
  text.AppendChar(']');
  throw adt::Exception(text.Data());
}

const char* SqlRecursiveWithEntry::KeyColumnName(int32_t& keyType, double searchNodeId) const {
  return KeyColumnOf(base_, keyType, searchNodeId).Data();
}

void SqlRecursiveWithEntry::CopyBaseFields(const TableFieldList& records) {
  columns_ = records;
  baseCount_ = int32_t(columns_.size());
  // Both indices pointed into the array just replaced. largestId_ is not reset but only raised, so
  // an id handed out earlier is not handed out again.
  levelIndex_ = pathIndex_ = -1;
  names_.Clear();
  for (const TableField& c : columns_) {
    if (c.id > largestId_) largestId_ = c.id;
    names_.Insert(adt::String(c.name));
  }
}

// Appends a column whose id is one above the largest so far and whose name is the first of R0, R1,
// R2 and so on that is not taken. With a base column called R0 and a largest id of 12, the new
// column is R1 with id 13. The reference is valid until columns_ grows again.
TableField& SqlRecursiveWithEntry::NewColumn() {
  TableField& c = columns_.emplace_back();
  c.id = ++largestId_;
  for (int32_t k = 0;; ++k) {
    adt::StringBuilder name;
    name.AppendChar('R').AppendInt(k);
    if (names_.Contains(name.Data())) continue;
    adt::String text(name);
    c.name = text;
    names_.Insert(text);
    return c;
  }
}

int32_t SqlRecursiveWithEntry::AddColumn(const SearchTable& table, int32_t fieldId, int32_t cteKey, double searchNodeId) {
  if (columns_.empty()) CopyBaseFields(base_->fields);
  if (table.key == cteKey) {
    // A field read from the expression itself already has a column when it is a base field, and
    // that column keeps the base field's id.
    for (int32_t i = 0; i < baseCount_; ++i)
      if (columns_[size_t(i)].id == fieldId) return fieldId;
  } else {
    // For another table, a column made earlier from the same table key and field is used again, so
    // asking twice gives the same id.
    for (size_t i = size_t(baseCount_); i < columns_.size(); ++i)
      if (columns_[i].sourceTableKey == table.key && columns_[i].sourceFieldId == fieldId) return columns_[i].id;
  }
  TableField record;
  if (fieldId == -1) {
    record.dataType = base_->textKey ? 3 : 2;
  } else {
    if (!table.entry) throw adt::Exception(msg::kFieldNotFound);
    record = table.entry->RequireField(fieldId, searchNodeId);  // before the column array grows
  }
  TableField& c = NewColumn();
  // The assignment below overwrites the whole record, so the new column's id and name are saved
  // first and put back after it.
  const int32_t id = c.id;
  const adt::String name(c.name);
  c = record;
  c.id = id;
  c.name = name;
  c.altName = adt::String();
  c.sourceTableKey = table.key;
  c.sourceFieldId = fieldId;
  c.pathMark = 0;
  return id;
}

void SqlRecursiveWithEntry::AddLevelColumn() {
  if (levelIndex_ >= 0) return;
  if (columns_.empty()) CopyBaseFields(base_->fields);
  TableField& c = NewColumn();
  // The key -10 with field 1 is how formulas refer to the level, and data type 1 is an integer.
  // Once levelIndex_ is set, further calls return at the top.
  c.sourceTableKey = -10;
  c.sourceFieldId = 1;
  c.dataType = 1;
  levelIndex_ = int32_t(columns_.size()) - 1;
}

void SqlRecursiveWithEntry::AddPathColumn(const std::vector<SearchTable>& tables,
                                          const std::vector<SearchSortItem>& sortItems) {
  if (pathIndex_ >= 0 || sortItems.empty()) return;
  const SearchSortItem& first = sortItems[0];
  if (first.tableIndex < 0 || size_t(first.tableIndex) >= tables.size()) return;
  const SearchTable& t = tables[size_t(first.tableIndex)];
  const TableField* f = t.entry ? t.entry->FieldRecord(first.fieldId) : nullptr;
  if (!f) return;
  // Copied out now because f may point into this entry's own columns_, which the next two
  // statements can replace or move.
  const int32_t dataType = f->dataType;
  if (columns_.empty()) CopyBaseFields(base_->fields);
  TableField& c = NewColumn();
  c.sourceTableKey = t.key;
  c.sourceFieldId = first.fieldId;
  c.dataType = dataType;
  c.pathMark = 1;
  pathIndex_ = int32_t(columns_.size()) - 1;
  // The first sort item alone decides the direction and the type of the path. The loop below keeps
  // just the sort fields of the first table.
  descendingPath_ = first.ascending == 0;
  for (const SearchSortItem& item : sortItems)
    if (item.tableIndex == 0) pathFieldIds_.push_back(item.fieldId);
}

const SearchField* SqlRecursiveWithEntry::PathSource(const SqlSearch& member, int32_t fieldId) noexcept {
  // The first output field with the id and a formula is taken; one whose formula is empty is
  // passed over.
  for (const SearchField& f : member.fields)
    if (f.fieldId == fieldId && !f.formula.empty()) return &f;
  return nullptr;
}

const char* SqlRecursiveWithEntry::SystemFieldName(int32_t columnId, double searchNodeId) const {
  if (const TableField* l = LevelColumn(); l && l->id == columnId) return l->name.Text();
  if (const TableField* p = PathColumn(); p && p->id == columnId) return p->name.Text();
  adt::StringBuilder text;
  text.AppendText(msg::kNoSystemField).AppendText(msg::kSearchTag);
  adt::FormatDouble(text, searchNodeId);
  text.AppendChar(']');
  throw adt::Exception(text.Data());
}

namespace {

// The level is an integer on both sides of the UNION: a recursive CTE column takes the type of
// the anchor's value, and 1.0 (a number of one decimal place) overflows at level 10 or differs
// from the recursive member's type.
ExpressionToken IntegerOne() {
  ExpressionToken t;
  t.kind = 2;
  t.valueKind = kConstInt;
  t.intValue = 1;
  return t;
}

}  // namespace

void SqlRecursiveWithEntry::AppendMemberColumns(int32_t role, SqlSearch& member, const SqlSearch& hierarchical,
                                                const std::vector<SearchSortItem>& sortItems) const {
  for (SearchField& f : member.fields) f.option = 0;
  const TableField* level = LevelColumn();
  const TableField* path = PathColumn();
  for (size_t i = size_t(baseCount_); i < columns_.size(); ++i) {
    const TableField& c = columns_[i];
    std::vector<ExpressionToken> formula;
    // The outer SELECT reads the level column, the anchor starts it at 1 and the recursive member
    // writes 1 plus the parent row's level, so a grandchild of an anchor row gets 3.
    if (&c == level) {
      if (role == kOuterSelect) {
        formula.push_back(FieldToken(-10, c.id));
      } else if (role == kAnchorMember) {
        formula.push_back(IntegerOne());
      } else {
        formula.push_back(IntegerOne());
        formula.push_back(OperatorToken(kOperatorPlus));
        formula.push_back(FieldToken(-10, c.id));
      }
    } else if (&c == path) {
      bool first = true;
      for (const SearchSortItem& item : sortItems) {
        if (item.tableIndex != 0) continue;
        const SearchField* source = PathSource(member, item.fieldId);
        if (!source) continue;
        if (!first) formula.push_back(OperatorToken(kEmbeddedSql, ","));
        first = false;
        const size_t start = formula.size();
        formula.insert(formula.end(), source->formula.begin(), source->formula.end());
        // A piece of several tokens gets its own brackets by raising the count on its first token
        // and lowering it on its last: a + b becomes (a + b). This changes the copy in the new
        // formula, not the member's field.
        if (source->formula.size() > 1) {
          ++formula[start].braceCount;
          --formula.back().braceCount;
        }
      }
      // The array path of a system with recursive WITH ends each element with the row's own
      // key, so the subtrees of equal siblings do not interleave (no window function: systems
      // refuse one in a recursive member); a text path carries fixed-width keys instead
      // (RewritePathColumn).
      const std::vector<SearchTable>& base = hierarchical.tables;
      if (UsesArrayPath(hierarchical.dialect, *this) && base.size() > 1 && base[1].entry &&
          base[1].entry->HasSimpleKey()) {
        if (!first) formula.push_back(OperatorToken(kEmbeddedSql, ","));
        formula.push_back(FieldToken(base[1].key, -1));
      }
    } else {
      formula.push_back(FieldToken(c.sourceTableKey, c.sourceFieldId));
    }
    // Appending waits until the formula is complete, because PathSource returns a pointer into
    // member.fields and growing that array may move its elements.
    SearchField& out = member.fields.emplace_back();
    out.fieldId = c.id;
    out.formulaSource = 0;
    out.dataType = c.dataType;
    out.pathMark = c.pathMark;
    out.keep = 1;
    out.formula = std::move(formula);
  }
}

}  // namespace sqlgen
