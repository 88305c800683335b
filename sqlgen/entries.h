// How a table of a search reaches its metadata: a metadata table (SqlTableEntry) or the
// common table expression of a hierarchy written as recursive WITH (SqlRecursiveWithEntry).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "base/strings.h"
#include "sqlgen/metadata.h"

namespace sqlgen {

class SqlSearch;
struct SearchTable;
struct SearchField;
struct SearchSortItem;

// A set of texts (byte-wise equality) in prime-sized bucket tables; starts with 31 buckets
// and grows once it holds 83 texts.
class StringHashSet {
 public:
  StringHashSet();
  // False when an equal text is already there; the text is shared.
  bool Insert(const adt::String& text);
  bool Contains(const char* text) const noexcept;
  void Clear() noexcept;
  int32_t Count() const noexcept { return count_; }
  int32_t BucketCount() const noexcept { return int32_t(buckets_.size()); }
  int32_t GrowThreshold() const noexcept { return threshold_; }
  static uint32_t Hash(const char* text) noexcept;

 private:
  void Grow();
  std::vector<std::vector<adt::String>> buckets_;
  int32_t count_ = 0;
  int32_t threshold_ = 83;
};

class SqlEntry {
 public:
  virtual ~SqlEntry() = default;
  virtual TableNodeInterpretator* Interpretator() const = 0;
  virtual std::unique_ptr<SqlEntry> Clone() const = 0;
  virtual double TableNodeId() const = 0;
  virtual double ConnectionNode() const = 0;
  virtual const char* PhysicalName() const = 0;
  virtual const char* SchemaName() const = 0;  // null when none
  virtual const char* DbLinkName() const = 0;  // null when none
  virtual void AppendFromName(adt::StringBuilder& out, const char* prefix, double searchNodeId) const = 0;
  // The physical name AppendFromName writes behind the prefix, when it is one plain text;
  // false where the name is written otherwise (or is missing).
  virtual bool PlainFromName(adt::StringView& name) const { return false; }
  virtual int32_t KeyKind() const = 0;
  virtual bool HasValidityPeriod() const = 0;
  virtual const TableFieldList& Fields() = 0;
  virtual const std::vector<TableLink>& Links() = 0;
  virtual const std::vector<ValidityPeriod>& PeriodTables() const = 0;
  virtual bool HasField(int32_t fieldId) = 0;
  virtual bool HasSimpleKey() const = 0;
  virtual const char* ColumnName(int32_t fieldId, bool alternative, double searchNodeId, const char* context) const = 0;
  virtual const TableField* FieldRecord(int32_t fieldId) const = 0;
  virtual const TableField& RequireField(int32_t fieldId, double searchNodeId) const = 0;
  // keyType := 3 for a text key, else 2.
  virtual const char* KeyColumnName(int32_t& keyType, double searchNodeId) const = 0;
  // KeyColumnName with its length.
  adt::StringView KeyColumn(int32_t& keyType, double searchNodeId) const;
  virtual bool IsVirtual() const = 0;
  virtual void SetWithNumber(uint32_t number) = 0;
};

class SqlTableEntry final : public SqlEntry {
 public:
  explicit SqlTableEntry(TableNodeInterpretator* table) noexcept : table_(table) {}
  // An entry for a table of a search: in the arena of the table's request when the table has
  // one (the entry goes before the request's tables do), else on the heap.
  static std::unique_ptr<SqlEntry> Make(TableNodeInterpretator* table);
  // Whichever way it was made, an entry is deleted as any other.
  static void* operator new(size_t n);
  static void* operator new(size_t n, RequestArena& arena);
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, RequestArena& arena) noexcept;

  TableNodeInterpretator* Interpretator() const override { return table_; }
  std::unique_ptr<SqlEntry> Clone() const override;
  double TableNodeId() const override;
  double ConnectionNode() const override;
  const char* PhysicalName() const override;
  const char* SchemaName() const override;
  const char* DbLinkName() const override;
  void AppendFromName(adt::StringBuilder& out, const char* prefix, double searchNodeId) const override;
  bool PlainFromName(adt::StringView& name) const override;
  int32_t KeyKind() const override;
  bool HasValidityPeriod() const override;
  const TableFieldList& Fields() override;
  const std::vector<TableLink>& Links() override;
  const std::vector<ValidityPeriod>& PeriodTables() const override;
  bool HasField(int32_t fieldId) override;
  bool HasSimpleKey() const override;
  const char* ColumnName(int32_t fieldId, bool alternative, double searchNodeId, const char* context) const override;
  const TableField* FieldRecord(int32_t fieldId) const override;
  const TableField& RequireField(int32_t fieldId, double searchNodeId) const override;
  const char* KeyColumnName(int32_t& keyType, double searchNodeId) const override;
  bool IsVirtual() const override;
  void SetWithNumber(uint32_t number) override { withNumber_ = number; }
  uint32_t WithNumber() const noexcept { return withNumber_; }

 private:
  // The first field with the id, through an index by id for a table of many fields (a
  // statement looks the root's fields up many times).
  const TableField* Find(int32_t fieldId) const {
    const TableFieldList& fields = table_->fields;
    if (indexed_ != fields.data() || indexedCount_ != fields.size()) [[unlikely]]
      Index(fields);
    if (uint32_t(fieldId) < uint32_t(positions_.size())) {
      const int32_t position = positions_[size_t(fieldId)];
      return position ? &fields[size_t(position - 1)] : nullptr;
    }
    return table_->FindField(fieldId);
  }
  void Index(const TableFieldList& fields) const;

  TableNodeInterpretator* table_;
  uint32_t withNumber_ = 0;
  mutable std::vector<int32_t> positions_;  // by id: position + 1 of the first field, 0 for none
  mutable const TableField* indexed_ = nullptr;  // the fields the index was made for
  mutable size_t indexedCount_ = 0;
};

class SqlRecursiveWithEntry final : public SqlEntry {
 public:
  // Draws the next entry number of the owner's request.
  SqlRecursiveWithEntry(SqlSearch* owner, TableNodeInterpretator* base);

  TableNodeInterpretator* Interpretator() const override { return base_; }
  std::unique_ptr<SqlEntry> Clone() const override;
  double TableNodeId() const override;
  double ConnectionNode() const override;
  const char* PhysicalName() const override { return name_.Text(); }
  const char* SchemaName() const override { return nullptr; }
  const char* DbLinkName() const override { return nullptr; }
  void AppendFromName(adt::StringBuilder& out, const char* prefix, double searchNodeId) const override;
  int32_t KeyKind() const override;
  bool HasValidityPeriod() const override;
  const TableFieldList& Fields() override { return columns_; }
  const std::vector<TableLink>& Links() override;
  const std::vector<ValidityPeriod>& PeriodTables() const override;
  bool HasField(int32_t fieldId) override;
  bool HasSimpleKey() const override;
  const char* ColumnName(int32_t fieldId, bool alternative, double searchNodeId, const char* context) const override;
  const TableField* FieldRecord(int32_t fieldId) const override;
  const TableField& RequireField(int32_t fieldId, double searchNodeId) const override;
  const char* KeyColumnName(int32_t& keyType, double searchNodeId) const override;
  bool IsVirtual() const override { return false; }
  void SetWithNumber(uint32_t) override {}

  // Replaces the columns by copies of records, registering every name.
  void CopyBaseFields(const TableFieldList& records);
  // The CTE column for a field of table (cteKey: the key under which the CTE is read).
  int32_t AddColumn(const SearchTable& table, int32_t fieldId, int32_t cteKey, double searchNodeId);
  void AddLevelColumn();
  void AddPathColumn(const std::vector<SearchTable>& tables, const std::vector<SearchSortItem>& sortItems);
  const char* SystemFieldName(int32_t columnId, double searchNodeId) const;
  // Member roles of AppendMemberColumns.
  enum : int32_t { kOuterSelect = 0, kAnchorMember = 1, kRecursiveMember = 2 };
  // Gives member the output fields of the added columns (level, path and copied fields) with
  // the formula each role computes them by; member's other fields lose their aggregates.
  void AppendMemberColumns(int32_t role, SqlSearch& member, const SqlSearch& hierarchical,
                           const std::vector<SearchSortItem>& sortItems) const;

  const adt::String& Name() const noexcept { return name_; }
  const TableField* LevelColumn() const noexcept { return levelIndex_ < 0 ? nullptr : &columns_[size_t(levelIndex_)]; }
  const TableField* PathColumn() const noexcept { return pathIndex_ < 0 ? nullptr : &columns_[size_t(pathIndex_)]; }
  // The siblings are sorted in descending order: the path sorts descending, and a row's path
  // must still sort before those of its children.
  bool DescendingPath() const noexcept { return descendingPath_; }
  // The root fields the path is sorted by, in the order of the sort items: a member's output
  // field of each (PathSource) gives a piece of the path.
  const std::vector<int32_t>& PathFieldIds() const noexcept { return pathFieldIds_; }
  // The output field of member whose formula is the piece of the path for fieldId; null when
  // the member writes no formula for it.
  static const SearchField* PathSource(const SqlSearch& member, int32_t fieldId) noexcept;
  const StringHashSet& Names() const noexcept { return names_; }
  int32_t BaseColumnCount() const noexcept { return baseCount_; }

 private:
  struct CloneTag {};
  SqlRecursiveWithEntry(CloneTag, const SqlRecursiveWithEntry& source);
  TableField& NewColumn();
  const TableField* AddedColumn(int32_t id) const noexcept;

  TableNodeInterpretator* base_;
  adt::String name_;
  TableFieldList columns_;
  int32_t baseCount_ = 0;
  int32_t largestId_ = 0;
  StringHashSet names_;
  SqlSearch* owner_;
  int32_t levelIndex_ = -1;  // index into columns_, -1: none
  int32_t pathIndex_ = -1;
  bool descendingPath_ = false;
  std::vector<int32_t> pathFieldIds_;
};

}  // namespace sqlgen
