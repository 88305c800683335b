// The general reading of a table structure's content, item by item through the tagged reader
// with its errors: the items in other forms than the usual ones, the nested lists, the links.
#include "base/tagged.h"
#include "sqlgen/metadata.h"
#include "sqlgen/structure_readers.h"

namespace sqlgen {

// Turns tagged item streams into the table record, its fields and its nested lists, each loop
// running until a tag of 0. ReadGeneralItems starts at the byte where the plain reader stopped and
// sends each item to the table, to the current field or to a reader of a nested list. An item
// belongs to the record opened last, so the order of items carries meaning. The link list is only
// stored as bytes there; ParseLinks decodes it later, because that can load other tables.
double ReadFollowingNodeId(adt::TaggedReader& r) {
  const uint8_t tag = r.NextTag();
  // The caller has already passed the marker's own value, so the node id must be the very next
  // item; any other tag throws.
  if (tag != 151) adt::ThrowInvalidTag(151, tag);
  return r.ReadDouble();
}

void ReadPeriods(adt::TaggedReader& list, std::vector<ValidityPeriod>& periods) {
  while (const uint8_t tag = list.NextTag()) {
    // Here and in the loops below, an item whose value is not read is stepped over by the next
    // NextTag.
    if (tag != 1) continue;
    list.SkipValue();
    adt::MemoryTaggedReader one(list);
    ValidityPeriod& p = periods.emplace_back();
    while (const uint8_t t = one.NextTag()) {
      switch (t) {
        case 1: one.SkipValue(); p.periodTableNodeId = ReadFollowingNodeId(one); break;
        case 2: p.joinFieldId = one.ReadInt(); break;
        case 3: p.beginFieldId = one.ReadInt(); break;
        case 4: p.endFieldId = one.ReadInt(); break;
        default: break;
      }
    }
  }
}

// The list is flat: a tag 1 opens a group and the tags after it fill that group until the next 1.
// Items 1=5, 3=10, 3=11, 1=6 give group 5 with fields 10 and 11, then group 6 with none.
void ReadFieldGroups(adt::TaggedReader& r, std::vector<FieldGroup>& groups) {
  while (const uint8_t tag = r.NextTag()) {
    if (tag == 1) {
      groups.emplace_back().id = r.ReadInt();
      continue;
    }
    if (groups.empty()) continue;
    FieldGroup& g = groups.back();
    switch (tag) {
      case 2: r.ReadString(g.text2); break;
      case 3: g.fieldIds.push_back(r.ReadInt()); break;
      case 4: g.flag4 = 1; break;
      case 5: r.ReadString(g.name); break;
      case 6: r.ReadString(g.text6); break;
      case 7: g.flag7 = 1; break;
      case 8: g.value8 = r.ReadInt(); break;
      case 9: g.flag9 = 1; break;
      default: break;
    }
  }
}

void ReadFieldLink(adt::TaggedReader& r, TableField& f) {
  f.hasLink = 0;
  while (const uint8_t tag = r.NextTag()) {
    if (tag == 1) {
      r.SkipValue();
      f.linkedTableNodeId = ReadFollowingNodeId(r);
    } else if (tag == 2) {
      f.linkedFieldId = r.ReadInt();
      // Decided when the field id arrives, so the table's node id has to come before it. Node id
      // 120 and then field id 7 give 1; a zero in either gives 0.
      f.hasLink = f.linkedTableNodeId != 0 && f.linkedFieldId != 0;
    }
  }
}

void ReadNestedBytes(adt::TaggedReader& outer, std::vector<uint8_t>& bytes) {
  adt::MemoryTaggedReader r(outer);
  // Replaces what was there, so of several such items the last one counts.
  bytes.assign(r.Data(), r.Data() + r.LoadedLength());
}

namespace {

// The text of the reader's current item.
void ReadText(adt::TaggedReader& r, FreeText& room, FieldText& out) {
  uint32_t n = 0;
  // A value lying whole in the buffer goes to KeepText directly; otherwise the null pointer tells
  // ReadTextSlow to take size and bytes from the reader.
  if (const uint8_t* value = r.TakeBufferedValue(n))
    KeepText(room, out, value, n);
  else
    ReadTextSlow(&r, room, out, nullptr, 0);
}

}  // namespace

// The field passed in is the record still open when the plain reader stopped, so items continuing
// it are not lost. It is null before the first item 10, and field values are then dropped.
__attribute__((noinline)) void ReadGeneralItems(TableNodeInterpretator& t, const uint8_t* at, const uint8_t* end,
                                                FreeText& room, TableField* field) {
  adt::TaggedBufferReader r(at, uint64_t(end - at));
  while (const uint8_t tag = r.NextTag()) {
    switch (tag) {
      case 10:
        field = &t.fields.emplace_back();
        field->id = r.ReadInt();
        break;
      case 11: if (field) ReadText(r, room, field->name); break;
      case 13: if (field) ReadText(r, room, field->text13); break;
      case 19: if (field) ReadText(r, room, field->altName); break;
      case 12: if (field) field->dataType = r.ReadInt(); break;
      case 14: if (field) field->attr14 = r.ReadInt(); break;
      case 39: if (field) field->attr39 = r.ReadInt(); break;
      case 40: if (field) field->virtualFlag = r.ReadInt(); break;
      case 58: if (field) field->attr58 = r.ReadInt(); break;
      case 67: if (field) field->role = r.ReadInt(); break;
      case 68: if (field) field->attr68 = r.ReadInt(); break;
      case 72: if (field) field->attr72 = r.ReadInt(); break;
      case 16: {
        r.SkipValue();
        // Read even without a field, so the id item is consumed and checked either way.
        const double id = ReadFollowingNodeId(r);
        if (field) field->refNodeId = id;
        break;
      }
      case 20:
        r.SkipValue();
        t.connectionNodeId = ReadFollowingNodeId(r);
        break;
      case 22: {
        uint8_t b = 0;
        r.ReadValue(&b, 1);
        // Any nonzero byte becomes 1, so kind 2 can only come from item 27; the later of the two
        // items wins.
        t.keyKind = b ? 1 : 0;
        break;
      }
      case 27: t.keyKind = r.ReadInt(); break;
      case 23: ReadText(r, room, t.sqlName); break;
      case 42: ReadText(r, room, t.keyColumn); break;
      case 43: t.textKey = r.ReadInt(); break;
      case 24: if (field) field->flag24 = 1; break;
      case 26: if (field) field->flag26 = 1; break;
      case 55: if (field) field->isKey = 1; break;
      case 56:
        if (field) {
          field->marked = 1;
          ++t.markedFieldCount;
        }
        break;
      case 64: if (field) field->flag64 = 1; break;
      case 65: if (field) field->flag65 = 1; break;
      case 29: t.tag29Flag = 0; break;
      case 30: t.tag30Flag = 0; break;
      // Clears the value item 60 sets, so order matters: 60=3 followed by 34 leaves 0, the reverse
      // leaves 3.
      case 34: t.tag60Value = 0; break;
      case 48: t.tag48Flag = 1; break;
      case 60: t.tag60Value = r.ReadInt(); break;
      case 45: r.SkipValue(); ReadNestedBytes(r, t.linkBlob); break;
      case 61: r.SkipValue(); ReadNestedBytes(r, t.tag61Blob); break;
      case 62: {
        r.SkipValue();
        adt::MemoryTaggedReader list(r);
        ReadPeriods(list, t.periods);
        break;
      }
      case 47: {
        r.SkipValue();
        adt::MemoryTaggedReader list(r);
        ReadFieldGroups(list, t.fieldGroups);
        break;
      }
      case 63:
        r.SkipValue();
        if (field) {  // without a field the 202 item is read past
          adt::MemoryTaggedReader list(r);
          ReadFieldLink(list, *field);
        }
        break;
      default: break;
    }
  }
}

const std::vector<TableLink>& TableNodeInterpretator::ParseLinks() {
  if (linkBlob.empty()) return links;
  const std::vector<uint8_t> blob = std::move(linkBlob);
  // A moved-from vector has no specified content; the explicit clear makes the next call return
  // the links already parsed.
  linkBlob.clear();
  adt::TaggedBufferReader r(blob.data(), blob.size());
  TableLink* link = nullptr;
  TableLinkItem* item = nullptr;
  while (const uint8_t tag = r.NextTag()) {
    if (tag == 1) {
      link = &links.emplace_back();
      link->id = r.ReadInt();
      // The old pointer refers to an item of the previous link.
      item = nullptr;
      continue;
    }
    // Link tags before the first link have no record to go to and are read past.
    if (!link) continue;
    switch (tag) {
      case 2: r.ReadString(link->name); break;
      case 5: link->flag5 = 1; break;
      case 6: link->flag6 = 1; break;
      case 3: {
        r.SkipValue();
        link->linkedTableNodeId = ReadFollowingNodeId(r);
        if (link->linkedTableNodeId != 0 && source_->NodePlacement(link->linkedTableNodeId) == 0) {
          // Sharing connection_ lets the linked table reuse a connection record already loaded for
          // the same node.
          TableNodeInterpretator linked(*source_, connection_);
          linked.Load(link->linkedTableNodeId, *settings_);
          link->linkedSqlName = linked.sqlName.ToString();
          for (const TableField& f : linked.fields) {
            TableLinkItem& i = link->items.emplace_back();
            i.fieldId = f.id;
            i.name = f.name.ToString();
            i.dataType = f.dataType;
            i.refNodeId = f.refNodeId;
          }
        }
        // Adding items may have moved the earlier ones, so a new item 10 must choose again.
        item = nullptr;
        break;
      }
      // Chooses the item that the value tags below fill. Items exist only once tag 3 has loaded
      // the linked table; an unknown id leaves none chosen, and the values after it are passed
      // over.
      case 10: {
        const int32_t id = r.ReadInt();
        item = nullptr;
        for (TableLinkItem& i : link->items)
          if (i.fieldId == id) {
            item = &i;
            break;
          }
        break;
      }
      // The tag decides the mode: 2 takes a source field, 3 carries no value, 1 holds a constant.
      // So 10=7, 15=42 gives field 7 mode 1 with intValue 42.
      case 11: if (item) { item->mode = 2; item->sourceFieldId = r.ReadInt(); } break;
      case 12: if (item) item->mode = 3; break;
      case 15: if (item) { item->mode = 1; item->intValue = r.ReadInt(); } break;
      case 16: case 18: if (item) { item->mode = 1; item->doubleValue = r.ReadDouble(); } break;
      case 17: if (item) { item->mode = 1; r.ReadString(item->textValue); } break;
      default: break;
    }
  }
  return links;
}

}  // namespace sqlgen
