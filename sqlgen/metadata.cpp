#include "sqlgen/metadata.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "base/exceptions.h"
#include "base/log.h"
#include "base/tagged.h"
#include "base/thread_spare.h"
#include "agentlib/db_conf.h"
#include "agentlib/jni_helpers.h"
#include "sqlgen/dialect.h"
#include "sqlgen/jni_local.h"
#include "sqlgen/messages.h"

namespace sqlgen {

// ---------------------------------------------------------------------------------------------
// The Java metadata engine

namespace {

constexpr const char* kMtdEngine = "norvel/agent/mtd/MtdEngine";

// The node id argument of an engine up-call. The array forms of the calls take it as it is;
// the variadic forms would work the method's signature out again on every call.
class NodeArgument {
 public:
  explicit NodeArgument(double nodeId) noexcept { value_.d = jdouble(nodeId); }
  operator const jvalue*() const noexcept { return &value_; }

 private:
  jvalue value_;
};

// How many local references of its calls a source inside a native leaves to the native's frame.
constexpr int32_t kFramedRefs = 64;

// The engine class and method ids found for the native class of the last requests, shared by
// every thread. The loader of a native's class resolves a name to the same class each time
// once it did, so the engine found for one native class object is the engine for every later
// native call of that class object; the global references keep both classes loaded and with
// them the method ids valid. A request takes its own local reference to the engine class, so a
// request of another class object may replace the record meanwhile.
struct KeptEngine {
  std::mutex lock;
  jclass nativeClass = nullptr;  // global reference
  jclass engine = nullptr;       // global reference
  jmethodID placement = nullptr, content = nullptr, name = nullptr;
};

KeptEngine& Kept() {
  static KeptEngine kept;  // never emptied: a global reference cannot be dropped at exit
  return kept;
}

}  // namespace

// A local reference one call made, released (or left to the native's frame) when it goes.
template <typename T>
class JniMetadataSource::CallRef {
 public:
  CallRef(JniMetadataSource& source, T ref) noexcept : source_(source), ref_(ref) {}
  CallRef(const CallRef&) = delete;
  CallRef& operator=(const CallRef&) = delete;
  ~CallRef() { source_.Release(ref_); }
  T get() const noexcept { return ref_; }

 private:
  JniMetadataSource& source_;
  T ref_;
};

JniMetadataSource::~JniMetadataSource() { Release(engine_); }

void JniMetadataSource::Release(jobject ref) noexcept {
  if (!ref) return;
  if (nativeClass_ && framedRefs_ < kFramedRefs) {
    ++framedRefs_;
    return;
  }
  env_->DeleteLocalRef(ref);
}

bool JniMetadataSource::TakeKeptEngine() {
  KeptEngine& kept = Kept();
  std::lock_guard<std::mutex> hold(kept.lock);
  if (!kept.nativeClass || !env_->IsSameObject(kept.nativeClass, nativeClass_)) return false;
  engine_ = static_cast<jclass>(env_->NewLocalRef(kept.engine));
  if (!engine_) return false;
  placement_ = kept.placement;
  content_ = kept.content;
  name_ = kept.name;
  return true;
}

void JniMetadataSource::KeepEngine() noexcept {
  KeptEngine& kept = Kept();
  std::lock_guard<std::mutex> hold(kept.lock);
  if (kept.nativeClass && env_->IsSameObject(kept.nativeClass, nativeClass_)) return;
  auto nativeClass = static_cast<jclass>(env_->NewGlobalRef(nativeClass_));
  auto engine = static_cast<jclass>(env_->NewGlobalRef(engine_));
  if (!nativeClass || !engine) {
    env_->ExceptionClear();
    if (nativeClass) env_->DeleteGlobalRef(nativeClass);
    if (engine) env_->DeleteGlobalRef(engine);
    return;
  }
  if (kept.nativeClass) {
    env_->DeleteGlobalRef(kept.nativeClass);
    env_->DeleteGlobalRef(kept.engine);
  }
  kept.nativeClass = nativeClass;
  kept.engine = engine;
  kept.placement = placement_;
  kept.content = content_;
  kept.name = name_;
}

JNIEnv* JniMetadataSource::BindEngine() {
  if (!nativeClass_) {
    env_ = host::GetThreadJniEnv();
  } else {
    // Room in the native's frame for the references left to it.
    if (env_->EnsureLocalCapacity(kFramedRefs) != 0) {
      env_->ExceptionClear();
      framedRefs_ = kFramedRefs;
    }
    if (TakeKeptEngine()) return env_;
  }
  jclass engine = host::FindJavaClass(env_, kMtdEngine);
  try {
    placement_ = host::GetJavaStaticMethod(env_, engine, "JNI_getNodePlacement", "(D)I");
    content_ = host::GetJavaStaticMethod(env_, engine, "JNI_getRuntimeNodeContent", "(D)[B");
    name_ = host::GetJavaStaticMethod(env_, engine, "getNodeName", "(D)Ljava/lang/String;");
  } catch (...) {
    env_->DeleteLocalRef(engine);
    throw;
  }
  engine_ = engine;
  if (nativeClass_) KeepEngine();
  return env_;
}

int32_t JniMetadataSource::NodePlacement(double nodeId) {
  JNIEnv* env = Bind();
  const jint placement = env->CallStaticIntMethodA(engine_, placement_, NodeArgument(nodeId));
  host::CheckJavaException(env, host::kJavaExceptionThrow);
  return placement;
}

void JniMetadataSource::NodeContent(double nodeId, adt::ByteBuffer& out) {
  JNIEnv* env = Bind();
  CallRef<jbyteArray> array(*this, static_cast<jbyteArray>(env->CallStaticObjectMethodA(engine_, content_, NodeArgument(nodeId))));
  // A failing call also answers null: its exception comes first.
  host::CheckJavaException(env, host::kJavaExceptionThrow);
  CopyByteArray(env, array.get(), out);
}

adt::String JniMetadataSource::NodeName(double nodeId) {
  JNIEnv* env = Bind();
  CallRef<jstring> name(*this, static_cast<jstring>(env->CallStaticObjectMethodA(engine_, name_, NodeArgument(nodeId))));
  host::CheckJavaException(env, host::kJavaExceptionThrow);
  return host::JavaStringToText(env, name.get());
}

FieldText MetadataSource::NodeNameIn(double nodeId, RequestArena&) { return FieldText(NodeName(nodeId)); }

FieldText JniMetadataSource::NodeNameIn(double nodeId, RequestArena& arena) {
  JNIEnv* env = Bind();
  CallRef<jstring> name(*this, static_cast<jstring>(env->CallStaticObjectMethodA(engine_, name_, NodeArgument(nodeId))));
  host::CheckJavaException(env, host::kJavaExceptionThrow);
  struct Room {
    RequestArena* arena;
    char* text;
  } room{&arena, nullptr};
  const int32_t length = host::JavaStringToText(
      env, name.get(),
      [](void* context, int32_t n) {
        auto* r = static_cast<Room*>(context);
        r->text = static_cast<char*>(r->arena->Allocate(size_t(n) + 1));
        r->text[n] = 0;
        return r->text;
      },
      &room);
  return length == 0 ? FieldText() : FieldText(room.text, length);
}

// ---------------------------------------------------------------------------------------------
// Node connections

bool WipeSecret(adt::String& secret) noexcept {
  if (secret.Length() == 0) return false;  // nothing to overwrite, and empty already
  bool wiped = false;
  if (!secret.IsEmpty() && secret.RefCount() == 1) {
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

// The f64 of the item 151 that must follow a marker whose value was skipped.
double ReadFollowingNodeId(adt::TaggedReader& r) {
  const uint8_t tag = r.NextTag();
  if (tag != 151) adt::ThrowInvalidTag(151, tag);
  return r.ReadDouble();
}

// Empties a text; one that is empty already is left alone (no handle is taken or released).
void ClearText(adt::String& text) noexcept {
  if (text.Length() != 0) text = adt::String();
}

void UpperCaseCp1251(adt::String& text) {
  if (text.IsEmpty()) return;
  text.MakeUnique();
  char* p = text.Data();
  for (int32_t i = 0; i < text.Length(); ++i) p[i] = char(adt::FoldCp1251(uint8_t(p[i])));
}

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
      case 3: WipeSecret(c.password); r.ReadString(c.password); break;
      case 4: case 10: r.ReadString(c.database); break;
      case 5: c.auditEnabled = 1; break;
      case 6: r.ReadString(c.dataLogScheme); break;
      case 7: r.ReadString(c.scheme); break;
      case 8: r.ReadString(c.oracleDbLink); break;
      case 9: c.extraFlag = 1; break;
      case 11: r.ReadString(c.firebirdDataPath); break;
      case 12: c.embeddedFirebird = 1; break;
      case 17: r.ReadString(c.dbConfSection); break;
      case 20:
        r.SkipValue();
        c.redirectNodeId = ReadFollowingNodeId(r);
        break;
      default: break;
    }
  }
  // The reader's buffer held the password too.
  std::memset(content.Data(), 0, size_t(content.Size()));

  if (!c.dbConfSection.IsEmpty()) ApplyDbConfSection(c, settings);
  if (c.kind == 0) ClearText(c.scheme);
  if (c.kind == 4) {
    c.kind = host::MetadataDBKind(settings);
    c.database = settings.MetabaseDB;
    if (c.login.IsEmpty()) {
      c.login = settings.MetabaseLogin;
      c.password = settings.MetabasePassword;
    }
    if (c.scheme.IsEmpty() && (c.kind == 2 || c.kind == 6 || c.kind == 8)) {
      c.scheme = settings.MetabaseScheme;
      if (c.scheme.IsEmpty()) c.scheme = c.login;
    }
    if (adt::StringView(settings.MetabaseDBTypeName) == adt::StringView("FIREBIRD_EMBED")) c.embeddedFirebird = 1;
  }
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
  if (c.redirectNodeId != 0) LoadNodeConnection(source, c, c.redirectNodeId, settings);
  return DialectByKind(c.kind);
}

const SqlDialect& DialectForTable(MetadataSource& source, double tableNodeId, host::AgentSettings& settings) {
  double connectionNode = 0;
  {
    TableNodeInterpretator table(source);
    table.Load(tableNodeId, settings);
    connectionNode = table.connectionNodeId;
  }
  return DialectForNode(source, connectionNode, settings);
}

const SqlDialect& DialectForTable(TableNodeInterpretatorList& tables, double tableNodeId) {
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

RequestArena::~RequestArena() {
  // The largest chunk stays with the thread for its next request.
  Chunk* kept = nullptr;
  for (Chunk* c = chunks_; c; c = c->next)
    if (!kept || c->size > kept->size) kept = c;
  while (chunks_) {
    Chunk* next = chunks_->next;
    if (chunks_ == kept)
      adt::GiveSpareBlock(chunks_, chunks_->size);
    else
      ::operator delete(chunks_);
    chunks_ = next;
  }
}

namespace {
constexpr size_t kArenaAlign = alignof(std::max_align_t);
constexpr size_t RoundUp(size_t n) { return (n + kArenaAlign - 1) & ~(kArenaAlign - 1); }
}  // namespace

void* RequestArena::Allocate(size_t n) {
  n = RoundUp(n);
  if (size_t(end_ - at_) >= n) {
    void* p = at_;
    at_ += n;
    return p;
  }
  return AllocateInNewChunk(n);
}

void RequestArena::GiveBack(void* from, void* to) noexcept {
  if (static_cast<char*>(to) != at_) return;
  // Blocks start at addresses aligned for any object (chunks are, and so are their headers).
  at_ = reinterpret_cast<char*>(RoundUp(reinterpret_cast<uintptr_t>(from)));
}

void* RequestArena::AllocateInNewChunk(size_t n) {
  const size_t header = RoundUp(sizeof(Chunk));
  size_t size = nextChunkSize_;
  if (size < header + n) size = header + n;
  // The first chunk is the one the thread kept from its last request, when it is large enough.
  void* block = chunks_ ? ::operator new(size) : adt::TakeSpareBlock(size, size);
  // Later chunks grow, so that a request over many tables needs few of them.
  while (nextChunkSize_ <= size && nextChunkSize_ < (size_t(1) << 20)) nextChunkSize_ *= 2;
  auto* chunk = static_cast<Chunk*>(block);
  chunk->next = chunks_;
  chunk->size = size;
  chunks_ = chunk;
  char* p = reinterpret_cast<char*>(chunk) + header;
  at_ = p + n;
  end_ = reinterpret_cast<char*>(chunk) + size;
  return p;
}

static_assert(std::is_nothrow_copy_constructible_v<TableField>);

TableFieldList& TableFieldList::operator=(const TableFieldList& other) {
  if (this == &other) return *this;
  clear();
  reserve(other.size_);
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
    new (grown + i) TableField(data_[i]);
    data_[i].~TableField();
  }
  if (!arena_) ::operator delete(data_);
  data_ = grown;
  capacity_ = n;
}

void TableFieldList::ShrinkInArena() noexcept {
  if (!arena_ || capacity_ == size_) return;
  arena_->GiveBack(data_ + size_, data_ + capacity_);
  capacity_ = size_;
  if (size_ == 0) data_ = nullptr;
}

TableNodeInterpretator::~TableNodeInterpretator() = default;

char* TableNodeInterpretator::OwnTextBlock(size_t n) {
  // The name and key column of an earlier content may borrow the block that goes.
  for (FieldText* text : {&sqlName, &keyColumn})
    if (text->Length() != 0) *text = FieldText(text->ToString());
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
  if (placement == -1) ThrowTableError(msg::kStructureError, id);
  if (placement == 1) ThrowTableError(msg::kStructureInBin, id);
  nodeId = id;
  displayName = arena_ ? source_->NodeNameIn(id, *arena_) : FieldText(source_->NodeName(id));
  if (content_) {
    source_->NodeContent(id, *content_);
    Read(content_->Data(), content_->Size(), settings);
    return;
  }
  adt::ScratchBuffer content;
  source_->NodeContent(id, *content);
  Read(content->Data(), content->Size(), settings);
}

namespace {

// The readers below read a nested list: the value of a tag-202 item, whole.

void ReadPeriods(adt::TaggedReader& list, std::vector<ValidityPeriod>& periods) {
  while (const uint8_t tag = list.NextTag()) {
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

// Sub-items before the first group have no group to go to and are read past.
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
      f.hasLink = f.linkedTableNodeId != 0 && f.linkedFieldId != 0;
    }
  }
}

void ReadNestedBytes(adt::TaggedReader& outer, std::vector<uint8_t>& bytes) {
  adt::MemoryTaggedReader r(outer);
  bytes.assign(r.Data(), r.Data() + r.LoadedLength());
}

// How many field records (items 10) a table structure holds, so that the field array is
// allocated once: the item headers are walked without reading a value. Only a hint: a stream
// that ends early just stops the count, and the reader that follows reports it.
size_t CountFields(const uint8_t* p, uint64_t size) noexcept {
  size_t n = 0;
  adt::WalkItemHeaders(p, size, [&](uint8_t tag, uint64_t) { n += tag == 10; });
  return n;
}

// The largest block taken from a request's arena for the texts of a content at a time.
constexpr size_t kTextBlock = 4096;

// The free part of the room for the texts of a content: a block of the request's arena (a new
// one is taken when a text does not fit), or the structure's own block, as large as the content
// and so large enough for all its texts (each text item has a header of 2 bytes or more and
// takes its length + 1).
struct FreeText {
  char* at;
  char* end;
  RequestArena* arena;        // null: the structure's own block
  const uint8_t* contentEnd;  // the texts still to come lie before it
  uint64_t contentSize;
  bool held = false;          // a text was read into a string of its own
};

// The next n + 1 bytes of the room (n below its size), the last one 0.
char* ClaimRoom(FreeText& room, uint32_t n) noexcept {
  char* p = room.at;
  p[n] = 0;
  room.at = p + n + 1;
  return p;
}

// A text read into the room when it does not fit or was not at hand whole (a long header, or a
// value beyond the data). value/n: the value when it was at hand whole (then consumed), else
// null and r the reader at its item. A value that is longer than the content can be is read as
// a string of its own, with the reader's errors.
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
    const size_t block = RoundUp(std::max(size_t(n) + 1, size_t(std::min<uint64_t>(bound + 1, kTextBlock))));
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

// A text whose n bytes are at hand at value, kept in the room.
__attribute__((always_inline)) inline void KeepText(FreeText& room, FieldText& out, const uint8_t* value, uint32_t n) {
  if (n != 0 && n < uint64_t(room.end - room.at)) [[likely]] {
    char* p = ClaimRoom(room, n);
    std::memcpy(p, value, n);
    out = FieldText(p, int32_t(n));
    return;
  }
  ReadTextSlow(nullptr, room, out, value, n);
}

// The text of the reader's current item.
void ReadText(adt::TaggedReader& r, FreeText& room, FieldText& out) {
  uint32_t n = 0;
  if (const uint8_t* value = r.TakeBufferedValue(n))
    KeepText(room, out, value, n);
  else
    ReadTextSlow(&r, room, out, nullptr, 0);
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

// Reads the items from at to end with the general reader, field the record read last: what the
// content holds in other forms than the usual ones, with the reader's errors.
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
  const size_t textRoom = RoundUp(size_t(size));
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

const TableField* TableNodeInterpretator::FindField(int32_t id) const noexcept {
  for (const TableField& f : fields)
    if (f.id == id) return &f;
  return nullptr;
}

const char* TableNodeInterpretator::ColumnName(int32_t fieldId, bool alternative) const {
  if (fieldId == -1) {
    if (keyKind == 0 || keyKind == 2) return "ID";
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

const std::vector<TableLink>& TableNodeInterpretator::ParseLinks() {
  if (linkBlob.empty()) return links;
  const std::vector<uint8_t> blob = std::move(linkBlob);
  linkBlob.clear();
  adt::TaggedBufferReader r(blob.data(), blob.size());
  TableLink* link = nullptr;
  TableLinkItem* item = nullptr;
  while (const uint8_t tag = r.NextTag()) {
    if (tag == 1) {
      link = &links.emplace_back();
      link->id = r.ReadInt();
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
        item = nullptr;
        break;
      }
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

// ---------------------------------------------------------------------------------------------
// The request's cache

TableNodeInterpretatorList::~TableNodeInterpretatorList() {
  for (size_t i = items_.size(); i-- > 0;) items_[i].table->~TableNodeInterpretator();
}

namespace {

// The slot where a node id's probing starts, for 2^bits slots; ids that compare equal (0 and
// -0) start at the same slot.
uint32_t HomeSlot(double nodeId, int bits) noexcept {
  if (nodeId == 0) nodeId = 0;
  uint64_t v;
  std::memcpy(&v, &nodeId, sizeof v);
  return uint32_t((v * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

int SlotBits(size_t slots) noexcept { return std::countr_zero(slots); }

}  // namespace

uint32_t& TableNodeInterpretatorList::Slot(double nodeId) {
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
    slots_[s] = i + 1;
  }
}

TableNodeInterpretator* TableNodeInterpretatorList::FindOrLoad(double nodeId) {
  uint32_t& slot = Slot(nodeId);
  if (slot != 0) return items_[slot - 1].table;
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
  slot = uint32_t(items_.size());
  return t;
}

TableNodeInterpretator* TableNodeInterpretatorList::FindTableNodeInterpretator(double nodeId) noexcept {
  try {
    return FindOrLoad(nodeId);
  } catch (const std::exception& e) {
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
