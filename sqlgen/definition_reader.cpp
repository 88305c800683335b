// The search definition: node block, output fields, sort list and sort path, UNION parts,
// operand searches; and the framings and condition lists every reader shares.
#include <algorithm>
#include <cstring>

#include "base/exceptions.h"
#include "base/thread_spare.h"
#include "sqlgen/entries.h"
#include "sqlgen/messages.h"
#include "sqlgen/metadata.h"
#include "sqlgen/readers.h"

namespace sqlgen {

namespace {

// Builds the value byte by byte, so neither the alignment of p nor the byte order of the machine
// matters. The bytes are widened to unsigned first, because shifting a promoted int by 24 could
// reach its sign bit. Four readable bytes are required; FF FF FF FF gives -1.
int32_t GetLe32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

double GetLeDouble(const uint8_t* p) {
  // Both halves go through uint32_t before widening: a low half with its top bit set would
  // otherwise sign-extend and overwrite the high half.
  const uint64_t bits = uint64_t(uint32_t(GetLe32(p))) | uint64_t(uint32_t(GetLe32(p + 4))) << 32;
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The marker's value is consumed; the reader then stands before the next item.
void SkipMarker(adt::TaggedReader& r) {
  if (r.Pending()) r.SkipValue();
}

// The next item's tag, which must be expected.
void ExpectNext(adt::TaggedReader& r, uint8_t expected) {
  const uint8_t tag = r.NextTag();
  if (tag != expected) adt::ThrowInvalidTag(expected, tag);
}

// "marker + nested" whose second item may carry any tag: its value as a stream.
adt::String ReadAnyNested(adt::TaggedReader& r) {
  SkipMarker(r);
  // Tag 0 means the end of the stream. The reading loops simply stop there, but here the second
  // item is mandatory, so its absence is an error.
  if (r.NextTag() == 0) adt::ThrowTagStreamEof();
  adt::String bytes;
  r.ReadString(bytes);
  return bytes;
}

// Room in v for the items with the tag of a loaded block. A list without a block takes the
// largest one the thread keeps, which the lists of its earlier requests grew to their size;
// only a list that finds none (or holds a small block) counts the block's items.
template <class T>
void MakeRoomForItems(std::vector<T>& v, const adt::MemoryTaggedReader& r, uint8_t tag) {
  adt::TakeSpare(v);
  if (v.capacity() * sizeof(T) < adt::kSpareMinBytes) adt::ReserveFromSpare(v, v.size() + CountItems(r, tag));
}

[[noreturn]] void ThrowTooDeep(const char* text, double nodeId) {
  adt::StringBuilder b;
  b.AppendText(text).AppendText(msg::kSearchNode);
  adt::FormatDouble(b, nodeId);
  throw adt::Exception(b.Data());
}

}  // namespace

// Reads a "marker + nested" pair into a reader taken from the thread's kept ones. The caller must
// hold the returned handle while it reads; in calls such as ReadConditionList(list,
// *ReadNested(r)) the temporary lives until the whole expression ends, which is long enough.
adt::KeptReader ReadNested(adt::TaggedReader& r) {
  SkipMarker(r);
  // Off the stack: nested readers hold 4 KB each and the definition readers recurse.
  adt::KeptReader nested = adt::TakeReader();
  nested->Load(r);
  return nested;
}

// Walks the item headers of the loaded block and leaves the reader's own position alone, so the
// same reader can still be read from the start afterwards. The result serves to reserve room, not
// to check the content.
uint32_t CountItems(const adt::MemoryTaggedReader& r, uint8_t tag) noexcept {
  uint32_t n = 0;
  adt::WalkItemHeaders(r.Data(), r.LoadedLength(), [&](uint8_t t, uint64_t) { n += t == tag; });
  return n;
}

void ReadIntList(adt::TaggedReader& r, std::vector<int32_t>& target) {
  const adt::String bytes = ReadAnyNested(r);
  // Cleared only after the block has been read, so a failed read leaves the previous list as it
  // was.
  target.clear();
  adt::TaggedBufferReader list(bytes.Text(), uint64_t(bytes.Length()));
  while (uint8_t tag = list.NextTag())
    if (tag == 1) target.push_back(list.ReadInt());
}

// Stores one attribute in t and returns true, or returns false with the value unread when the tag
// is not one of its own. The constant tags set valueKind along with the value, so the last
// constant read decides the kind; doubles and dates share the value member and are told apart by
// valueKind alone.
bool ReadTokenAttribute(uint8_t tag, adt::TaggedReader& r, ExpressionToken& t, bool forCondition) {
  switch (tag) {
    case 3: t.braceCount = r.ReadInt(); return true;
    case 4: t.tableKey = r.ReadInt(); return true;
    case 5: t.fieldId = r.ReadInt(); return true;
    case 6: t.code = r.ReadInt(); return true;
    case 10:
      t.valueKind = kConstInt;
      t.intValue = r.ReadInt();
      return true;
    case 11:
      t.valueKind = kConstDouble;
      t.value = r.ReadDouble();
      return true;
    case 13:
      t.valueKind = kConstDate;
      t.value = r.ReadDouble();
      return true;
    case 12:
      t.valueKind = kConstText;
      r.ReadString(t.text);
      return true;
    case 14:
      if (forCondition) return false;
      t.valueKind = kConstNull;
      return true;
    case 15: t.digits = r.ReadInt(); return true;
    case 16: t.paramId = r.ReadInt(); return true;
    case 17: {
      const int32_t mark = r.ReadInt();
      // A mark outside the range is consumed but not stored, so the token keeps the one it had.
      // Mark 3 is therefore accepted in a field formula and ignored in a condition.
      if (mark >= 0 && mark <= (forCondition ? 2 : 3)) t.boolMark = mark;
      return true;
    }
    case 18: t.declaredType = r.ReadInt(); return true;
    default: return false;
  }
}

void ReadExpressionTokens(std::vector<ExpressionToken>& tokens, adt::TaggedReader& r) {
  // Set by the first token of this call rather than by tokens being non-empty: stray attributes
  // ahead of it must not land on a token that was already in the list.
  bool current = false;
  while (uint8_t tag = r.NextTag()) {
    if (tag == 7) {
      tokens.emplace_back().kind = r.ReadInt();
      current = true;
    } else if (current) {
      ReadTokenAttribute(tag, r, tokens.back(), true);
    }
  }
}

// Tag 1 starts a condition and the items after it fill it in. Operands are told apart by order
// alone: the first operand item goes to the left side and later ones go to the right, so their
// order in the stream must be kept.
void ReadConditionList(SearchConditionList& list, adt::TaggedReader& r) {
  SearchCondition* c = nullptr;
  int operands = 0;
  while (uint8_t tag = r.NextTag()) {
    if (tag == 1) {
      uint8_t header[12];
      r.ReadValue(header, sizeof header);
      // The pointer is renewed with each new condition because growing the vector may move the
      // earlier ones.
      c = &list.items.emplace_back();
      c->braceCount = GetLe32(header);
      c->op = GetLe32(header + 4);
      c->logicalOp = GetLe32(header + 8);
      operands = 0;
      continue;
    }
    if (!c) continue;  // items before the first condition
    if (tag == 12) {
      c->modifier = r.ReadInt();
      continue;
    }
    if (tag == 13) {
      // Written straight to the right operand without counting as an operand item, so it may come
      // before or after the operands.
      c->right.lengthOption = r.ReadInt();
      continue;
    }
    // Must stay ahead of the operand count below: an unknown tag that was counted would push the
    // next real operand to the wrong side.
    if (tag < 2 || tag > 11) continue;
    ConditionOperand& o = operands++ == 0 ? c->left : c->right;
    switch (tag) {
      case 2:
      case 10: {
        uint8_t pair[8];
        r.ReadValue(pair, sizeof pair);
        const int32_t key = GetLe32(pair), field = GetLe32(pair + 4);
        // Table key -1 under tag 2 means a parameter whose id stands in the field's place: the
        // pair (-1, 42) becomes parameter 42. Under tag 10 the same pair stays a field operand
        // with value -1, marked as prior.
        if (tag == 2 && key == -1) {
          o.kind = OPERAND_PARAM;
          o.value = field;
        } else {
          o.kind = OPERAND_FIELD;
          o.value = key;
          o.fieldId = field;
          if (tag == 10) o.prior = 1;
        }
        break;
      }
      case 3:
      case 8:
        o.kind = tag == 3 ? OPERAND_INT : OPERAND_PARAM;
        o.value = r.ReadInt();
        break;
      case 4:
      case 6:
      case 9:
        o.kind = tag == 4 ? OPERAND_DOUBLE : tag == 6 ? OPERAND_DATE : OPERAND_NUMBER;
        o.number = r.ReadDouble();
        break;
      case 5:
        o.kind = OPERAND_STRING;
        r.ReadString(o.text);
        break;
      case 7: o.kind = OPERAND_NULL; break;
      // The expression belongs to the condition, not to an operand, yet it has taken an operand
      // place by now: after a left field and an expression, a further operand still goes to the
      // right. PrepareConditions tells such conditions by their non-empty tokens.
      case 11: {
        auto nested = ReadNested(r);
        ReadExpressionTokens(c->tokens, *nested);
        break;
      }
    }
  }
}

void ReadConditionList(SearchConditionList& list, adt::MemoryTaggedReader& r) {
  // A short block (a link's one or two conditions) is not worth the count.
  if (r.LoadedLength() >= 64) MakeRoomForItems(list.items, r, 1);
  // The cast selects the overload for the base reader; without it this function would call itself
  // without end.
  ReadConditionList(list, static_cast<adt::TaggedReader&>(r));
}

// Counts the searches above this one, 0 for a search without a parent. UNION parts and operand
// searches both count, as both are linked through parent.
int32_t SqlSearch::Depth() const noexcept {
  int32_t depth = 0;
  for (const SqlSearch* s = parent; s; s = s->parent) ++depth;
  return depth;
}

// Fills the search from its node block in stream order, recursing through UNION parts and operand
// searches. Several items build on earlier ones: fields look at the search kind and the tables,
// the sort list looks tables up by key, and a UNION part copies the first table as it stands at
// that moment.
void SqlSearch::ReadNode(adt::TaggedReader& r) {
  // Checked before anything is read, so nesting stops here rather than on the stack. It works only
  // if the creator has set parent before calling ReadNode.
  if (Depth() > kMaxNestingDepth) ThrowTooDeep(msg::kSearchNestingTooDeep, nodeId);
  filterMode = 1;
  if (!unionPart) searchKind = SEARCH_PLAIN;
  while (uint8_t tag = r.NextTag()) {
    switch (tag) {
      case 2: {
        auto nested = ReadNested(r);
        // A UNION part starts with a copy of its parent's first table. Its own table block
        // replaces that copy, while a part without one keeps it.
        tables.clear();
        MakeRoomForItems(tables, *nested, 1);
        ReadTables(-1, *nested);
        break;
      }
      case 3: ReadConditionList(conditions[0], *ReadNested(r)); break;
      case 6: {
        auto nested = ReadNested(r);
        MakeRoomForItems(fields, *nested, 1);
        ReadFields(*nested);
        break;
      }
      case 7: ReadConditionList(conditions[2], *ReadNested(r)); break;
      case 8:
        extended = 1;
        searchKind = SEARCH_EXTENDED;
        break;
      case 9: distinct = 1; break;
      case 10: {
        auto nested = ReadNested(r);
        auto part = std::make_unique<SqlSearch>(host, interpretators);
        part->inlineValues = inlineValues;
        if (!tables.empty()) part->tables.push_back(CopySearchTable(tables[0], *part));
        part->transformMode = transformMode;
        // The part starts from the highest key known here and its result is merged back after
        // reading. If this search stands at 5 and the part reaches 8, the next part starts from 8.
        part->maxTableKey = maxTableKey;
        // Refers to the search itself, not to the pointer, so it stays valid after the move and
        // when unionParts grows.
        SqlSearch& p = *part;
        unionParts.push_back(std::move(part));
        p.partNumber = int32_t(unionParts.size());
        p.extended = 1;
        p.parent = this;
        p.nodeId = nodeId;
        p.ReadNode(*nested);
        maxTableKey = std::max(maxTableKey, p.maxTableKey);
        break;
      }
      case 11: ReadOperandSearches(*ReadNested(r)); break;
      case 12: ReadConditionList(conditions[3], *ReadNested(r)); break;
      case 13: ReadConditionList(conditions[4], *ReadNested(r)); break;
      case 14: hierarchical = 1; break;
      case 15:
        searchKind = r.ReadInt();
        // Keeps the flag in step with the kind, as tag 8 does; when both tags occur, the later one
        // decides.
        extended = searchKind == SEARCH_EXTENDED;
        break;
      case 16: r.ReadString(procedureName); break;
      case 18:
        orderSiblings = 1;
        orderKeyword = (dialect.flags & DF_HIERARCHY_AS_WITH) ? 0 : 1;
        break;
      case 19: maxRows = r.ReadInt(); break;
      case 20: {
        auto nested = ReadNested(r);
        sortItems.reserve(CountItems(*nested, 3));  // an item per direction at most
        ReadSortList(*nested);
        break;
      }
      case 21: joinPolicy = r.ReadInt(); break;
      case 23: inlineValues = 1; break;
      case 24: ReadIntList(r, definedFieldIds); break;
      case 25: {
        const adt::String bytes = ReadAnyNested(r);
        adt::TaggedBufferReader h(bytes.Text(), uint64_t(bytes.Length()));
        while (uint8_t item = h.NextTag()) {
          switch (item) {
            case 1: h.ReadString(hints.indexCaching); break;
            case 2: h.ReadString(hints.indexCostAdj); break;
            case 3: h.ReadString(hints.freeHint); break;
            case 4: hints.leadingKeys.push_back(h.ReadInt()); break;
            // Continues the while loop, not the switch, and so skips the line that marks hints as
            // present: a block of unknown items alone leaves the mark unset.
            default: continue;
          }
          hints.present = 1;
        }
        break;
      }
      case 26: quoteConstants = 0; break;
      case 153: {
        auto nested = ReadNested(r);
        // Headers first, then the same block as parameters.
        if (!ownParamTypes) ownParamTypes = std::make_shared<ParamTypeList>();
        // A type list that is already set stays in use; the own list is filled either way.
        if (!paramTypes) paramTypes = ownParamTypes;
        {
          adt::TaggedBufferReader h(nested->Data(), nested->LoadedLength());
          ParamTypeInfo* last = nullptr;
          while (uint8_t item = h.NextTag()) {
            if (item == 1) {
              uint8_t pair[8];
              h.ReadValue(pair, sizeof pair);
              const int32_t id = GetLe32(pair);
              // A repeated id updates the type of its existing entry instead of adding a second
              // one.
              auto it = std::find_if(ownParamTypes->begin(), ownParamTypes->end(),
                                     [&](const ParamTypeInfo& i) { return i.id == id; });
              if (it == ownParamTypes->end()) {
                ownParamTypes->emplace_back().id = id;
                it = ownParamTypes->end() - 1;
              }
              it->type = GetLe32(pair + 4);
              // Taken anew at every header, since adding an entry may move the list. A name that
              // comes before any header is ignored.
              last = &*it;
            } else if (item == 16 && last) {
              h.ReadString(last->name);
            }
          }
        }
        // A fresh reader is needed because the first one has already run to the end of the block.
        adt::TaggedBufferReader again(nested->Data(), nested->LoadedLength());
        ReadParams(again, params, false);
        break;
      }
      default: break;
    }
  }
  // Done after the loop because tag 14 may come later than tag 18: only then is it known whether
  // the search is hierarchical.
  if (!hierarchical) orderKeyword = 0;
}

// Works in two ways. For an extended search with a table entry, the list is rebuilt from the
// table's fields in their order and the items only adjust them; otherwise each item with tag 1
// adds a field. The search kind and the tables must therefore be read first.
void SqlSearch::ReadFields(adt::TaggedReader& r) {
  const bool fromTable = searchKind == SEARCH_EXTENDED && !tables.empty() && tables[0].entry;
  if (fromTable) {
    fields.clear();
    for (const TableField& f : tables[0].entry->Fields()) fields.emplace_back().fieldId = f.id;
  }
  SearchField scratch;
  SearchField* field = nullptr;  // a pointer into fields is renewed whenever fields change
  ExpressionToken* token = nullptr;  // the field's last token, renewed with the field
  while (uint8_t tag = r.NextTag()) {
    if (tag == 1) {
      const int32_t id = r.ReadInt();
      token = nullptr;
      if (!fromTable) {
        field = &fields.emplace_back();
        field->fieldId = id;
        continue;
      }
      auto it = std::find_if(fields.begin(), fields.end(), [&](const SearchField& f) { return f.fieldId == id; });
      if (it != fields.end()) {
        field = &*it;
      } else if (id == -1) {
        // The key is not among the table's fields found above, so it is put in front of them. The
        // insertion moves the rest, which is why field is taken again from the list.
        SearchField key;
        key.fieldId = -1;
        key.keyMark = -1;
        fields.insert(fields.begin(), std::move(key));
        field = &fields.front();
      } else {
        // The attributes of a field the table does not have still need a target; they go to a
        // blank scratch field that never enters the list.
        scratch = SearchField();
        field = &scratch;
      }
      continue;
    }
    if (!field) continue;
    if (tag == 2) {
      field->option = r.ReadInt();
    } else if (tag == 7) {
      token = &field->formula.emplace_back();
      token->kind = r.ReadInt();
    } else if (tag == 3 && !token) {
      // Brackets ahead of the first token get a token of their own: tag 3 followed by tag 7 gives
      // two tokens. Once a token exists, tag 3 sets the bracket count of that token instead.
      token = &field->formula.emplace_back();
      token->braceCount = r.ReadInt();
    } else if (tag == 4 && token) {  // a field operand's table and field, the common attributes
      token->tableKey = r.ReadInt();
    } else if (tag == 5 && token) {
      token->fieldId = r.ReadInt();
    } else if (token) {
      ReadTokenAttribute(tag, r, *token, false);
    }
  }
}

// Key and field are remembered until the direction arrives, and only the direction adds an item; a
// key not repeated carries over to the next one. Items hold the table's index, so the tables must
// be read before and keep their places.
void SqlSearch::ReadSortList(adt::TaggedReader& r) {
  sortItems.clear();
  int32_t key = 0, fieldId = 0;
  while (uint8_t tag = r.NextTag()) {
    if (tag == 1) {
      key = r.ReadInt();
    } else if (tag == 2) {
      fieldId = r.ReadInt();
    } else if (tag == 3) {
      const int32_t ascending = r.ReadInt();
      for (int32_t i = int32_t(tables.size()) - 1; i >= 0; --i) {
        // The search runs from the end, so the last table with a key wins. A key that no table has
        // adds nothing.
        if (tables[size_t(i)].key != key) continue;
        sortItems.push_back(SearchSortItem{fieldId, ascending, i});
        break;
      }
    }
  }
  definedSort = !sortItems.empty();
}

void SqlSearch::ReadSortPath(adt::TaggedReader& request) {
  // A sort list in the definition takes precedence over the requested path; the request is then
  // left unread.
  if (definedSort) return;
  uint8_t head[12];
  request.ReadValue(head, sizeof head);
  const int32_t n = GetLe32(head + 8);
  // Added with the root table, index 0, which is final when the path is empty; otherwise the last
  // line of the method replaces the index.
  sortItems.push_back(SearchSortItem{GetLe32(head), GetLe32(head + 4), 0});
  if (n == 0) return;
  ExpectNext(request, 19);
  // Computed in 64 bits so that a large n cannot wrap. The size must match exactly, as the loop
  // below reads the path by offset: n = 2 needs 24 bytes, and a negative n is refused.
  const uint64_t expected = n > 0 ? 12 * uint64_t(n) : 0;
  if (n < 0 || expected != request.Size()) adt::ThrowInvalidTagSize(19, uint32_t(expected), request.Size());
  if (n > kMaxNestingDepth) ThrowTooDeep(msg::kTableNestingTooDeep, nodeId);
  if (tables.empty()) CheckTableFound(-1, nullptr);  // the path starts at the root table
  adt::String path;
  request.ReadString(path);
  const auto* p = reinterpret_cast<const uint8_t*>(path.Text());
  int32_t parentIndex = 0;
  // The path is stored from the far end to the root, so it is walked backwards: with n = 2, bytes
  // 12 to 23 give the table linked to the root and bytes 0 to 11 the one linked to that.
  for (int32_t e = n - 1; e >= 0; --e) {
    const double tableId = GetLeDouble(p + 12 * e);
    const int32_t linkFieldId = GetLe32(p + 12 * e + 8);
    int32_t found = -1;
    for (size_t i = 0; i < tables.size(); ++i) {
      const SearchTable& t = tables[i];
      // An existing table is reused only if parent, link kind, table and link field all agree; the
      // same table reached through another field is a separate join.
      if (t.parentIndex == parentIndex && t.linkKind == LINK_REFERENCE && t.tableId == tableId &&
          t.linkFieldId == linkFieldId) {
        found = int32_t(i);
        break;
      }
    }
    if (found < 0) {
      SearchTable t;
      t.parentIndex = parentIndex;
      t.linkKind = LINK_REFERENCE;
      t.tableId = tableId;
      t.linkFieldId = linkFieldId;
      t.entry = SqlTableEntry::Make(GetTableInterpretator(tableId));
      tables.push_back(std::move(t));
      found = int32_t(tables.size()) - 1;
    }
    parentIndex = found;
  }
  sortItems.back().tableIndex = parentIndex;
}

// A search's parameter block follows its header, so creation is put off until the next header or
// the end of the stream. The call after the loop is what creates the last search.
void SqlSearch::ReadOperandSearches(adt::TaggedReader& r) {
  bool pending = false;
  int32_t key = 0, kind = 0;
  double node = 0;
  adt::String block;
  bool hasBlock = false;
  auto create = [&] {
    if (pending) AddOperandSearch(node, key, kind, hasBlock ? &block : nullptr);
    pending = hasBlock = false;
  };
  while (uint8_t tag = r.NextTag()) {
    if (tag == 1) {
      create();
      uint8_t pair[8];
      r.ReadValue(pair, sizeof pair);
      key = GetLe32(pair);
      kind = GetLe32(pair + 4);
      ExpectNext(r, 151);
      node = r.ReadDouble();
      pending = true;
    } else if (tag == 9) {
      auto nested = ReadNested(r);
      if (pending) {
        block.Assign(reinterpret_cast<const char*>(nested->Data()), nested->LoadedLength());
        hasBlock = true;
      }
    } else if (tag == 13) {
      std::vector<int32_t> scratch;
      ReadIntList(r, operandSearches.empty() ? scratch : operandSearches.back()->selectFieldIds);
    }
  }
  create();
}

void SqlSearch::AddOperandSearch(double searchNodeId, int32_t key, int32_t kind, const adt::String* paramBlock) {
  // Entries without a node or a key, or of another kind, are skipped without an error.
  if (searchNodeId == 0 || key == 0 || kind != 5) return;
  CheckCycle(this, searchNodeId);
  if (!interpretators) throw adt::Exception("no metadata source for an operand search");
  adt::ByteBuffer content;
  interpretators->Source().NodeContent(searchNodeId, content);

  operandSearches.push_back(std::make_unique<SqlSearch>(host, interpretators));
  // The search is already owned by the list while it is read; the reference stays valid when the
  // list grows, because the list holds pointers.
  SqlSearch& o = *operandSearches.back();
  o.inlineValues = inlineValues;
  o.parent = this;
  o.nodeId = searchNodeId;
  {
    adt::TaggedBufferReader r(content.Data(), content.Size());
    o.ReadNode(r);
  }
  o.singleColumn = 1;
  o.searchKey = key;
  o.transformMode = transformMode;
  o.partNumber = int32_t(operandSearches.size());

  // The node's content is read a second time: ReadNode passes over the root table and uses tag 153
  // with different arguments, so both are picked up here. The loop ends early once it has seen the
  // two.
  adt::TaggedBufferReader r(content.Data(), content.Size());
  bool rootSeen = false, paramsSeen = false;
  while (!(rootSeen && paramsSeen)) {
    const uint8_t tag = r.NextTag();
    if (tag == 0) break;
    if (tag == 1) {
      SkipMarker(r);
      ExpectNext(r, 151);
      o.SetRootTable(r.ReadDouble());
      rootSeen = true;
    } else if (tag == 153) {
      auto nested = ReadNested(r);
      o.ReadParams(*nested, o.params, true);
      for (SearchParam& p : o.params) {
        // A parameter with no value and nothing listed here to derive one from gets a single NULL,
        // so its value list is not empty.
        if (p.values.empty() && !p.mappedId && !p.tableKey && !p.dateFunction && !p.constantId && !p.isNull &&
            !p.isPeriod)
          p.values.push_back(SqlValue::Null(SQLV_NONE));
      }
      paramsSeen = true;
    }
  }
  // Read last, on top of the parameters and NULL values that the definition itself supplied.
  if (paramBlock) {
    adt::TaggedBufferReader b(paramBlock->Text(), uint64_t(paramBlock->Length()));
    o.ReadParams(b, o.params, true);
  }
}

}  // namespace sqlgen
