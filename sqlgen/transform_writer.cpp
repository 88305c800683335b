// The search of a query description: its tables as a tree of node groups, each with the entry of
// its table, link-by-fields conditions in the condition vocabulary of the search definition.
#include <algorithm>

#include "sqlgen/entries.h"
#include "sqlgen/transform.h"

namespace sqlgen {

namespace {

// The tag with zero length is the whole message; a reader learns something from its presence
// alone.
void WriteMarker(adt::TaggedWriter& out, uint8_t tag) { out.WriteBytes(tag, nullptr, 0); }

// Both numbers share one 8-byte item, a first, each little-endian. The unsigned cast keeps the bit
// pattern of a negative number: -1 becomes four FF bytes.
void WritePair(adt::TaggedWriter& out, uint8_t tag, int32_t a, int32_t b) {
  uint8_t bytes[8];
  adt::tagged_detail::PutLe32(bytes, uint32_t(a));
  adt::tagged_detail::PutLe32(bytes + 4, uint32_t(b));
  out.WriteBytes(tag, bytes, sizeof bytes);
}

// A marker followed by the nested stream, left out when the stream is empty.
void WriteMarkedNested(adt::TaggedWriter& out, uint8_t tag, const adt::MemoryTaggedWriter& inner) {
  if (inner.IsEmpty()) return;
  WriteMarker(out, tag);
  out.WriteNested(inner);
}

// Counts up before returning, so with maxTableKey at 7 the new id is 8 and the next one 9. Ids
// stay unique only while maxTableKey is not below a key already in use.
int32_t NewNodeId(SqlSearch& search) { return ++search.maxTableKey; }

// Only the kind is written unconditionally among the plain fields. The others are left out at 0,
// so a reader has to take a missing item as 0.
void WriteExpressionToken(adt::TaggedWriter& out, const ExpressionToken& t) {
  out.WriteInt(7, t.kind);
  if (t.braceCount != 0) out.WriteInt(3, t.braceCount);
  if (t.tableKey != 0) out.WriteInt(4, t.tableKey);
  if (t.fieldId != 0) out.WriteInt(5, t.fieldId);
  if (t.code != 0) out.WriteInt(6, t.code);
  if (t.paramId != 0) out.WriteInt(16, t.paramId);
  // Written for code 8 even when digits is 0, unlike the fields above.
  if (t.code == 8) out.WriteInt(15, t.digits);
  // The tag carries the value's kind. Double and number constants share tag 11, so the stream does
  // not tell them apart.
  switch (t.valueKind) {
    case kConstNull: WriteMarker(out, 14); break;
    case kConstInt: out.WriteInt(10, t.intValue); break;
    case kConstDouble:
    case kConstNumber: out.WriteDouble(11, t.value); break;
    case kConstDate: out.WriteDouble(13, t.value); break;
    case kConstText: out.WriteString(12, t.text); break;
    default: break;
  }
}

void WriteLinkCondition(adt::TaggedWriter& out, const SearchCondition& c) {
  uint8_t header[12];
  adt::tagged_detail::PutLe32(header, uint32_t(c.braceCount));
  adt::tagged_detail::PutLe32(header + 4, uint32_t(c.op));
  adt::tagged_detail::PutLe32(header + 8, uint32_t(c.logicalOp));
  out.WriteBytes(1, header, sizeof header);
  // A parameter on the left goes out as a field pair with -1 in the table's place: parameter 5
  // becomes (-1, 5). WriteOperandItem would write it as item 8, the form used on the right side.
  if (c.left.kind == OPERAND_PARAM)
    WritePair(out, 2, -1, c.left.value);
  else
    WriteOperandItem(out, c.left);
  if (c.modifier != 0) out.WriteInt(12, c.modifier);
  // Tokens take precedence: when there are some, the right operand is not written at all.
  if (!c.tokens.empty()) {
    adt::MemoryTaggedWriter tokens;
    for (const ExpressionToken& t : c.tokens) WriteExpressionToken(tokens, t);
    WriteMarker(out, 11);
    out.WriteNested(tokens);
  } else {
    WriteOperandItem(out, c.right);
  }
}

}  // namespace

bool HasLinkConditions(const SearchTable& table) noexcept {
  return table.linkConditions && !table.linkConditions->items.empty();
}

// An operand of a kind not listed here adds no item, and the caller is not told.
void WriteOperandItem(adt::TaggedWriter& out, const ConditionOperand& o) {
  switch (o.kind) {
    case OPERAND_NULL: WriteMarker(out, 7); break;
    case OPERAND_INT: out.WriteInt(3, o.value); break;
    case OPERAND_DOUBLE: out.WriteDouble(4, o.number); break;
    case OPERAND_DATE: out.WriteDouble(6, o.number); break;
    case OPERAND_STRING: out.WriteString(5, o.text); break;
    case OPERAND_FIELD: WritePair(out, 2, o.value, o.fieldId); break;
    case OPERAND_PARAM: out.WriteInt(8, o.value); break;
    case OPERAND_NUMBER: out.WriteDouble(9, o.number); break;
    default: break;
  }
}

void WriteNodeHeader(adt::TaggedWriter& out, int32_t index, const SearchTable& table, int32_t nodeId) {
  out.WriteInt(1, nodeId);
  if (!table.name.IsEmpty()) out.WriteString(6, table.name);
  if (index >= 0) {
    adt::StringBuilder alias;
    alias.AppendChar('T').AppendInt(index);
    out.WriteBytes(7, alias.Data(), uint64_t(alias.Length()));
  }
}

// Two forms of entry. A reference is only marker 8, its table id and its link field, and returns
// before conditions, content and period. With bare set, a reference takes the ordinary form as
// well, without its link items.
void WriteTableEntry(adt::TaggedWriter& out, const SearchTable& table, bool bare) {
  if (!bare && table.linkKind == LINK_REFERENCE) {
    WriteMarker(out, 8);
    out.WriteDouble(151, table.tableId);
    out.WriteInt(9, table.linkFieldId);
    return;
  }
  WriteMarker(out, 3);
  out.WriteDouble(151, table.tableId);
  // A root table gets link items only if it has conditions; item 10 is then left out while item 11
  // is still written.
  if (!bare && (table.linkKind != LINK_ROOT || HasLinkConditions(table))) {
    if (table.linkKind != LINK_ROOT) out.WriteInt(10, table.linkKind);
    out.WriteInt(11, table.outerJoin ? 1 : 0);
    if (HasLinkConditions(table)) {
      adt::MemoryTaggedWriter conditions;
      for (const SearchCondition& c : table.linkConditions->items) WriteLinkCondition(conditions, c);
      WriteMarker(out, 12);
      out.WriteNested(conditions);
    }
  }
  // The content is already a serialized stream, so its bytes are copied under the nested tag and
  // not encoded again.
  if (table.transformContent && !table.transformContent->empty()) {
    WriteMarker(out, 13);
    out.WriteBytes(adt::kNestedTag, table.transformContent->data(), table.transformContent->size());
  }
  // A mapping kind other than 1 or 2 leaves the inner stream empty, and then marker 15 is dropped
  // too.
  if (!table.noPeriodFilter && table.entry && table.entry->HasValidityPeriod() && table.periodMapping.kind != 0) {
    adt::MemoryTaggedWriter mapping;
    if (table.periodMapping.kind == 1)
      WritePair(mapping, 1, table.periodMapping.mappedParamId, table.periodMapping.paramId);
    else if (table.periodMapping.kind == 2)
      mapping.WriteDouble(2, table.periodMapping.date);
    WriteMarkedNested(out, 15, mapping);
  }
}

void WriteTableNode(SqlSearch& search, adt::TaggedWriter& out, int32_t index, const SearchTable& table, int32_t nodeId,
                    bool bare) {
  WriteNodeHeader(out, index, table, nodeId);
  // Bareness is decided by the parent. In a chain 0-1-2-3, table 1 is bare; in an extended search
  // table 2 is bare as well, and table 3 is not.
  const bool childrenBare =
      index == 0 || (search.searchKind == SEARCH_EXTENDED && search.tables[size_t(index)].parentIndex == 0);
  adt::MemoryTaggedWriter children;
  for (size_t i = 0; i < search.tables.size(); ++i) {
    const SearchTable& child = search.tables[i];
    // The second test skips a table that names itself as parent, which would otherwise recurse
    // without end.
    if (child.parentIndex != index || int32_t(i) == index) continue;
    adt::MemoryTaggedWriter node;
    WriteTableNode(search, node, int32_t(i), child, child.key, childrenBare);
    // The child's number precedes its nested node. fromSearch is tested first, so such a child
    // gets 7 even when it is linked by reference.
    children.WriteInt(1, child.fromSearch ? 7 : child.linkKind == LINK_REFERENCE ? 8 : 5);
    children.WriteNested(node);
  }
  WriteMarkedNested(out, 2, children);
  WriteTableEntry(out, table, bare);
}

void WriteTransformedSearch(SqlSearch& search, adt::TaggedWriter& out, bool requestPlain) {
  if (search.tables.empty()) return;  // nothing to describe
  const SearchTable& first = search.tables[0];
  if (!search.unionParts.empty()) {
    WriteNodeHeader(out, -1, first, first.key);
    adt::MemoryTaggedWriter parts;
    for (auto& owned : search.unionParts) {
      SqlSearch& part = *owned;
      adt::MemoryTaggedWriter node;
      WriteNodeHeader(node, 0, first, NewNodeId(search));
      // Ids come from one running counter handed to the part and taken back afterwards. If the
      // part's node got 11 and the part used up to 13, the next part's node gets 14; without the
      // hand-over ids would repeat across parts.
      part.maxTableKey = search.maxTableKey;
      adt::MemoryTaggedWriter own;
      WriteTransformedSearch(part, own, requestPlain);
      search.maxTableKey = std::max(search.maxTableKey, part.maxTableKey);
      // A part without tables is skipped, but the id drawn for its node stays used.
      if (own.IsEmpty()) continue;
      adt::MemoryTaggedWriter inner;
      inner.WriteInt(1, 5);
      inner.WriteNested(own);
      WriteMarkedNested(node, 2, inner);
      parts.WriteInt(1, 3);
      parts.WriteNested(node);
    }
    WriteMarkedNested(out, 2, parts);
    return;
  }
  // A plain request wraps the tree in an extra node with a new id, the first table's name and no
  // alias; the real root keeps its own key one level below.
  if (requestPlain) {
    WriteNodeHeader(out, -1, first, NewNodeId(search));
    adt::MemoryTaggedWriter tree;
    WriteTableNode(search, tree, 0, first, first.key, true);
    adt::MemoryTaggedWriter inner;
    inner.WriteInt(1, 5);
    inner.WriteNested(tree);
    WriteMarkedNested(out, 2, inner);
    return;
  }
  WriteTableNode(search, out, 0, first, first.key, true);
}

}  // namespace sqlgen
