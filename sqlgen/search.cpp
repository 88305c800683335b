/*
 * Holds the parts of a search that building its statement relies on: copying, parameter checks,
 * alias numbering, table usage counts and bind values. Searches form a tree through raw parent
 * pointers, while each search owns its sub-searches, so a copy is made top down with the new owner
 * passed along. Tables refer to each other in two ways, by position (parentIndex) and by key, and
 * the join code moves between the two. Dependency keys must be collected before they are marked,
 * since marking only follows the collected keys. Failures leave in two ways: parameter faults fill
 * errorText and throw an int, while structural faults throw adt::Exception with its own text.
 */
#include "sqlgen/search.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/exceptions.h"
#include "base/thread_spare.h"
#include "sqlgen/entries.h"
#include "sqlgen/messages.h"
#include "sqlgen/metadata.h"

namespace sqlgen {

// A code outside the table gives a single blank, so the result can be appended without a null
// check.
const char* LogicalOpText(int32_t op) noexcept {
  static const char* const kTexts[] = {" ", " AND ", " OR "};
  return op >= 0 && op < 3 ? kTexts[op] : " ";
}

// The position in the table is the code, so a new operator goes at the end and the bound of 14
// grows with it. Codes 7 and 9 share one text, as do 8 and 10, so the text alone does not tell
// them apart.
const char* ConditionOperatorText(int32_t op) noexcept {
  static const char* const kTexts[] = {" ",      " = ",          " <> ",   " > ",        " >= ",
                                       " < ",    " <= ",         " LIKE ", " NOT LIKE ", " LIKE ",
                                       " NOT LIKE ", " ???CUSTOM_SQL_EXPR??? ", " IN ", " NOT IN "};
  return op >= 0 && op < 14 ? kTexts[op] : " ";
}

// Throws a plain int, which a handler for exception classes does not catch. The caller fills the
// error text first, because the thrown value carries none.
void FailGeneration() { throw kGenerationFailed; }

// Does nothing when the tokens are already in heap_. Otherwise the single token becomes heap_[0],
// and inline_ is cleared last, once the token has its new place.
void FormulaTokens::MoveToHeap(size_t n) {
  if (!inline_) return;
  // Room for at least four tokens spares the next few additions a reallocation.
  heap_.reserve(std::max<size_t>(n, 4));
  heap_.push_back(std::move(one_));
  // While inline_ is false, one_ has to be a new token: emplace_back without arguments hands it
  // out as it is.
  one_ = ExpressionToken();
  inline_ = false;
}

// Only growth from empty to one token uses the in-place slot. Any other change goes through heap_,
// so a list cut from three tokens to one stays there with inline_ false.
void FormulaTokens::resize(size_t n) {
  if (n == size()) return;
  if (n == 0) {
    clear();
  } else if (n == 1 && empty()) {
    emplace_back();
  } else {
    MoveToHeap(n);
    heap_.resize(n);
  }
}

// ---------------------------------------------------------------------------------------------
// Tables

void TableFieldSet::MakeSet() { set_ = std::make_unique<IntHashSet>(); }

// These members are defined here because the header only declares SqlEntry, and destroying the
// unique_ptr to it needs the complete type.
SearchTable::SearchTable() = default;
SearchTable::~SearchTable() = default;
SearchTable::SearchTable(SearchTable&&) noexcept = default;
SearchTable& SearchTable::operator=(SearchTable&&) noexcept = default;

// Copies member by member because SearchTable can only be moved; a member added to the struct has
// to be added here too, or the copy silently keeps its default.
SearchTable CopySearchTable(const SearchTable& s, SqlSearch& owner, std::unique_ptr<SqlEntry> replacement) {
  SearchTable t;
  t.tableId = s.tableId;
  t.key = s.key;
  t.parentIndex = s.parentIndex;
  t.linkKind = s.linkKind;
  t.joined = s.joined;
  if (replacement)
    t.entry = std::move(replacement);
  else if (s.entry)
    t.entry = s.entry->Clone();
  t.optional = s.optional;
  t.linkFieldId = s.linkFieldId;
  t.useCount = s.useCount;
  t.prunable = s.prunable;
  t.excluded = s.excluded;
  t.outerJoin = s.outerJoin;
  t.savedJoined = s.savedJoined;
  t.savedPrunable = s.savedPrunable;
  t.savedExcluded = s.savedExcluded;
  t.savedUseCount = s.savedUseCount;
  t.noPeriodFilter = s.noPeriodFilter;
  // The clone is stored in the new owner's list first and the table keeps only a raw pointer to
  // it. That pointer survives growth of the list, since the list moves the unique_ptrs and not the
  // searches.
  if (s.fromSearch) {
    owner.fromSearches.push_back(s.fromSearch->Clone(&owner, false));
    t.fromSearch = owner.fromSearches.back().get();
  }
  if (s.linkConditions) t.linkConditions = std::make_unique<SearchConditionList>(*s.linkConditions);
  t.periodMapping = s.periodMapping;
  // Join marks belong to one run over one table list, so the copy starts without them.
  t.joinState = 0;
  t.restrictToUsed = s.restrictToUsed;
  t.usedFieldIds = s.usedFieldIds;
  // TableFieldSet owns its storage through a unique_ptr and cannot be copied, so each set is
  // filled again from the id list beside it.
  for (int32_t id : t.usedFieldIds) t.usedFields.Insert(id);
  t.selectedFieldIds = s.selectedFieldIds;
  for (int32_t id : t.selectedFieldIds) t.selectedFields.Insert(id);
  t.droppableLink = s.droppableLink;
  t.periodFieldsOff = s.periodFieldsOff;
  t.periodFilterAdded = s.periodFilterAdded;
  t.dependencyKeys = s.dependencyKeys;
  t.transformContent = s.transformContent;
  t.name = s.name;
  t.indexHint = s.indexHint;
  t.joinHint = s.joinHint;
  t.withNumber = s.withNumber;
  t.withSearch = nullptr;  // WITH members are not copied
  return t;
}

// Recurses through parentIndex, so the whole subtree is excluded but not the table at index
// itself. The test i == index keeps a table that names itself as parent from recursing without
// end.
void ExcludeChildTables(std::vector<SearchTable>& tables, int32_t index) {
  for (int32_t i = int32_t(tables.size()) - 1; i >= 0; --i) {
    if (tables[size_t(i)].parentIndex != index || i == index) continue;
    tables[size_t(i)].excluded = 1;
    ExcludeChildTables(tables, i);
  }
}

// The flag belongs to the whole list, not to a table. A table appended after the first call has
// saved nothing, so a later call sets it to the defaults of its saved members.
void SaveRestoreTableUsage(std::vector<SearchTable>& tables, uint8_t& saved) {
  for (SearchTable& t : tables) {
    if (!saved) {
      t.savedJoined = t.joined;
      t.savedUseCount = t.useCount;
      t.savedPrunable = t.prunable;
      t.savedExcluded = t.excluded;
    } else {
      t.joined = t.savedJoined;
      t.useCount = t.savedUseCount;
      t.prunable = t.savedPrunable;
      t.excluded = t.savedExcluded;
    }
  }
  saved = 1;
}

// The reference points into the vector and is good only until the next parameter is appended.
SearchParam& FindOrAddSearchParam(std::vector<SearchParam>& params, int32_t id) {
  for (SearchParam& p : params)
    if (p.id == id) return p;
  SearchParam& p = params.emplace_back();
  p.id = id;
  return p;
}

// Ids 3 and 7 give 8. The search starts at 0, so an empty list gives 1.
SearchParam& AppendNewSearchParam(std::vector<SearchParam>& params) {
  int32_t largest = 0;
  for (const SearchParam& p : params)
    if (p.id > largest) largest = p.id;
  SearchParam& p = params.emplace_back();
  p.id = largest + 1;
  return p;
}

// ---------------------------------------------------------------------------------------------
// Parameters

namespace {

// A text that says true or false: "1", "0", "true" or "false" in any case, blanks around it
// ignored; -1 for any other.
template <class Unit>
int32_t BooleanWord(const Unit* text, int64_t length) {
  // Only blanks and tabs are trimmed. A text of nothing else shrinks to length 0, matches no word
  // and gives -1.
  int64_t begin = 0, end = length;
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  const auto is = [&](const char* word) {
    const int64_t n = int64_t(std::strlen(word));
    if (end - begin != n) return false;
    for (int64_t i = 0; i < n; ++i) {
      const auto c = text[begin + i];
      // Folds only A to Z, independent of the locale, so the same code serves narrow and wide
      // units.
      if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != word[i]) return false;
    }
    return true;
  };
  if (is("1") || is("true")) return 1;
  if (is("0") || is("false")) return 0;
  return -1;
}

// A value of a boolean parameter turned into a boolean by what it says: a number is true when it
// is not zero, a text by its word (BooleanWord). False, the value unchanged, when it says nothing
// clear (another text, a date, a number that is not one).
bool MakeBoolean(SqlValue& v) {
  int32_t value = -1;
  // Null and integer values change only their type; intValue stays as it came.
  if (v.isNull || v.type == SQLV_BOOL || v.type == SQLV_INT) {
    v.type = SQLV_BOOL;
    return true;
  }
  switch (v.type) {
    // NaN compares unequal to zero and would pass for true, so it is left at -1 and refused.
    case SQLV_DOUBLE: if (!std::isnan(v.doubleValue)) value = v.doubleValue != 0; break;
    case SQLV_STRING: case SQLV_TEXT: value = BooleanWord(v.text.Text(), v.text.Length()); break;
    case SQLV_WSTRING: value = BooleanWord(v.wideText.Text(), v.wideText.Length()); break;
    default: break;
  }
  if (value < 0) return false;
  v.type = SQLV_BOOL;
  v.intValue = value;
  return true;
}

}  // namespace

void SearchParam::MakeBooleans(adt::StringBuilder& errorText, double searchNodeId) {
  if (dataType != 7) return;
  for (SqlValue& v : values) {
    if (MakeBoolean(v)) continue;
    errorText.AppendText(msg::kParamPrefix).AppendInt(id).AppendText(msg::kParamOfSearch);
    adt::FormatDouble(errorText, searchNodeId);
    errorText.AppendText(msg::kParamNotBoolean);
    if (v.type == SQLV_STRING || v.type == SQLV_TEXT) errorText.AppendString(v.text);
    else if (v.type == SQLV_DOUBLE || v.type == SQLV_DATE) adt::FormatDouble(errorText, v.doubleValue);
    errorText.AppendChar('"');
    FailGeneration();
  }
}

// The flag is set before the checks, so each parameter is examined once even if that examination
// throws. Booleans are converted first, so the later steps see values of their final type.
void SearchParam::Validate(adt::StringBuilder& errorText, double searchNodeId) {
  if (validated) return;
  validated = 1;
  MakeBooleans(errorText, searchNodeId);
  // A parameter with no value that is neither null nor bound to a field (tableKey and fieldId both
  // set) fails if a date function or constant was to supply the value.
  if (values.empty() && !isNull && (tableKey == 0 || fieldId == 0)) {
    if (dateFunction != 0 || constantId != 0) {
      errorText.AppendText(msg::kParamPrefix).AppendInt(id).AppendText(msg::kParamOfSearch);
      adt::FormatDouble(errorText, searchNodeId);
      if (dateFunction != 0) {
        errorText.AppendText(msg::kParamDateFunctionUnbound);
      } else {
        errorText.AppendText(msg::kParamMissingConstant).AppendInt(constantId).AppendChar(')');
      }
      FailGeneration();
    }
  }
  if (tableKey != 0 && fieldId != 0) return;
  if (values.size() == 1 && values[0].isNull) return;
  // A period may hold two values, any other parameter one; up to that number nulls stay in place.
  // Longer lists lose their nulls: 3, null, 5 becomes 3, 5 with hadNulls set.
  if (values.size() <= (isPeriod ? 2u : 1u)) return;
  std::vector<SqlValue> kept;
  for (SqlValue& v : values) {
    if (v.isNull)
      hadNulls = 1;
    else
      kept.push_back(std::move(v));
  }
  // A list of nothing but nulls becomes one null of the first value's type, and hadNulls is
  // cleared because the null is now the value itself. Reading values[0] is fine here, as nulls
  // were not moved from.
  if (kept.empty()) {
    kept.push_back(SqlValue::Null(values.empty() ? 0 : values[0].type));
    hadNulls = 0;
  }
  values = std::move(kept);
}

// ---------------------------------------------------------------------------------------------
// The search

SqlSearch::SqlSearch(HostCallbacks* hostCallbacks, TableNodeInterpretatorList* list)
    : dialect(kMinimalDialect), interpretators(list), host(hostCallbacks) {}

SqlSearch::~SqlSearch() {
  // The large lists of a request's search leave their blocks to the next request of the thread.
  // The tables go right after the walk that takes their field id lists, while they are warm.
  KeepSelectBuffers(buffers, tables);
  adt::KeepSpare(tables);
  adt::KeepSpare(bindValues);
  adt::KeepSpare(fields);
  for (SearchConditionList& list : conditions) {
    if (list.saved) adt::KeepSpare(list.saved->items);
    adt::KeepSpare(list.items);
  }
}

SqlSearch* SqlSearch::Top() noexcept {
  SqlSearch* s = this;
  while (s->parent) s = s->parent;
  return s;
}

int32_t SqlSearch::FindTableByKey(int32_t key) const noexcept {
  for (size_t i = 0; i < tables.size(); ++i)
    if (tables[i].key == key) return int32_t(i);
  return -1;
}

// Copies settings and definition, not results: sql, errorText, buffers and WITH searches start
// empty in the copy. A new member of SqlSearch that describes the search has to be added here by
// hand.
std::unique_ptr<SqlSearch> SqlSearch::Clone(SqlSearch* newParent, bool withoutFirstTable) {
  auto c = std::make_unique<SqlSearch>(host, interpretators);
  c->parent = newParent;
  // The origin comes from the new parent, not from the search being copied.
  c->origin = newParent ? newParent->origin : nullptr;

  c->dialect = dialect;
  c->dataLinkKind = dataLinkKind;
  c->dataLinkTableId = dataLinkTableId;
  c->dataLinkRecordId = dataLinkRecordId;
  c->maxRows = maxRows;
  c->orderInsideLimit = orderInsideLimit;
  c->tableNamePrefix = tableNamePrefix;
  c->inlineValues = inlineValues;
  c->nodeId = nodeId;
  c->wantLegend = wantLegend;
  c->noOrderBy = noOrderBy;
  c->nullOrdering = nullOrdering;
  c->rootTableId = rootTableId;
  c->definedSort = definedSort;
  c->filterMode = filterMode;
  c->hasSelectList = hasSelectList;
  c->distinct = distinct;
  c->extended = extended;
  c->searchKind = searchKind;
  c->procedureName = procedureName;
  c->nested = nested;
  c->havingMode = havingMode;
  c->hierarchical = hierarchical;
  c->orderKeyword = orderKeyword;
  c->orderSiblings = orderSiblings;
  c->singleColumn = singleColumn;
  c->searchKey = searchKey;
  c->singleFieldId = singleFieldId;
  c->singleFieldOption = singleFieldOption;
  c->joinPolicy = joinPolicy;
  c->nullColumns = nullColumns;
  c->periodFiltersDone = periodFiltersDone;
  c->aliasBase = aliasBase;
  c->nextAlias = nextAlias;
  c->unionPart = unionPart;
  c->anchorMember = anchorMember;
  c->recursiveMember = recursiveMember;
  c->quoteConstants = quoteConstants;
  c->transformMode = transformMode;
  c->partNumber = partNumber;
  c->maxTableKey = maxTableKey;

  for (size_t i = withoutFirstTable ? 1 : 0; i < tables.size(); ++i) c->tables.push_back(CopySearchTable(tables[i], *c));
  // Assigning a condition list drops the saved copy, so the clone's first generation takes its
  // own.
  for (int i = 0; i < 5; ++i) c->conditions[i] = conditions[i];
  c->fields = fields;
  c->sortItems = sortItems;
  c->bindValues = bindValues;
  c->fromBindValues = fromBindValues;
  c->params = params;
  c->selectFieldIds = selectFieldIds;
  c->definedFieldIds = definedFieldIds;

  // The source is given a list if it has none, so that source and clone share one object and a
  // type added through either is seen by both. This is why Clone is not const.
  if (!paramTypes) {
    if (!ownParamTypes) ownParamTypes = std::make_shared<ParamTypeList>();
    paramTypes = ownParamTypes;
  }
  c->paramTypes = paramTypes;

  // Sub-searches get the clone as parent. Its address stays the same when the unique_ptr is
  // returned, so these pointers remain valid.
  for (const auto& u : unionParts) c->unionParts.push_back(u->Clone(c.get(), false));
  for (const auto& o : operandSearches) c->operandSearches.push_back(o->Clone(c.get(), false));
  return c;
}

TableNodeInterpretator* SqlSearch::GetTableInterpretator(double tableNodeId) {
  TableNodeInterpretator* t = interpretators ? interpretators->FindTableNodeInterpretator(tableNodeId) : nullptr;
  if (t) return t;
  adt::StringBuilder text;
  text.AppendText(msg::kTableNotInSearch).AppendText(msg::kTableNodeOfSearch);
  adt::FormatDouble(text, tableNodeId);
  text.AppendText(msg::kSearchNode);
  adt::FormatDouble(text, nodeId);
  text.AppendChar(')');
  throw adt::Exception(text.Data());
}

void SqlSearch::CheckTableFound(int32_t tableIndex, const char* context) const {
  if (tableIndex >= 0) return;
  adt::StringBuilder text;
  text.AppendText(msg::kTableNotInSearch);
  if (context && *context) text.AppendText(context).AppendText(", ");
  text.AppendText(msg::kRootTableNodeOfSearch);
  adt::FormatDouble(text, rootTableId);
  text.AppendText(msg::kSearchNodeColons);
  adt::FormatDouble(text, nodeId);
  text.AppendChar(')');
  throw adt::Exception(text.Data());
}

// An id of 0 is never checked. The walk includes start itself, and the message names both the
// repeated node and the one at the top of the chain.
void SqlSearch::CheckCycle(const SqlSearch* start, double id) {
  if (!start || id == 0) return;
  for (const SqlSearch* s = start; s; s = s->parent) {
    if (s->nodeId != id) continue;
    const SqlSearch* top = start;
    while (top->parent) top = top->parent;
    adt::StringBuilder text;
    text.AppendText(msg::kSearchCycle);
    adt::FormatDouble(text, id);
    text.AppendText(msg::kSearchCycleMain);
    adt::FormatDouble(text, top->nodeId);
    text.AppendChar(')');
    throw adt::Exception(text.Data());
  }
}

// In filter mode the root table is expected to be in the list already and is only given an entry
// if it lacks one. Otherwise a root with key 0 and no parent is appended. Faults found in filter
// mode are written to errorText without a throw, so the caller has to look there.
void SqlSearch::SetRootTable(double tableNodeId) {
  if (filterMode) {
    if (tables.empty()) {
      errorText.AppendText(msg::kFilterBadlyBuilt);
      adt::FormatDouble(errorText, tableNodeId);
      errorText.AppendChar(']');
      return;
    }
    if (tables[0].tableId != tableNodeId) {
      errorText.AppendText(msg::kFilterBuiltFor);
      adt::FormatDouble(errorText, tables[0].tableId);
      errorText.AppendText(msg::kFilterRunFor);
      adt::FormatDouble(errorText, tableNodeId);
      errorText.AppendChar(']');
    }
    if (!tables[0].entry) tables[0].entry = SqlTableEntry::Make(GetTableInterpretator(tableNodeId));
    rootTableId = tableNodeId;
    return;
  }
  rootTableId = tableNodeId;
  SearchTable t;
  t.tableId = tableNodeId;
  t.key = 0;
  t.parentIndex = -1;
  t.entry = SqlTableEntry::Make(GetTableInterpretator(tableNodeId));
  tables.push_back(std::move(t));
  const SearchTable& added = tables.back();
  // A root with a validity period switches the search to filter mode, so another call would take
  // the branch above instead of adding a second root.
  if (!added.noPeriodFilter && added.entry->HasValidityPeriod()) filterMode = 1;
}

// Each search receives the last number already used. With first 0, three tables and one WITH table
// among them, n becomes 3, the WITH table gets 4, and the first sub-search starts from 4. Changing
// the order of the loops changes the aliases.
int32_t SqlSearch::NumberAliases(int32_t first) {
  aliasBase = first;
  int32_t n = first + int32_t(tables.size());
  for (SearchTable& t : tables) {
    if (!t.withSearch) continue;
    ++n;
    t.withNumber = n;
    if (t.entry) t.entry->SetWithNumber(uint32_t(n));
  }
  for (auto& u : unionParts) n = u->NumberAliases(n);
  for (auto& f : fromSearches) n = f->NumberAliases(n);
  for (auto& o : operandSearches) n = o->NumberAliases(n);
  return n;
}

// Counts the table and every ancestor, since a table can only be joined through its parents. A
// table that is its own parent is counted once and ends the walk.
void SqlSearch::MarkTableUsed(int32_t index) {
  for (int32_t i = index; i >= 0 && size_t(i) < tables.size(); i = tables[size_t(i)].parentIndex) {
    ++tables[size_t(i)].useCount;
    if (tables[size_t(i)].parentIndex == i) break;
  }
}

// Undoes one MarkTableUsed, and is exact only if the parent links have not changed in between.
void SqlSearch::UnmarkTableUsed(int32_t index) {
  for (int32_t i = index; i >= 0 && size_t(i) < tables.size(); i = tables[size_t(i)].parentIndex) {
    --tables[size_t(i)].useCount;
    if (tables[size_t(i)].parentIndex == i) break;
  }
}

// Notes for each table the keys its link conditions read outside its own parent chain. Keys are
// appended without a check for duplicates; MarkDependencyTables skips repeats within a walk.
void SqlSearch::CollectJoinDependencies() {
  for (SearchTable& t : tables) {
    if (!t.linkConditions) {
      if (t.linkKind == LINK_REFERENCE) t.prunable = 1;
      continue;
    }
    auto addKey = [&](int32_t key) {
      if (key == t.key) return;
      // An ancestor's key is always there.
      int32_t guard = 0;
      // The guard limits the walk to as many steps as there are tables, so a loop in the parent
      // links cannot hang it.
      for (int32_t i = t.parentIndex; i >= 0 && size_t(i) < tables.size() && guard++ < int32_t(tables.size());
           i = tables[size_t(i)].parentIndex)
        if (tables[size_t(i)].key == key) return;
      t.dependencyKeys.push_back(key);
    };
    for (const SearchCondition& c : t.linkConditions->items) {
      if (c.left.kind == OPERAND_FIELD) addKey(c.left.value);
      // When a condition has tokens they stand in for its right operand, which is then not looked
      // at.
      if (!c.tokens.empty()) {
        for (const ExpressionToken& tok : c.tokens)
          if (tok.kind == 0) addKey(tok.tableKey);
      } else if (c.right.kind == OPERAND_FIELD) {
        addKey(c.right.value);
      }
    }
  }
}

namespace {

// A table is written when it is mandatory, when it is not prunable and the policy is not 1, or
// when something counts it. Under policy 1 an optional table therefore needs a count.
bool InUse(const SearchTable& t, int32_t joinPolicy) {
  return t.optional == 0 || (t.prunable == 0 && joinPolicy != 1) || t.useCount != 0;
}

}  // namespace

// The second pass looks again at tables skipped as unused before a later walk counted them. It can
// count the same dependency twice, so useCount afterwards shows that a table is needed, not by how
// many.
void SqlSearch::MarkJoinDependencies() {
  for (int pass = 0; pass < 2; ++pass) {
    for (SearchTable& t : tables) {
      if ((t.joinState & 8) || t.dependencyKeys.empty() || !InUse(t, joinPolicy)) continue;
      // Bit 8 marks what the current walk has visited, so it is cleared before each walk. A table
      // that still carries it was reached by the latest walk and is skipped above.
      for (SearchTable& other : tables) other.joinState &= ~8;
      MarkDependencyTables(t.dependencyKeys);
    }
  }
}

void SqlSearch::MarkDependencyTables(const std::vector<int32_t>& keys) {
  for (int32_t key : keys) {
    const int32_t i = FindTableByKey(key);
    if (i < 0) continue;
    SearchTable& t = tables[size_t(i)];
    // Stops the recursion when dependencies form a circle and counts a table once per walk.
    if (t.joinState & 8) continue;
    t.joinState |= 8;
    const int32_t before = t.useCount++;
    // The same test as InUse after the increment: a count that was -1 is now 0, so such a table is
    // still unused and its own dependencies are not followed.
    if (!t.dependencyKeys.empty() && (t.optional == 0 || (t.prunable == 0 && joinPolicy != 1) || before != -1)) {
      const std::vector<int32_t> own = t.dependencyKeys;  // the walk may not touch it, but tables may move
      MarkDependencyTables(own);
    }
  }
}

// Climbs while the parameter takes its field from the parent, changing to the id it has there. If
// parameter 3 maps to 8 and the parent's 8 is not passed on, the result is the grandparent. An
// unknown id ends at the direct parent, and a search without a parent is its own answer.
SqlSearch* SqlSearch::ResolveParamSearch(SqlSearch* search, int32_t paramId) {
  while (search->parent) {
    const SearchParam* p = nullptr;
    for (const SearchParam& q : search->params)
      if (q.id == paramId) {
        p = &q;
        break;
      }
    if (!p || !p->fieldFromParent) return search->parent;
    paramId = p->mappedId;
    search = search->parent;
  }
  return search;
}

namespace {

// A statement binds its values in runs: the first one makes room for several, sparing the
// moves of a list that grows one by one.
SqlValue& AppendBindValue(std::vector<SqlValue>& values) {
  // Acts only when the list is full. Capacity is tested again because the spare may have brought
  // no room; then it becomes 16 for an empty list, else double. The returned reference lasts until
  // the next append.
  if (values.size() == values.capacity()) {
    adt::TakeSpare(values);  // the room the last request's statement needed
    if (values.size() == values.capacity()) values.reserve(values.empty() ? 16 : 2 * values.size());
  }
  return values.emplace_back();
}

}  // namespace

// Booleans and integers share intValue; only the type tells them apart.
void SqlSearch::AppendIntBindValue(int32_t value, bool isBool) {
  SqlValue& v = AppendBindValue(bindValues);
  v.type = isBool ? SQLV_BOOL : SQLV_INT;
  v.intValue = value;
}

void SqlSearch::AppendStringBindValue(const adt::String& text) {
  adt::String kept = text;  // text may belong to a value the growth moves
  SqlValue& v = AppendBindValue(bindValues);
  v.type = SQLV_STRING;
  v.text = std::move(kept);
}

}  // namespace sqlgen
