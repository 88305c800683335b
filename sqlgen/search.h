// The search model: one search of a request with its tables, conditions, output fields, sort
// items, parameters and sub-searches. A request's searches form a tree that lives for one call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "base/thread_spare.h"
#include "sqlgen/dialect.h"
#include "sqlgen/host_callbacks.h"
#include "sqlgen/values.h"

namespace adt {
class TaggedReader;
}

namespace sqlgen {

class SqlEntry;
class SqlSearch;
class TableNodeInterpretator;
class TableNodeInterpretatorList;

enum OperandKind : int32_t {
  OPERAND_NULL = 0,
  OPERAND_INT = 1,
  OPERAND_DOUBLE = 2,
  OPERAND_DATE = 3,
  OPERAND_STRING = 4,
  OPERAND_FIELD = 5,
  OPERAND_PARAM = 6,
  OPERAND_NUMBER = 7,
};
enum TableLinkKind : int32_t {
  LINK_ROOT = 0,
  LINK_ELEMENTS = 1,
  LINK_LINKED = 2,
  LINK_ELEMENTS_BACK = 3,
  LINK_LINKED_BACK = 4,
  LINK_REFERENCE = 5,
};
enum SearchKind : int32_t { SEARCH_PLAIN = 0, SEARCH_EXTENDED = 1, SEARCH_PROCEDURE = 2 };

// Texts of LogicalOp and ConditionOperator codes.
const char* LogicalOpText(int32_t op) noexcept;
const char* ConditionOperatorText(int32_t op) noexcept;

// The thrown value that ends a generation whose error text was filled.
inline constexpr int kGenerationFailed = 1;
[[noreturn]] void FailGeneration();

struct HintSettings {
  uint8_t present = 0;
  adt::String indexCaching;
  adt::String indexCostAdj;
  adt::String freeHint;
  std::vector<int32_t> leadingKeys;
};

struct ConditionOperand {
  int32_t kind = OPERAND_NULL;
  int32_t typeHint = 0;   // 7 turns an int constant into a bool
  uint8_t prior = 0;
  int32_t lengthOption = 0;
  int32_t value = 0;      // int, parameter id, or the table key of a field
  int32_t fieldId = 0;    // field id of a field
  double number = 0;      // double, date or number
  adt::String text;
};

struct SearchCondition {
  // The members' initializers alone: a new item of a list is not zero-filled before them.
  SearchCondition() noexcept {}

  int32_t braceCount = 0;
  int32_t op = 0;
  int32_t logicalOp = 0;
  ConditionOperand left;
  ConditionOperand right;
  std::vector<ExpressionToken> tokens;
  int32_t modifier = 0;
  uint8_t dropMark = 0;
};

struct SearchConditionList {
  std::vector<SearchCondition> items;
  std::unique_ptr<SearchConditionList> saved;  // taken by the first generation

  SearchConditionList() = default;
  // Copies the conditions, not the saved copy.
  SearchConditionList(const SearchConditionList& other) {
    adt::ReserveFromSpare(items, other.items.size());
    items = other.items;
  }
  SearchConditionList& operator=(const SearchConditionList& other) {
    items = other.items;
    saved.reset();
    return *this;
  }
  SearchConditionList(SearchConditionList&&) = default;
  SearchConditionList& operator=(SearchConditionList&&) = default;
};

// The tokens of an output field's formula, in one run like a vector's. Most formulas are a
// single token, which is kept in place; a longer formula keeps all its tokens in a heap block.
class FormulaTokens {
 public:
  FormulaTokens() = default;
  FormulaTokens(std::initializer_list<ExpressionToken> tokens) : heap_(tokens) {}
  FormulaTokens(const FormulaTokens& other) : heap_(other.heap_), inline_(other.inline_) {
    if (inline_) one_ = other.one_;
  }
  FormulaTokens(FormulaTokens&& other) noexcept
      : heap_(std::move(other.heap_)), one_(std::move(other.one_)), inline_(other.inline_) {
    other.Unset();
  }
  FormulaTokens& operator=(const FormulaTokens& other) {
    if (this != &other) {
      heap_ = other.heap_;
      one_ = other.inline_ ? other.one_ : ExpressionToken();
      inline_ = other.inline_;
    }
    return *this;
  }
  FormulaTokens& operator=(FormulaTokens&& other) noexcept {
    if (this != &other) {
      heap_ = std::move(other.heap_);
      one_ = std::move(other.one_);
      inline_ = other.inline_;
      other.Unset();
    }
    return *this;
  }
  FormulaTokens& operator=(std::vector<ExpressionToken> tokens) noexcept {
    heap_ = std::move(tokens);
    one_ = ExpressionToken();
    inline_ = false;
    return *this;
  }
  FormulaTokens& operator=(std::initializer_list<ExpressionToken> tokens) { return *this = std::vector(tokens); }

  size_t size() const noexcept { return inline_ ? 1 : heap_.size(); }
  bool empty() const noexcept { return !inline_ && heap_.empty(); }
  ExpressionToken* data() noexcept { return inline_ ? &one_ : heap_.data(); }
  const ExpressionToken* data() const noexcept { return inline_ ? &one_ : heap_.data(); }
  ExpressionToken* begin() noexcept { return data(); }
  ExpressionToken* end() noexcept { return data() + size(); }
  const ExpressionToken* begin() const noexcept { return data(); }
  const ExpressionToken* end() const noexcept { return data() + size(); }
  ExpressionToken& operator[](size_t i) noexcept { return data()[i]; }
  const ExpressionToken& operator[](size_t i) const noexcept { return data()[i]; }
  ExpressionToken& front() noexcept { return data()[0]; }
  const ExpressionToken& front() const noexcept { return data()[0]; }
  ExpressionToken& back() noexcept { return data()[size() - 1]; }
  const ExpressionToken& back() const noexcept { return data()[size() - 1]; }

  void push_back(const ExpressionToken& token) { emplace_back(token); }
  void push_back(ExpressionToken&& token) { emplace_back(std::move(token)); }
  // The token is made before any storage changes, so it may come from this list.
  template <class... Args>
  ExpressionToken& emplace_back(Args&&... args) {
    if (empty()) {
      if constexpr (sizeof...(Args) != 0) one_ = ExpressionToken(std::forward<Args>(args)...);
      inline_ = true;  // else one_ is a new token already
      return one_;
    }
    ExpressionToken added(std::forward<Args>(args)...);
    MoveToHeap(size() + 1);
    return heap_.emplace_back(std::move(added));
  }
  void clear() noexcept {
    heap_.clear();
    one_ = ExpressionToken();
    inline_ = false;
  }
  void resize(size_t n);

 private:
  // The tokens into heap_, with room for n of them.
  void MoveToHeap(size_t n);
  // After a move: empty, with a new token in one_.
  void Unset() noexcept {
    if (inline_) one_ = ExpressionToken();
    inline_ = false;
  }

  std::vector<ExpressionToken> heap_;  // the tokens unless inline_
  ExpressionToken one_;                // the only token when inline_, else a new token
  bool inline_ = false;
};

struct SearchField {
  // The members' initializers alone: a new item of a list is not zero-filled before them.
  SearchField() noexcept {}

  int32_t fieldId = 0;  // -1 the record key
  int32_t option = 0;
  FormulaTokens formula;
  int32_t columnIndex = -1;
  int32_t formulaSource = 2;
  uint8_t mark1 = 0, mark2 = 0;
  int32_t keyMark = 0;
  uint8_t selected = 0;
  uint8_t mark3 = 0, mark4 = 0;
  uint8_t pathMark = 0;
  uint8_t keep = 0;
  uint8_t dropped = 0;  // not among the requested fields (selectFieldIds)
  int32_t dataType = 0;
  double work = 0;
};

struct SearchSortItem {
  int32_t fieldId = 0;
  int32_t ascending = 0;
  int32_t tableIndex = 0;
};

struct SearchParam {
  int32_t id = 0;
  int32_t mappedId = 0;
  int32_t tableKey = 0;
  int32_t fieldId = 0;
  uint8_t fieldFromParent = 0;
  int32_t dateFunction = 0;
  int32_t constantId = 0;
  uint8_t isNull = 0;
  uint8_t isPeriod = 0;
  uint8_t hadNulls = 0;
  uint8_t validated = 0;
  int32_t type = 0;
  int32_t dataType = 0;
  uint8_t converted = 0;
  std::vector<SqlValue> values;
  adt::String name;

  // Checks a parameter once before SQL is written; a fault is appended to errorText and
  // ends the generation (FailGeneration).
  void Validate(adt::StringBuilder& errorText, double searchNodeId);
  // The values of a boolean parameter (data type 7) that came as numbers or texts become the
  // booleans they say, in every mode; a value that says none ends the generation as Validate does.
  void MakeBooleans(adt::StringBuilder& errorText, double searchNodeId);
};

struct ParamTypeInfo {
  int32_t id = 0;
  int32_t type = 0;
  adt::String name;
};
using ParamTypeList = std::vector<ParamTypeInfo>;

struct PeriodMapping {
  int32_t kind = 0;  // 0 current date, 1 parameter, 2 fixed date
  int32_t mappedParamId = 0;
  int32_t paramId = 0;
  double date = 0;
};

// A set of a table's field ids whose storage is made with its first key: most tables of a
// request never fill theirs, and a table without it is smaller to build, move and tear down.
class TableFieldSet {
 public:
  bool Insert(int32_t key) {
    if (!set_) [[unlikely]]
      MakeSet();
    return set_->Insert(key);
  }
  bool Contains(int32_t key) const noexcept { return set_ && set_->Contains(key); }
  int32_t Count() const noexcept { return set_ ? set_->Count() : 0; }
  // Empties the set; its storage stays.
  void Clear() noexcept {
    if (set_) set_->Clear();
  }
  void Swap(TableFieldSet& other) noexcept { set_.swap(other.set_); }

 private:
  void MakeSet();
  std::unique_ptr<IntHashSet> set_;
};

struct SearchTable {
  // The members that own memory come first, side by side: tearing a table down then reads
  // few of its cache lines.
  std::unique_ptr<SqlEntry> entry;
  std::unique_ptr<SearchConditionList> linkConditions;
  std::vector<int32_t> usedFieldIds;
  std::vector<int32_t> selectedFieldIds;
  std::vector<int32_t> dependencyKeys;
  std::shared_ptr<std::vector<uint8_t>> transformContent;
  adt::String name;
  adt::String indexHint;
  TableFieldSet usedFields;
  TableFieldSet selectedFields;
  double tableId = 0;
  int32_t key = 0;
  int32_t parentIndex = -1;
  int32_t linkKind = LINK_ROOT;
  uint8_t joined = 0;
  uint8_t optional = 1;
  int32_t linkFieldId = 0;
  int32_t useCount = 0;
  uint8_t prunable = 0;
  uint8_t excluded = 0;
  uint8_t outerJoin = 0;
  uint8_t savedJoined = 0, savedPrunable = 0, savedExcluded = 0;
  int32_t savedUseCount = 0;
  uint8_t noPeriodFilter = 0;
  SqlSearch* fromSearch = nullptr;  // owned by the search's fromSearches
  PeriodMapping periodMapping;
  int32_t joinState = 0;
  uint8_t restrictToUsed = 0;
  uint8_t droppableLink = 1;
  uint8_t periodFieldsOff = 0;
  uint8_t periodFilterAdded = 0;
  int32_t joinHint = 0;
  int32_t withNumber = 0;
  SqlSearch* withSearch = nullptr;  // owned by the search's withSearches

  SearchTable();
  ~SearchTable();
  SearchTable(SearchTable&&) noexcept;
  SearchTable& operator=(SearchTable&&) noexcept;
};

// A copy of a table for a new owner: the entry cloned (or replaced), the FROM search cloned
// into the owner's fromSearches, link conditions copied without their saved copy.
SearchTable CopySearchTable(const SearchTable& source, SqlSearch& owner, std::unique_ptr<SqlEntry> replacement = nullptr);
// Tables whose parent is index, and their children, are excluded.
void ExcludeChildTables(std::vector<SearchTable>& tables, int32_t index);
// The first call keeps the usage state, every later call puts it back.
void SaveRestoreTableUsage(std::vector<SearchTable>& tables, uint8_t& saved);
// The parameter with the id, else a new one appended.
SearchParam& FindOrAddSearchParam(std::vector<SearchParam>& params, int32_t id);
// A new parameter with the largest id + 1.
SearchParam& AppendNewSearchParam(std::vector<SearchParam>& params);

// A column the FILTER wrapper reads; for a sort column the flag is the direction (1 ascending)
// and `tested` the value its NULL test reads in the select that names the column, with the
// values `tested` binds, in its text's order.
struct OuterColumn {
  int32_t fieldId = 0;
  adt::String text;
  uint8_t flag = 0;
  adt::String tested{};
  std::vector<SqlValue> testedValues{};
};

struct WithEntry {
  adt::String text;
  std::vector<SqlValue> bindValues;
};

// Texts and lists a select builder fills on every run, kept between runs so their storage is
// reused. When its search ends the set goes back to the thread emptied (TakeSelectBuffers), so
// the next search of the thread starts with room.
struct SelectBuffers {
  adt::StringBuilder extra, orderBy, scratch, where, from, cols, large, start, connect, in;
  std::vector<int32_t> joinChildren;
  // While the FROM list is written: the children of table i are childList[childStart[i] ..
  // childStart[i + 1]), in table order.
  std::vector<int32_t> childStart, childList;
  // While the used fields are collected: the field ids by table key, each id chained to the
  // next one of its key.
  struct KeyedId {
    int32_t fieldId, next;
  };
  struct KeyChain {
    int32_t first, last;
  };
  std::vector<int32_t> chainKeys;
  std::vector<KeyChain> keyChains;
  std::vector<KeyedId> keyedIds;
  // Empty blocks for the tables' field id lists, left by searches that ended.
  static constexpr int kIdLists = 64;
  std::vector<int32_t> idLists[kIdLists];
  int idListCount = 0;
};

// A set of select buffers: one the thread kept, else a new one.
std::unique_ptr<SelectBuffers> TakeSelectBuffers();
// Gives a search's set back to the thread, emptied, with the blocks of its tables' field id
// lists; what is too large to keep is freed.
void KeepSelectBuffers(std::unique_ptr<SelectBuffers>& buffers, std::vector<SearchTable>& tables) noexcept;

class SqlSearch {
 public:
  SqlSearch(HostCallbacks* host, TableNodeInterpretatorList* interpretators);
  ~SqlSearch();
  SqlSearch(const SqlSearch&) = delete;
  SqlSearch& operator=(const SqlSearch&) = delete;

  // Builds this search's statement: true leaves it in sql with one value in bindValues per "?"
  // in text order; false leaves the reason in errorText. Exceptions of the adt::Exception
  // family pass through.
  bool Generate();

  // Appends a condition list that the request adds to the definition's WHERE list: both
  // groups are bracketed and joined by AND, so the added restriction applies to the whole
  // definition filter (a OR b, plus c, gives (a OR b) AND (c)).
  void AppendRequestConditions(adt::TaggedReader& r);
  // The same for a list already read.
  void AppendRequestConditions(SearchConditionList& added);

  // Pieces of the statement driver.
  bool ApplyRowLimit(int32_t phase);
  bool AppendWithClause();
  bool WrapFilter();
  // " order by" and the outer sort columns; overWrapper: they are columns of the derived table
  // the row limit's select wraps.
  void AppendOuterOrder(bool overWrapper);
  // " order by" over the columns of this union read through qualifier (a select around the
  // union, which sorts its rows before the row limit takes them).
  void AppendUnionOuterOrder(adt::StringBuilder& out, const char* qualifier);
  // The union of extended parts has a column for the field: its parts write one.
  bool HasUnionColumn(int32_t fieldId) const noexcept;
  // " order by" of a union part with a row limit of its own, over the part's own columns.
  void AppendPartOrder();
  int32_t PartSortTable(const SearchSortItem& item) const noexcept;  // -1: none
  bool SortsPartBeforeLimit() const noexcept {
    return unionPart && parent && skipSort && maxRows > 0 && !noOrderBy && !sortItems.empty();
  }
  // The statement is wrapped and the wrapper sorts it: a hierarchy then writes its sort as
  // sort columns for the wrapper.
  bool SortsOutsideItsStatement() const noexcept;
  void ApplyValidityPeriodFilters();
  void AddValidityPeriodFilter(SearchTable& table, bool usedFieldsOnly);
  void MapPeriodOperand(SqlSearch& filter, ConditionOperand& out, PeriodMapping& mapping);
  // The union of the parts: plain parts for a plain search, extended parts otherwise; false
  // when a part failed (its text is in errorText) or nothing was written.
  bool BuildUnion();
  void BuildProcedureCall();
  void BuildRecursiveWith();
  // "select ", the hints, DISTINCT and the row-limit words in the dialect's order.
  void AppendSelectWords(adt::StringBuilder& out, bool withDistinct);

  // SELECT builders.
  void BuildPlainSelect();
  void BuildJoinedSelect();
  void BuildFilteredSelect();
  void BuildExtendedSelect();
  void RegenerateAsExtended();
  void AppendSelectColumn(adt::StringBuilder& out, int32_t alias, int32_t fieldId, SqlEntry& entry);
  void AppendFromList(adt::StringBuilder& from, adt::StringBuilder& where);
  bool AppendJoinTree(int32_t tableIndex, adt::StringBuilder& from, adt::StringBuilder& where, bool top);
  void AppendFromItem(int32_t tableIndex, adt::StringBuilder& out);
  void AppendLinkTableConditions(adt::StringBuilder& where);
  void AppendDataLinkTerms(adt::StringBuilder& out, int32_t alias, const char* key, bool keyFirst);
  void AppendConditions(SearchConditionList& list, adt::StringBuilder& out, const char* context);
  void AppendInListConditions(adt::StringBuilder& out, SqlEntry& rootEntry, int32_t alias);
  bool MayDuplicateRows(int32_t tableIndex);
  // The table at rootIndex takes its selected fields from the definition: nothing is collected
  // for it. periodTablesOnly: only the tables with a validity period take their fields.
  void CollectTableUsedFields(int32_t rootIndex = -1, bool periodTablesOnly = false);
  void CollectUnjoinedReferences(int32_t tableIndex, std::vector<int32_t>& out);
  void IntersectSelectFieldIds(const std::vector<int32_t>& usedIds);
  // Appends one text to the legend; "*/" is broken up so the legend cannot end the comment
  // it is written into.
  static void AppendLegendText(adt::StringBuilder& legend, const char* text);

  // Select list and ORDER BY.
  bool AppendColumnExpression(SearchField& field, adt::StringBuilder& out);
  void BuildSelectList(adt::StringBuilder& out);
  bool BuildGroupByList(adt::StringBuilder& out);
  // One sort item: its sort columns go to selectExtra, its ORDER BY item to orderBy and its sort
  // expression to scratch. columnCounter holds the number of columns written before
  // selectExtra's end and grows by every column added; a select-list position written into
  // orderBy is also noted in sortPositions.
  void AppendOrderBy(const SearchSortItem& item, int32_t& columnCounter, bool forUnion, adt::StringBuilder& selectExtra,
                     adt::StringBuilder& orderBy, adt::StringBuilder& scratch);
  // All sort items of an extended search: sort columns go to extra, the ORDER BY text to
  // orderBy, and the sort expressions of tables other than the root to expressions. The
  // values the sort columns bind are appended to bindValues; those of the ORDER BY text go to
  // orderByValues when given, else to bindValues after them.
  void BuildOrderBy(adt::StringBuilder& extra, adt::StringBuilder& orderBy, adt::StringBuilder& expressions,
                    bool forUnion, std::vector<SqlValue>* orderByValues = nullptr);
  void AppendSortColumns(adt::StringBuilder& out);
  void AppendExtendedSortColumns(adt::StringBuilder& out);
  // Returns the number of columns written.
  int32_t AppendUnionSortColumns(adt::StringBuilder& out);
  // Adds base to every select-list position AppendOrderBy noted in sortPositions (written
  // into orderBy while the columns in front of the sort columns were not known yet).
  void ShiftSortPositions(adt::StringBuilder& orderBy, int32_t base);

  // Cuts an extended search down to the fields of selectFieldIds (see select.cpp).
  void PruneToRequestedFields();
  // Marks every table below the table with this key (recursively) as pruned.
  void MarkSubtreePruned(int32_t tableKey);
  // Used fields of the tables whose FROM item is an extended sub-search that is restricted to them.
  void CollectUsedFields();

  // The statement in transform mode (transform.cpp): placeholders for aliases and parameters,
  // alternative column names, no bind values.
  bool TransformUnionSimple();
  bool TransformUnionExtended();
  void TransformPlainSelect();
  void TransformExtendedSelect();
  void AppendTransformConditions(SearchConditionList& list, adt::StringBuilder& out, const char* context);

  // A deep copy under newParent, optionally without the first table.
  std::unique_ptr<SqlSearch> Clone(SqlSearch* newParent, bool withoutFirstTable);

  // The table structure of a table node; a missing one throws.
  TableNodeInterpretator* GetTableInterpretator(double tableNodeId);
  // A table index below 0 throws the missing-table text.
  void CheckTableFound(int32_t tableIndex, const char* context) const;
  // Throws when a search of the parent chain from start already stands for nodeId.
  static void CheckCycle(const SqlSearch* start, double nodeId);
  void SetRootTable(double tableNodeId);
  // Numbers the aliases of this search and its sub-searches from first; returns the last number used.
  int32_t NumberAliases(int32_t first);
  void MarkTableUsed(int32_t tableIndex);
  void UnmarkTableUsed(int32_t tableIndex);
  void CollectJoinDependencies();
  void MarkJoinDependencies();
  void MarkDependencyTables(const std::vector<int32_t>& keys);
  static SqlSearch* ResolveParamSearch(SqlSearch* search, int32_t paramId);
  void AppendIntBindValue(int32_t value, bool isBool);
  void AppendStringBindValue(const adt::String& text);
  // The search at the top of the parent chain.
  SqlSearch* Top() noexcept;

  // Readers of a search definition and of the request's parameter items (readers.h has the
  // free ones). Each reads until the end of its block.
  void ReadNode(adt::TaggedReader& r);
  void ReadFields(adt::TaggedReader& r);
  void ReadSortList(adt::TaggedReader& r);
  // The request reader on an item tag 12 (a following item tag 19 holds the path).
  void ReadSortPath(adt::TaggedReader& request);
  void ReadOperandSearches(adt::TaggedReader& r);
  // paramBlock: the entry's parameter block, null when it had none.
  void AddOperandSearch(double nodeId, int32_t key, int32_t kind, const adt::String* paramBlock);
  void ReadParams(adt::TaggedReader& r, std::vector<SearchParam>& target, bool reset);
  // The request reader on an item tag 15, 26 or 22 followed by its nested stream.
  void ReadParamValues(adt::TaggedReader& request);
  void ReadParamValueBlock(adt::TaggedReader& request);
  void ReadInListConditions(adt::TaggedReader& request);
  void ApplyParamConversion(SearchParam& param);
  // level: 1 for the root level of the tree.
  void ReadTables(int32_t parentIndex, adt::TaggedReader& r, int32_t level = 1);
  // One level of ReadTables. The structures of the tables from `unloaded` on are loaded later,
  // in table order, but always before anything else that asks the host or fails.
  void ReadTableLevel(int32_t parentIndex, adt::TaggedReader& r, int32_t level, size_t& unloaded);
  // Gives the tables from `unloaded` up to `end` without an entry the entry of their structure.
  void LoadTableEntries(size_t& unloaded, size_t end);
  void AddTableSearch(int32_t tableIndex);
  void ReadLinkConditions(adt::TaggedReader& r, int32_t tableIndex);
  // Appends a table for the statement builder; returns its index.
  int32_t AddTable(int32_t parentIndex, double tableNodeId);
  // The number of searches above this one.
  int32_t Depth() const noexcept;
  int32_t FindTableByKey(int32_t key) const noexcept;

  SqlDialect dialect;
  int32_t dataLinkKind = 0;
  double dataLinkTableId = 0;
  double dataLinkRecordId = 0;
  int32_t maxRows = 0;
  uint8_t orderInsideLimit = 0;
  adt::String tableNamePrefix;
  uint8_t inlineValues = 0;
  double nodeId = 0;
  uint8_t wantLegend = 0;
  uint8_t noOrderBy = 0;
  int32_t nullOrdering = 0;
  int32_t largeValueMode = 0;
  uint8_t type9Plain = 0;
  uint8_t plainResult = 0, largeValueSeen = 0, keySelected = 0;
  adt::StringBuilder legend;
  uint8_t sortOutside = 0;
  uint8_t rowLimitWritten = 0;  // the row-limit words stand after this run's "select"
  uint8_t distinctWritten = 0;  // this run's select writes DISTINCT
  double rootTableId = 0;
  std::vector<SearchTable> tables;
  uint8_t usageSaved = 0;
  SearchConditionList conditions[5];
  std::vector<SearchField> fields;
  std::vector<SearchSortItem> sortItems;
  uint8_t definedSort = 0;
  std::vector<SqlValue> bindValues;
  std::vector<SqlValue> fromBindValues;
  std::vector<SearchParam> params;
  std::shared_ptr<ParamTypeList> paramTypes;
  std::shared_ptr<ParamTypeList> ownParamTypes;
  uint8_t filterMode = 0;
  uint8_t hasSelectList = 0;
  uint8_t distinct = 0;
  uint8_t extended = 0;
  uint8_t distinctResult = 0;
  int32_t searchKind = SEARCH_PLAIN;
  adt::String procedureName;
  uint8_t nested = 0;
  uint8_t havingMode = 0;
  uint8_t hierarchical = 0;
  int32_t orderKeyword = 0;
  uint8_t orderSiblings = 0;
  uint8_t singleColumn = 0;
  uint8_t skipSort = 0;
  int32_t searchKey = 0;
  int32_t singleFieldId = 0;
  int32_t singleFieldOption = 0;
  std::vector<int32_t> selectFieldIds;
  int32_t joinPolicy = 0;
  uint8_t nullColumns = 0, periodFiltersDone = 0;
  std::vector<int32_t> definedFieldIds;
  adt::String filterCondition, filterFrom;
  IntHashSet requiredFilterFields{31, 83};
  std::vector<SqlValue> filterBindValues;
  std::vector<OuterColumn> outerColumns, outerSortColumns, outerExtraColumns;
  uint8_t outerSelectAll = 0;
  int32_t sortColumnCount = 0;
  int32_t selectColumnCount = 0;  // columns the last select list wrote
  // Select-list positions in the ORDER BY text: {offset of the number, the number}.
  std::vector<std::pair<uint32_t, int32_t>> sortPositions;
  uint8_t filterLoaded = 0;
  int32_t aliasBase = 0, nextAlias = 0;
  uint8_t unionPart = 0;
  std::vector<std::unique_ptr<SqlSearch>> unionParts;
  std::vector<std::unique_ptr<SqlSearch>> fromSearches;
  std::vector<std::unique_ptr<SqlSearch>> operandSearches;
  std::vector<std::unique_ptr<SqlSearch>> withSearches;
  SqlSearch* parent = nullptr;
  SqlSearch* origin = nullptr;
  uint8_t anchorMember = 0, recursiveMember = 0;
  std::vector<WithEntry> withEntries;
  // holdWith: the WITH clause is kept in heldWith for the search this one was rewritten from,
  // which writes it in front of its own wrappers (SQL Server takes no WITH in a derived table).
  uint8_t holdWith = 0;
  adt::StringBuilder heldWith;
  std::vector<SqlValue> heldWithValues;
  int32_t withEntryCounter = 0;
  adt::StringBuilder sql;
  adt::StringBuilder errorText;
  TableNodeInterpretatorList* interpretators;
  uint8_t hasOutput = 0;
  int32_t effectiveLargeValueMode = 0;
  HintSettings hints;
  uint8_t quoteConstants = 1;
  HostCallbacks* host;
  uint8_t transformMode = 0;
  int32_t partNumber = 0;
  int32_t maxTableKey = 0;
  std::unique_ptr<SelectBuffers> buffers;
  // Set by a caller that generates the search once and then drops it: the first run keeps no
  // copy of the condition lists for the runs that would follow.
  uint8_t runsOnce = 0;
};

}  // namespace sqlgen
