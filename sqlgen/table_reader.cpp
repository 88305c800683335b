// The tables tree of a search definition, searches used as tables, link-by-fields conditions,
// and the table the statement builder appends for validity-period filters.
#include <algorithm>
#include <cstring>

#include "base/exceptions.h"
#include "sqlgen/entries.h"
#include "sqlgen/messages.h"
#include "sqlgen/metadata.h"
#include "sqlgen/readers.h"

namespace sqlgen {

namespace {

// A tag of 0, which NextTag gives at the end of the data, is refused here like any other wrong
// tag.
void ExpectNext(adt::TaggedReader& r, uint8_t expected) {
  const uint8_t tag = r.NextTag();
  if (tag != expected) adt::ThrowInvalidTag(expected, tag);
}

// Both numbers come from one 8-byte value, a from its first four bytes and b from the last four,
// in the machine's own byte order.
void ReadPair(adt::TaggedReader& r, int32_t& a, int32_t& b) {
  uint8_t pair[8];
  r.ReadValue(pair, sizeof pair);
  std::memcpy(&a, pair, 4);
  std::memcpy(&b, pair + 4, 4);
}

// The caller puts its message into text first; the search's node is added behind it.
[[noreturn]] void ThrowWithNode(adt::StringBuilder& text, double searchNodeId) {
  text.AppendText(msg::kSearchNode);
  adt::FormatDouble(text, searchNodeId);
  throw adt::Exception(text.Data());
}

}  // namespace

// The tree is read first and the tables' structures are loaded after it: the reading runs
// without the host's calls in between. What the host is asked stays the same and in the same
// order: the loads waiting are made before anything else asks the host, and before an error
// of the reading is passed on (a failed load is the first error then, as it was).
void SqlSearch::ReadTables(int32_t parentIndex, adt::TaggedReader& r, int32_t level) {
  // Tables that were there before this call lie below unloaded and are not loaded by it.
  size_t unloaded = tables.size();
  try {
    ReadTableLevel(parentIndex, r, level, unloaded);
  } catch (...) {
    LoadTableEntries(unloaded, tables.size());
    throw;
  }
  LoadTableEntries(unloaded, tables.size());
}

// unloaded is the index of the first table still waiting for its entry and is shared by reference
// through all levels, so a table loaded early is not loaded again at the end. It moves on only
// after a load succeeds.
void SqlSearch::LoadTableEntries(size_t& unloaded, size_t end) {
  for (; unloaded < end; ++unloaded) {
    SearchTable& t = tables[unloaded];
    if (!t.entry) t.entry = SqlTableEntry::Make(GetTableInterpretator(t.tableId));
  }
}

// Reads one level of the tree: tag 1 starts a table, and the items after it belong to that table
// until the next tag 1. Tag 5 recurses with the current table as parent, and tag 6 or the end of
// the data returns to the level above. Every level appends to the same tables vector, so parents
// come before their children.
void SqlSearch::ReadTableLevel(int32_t parentIndex, adt::TaggedReader& r, int32_t level, size_t& unloaded) {
  if (level > kMaxNestingDepth) {
    adt::StringBuilder text;
    text.AppendText(msg::kTableNestingTooDeep);
    ThrowWithNode(text, nodeId);
  }
  // An index, not a reference: a nested level may grow tables and move its elements, so each item
  // looks its table up again.
  int32_t current = -1;
  while (uint8_t tag = r.NextTag()) {
    if (tag == 1) {
      int32_t key, kind;
      ReadPair(r, key, kind);
      ExpectNext(r, 151);
      const double tableId = r.ReadDouble();
      SearchTable& t = tables.emplace_back();
      current = int32_t(tables.size()) - 1;
      // current counts over all levels, so only the first table of the whole search is marked
      // here.
      if (extended && current == 0) t.joined = 1;
      t.tableId = tableId;
      t.key = key;
      maxTableKey = std::max(maxTableKey, key);
      t.parentIndex = parentIndex;
      if (kind == 2) t.linkKind = LINK_REFERENCE;
      if (kind == 5) {  // the search gives the table its entry
        // The tables before this one are loaded first to keep the order of host calls. With tables
        // 0 and 1 waiting and current 2, both are loaded and unloaded becomes 3, so table 2 is
        // left to AddTableSearch even if that throws.
        LoadTableEntries(unloaded, size_t(current));
        unloaded = size_t(current) + 1;
        AddTableSearch(current);
      }
      continue;
    }
    if (tag == 6) return;
    if (current < 0) {  // a table attribute before the level's first table
      adt::StringBuilder text;
      text.AppendText(msg::kTableItemWithoutTable).AppendInt(tag).AppendChar(')');
      ThrowWithNode(text, nodeId);
    }
    switch (tag) {
      case 3: {
        const int32_t linkKind = r.ReadInt();
        // A table marked as a reference by its kind keeps that link, whatever item 3 says.
        if (tables[size_t(current)].linkKind != LINK_REFERENCE) tables[size_t(current)].linkKind = linkKind;
        break;
      }
      case 4:
        if (transformMode) r.ReadString(tables[size_t(current)].name);
        break;
      case 5: ReadTableLevel(current, r, level + 1, unloaded); break;
      case 7: {
        int32_t first;
        // The first number of the pair is read only to reach the second.
        ReadPair(r, first, tables[size_t(current)].linkFieldId);
        break;
      }
      case 8: tables[size_t(current)].outerJoin = 1; break;
      case 9: {
        auto nested = ReadNested(r);
        SearchTable& t = tables[size_t(current)];
        if (transformMode)
          t.transformContent = std::make_shared<std::vector<uint8_t>>(nested->Data(), nested->Data() + nested->LoadedLength());
        if (t.fromSearch) {
          // ReadParams may ask the host, so the waiting tables go first. Loading adds no tables,
          // so references into the vector stay valid.
          LoadTableEntries(unloaded, tables.size());
          SqlSearch& from = *tables[size_t(current)].fromSearch;
          from.ReadParams(*nested, from.params, true);
        }
        break;
      }
      case 10: ReadLinkConditions(*ReadNested(r), current); break;
      case 11: tables[size_t(current)].optional = 0; break;
      case 12: {
        auto nested = ReadNested(r);
        PeriodMapping& m = tables[size_t(current)].periodMapping;
        // Cleared first, so a repeated item leaves nothing of the earlier mapping; a first tag
        // other than 1 or 2 leaves it empty.
        m = PeriodMapping();
        const uint8_t first = nested->NextTag();
        if (first == 1) {
          m.kind = 1;
          ReadPair(*nested, m.mappedParamId, m.paramId);
        } else if (first == 2) {
          m.kind = 2;
          m.date = nested->ReadDouble();
        }
        break;
      }
      case 13: {
        // Without a search behind the table the list is still read, then dropped.
        std::vector<int32_t> scratch;
        SqlSearch* from = tables[size_t(current)].fromSearch;
        ReadIntList(r, from ? from->selectFieldIds : scratch);
        break;
      }
      case 14: tables[size_t(current)].restrictToUsed = 1; break;
      case 15: tables[size_t(current)].droppableLink = 0; break;
      case 16: tables[size_t(current)].periodFieldsOff = 1; break;
      case 17: {
        auto nested = ReadNested(r);
        // The flag belongs to the whole search, while the hint texts are kept with each table.
        hints.present = 1;
        while (uint8_t item = nested->NextTag()) {
          if (item == 1)
            tables[size_t(current)].joinHint = nested->ReadInt();
          else if (item == 2)
            nested->ReadString(tables[size_t(current)].indexHint);
        }
        break;
      }
      case 18: {
        SearchTable& t = tables[size_t(current)];
        // Only the search added last can be moved. The move hands over ownership and leaves the
        // object in place, so the plain pointer stays good in withSearch. From here on items 9 and
        // 13 no longer reach the search, as they go by fromSearch.
        if (t.fromSearch && !fromSearches.empty() && fromSearches.back().get() == t.fromSearch) {
          withSearches.push_back(std::move(fromSearches.back()));
          fromSearches.pop_back();
          t.withSearch = t.fromSearch;
          t.fromSearch = nullptr;
        }
        break;
      }
      default: break;
    }
  }
}

// Turns the table at tableIndex into a nested search. Its content is fetched once and read twice:
// ReadNode builds the search, then a second pass finds the root table, whose id replaces the
// search's node id in the table.
void SqlSearch::AddTableSearch(int32_t tableIndex) {
  const double tableNodeId = tables[size_t(tableIndex)].tableId;
  CheckCycle(this, tableNodeId);
  adt::ByteBuffer content;
  RequireHost(host).RuntimeContent(tableNodeId, content);

  fromSearches.push_back(std::make_unique<SqlSearch>(host, interpretators));
  SqlSearch& s = *fromSearches.back();
  tables[size_t(tableIndex)].fromSearch = &s;
  // These are set before ReadNode so that the nested reading can see them and reach the enclosing
  // search.
  s.inlineValues = inlineValues;
  s.parent = this;
  s.nodeId = tableNodeId;
  {
    adt::TaggedBufferReader r(content.Data(), content.Size());
    s.ReadNode(r);
  }
  SearchTable& t = tables[size_t(tableIndex)];
  s.dataLinkKind = t.linkKind;
  s.nested = 1;
  s.searchKey = t.key;
  s.transformMode = transformMode;

  const bool hadParams = !s.params.empty();
  adt::TaggedBufferReader r(content.Data(), content.Size());
  while (uint8_t tag = r.NextTag()) {
    if (tag == 1) {
      if (r.Pending()) r.SkipValue();
      ExpectNext(r, 151);
      t.tableId = r.ReadDouble();
      // If ReadNode already found parameters, only the root table was wanted; otherwise the pass
      // goes on to look for the parameter block.
      if (hadParams) break;
    } else if (tag == 153 && s.params.empty()) {
      auto nested = ReadNested(r);
      s.ReadParams(*nested, s.params, false);
    }
  }
  // Made after the pass, because tableId has to be the root table's id by now.
  t.entry = SqlTableEntry::Make(GetTableInterpretator(t.tableId));
}

void SqlSearch::ReadLinkConditions(adt::TaggedReader& r, int32_t tableIndex) {
  SearchTable& t = tables[size_t(tableIndex)];
  if (!t.linkConditions) t.linkConditions = std::make_unique<SearchConditionList>();
  std::vector<SearchCondition>& items = t.linkConditions->items;
  // The root table has no parent to link to.
  auto parentKey = [&]() -> int32_t {
    if (t.parentIndex < 0 || size_t(t.parentIndex) >= tables.size()) {
      adt::StringBuilder text;
      text.AppendText(msg::kLinkOnRootTable);
      adt::FormatDouble(text, t.tableId);
      text.AppendChar(')');
      ThrowWithNode(text, nodeId);
    }
    return tables[size_t(t.parentIndex)].key;
  };
  bool nullSafe = true;
  int32_t candidate = -1, current = -1;  // indexes into items
  // Closes the condition waiting in candidate by adding two more, one for each of its fields and
  // without a right side. The brace counts 1, 1 and -2 add up to 0 and give the shape (condition
  // (left, right)). Nothing is added when either field is -1, the key.
  auto addNullSafePair = [&] {
    if (!nullSafe || candidate < 0) return;
    SearchCondition& c = items[size_t(candidate)];
    candidate = -1;
    if (c.right.kind != OPERAND_FIELD || c.left.fieldId == -1 || c.right.fieldId == -1) return;
    c.braceCount = 1;
    // Copied before the push_backs, which may move items and leave c dangling.
    const ConditionOperand left = c.left, right = c.right;
    SearchCondition first;
    first.braceCount = 1;
    first.op = 1;
    first.logicalOp = 2;
    first.left = left;
    SearchCondition second;
    second.braceCount = -2;
    second.op = 1;
    second.logicalOp = 1;
    second.left = right;
    items.push_back(std::move(first));
    items.push_back(std::move(second));
  };
  while (uint8_t tag = r.NextTag()) {
    if (tag == 1) {
      // The pair waits until the next condition starts, since a later item may still replace the
      // right side with something other than a field.
      addNullSafePair();
      SearchCondition& c = items.emplace_back();
      c.op = 1;
      c.logicalOp = 1;
      c.left.kind = OPERAND_FIELD;
      c.left.value = t.key;
      c.left.fieldId = r.ReadInt();
      current = int32_t(items.size()) - 1;
      continue;
    }
    if (tag == 13) {
      // Holds for the rest of the list; pairs already added stay.
      nullSafe = false;
      candidate = -1;
      continue;
    }
    if (tag == 14) {
      ReadConditionList(*t.linkConditions, *ReadNested(r));
      continue;
    }
    if (current < 0) continue;  // a right side before the first condition
    ConditionOperand& right = items[size_t(current)].right;
    switch (tag) {
      case 2:
        right = ConditionOperand();
        right.kind = OPERAND_PARAM;
        right.value = r.ReadInt();
        break;
      case 12: {
        const int32_t key = r.ReadInt();
        right.kind = OPERAND_FIELD;
        // Key 0 stands for the parent table. Only then is a parent needed, so a root table may
        // still name another table by its key.
        right.value = key != 0 ? key : parentKey();
        break;
      }
      case 4: {
        const int32_t fieldId = r.ReadInt();
        // A right side of another kind is cleared, or its value would be taken for a table key.
        // After item 12 with 3, item 4 with 57 gives field 57 of the table with key 3.
        if (right.kind != OPERAND_FIELD) {
          right = ConditionOperand();
          right.kind = OPERAND_FIELD;
        }
        if (right.value == 0) right.value = parentKey();
        right.fieldId = fieldId;
        candidate = current;
        break;
      }
      case 7:
        right = ConditionOperand();
        right.kind = OPERAND_INT;
        right.value = r.ReadInt();
        break;
      case 8:
      case 10:
        right = ConditionOperand();
        right.kind = tag == 8 ? OPERAND_DOUBLE : OPERAND_DATE;
        right.number = r.ReadDouble();
        break;
      case 9:
        right = ConditionOperand();
        right.kind = OPERAND_STRING;
        r.ReadString(right.text);
        break;
      case 11: right = ConditionOperand(); break;
      default: break;
    }
  }
  // The last condition has no tag 1 after it to close it.
  addNullSafePair();
}

// Appends a table behind those already read and returns its index; its key is one more, so the
// third table has index 2 and key 3. The entry is made before the push_back, so a failed load
// leaves tables as they were.
int32_t SqlSearch::AddTable(int32_t parentIndex, double tableNodeId) {
  const int32_t n = int32_t(tables.size());
  SearchTable t;
  t.key = n + 1;
  t.tableId = tableNodeId;
  t.parentIndex = parentIndex;
  t.entry = SqlTableEntry::Make(GetTableInterpretator(tableNodeId));
  if (extended && n == 0) t.joined = 1;
  t.linkKind = LINK_ROOT;
  tables.push_back(std::move(t));
  filterMode = n != 0;
  return n;
}

}  // namespace sqlgen
