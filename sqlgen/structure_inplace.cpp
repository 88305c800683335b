// Reading a table structure's content: the items in their usual forms straight from the bytes,
// the rest through the general reader; then the structure is completed (keys, roles, the
// qualified name).
#include <algorithm>
#include <cstring>

#include "base/tagged.h"
#include "sqlgen/metadata.h"
#include "sqlgen/structure_readers.h"

namespace sqlgen {

// The largest block taken from a request's arena for the texts of a content at a time.
constexpr size_t kTextBlock = 4096;

__attribute__((noinline)) void ReadTextSlow(adt::TaggedReader* r, FreeText& room, FieldText& out,
                                            const uint8_t* value, uint32_t n) {
  if (!value) n = r->Size();
  if (n == 0) {
    if (!value) r->SkipValue();
    out = FieldText();
    return;
  }
  // The texts still to come take at most bound + 1 bytes.
  const uint64_t bound = value ? uint64_t(room.contentEnd - value) : room.contentSize;
  if (room.arena && n >= uint64_t(room.end - room.at) && n <= bound) {
    const size_t block = ArenaRoundUp(std::max(size_t(n) + 1, size_t(std::min<uint64_t>(bound + 1, kTextBlock))));
    room.at = static_cast<char*>(room.arena->Allocate(block));
    room.end = room.at + block;
  }
  if (n < uint64_t(room.end - room.at)) {
    char* p = ClaimRoom(room, n);
    if (value)
      std::memcpy(p, value, n);
    else
      r->ReadValue(p, n);
    out = FieldText(p, int32_t(n));
  } else {
    adt::String text;
    if (value)
      text.Assign(reinterpret_cast<const char*>(value), n);
    else
      r->ReadString(text);
    out = FieldText(text);
    room.held = true;
  }
}

namespace {

// How many field records (items 10) a table structure holds, so that the field array is
// allocated once: the item headers are walked without reading a value. Only a hint: a stream
// that ends early just stops the count, and the reader that follows reports it.
size_t CountFields(const uint8_t* p, uint64_t size) noexcept {
  size_t n = 0;
  adt::WalkItemHeaders(p, size, [&](uint8_t tag, uint64_t) { n += tag == 10; });
  return n;
}

bool IsNumericKeyType(int32_t type) {
  return type == -1 || type == 1 || type == 2 || type == 6 || type == 7 || type == 10;
}

// Reads the connection of a table's structure: only its scheme, link and flag are needed, so the
// password does not stay.
void LoadTableConnection(MetadataSource& source, NodeConnection& c, double nodeId, host::AgentSettings& settings) {
  struct WipeOnExit {
    adt::String& secret;
    ~WipeOnExit() { WipeSecret(secret); }
  } wipe{c.password};
  LoadNodeConnection(source, c, nodeId, settings);
}

// The table's name qualified with the scheme and link of its connection.
void QualifyName(TableNodeInterpretator& t, const NodeConnection& c) {
  t.connectionExtraFlag = c.extraFlag;
  const bool withScheme = !c.scheme.IsEmpty() && !std::strchr(t.sqlName.Text(), '.');
  const bool withLink = !c.oracleDbLink.IsEmpty() && !std::strchr(t.sqlName.Text(), '@');
  if (withScheme) t.scheme = c.scheme;
  if (withLink) t.dbLink = c.oracleDbLink;
  // Without a scheme or link to add the name stays as it was read; else the qualified name
  // is written straight into a text of its length.
  if (t.keyKind != 2 && (withScheme || withLink)) {
    const adt::StringView name(t.sqlName);
    const adt::StringView head = withScheme ? adt::StringView(c.scheme) : adt::StringView();
    const adt::StringView tail = withLink ? adt::StringView(c.oracleDbLink) : adt::StringView();
    const int64_t length = int64_t(head.Length() + withScheme + name.Length() + withLink + tail.Length());
    // In the arena as the texts read, else held (where a name too long is refused).
    RequestArena* const arena = t.Arena();
    const bool inArena = arena && length <= adt::kMaxTextLength;
    adt::String held;
    char* const text = inArena ? static_cast<char*>(arena->Allocate(size_t(length) + 1)) : held.Allocate(length);
    char* p = text;
    auto put = [&p](const adt::StringView& part) {
      if (part.Length()) std::memcpy(p, part.Data(), size_t(part.Length()));
      p += part.Length();
    };
    put(head);
    if (withScheme) *p++ = '.';
    put(name);
    if (withLink) *p++ = '@';
    put(tail);
    if (inArena) {
      *p = 0;
      t.sqlName = FieldText(text, int32_t(length));
    } else {
      t.sqlName = FieldText(held);
    }
  }
}

// Reading a content straight from its bytes, for the items in their usual forms: a short
// header with the whole value after it, an int of 4 bytes, a node id (an item 151 of 8 bytes)
// right after its marker, a nested list whole in the data.

inline int32_t IntAt(const uint8_t* p) noexcept { return int32_t(adt::tagged_detail::GetLe32(p)); }

__attribute__((always_inline)) inline double DoubleAt(const uint8_t* p) noexcept {
  const uint64_t bits = uint64_t(adt::tagged_detail::GetLe32(p)) | uint64_t(adt::tagged_detail::GetLe32(p + 4)) << 32;
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The node id of the item 151 at p, when it is whole in the data in the usual form: its 8 bytes.
const uint8_t* NodeIdAt(const uint8_t* p, const uint8_t* end) noexcept {
  return end - p >= 10 && p[0] == 151 && p[1] == 8 ? p + 2 : nullptr;
}

// The nested list whose item (a short or a long header) is at p, when it is whole in the data:
// its bytes (list, n), and the position after the item; else null.
const uint8_t* NestedAt(const uint8_t* p, const uint8_t* end, const uint8_t*& list, uint32_t& n) noexcept {
  if (end - p < 2) return nullptr;
  uint8_t tag = p[0];
  uint64_t size = p[1];
  p += 2;
  if (tag == 0xFF) {
    if (end - p < 4) return nullptr;
    tag = uint8_t(size);
    size = adt::tagged_detail::GetLe32(p);
    p += 4;
  }
  if (tag != adt::kNestedTag || size > uint64_t(end - p)) return nullptr;
  list = p;
  n = uint32_t(size);
  return p + size;
}

// Reads the item at p (its header there, 2 bytes) into t when it is in its usual form and
// answers the position after it; else answers null with nothing read (the general reader then
// reads it).
__attribute__((always_inline)) inline const uint8_t* ReadPlainItem(TableNodeInterpretator& t, const uint8_t* p,
                                                                   const uint8_t* end, FreeText& room,
                                                                   TableField*& field) {
  const uint8_t tag = p[0];
  const uint32_t n = p[1];
  const uint8_t* const value = p + 2;
  if (n > uint64_t(end - value)) return nullptr;
  const uint8_t* const next = value + n;
  // An int of a field, read only when there is a field.
  auto fieldInt = [&](int32_t TableField::*member) {
    if (!field) return true;
    if (n != 4) return false;
    field->*member = IntAt(value);
    return true;
  };
  auto tableInt = [&](int32_t& to) {
    if (n != 4) return false;
    to = IntAt(value);
    return true;
  };
  auto fieldFlag = [&](uint8_t TableField::*member) {
    if (field) field->*member = 1;
  };
  // A nested list after the marker: read by read(bytes, n), all of it in the data.
  auto nested = [&](auto read) -> const uint8_t* {
    const uint8_t* list = nullptr;
    uint32_t size = 0;
    const uint8_t* const after = NestedAt(next, end, list, size);
    if (after) read(list, size);
    return after;
  };
  switch (tag) {
    case 0:     // the end mark
    case 0xFF:  // a long header
      return nullptr;
    case 10:
      if (n != 4) return nullptr;
      field = &t.fields.emplace_back();
      field->id = IntAt(value);
      break;
    case 11: if (field) KeepText(room, field->name, value, n); break;
    case 13: if (field) KeepText(room, field->text13, value, n); break;
    case 19: if (field) KeepText(room, field->altName, value, n); break;
    case 12: if (!fieldInt(&TableField::dataType)) return nullptr; break;
    case 14: if (!fieldInt(&TableField::attr14)) return nullptr; break;
    case 39: if (!fieldInt(&TableField::attr39)) return nullptr; break;
    case 40: if (!fieldInt(&TableField::virtualFlag)) return nullptr; break;
    case 58: if (!fieldInt(&TableField::attr58)) return nullptr; break;
    case 67: if (!fieldInt(&TableField::role)) return nullptr; break;
    case 68: if (!fieldInt(&TableField::attr68)) return nullptr; break;
    case 72: if (!fieldInt(&TableField::attr72)) return nullptr; break;
    case 16: {
      const uint8_t* const id = NodeIdAt(next, end);
      if (!id) return nullptr;
      if (field) field->refNodeId = DoubleAt(id);
      return id + 8;
    }
    case 20: {
      const uint8_t* const id = NodeIdAt(next, end);
      if (!id) return nullptr;
      t.connectionNodeId = DoubleAt(id);
      return id + 8;
    }
    case 22:
      if (n != 1) return nullptr;
      t.keyKind = value[0] ? 1 : 0;
      break;
    case 27: if (!tableInt(t.keyKind)) return nullptr; break;
    case 23: KeepText(room, t.sqlName, value, n); break;
    case 42: KeepText(room, t.keyColumn, value, n); break;
    case 43: if (!tableInt(t.textKey)) return nullptr; break;
    case 24: fieldFlag(&TableField::flag24); break;
    case 26: fieldFlag(&TableField::flag26); break;
    case 55: fieldFlag(&TableField::isKey); break;
    case 56:
      if (field) {
        field->marked = 1;
        ++t.markedFieldCount;
      }
      break;
    case 64: fieldFlag(&TableField::flag64); break;
    case 65: fieldFlag(&TableField::flag65); break;
    case 29: t.tag29Flag = 0; break;
    case 30: t.tag30Flag = 0; break;
    case 34: t.tag60Value = 0; break;
    case 48: t.tag48Flag = 1; break;
    case 60: if (!tableInt(t.tag60Value)) return nullptr; break;
    case 45: return nested([&](const uint8_t* list, uint32_t size) { t.linkBlob.assign(list, list + size); });
    case 61: return nested([&](const uint8_t* list, uint32_t size) { t.tag61Blob.assign(list, list + size); });
    case 62:
      return nested([&](const uint8_t* list, uint32_t size) {
        adt::TaggedBufferReader r(list, size);
        ReadPeriods(r, t.periods);
      });
    case 47:
      return nested([&](const uint8_t* list, uint32_t size) {
        adt::TaggedBufferReader r(list, size);
        ReadFieldGroups(r, t.fieldGroups);
      });
    case 63:
      if (field)
        return nested([&](const uint8_t* list, uint32_t size) {
          adt::TaggedBufferReader r(list, size);
          ReadFieldLink(r, *field);
        });
      break;  // without a field the nested item is read past
    default: break;
  }
  return next;
}

}  // namespace

void TableNodeInterpretator::Read(const uint8_t* data, uint64_t size, host::AgentSettings& settings) {
  settings_ = &settings;
  connectionExtraFlag = 0;
  hasValidityPeriods = 0;
  markedFieldCount = 0;
  fields.clear();
  if (!data) size = 0;
  FreeText room{nullptr, nullptr, arena_, data + size, size};
  // A record starts with an item 10 of 6 bytes: a content has room for at most size / 6 of them.
  // When the arena's block has room for all texts the content can hold and then for that many
  // records, both are taken from it at once and the records' unused room is given back after
  // the reading; otherwise the records are counted first and the texts take room as they come.
  const size_t textRoom = ArenaRoundUp(size_t(size));
  const size_t mostFields = size_t(size / 6 + 1);
  if (arena_ && size != 0 && arena_->Room() >= textRoom + mostFields * sizeof(TableField)) {
    room.at = static_cast<char*>(arena_->Allocate(textRoom));
    room.end = room.at + textRoom;
    fields.reserve(mostFields);
  } else {
    fields.reserve(CountFields(data, size));
    if (!arena_ && size != 0) {
      room.at = OwnTextBlock(size_t(size));
      room.end = room.at + size;
    }
  }

  // Items in their usual forms are read straight from the bytes. From the first item in any other
  // form (a long header, a value of another size or beyond the data, the end mark, a node id or a
  // nested list not right behind its marker) the general reader reads the rest, as it would have
  // read it from the start.
  TableField* field = nullptr;
  const uint8_t* at = data;
  const uint8_t* const end = data + size;
  while (end - at >= 2) {
    const uint8_t* const next = ReadPlainItem(*this, at, end, room, field);
    if (!next) break;
    at = next;
  }
  if (at != end) ReadGeneralItems(*this, at, end, room, field);
  fields.ShrinkInArena();
  if (arena_) arena_->GiveBack(room.at, room.end);

  bool linked = false;
  hasRoleFields = 0;
  role2FieldId = 0;
  for (TableField& f : fields) {
    if (f.hasLink) linked = true;
    if (f.role == 0) continue;
    if (f.isKey || !(f.dataType == 1 || f.dataType == 2 || f.dataType == 4 || f.dataType == 5)) {
      f.role = 0;
      continue;
    }
    hasRoleFields = 1;
    if (f.role == 2) role2FieldId = f.id;
  }

  switch (keyKind) {
    case 0:
      keyFieldCount = 1;
      hasValidityPeriods = linked && !periods.empty();
      break;
    case 1: {
      keyFieldCount = 0;
      hasValidityPeriods = linked && !periods.empty();
      const TableField* key = nullptr;
      for (TableField& f : fields) {
        if (adt::StringView(f.name) == adt::StringView(keyColumn)) f.isKey = 1;
        if (f.isKey) {
          ++keyFieldCount;
          key = &f;
        }
      }
      if (keyFieldCount == 1) {
        keyColumn = key->name;
        textKey = IsNumericKeyType(key->dataType) ? 0 : 1;
      } else {
        keyColumn = FieldText();
        textKey = 1;
      }
      break;
    }
    case 2: break;
    default: keyFieldCount = 0; break;
  }
  if (!room.held) fields.TextsBorrowed();

  if (!sqlName.IsEmpty() && connectionNodeId != 0) {
    if (connection_) {
      NodeConnection& c = connection_->record;
      if (!connection_->loaded || c.nodeId != connectionNodeId) {
        connection_->loaded = false;
        LoadTableConnection(*source_, c, connectionNodeId, settings);
        connection_->loaded = true;
      }
      QualifyName(*this, c);
    } else {
      NodeConnection own;
      LoadTableConnection(*source_, own, connectionNodeId, settings);
      QualifyName(*this, own);
    }
  }
}

}  // namespace sqlgen
