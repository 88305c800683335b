// Node connections, table structures (all but the reading of their contents) and the
// request's cache of them.
#include "sqlgen/metadata.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/exceptions.h"
#include "base/log.h"
#include "base/tagged.h"
#include "agentlib/db_conf.h"
#include "sqlgen/dialect.h"
#include "sqlgen/messages.h"
#include "sqlgen/structure_readers.h"

namespace sqlgen {

// ---------------------------------------------------------------------------------------------
// Node connections

bool WipeSecret(adt::String& secret) noexcept {
  if (secret.Length() == 0) return false;  // nothing to overwrite, and empty already
  bool wiped = false;
  // Only a sole owner may overwrite: handles share one buffer, so zeroing at a count of 2 would
  // blank the other holder's text as well.
  if (!secret.IsEmpty() && secret.RefCount() == 1) {
    // The volatile access keeps the compiler from dropping these stores as dead, since the buffer
    // is let go right after them.
    volatile char* p = secret.Data();
    for (int32_t i = 0; i < secret.Length(); ++i) p[i] = 0;
    wiped = true;
  }
  secret = adt::String();
  return wiped;
}

namespace {

[[noreturn]] void ThrowWithNode(const char* message, double nodeId, const char* tail) {
  adt::StringBuilder text;
  text.AppendText(message);
  adt::FormatDouble(text, nodeId);
  text.AppendText(tail);
  throw adt::Exception(text.Data());
}

// Empties a text; one that is empty already is left alone (no handle is taken or released).
void ClearText(adt::String& text) noexcept {
  if (text.Length() != 0) text = adt::String();
}

void UpperCaseCp1251(adt::String& text) {
  if (text.IsEmpty()) return;
  // The buffer may be shared with the settings (LoadNodeConnection assigns c.scheme from them), so
  // the text gets its own copy before it is changed in place.
  text.MakeUnique();
  char* p = text.Data();
  for (int32_t i = 0; i < text.Length(); ++i) p[i] = char(adt::FoldCp1251(uint8_t(p[i])));
}

// The section replaces the kind, login, password and the other fields copied here, even where the
// record gave its own. The extra flag, the embedded flag and the redirect stay as the record set
// them.
void ApplyDbConfSection(NodeConnection& c, host::AgentSettings& settings) {
  host::DbConfSection section;
  const bool found = section.Load(settings.DBConfFileName, c.dbConfSection, settings);
  if (!found) {
    WipeSecret(section.password);
    adt::StringBuilder text;
    text.AppendText(msg::kDbConfSectionMissing).AppendString(c.dbConfSection).AppendText(msg::kDbConfSectionOfNode);
    adt::FormatDouble(text, c.nodeId);
    text.AppendChar(')');
    throw adt::Exception(text.Data());
  }
  c.kind = section.kind;
  c.database = section.db;
  c.firebirdDataPath = section.firebird_datapath;
  c.login = section.login;
  WipeSecret(c.password);
  c.password = section.password;
  WipeSecret(section.password);  // shared with c.password now: only the handle goes
  c.auditEnabled = section.enable_audit ? 1 : 0;
  c.dataLogScheme = section.data_log_scheme;
  c.scheme = section.scheme;
  c.oracleDbLink = section.oracle_dblink;
}

}  // namespace

void LoadNodeConnection(MetadataSource& source, NodeConnection& c, double nodeId, host::AgentSettings& settings) {
  // Both placement checks come before the first write to c, so a node that is absent or in the bin
  // leaves c as it was.
  const int32_t placement = source.NodePlacement(nodeId);
  if (placement == -1) ThrowWithNode(msg::kConnectionError, nodeId, ")");
  if (placement == 1) ThrowWithNode(msg::kConnectionError, nodeId, msg::kConnectionInBin);

  c.nodeId = nodeId;
  adt::LocalBuffer content;
  source.NodeContent(nodeId, content);

  // Every field is reset, the db.conf section too: a redirected record names its own.
  c.kind = content.Size() == 0 ? 4 : -1;
  c.redirectNodeId = 0;
  c.auditEnabled = c.extraFlag = c.embeddedFirebird = 0;
  for (adt::String* text : {&c.dataLogScheme, &c.database, &c.firebirdDataPath, &c.login, &c.scheme, &c.oracleDbLink,
                            &c.dbConfSection})
    ClearText(*text);
  WipeSecret(c.password);

  adt::TaggedBufferReader r(content.Data(), content.Size());
  while (const uint8_t tag = r.NextTag()) {
    switch (tag) {
      case 1: c.kind = r.ReadInt(); break;
      case 2: r.ReadString(c.login); break;
      // Wiping first keeps a repeated tag from letting go of an earlier password with its bytes
      // intact.
      case 3: WipeSecret(c.password); r.ReadString(c.password); break;
      case 4: case 10: r.ReadString(c.database); break;
      // Tags 5, 9 and 12 count by their presence alone; when one is absent, the 0 set above
      // stands.
      case 5: c.auditEnabled = 1; break;
      case 6: r.ReadString(c.dataLogScheme); break;
      case 7: r.ReadString(c.scheme); break;
      case 8: r.ReadString(c.oracleDbLink); break;
      case 9: c.extraFlag = 1; break;
      case 11: r.ReadString(c.firebirdDataPath); break;
      case 12: c.embeddedFirebird = 1; break;
      case 17: r.ReadString(c.dbConfSection); break;
      case 20:
        // The node id comes after this tag's own value, so the value has to be passed over first.
        r.SkipValue();
        c.redirectNodeId = ReadFollowingNodeId(r);
        break;
      default: break;
    }
  }
  // The reader's buffer held the password too.
  std::memset(content.Data(), 0, size_t(content.Size()));

  // This runs before the tests on kind below, because the section can change the kind and the
  // scheme they work on.
  if (!c.dbConfSection.IsEmpty()) ApplyDbConfSection(c, settings);
  if (c.kind == 0) ClearText(c.scheme);
  // Kind 4 means the metadata database itself. A node with empty content gets here too: size 0
  // sets kind 4, the tag loop finds nothing, and the database and login come from the settings.
  if (c.kind == 4) {
    c.kind = host::MetadataDBKind(settings);
    c.database = settings.MetabaseDB;
    // Login and password are replaced as a pair, so a record with a login of its own also keeps
    // its own password, even an empty one.
    if (c.login.IsEmpty()) {
      c.login = settings.MetabaseLogin;
      c.password = settings.MetabasePassword;
    }
    // The scheme falls back from the record to the settings and then to the login. With kind 2, no
    // scheme in either place and login "app", it becomes "app" here and "APP" in the last step.
    if (c.scheme.IsEmpty() && (c.kind == 2 || c.kind == 6 || c.kind == 8)) {
      c.scheme = settings.MetabaseScheme;
      if (c.scheme.IsEmpty()) c.scheme = c.login;
    }
    if (adt::StringView(settings.MetabaseDBTypeName) == adt::StringView("FIREBIRD_EMBED")) c.embeddedFirebird = 1;
  }
  // This has to stay last: kind 4 has been resolved by now, and a scheme taken from the settings
  // or the login needs the same folding.
  if (c.kind == 2 || c.kind == 6) {
    UpperCaseCp1251(c.scheme);
    UpperCaseCp1251(c.oracleDbLink);
  } else {
    ClearText(c.oracleDbLink);
  }
}

const SqlDialect& DialectForNode(MetadataSource& source, double nodeId, host::AgentSettings& settings) {
  NodeConnection c;
  LoadNodeConnection(source, c, nodeId, settings);
  // The id is passed by value, so it survives the reset of c.redirectNodeId inside the call. A
  // redirect named by the second record is not followed.
  if (c.redirectNodeId != 0) LoadNodeConnection(source, c, c.redirectNodeId, settings);
  return DialectByKind(c.kind);
}

const SqlDialect& DialectForTable(MetadataSource& source, double tableNodeId, host::AgentSettings& settings) {
  double connectionNode = 0;
  {
    TableNodeInterpretator table(source);
    table.Load(tableNodeId, settings);
    // Only the id leaves this scope; the table structure is freed before the connection is read.
    connectionNode = table.connectionNodeId;
  }
  return DialectForNode(source, connectionNode, settings);
}

const SqlDialect& DialectForTable(TableNodeInterpretatorList& tables, double tableNodeId) {
  // FindOrLoad throws on failure and does not return null, so the result can be used unchecked.
  const double connectionNode = tables.FindOrLoad(tableNodeId)->connectionNodeId;
  return DialectForNode(tables.Source(), connectionNode, tables.Settings());
}

// ---------------------------------------------------------------------------------------------
// Table structures

adt::String FieldText::ToString() const {
  if (held_) return text_;
  adt::String text;
  text.Assign(view_, length_);
  return text;
}


// Grow and the assignment build copies with no rollback; a copy that threw halfway through Grow
// would leave the records split between two blocks.
static_assert(std::is_nothrow_copy_constructible_v<TableField>);

TableFieldList& TableFieldList::operator=(const TableFieldList& other) {
  if (this == &other) return *this;
  clear();
  reserve(other.size_);
  // size_ rises with each record, and Writable() clears the borrowed mark, so that clear() will
  // later release any text these copies hold.
  for (const TableField& f : other) new (Writable() + size_++) TableField(f);
  return *this;
}

TableFieldList::~TableFieldList() {
  clear();
  if (!arena_) ::operator delete(data_);
}

void TableFieldList::DestroyRecords() noexcept {
  for (size_t i = size_; i-- > 0;) data_[i].~TableField();
}

void TableFieldList::Grow(size_t n) {
  if (n > size_t(-1) / sizeof(TableField)) throw std::bad_array_new_length();
  const size_t bytes = n * sizeof(TableField);
  auto* grown = static_cast<TableField*>(arena_ ? arena_->Allocate(bytes) : ::operator new(bytes));
  // Copying a record cannot fail (its texts are borrowed or shared).
  for (size_t i = 0; i < size_; ++i) {
    // Going through data_ and not Writable() keeps the borrowed mark, which stays true because a
    // copy of a borrowed text is borrowed too.
    new (grown + i) TableField(data_[i]);
    data_[i].~TableField();
  }
  if (!arena_)
    ::operator delete(data_);
  else
    RequestArena::Discard(data_, capacity_ * sizeof(TableField));
  data_ = grown;
  capacity_ = n;
}

void TableFieldList::ShrinkInArena() noexcept {
  if (!arena_ || capacity_ == size_) return;
  // With room for 100 records and 12 read, records 12 to 99 are handed back and the capacity
  // becomes 12, so a later append grows into a new block.
  arena_->GiveBack(data_ + size_, data_ + capacity_);
  capacity_ = size_;
  // With no records kept, data_ would point at the start of the room just handed back.
  if (size_ == 0) data_ = nullptr;
}

TableNodeInterpretator::~TableNodeInterpretator() = default;

char* TableNodeInterpretator::OwnTextBlock(size_t n) {
  // The name and key column of an earlier content may borrow the block that goes.
  for (FieldText* text : {&sqlName, &keyColumn})
    if (text->Length() != 0) *text = FieldText(text->ToString());
  // Only the two texts above are rescued. Field records that still borrow from the old block must
  // not be read after this point.
  ownTexts_.reset(new char[n]);
  return ownTexts_.get();
}

void TableNodeInterpretator::ThrowTableError(const char* message, double id) const {
  adt::StringBuilder text;
  text.AppendText(message).AppendText(msg::kTableWord).AppendView(displayName).AppendText(" [");
  adt::FormatDouble(text, id);
  text.AppendChar(']');
  throw adt::Exception(text.Data());
}

void TableNodeInterpretator::Load(double id, host::AgentSettings& settings) {
  settings_ = &settings;
  const int32_t placement = source_->NodePlacement(id);
  // The name is not fetched yet, so on a first load the message shows an empty name and only the
  // id identifies the node.
  if (placement == -1) ThrowTableError(msg::kStructureError, id);
  if (placement == 1) ThrowTableError(msg::kStructureInBin, id);
  nodeId = id;
  displayName = arena_ ? source_->NodeNameIn(id, *arena_) : FieldText(source_->NodeName(id));
  if (content_) {
    // The lent buffer is filled anew for the next table, so nothing in the structure may keep
    // pointing into it after Read.
    source_->NodeContent(id, *content_);
    Read(content_->Data(), content_->Size(), settings);
    return;
  }
  adt::ScratchBuffer content;
  source_->NodeContent(id, *content);
  Read(content->Data(), content->Size(), settings);
}

const TableField* TableNodeInterpretator::FindField(int32_t id) const noexcept {
  // When ids repeat, the first record wins. The pointer holds only until the list grows or is
  // cleared.
  for (const TableField& f : fields)
    if (f.id == id) return &f;
  return nullptr;
}

const char* TableNodeInterpretator::ColumnName(int32_t fieldId, bool alternative) const {
  if (fieldId == -1) {
    if (keyKind == 0 || keyKind == 2) return "ID";
    // Key kind 1 needs exactly one key field: a count of 0 or 2 throws, and 1 goes on to
    // keyColumn. Kinds other than 0, 1 and 2 reach keyColumn without this check.
    if (keyKind == 1) {
      if (keyFieldCount <= 0) ThrowTableError(msg::kNoPrimaryKey, nodeId);
      if (keyFieldCount > 1) ThrowTableError(msg::kCompositeKey, nodeId);
    }
    return keyColumn.Text();
  }
  if (const TableField* f = FindField(fieldId)) {
    if (alternative && !f->altName.IsEmpty()) return f->altName.Text();
    return f->name.Text();
  }
  adt::StringBuilder text;
  text.AppendText(msg::kFieldNotFound)
      .AppendText(msg::kFieldNotFoundTable)
      .AppendView(sqlName)
      .AppendText(msg::kFieldNotFoundField)
      .AppendInt(fieldId)
      .AppendChar(']');
  throw adt::Exception(text.Data());
}


// ---------------------------------------------------------------------------------------------
// The request's cache

TableNodeInterpretatorList::~TableNodeInterpretatorList() {
  // The structures were built by placement new in the arena, so their destructors must be called
  // here. The arena, content buffer and shared connection are members and still exist at this
  // point.
  for (size_t i = items_.size(); i-- > 0;) items_[i].table->~TableNodeInterpretator();
}

namespace {

// The slot where a node id's probing starts, for 2^bits slots; ids that compare equal (0 and
// -0) start at the same slot.
uint32_t HomeSlot(double nodeId, int bits) noexcept {
  if (nodeId == 0) nodeId = 0;
  uint64_t v;
  std::memcpy(&v, &nodeId, sizeof v);
  // The top bits are used because small whole numbers stored as doubles end in long runs of zero
  // bits, which the product keeps. With 64 slots, bits is 6 and the shift of 58 gives 0 to 63;
  // bits must not be 0.
  return uint32_t((v * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

int SlotBits(size_t slots) noexcept { return std::countr_zero(slots); }

}  // namespace

uint32_t& TableNodeInterpretatorList::Slot(double nodeId) {
  // Growing first keeps a free slot, so the probing below ends. With 64 slots, 31 items still fit
  // (2 * 32 = 64), while 32 items give 66 and double the index. An empty index becomes 64 slots
  // before the mask is computed.
  if (2 * (items_.size() + 1) > slots_.size()) GrowIndex();
  const size_t mask = slots_.size() - 1;
  for (size_t s = HomeSlot(nodeId, SlotBits(slots_.size()));; s = (s + 1) & mask) {
    uint32_t& at = slots_[s];
    if (at == 0 || items_[at - 1].nodeId == nodeId) return at;  // a NaN matches nothing
  }
}

void TableNodeInterpretatorList::GrowIndex() {
  // The old block stays in the arena.
  slots_.assign(std::max<size_t>(64, 2 * slots_.size()), 0);
  const size_t mask = slots_.size() - 1;
  for (uint32_t i = 0; i < items_.size(); ++i) {
    size_t s = HomeSlot(items_[i].nodeId, SlotBits(slots_.size()));
    while (slots_[s] != 0) s = (s + 1) & mask;
    // Positions are stored plus one because 0 marks a free slot: item 0 is entered as 1.
    slots_[s] = i + 1;
  }
}

TableNodeInterpretator* TableNodeInterpretatorList::FindOrLoad(double nodeId) {
  uint32_t& slot = Slot(nodeId);
  if (slot != 0) return items_[slot - 1].table;
  // Room is made before the table is built, so the push_back after a successful load cannot fail
  // and leave a structure that nobody destroys.
  if (items_.size() == items_.capacity()) items_.reserve(items_.empty() ? 32 : 2 * items_.size());
  auto* t = new (arena_.Allocate(sizeof(TableNodeInterpretator)))
      TableNodeInterpretator(*source_, &connection_, &arena_, &*content_);
  try {
    t->Load(nodeId, *settings_);
  } catch (...) {
    t->~TableNodeInterpretator();  // its arena room stays unused until the request ends
    throw;
  }
  // Loading a table touches neither the list nor its index: the slot is still the free one.
  items_.push_back({t->nodeId, t});
  // The slot is filled last, so a load that threw leaves it free and the next request for that
  // node tries again.
  slot = uint32_t(items_.size());
  return t;
}

TableNodeInterpretator* TableNodeInterpretatorList::FindTableNodeInterpretator(double nodeId) noexcept {
  try {
    return FindOrLoad(nodeId);
  } catch (const std::exception& e) {
    // Building the message can throw as well; this function is noexcept, so such a failure is
    // swallowed and the answer is still null.
    try {
      adt::StringBuilder text;
      adt::AppendExceptionText(e, text);
      adt::WriteLog(adt::kLogError, text.Data());
    } catch (...) {
    }
  } catch (...) {
    adt::WriteLog(adt::kLogError, "! TableNodeInterpretatorList::FindTableNodeInterpretator");
  }
  return nullptr;
}

}  // namespace sqlgen
