// The metadata bridge: node connections and table structures read from the hosted metadata
// engine, and the per-request cache of table structures.
#pragma once
#include <jni.h>

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "base/containers.h"
#include "base/strings.h"
#include "base/thread_spare.h"
#include "agentlib/settings.h"
#include "sqlgen/request_arena.h"

namespace sqlgen {

struct SqlDialect;
class FieldText;

// Where the generator reads metadata nodes from.
class MetadataSource {
 public:
  virtual ~MetadataSource() = default;
  // -1 no connection or no node, 1 in the recycle bin, 0 in place (other values count as 0).
  virtual int32_t NodePlacement(double nodeId) = 0;
  // The node's content; a node without content leaves out empty.
  virtual void NodeContent(double nodeId, adt::ByteBuffer& out) = 0;
  // The display name; empty when the node has none.
  virtual adt::String NodeName(double nodeId) = 0;
  // The same kept with a request: in its arena where the source can write it there, else held.
  virtual FieldText NodeNameIn(double nodeId, RequestArena& arena);
};

// The hosted Java metadata engine (norvel/agent/mtd/MtdEngine), on the thread that made the
// object. Every Java exception of a call becomes an adt::Exception with the Java side's text.
// The class and its methods are looked up on first use and kept while the object lives (one
// request), so that a request over many tables does not look them up for every node.
class JniMetadataSource final : public MetadataSource {
 public:
  // On the calling thread's environment; every reference a call makes is released after it.
  JniMetadataSource() = default;
  // Inside a native method of nativeClass running on env's thread, for no longer than that
  // native call. The engine is the class the JVM resolves for that native: its class and
  // method ids are kept for the later calls of the same class object (a global reference keeps
  // the class loaded). The first local references of the calls are left for the JVM to release
  // when the native returns; beyond a few dozen each is released after its call.
  JniMetadataSource(JNIEnv* env, jclass nativeClass) noexcept : env_(env), nativeClass_(nativeClass) {}
  ~JniMetadataSource() override;
  JniMetadataSource(const JniMetadataSource&) = delete;
  JniMetadataSource& operator=(const JniMetadataSource&) = delete;

  int32_t NodePlacement(double nodeId) override;
  void NodeContent(double nodeId, adt::ByteBuffer& out) override;
  adt::String NodeName(double nodeId) override;
  FieldText NodeNameIn(double nodeId, RequestArena& arena) override;

 private:
  template <typename T>
  class CallRef;
  // The environment, with the engine class and its methods looked up on first use.
  JNIEnv* Bind() { return engine_ ? env_ : BindEngine(); }
  JNIEnv* BindEngine();
  // The engine kept for the native class by an earlier request, when there is one.
  bool TakeKeptEngine();
  void KeepEngine() noexcept;
  // Releases a local reference the object made, or leaves it to the native's frame.
  void Release(jobject ref) noexcept;
  JNIEnv* env_ = nullptr;
  jclass nativeClass_ = nullptr;
  jclass engine_ = nullptr;
  jmethodID placement_ = nullptr, content_ = nullptr, name_ = nullptr;
  int32_t framedRefs_ = 0;  // local references left to the native's frame
};

// Overwrites a secret's bytes when no other handle shares them, then empties the handle.
// True when bytes were overwritten.
bool WipeSecret(adt::String& secret) noexcept;

// The database connection of one metadata node. The password is wiped when the object goes.
struct NodeConnection {
  double nodeId = 0;
  int32_t kind = 0;
  adt::String database;
  adt::String firebirdDataPath;
  adt::String login;
  adt::String password;
  uint8_t auditEnabled = 0;
  adt::String dataLogScheme;
  adt::String scheme;
  adt::String oracleDbLink;
  uint8_t extraFlag = 0;
  uint8_t embeddedFirebird = 0;
  adt::String dbConfSection;
  double redirectNodeId = 0;

  NodeConnection() = default;
  NodeConnection(const NodeConnection&) = delete;
  NodeConnection& operator=(const NodeConnection&) = delete;
  ~NodeConnection() { WipeSecret(password); }
};

// Reads the connection of nodeId into c, completed from db.conf and the metadata settings.
void LoadNodeConnection(MetadataSource& source, NodeConnection& c, double nodeId,
                        host::AgentSettings& settings = host::Settings);

// The connection record that the tables of one request share: read once for each connection
// node during the request (its tables use only the scheme, the database link and the extra flag;
// the password is wiped after each read).
struct SharedConnection {
  NodeConnection record;
  bool loaded = false;  // record holds the connection of record.nodeId
};

// A text of a field record. The records of a table structure borrow their texts from the
// structure's text block (they live as long as the structure does, as the records themselves);
// a record made elsewhere (the columns of a recursive WITH entry) holds references of its own.
class FieldText {
 public:
  FieldText() noexcept : view_(""), length_(0), held_(false) {}
  // Borrows length bytes at text, which a 0 follows.
  FieldText(const char* text, int32_t length) noexcept : view_(text), length_(length), held_(false) {}
  // Holds a reference of text (an empty text is nothing to hold).
  FieldText(const adt::String& text) noexcept : length_(text.Length()), held_(text.Length() != 0) {
    if (held_)
      new (&text_) adt::String(text);
    else
      view_ = "";
  }
  FieldText(const FieldText& other) noexcept : length_(other.length_), held_(other.held_) {
    if (held_)
      new (&text_) adt::String(other.text_);
    else
      view_ = other.view_;
  }
  FieldText& operator=(const FieldText& other) noexcept {
    if (this != &other) {
      this->~FieldText();
      new (this) FieldText(other);
    }
    return *this;
  }
  ~FieldText() {
    if (held_) text_.~String();
  }

  const char* Text() const noexcept { return held_ ? text_.Text() : view_; }
  int32_t Length() const noexcept { return length_; }
  // As adt::String: a text whose first byte is 0 counts as empty.
  bool IsEmpty() const noexcept { return Text()[0] == 0; }
  operator adt::StringView() const noexcept { return adt::StringView(Text(), uint64_t(length_)); }
  // The text as a string: the held reference, or a copy of the borrowed bytes.
  adt::String ToString() const;
  explicit operator adt::String() const { return ToString(); }

 private:
  union {
    const char* view_;
    adt::String text_;
  };
  int32_t length_;
  bool held_;
};

struct TableField {
  // Members are set one by one rather than by clearing the whole record first (that clearing is
  // a slow block store for records this size).
  TableField() noexcept {}

  int32_t id = 0;
  FieldText name;
  int32_t dataType = 0;
  int32_t virtualFlag = 0;
  int32_t attr14 = 0;
  int32_t attr39 = 0;
  FieldText text13;
  FieldText altName;
  double refNodeId = 0;
  uint8_t flag24 = 0;
  uint8_t flag26 = 0;
  uint8_t isKey = 0;
  uint8_t marked = 0;
  uint8_t flag64 = 0;
  uint8_t flag65 = 0;
  uint8_t hasLink = 0;
  double linkedTableNodeId = 0;
  int32_t linkedFieldId = 0;
  int32_t role = 0;
  int32_t attr68 = 0;
  int32_t attr58 = 0;
  int32_t attr72 = 0;
  // Used only by the columns of a recursive WITH entry.
  int32_t sourceTableKey = 0;
  int32_t sourceFieldId = 0;
  uint8_t pathMark = 0;
};

struct FieldGroup {
  int32_t id = 0;
  adt::String name;
  adt::String text2;
  uint8_t flag4 = 0;
  uint8_t flag7 = 0;
  std::vector<int32_t> fieldIds;
  adt::String text6;
  int32_t value8 = 0;
  uint8_t flag9 = 0;
};

struct ValidityPeriod {
  double periodTableNodeId = 0;
  int32_t joinFieldId = 0;
  int32_t beginFieldId = 0;
  int32_t endFieldId = 0;
};

struct TableLinkItem {
  int32_t fieldId = 0;
  adt::String name;
  int32_t dataType = 0;
  double refNodeId = 0;
  int32_t mode = 0;  // 0 not given, 1 a value, 2 from a field of this table, 3 given by tag 12
  int32_t intValue = 0;
  double doubleValue = 0;
  adt::String textValue;
  int32_t sourceFieldId = 0;
  adt::String spare;
};

struct TableLink {
  int32_t id = 0;
  adt::String name;
  double linkedTableNodeId = 0;
  adt::String linkedSqlName;
  std::vector<TableLinkItem> items;
  uint8_t flag5 = 0;
  uint8_t flag6 = 0;
};

// The field records of a table: a request's table structures keep them in the request's arena,
// other lists on the heap. A copy is on the heap, so that it never borrows a request's arena
// unawares. As a vector, with one addition: the room a list holds beyond its records can be
// handed back to the arena (ShrinkInArena), so a reader can take room for as many records as a
// content could hold and keep only what it read; and a reader that left only borrowed texts in
// the records says so (TextsBorrowed), so that the records are then dropped without a visit.
// Any later change of a record (a write access) takes that back.
class TableFieldList {
 public:
  using value_type = TableField;
  using iterator = TableField*;
  using const_iterator = const TableField*;

  TableFieldList() noexcept = default;
  explicit TableFieldList(ArenaAllocator<TableField> allocator) noexcept : arena_(allocator.Arena()) {}
  TableFieldList(const TableFieldList& other) : TableFieldList() { *this = other; }
  // The records of other, in this list's own storage.
  TableFieldList& operator=(const TableFieldList& other);
  ~TableFieldList();

  size_t size() const noexcept { return size_; }
  size_t capacity() const noexcept { return capacity_; }
  bool empty() const noexcept { return size_ == 0; }
  TableField* data() noexcept { return Writable(); }
  const TableField* data() const noexcept { return data_; }
  TableField& operator[](size_t i) noexcept { return Writable()[i]; }
  const TableField& operator[](size_t i) const noexcept { return data_[i]; }
  TableField& back() noexcept { return Writable()[size_ - 1]; }
  const TableField& back() const noexcept { return data_[size_ - 1]; }
  iterator begin() noexcept { return Writable(); }
  iterator end() noexcept { return Writable() + size_; }
  const_iterator begin() const noexcept { return data_; }
  const_iterator end() const noexcept { return data_ + size_; }

  // A new empty record at the end.
  TableField& emplace_back() {
    if (size_ == capacity_) Grow(size_ ? 2 * size_ : 4);
    return *new (Writable() + size_++) TableField();
  }
  void push_back(const TableField& field) {
    if (size_ == capacity_) {
      const TableField copy(field);  // field may be one of the records that move
      Grow(size_ ? 2 * size_ : 4);
      new (Writable() + size_++) TableField(copy);
      return;
    }
    new (Writable() + size_++) TableField(field);
  }
  void reserve(size_t n) {
    if (n > capacity_) Grow(n);
  }
  void clear() noexcept {
    // A record without a text of its own has nothing to release.
    if (!textsBorrowed_ && size_ != 0) DestroyRecords();
    size_ = 0;
  }
  // Room for exactly the records held; the rest goes back to the arena when nothing was taken
  // from it since (else it stays unused until the request ends).
  void ShrinkInArena() noexcept;
  // No record holds a text of its own (each is empty or borrowed), until a record is written.
  void TextsBorrowed() noexcept { textsBorrowed_ = true; }

 private:
  void Grow(size_t n);
  void DestroyRecords() noexcept;
  TableField* Writable() noexcept {
    textsBorrowed_ = false;
    return data_;
  }

  TableField* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  RequestArena* arena_ = nullptr;  // null: on the heap
  bool textsBorrowed_ = false;
};

// The structure of one table node.
class TableNodeInterpretator {
 public:
  explicit TableNodeInterpretator(MetadataSource& source) : source_(&source) {}
  // connection: the record of the table's connection while the structure is qualified (a
  // request's list lends one to all its tables, which read it once for each connection node).
  // arena: where the texts read from the content are kept (a request's list lends its own);
  // without one the structure keeps them in a block of its own.
  // content: where the content is fetched into (a request's list lends one to all its tables);
  // without one a scratch buffer of the thread is taken for each load.
  TableNodeInterpretator(MetadataSource& source, SharedConnection* connection, RequestArena* arena = nullptr,
                         adt::ByteBuffer* content = nullptr)
      : fields(ArenaAllocator<TableField>(arena)), source_(&source), connection_(connection), arena_(arena),
        content_(content) {}
  TableNodeInterpretator(const TableNodeInterpretator&) = delete;
  TableNodeInterpretator& operator=(const TableNodeInterpretator&) = delete;
  ~TableNodeInterpretator();

  void Load(double nodeId, host::AgentSettings& settings = host::Settings);
  // Reads a table structure content (the body of Load after the name).
  void Read(const uint8_t* data, uint64_t size, host::AgentSettings& settings = host::Settings);
  // The column of a field; -1 is the record key.
  const char* ColumnName(int32_t fieldId, bool alternative) const;
  // The relationship links, parsed on first use.
  const std::vector<TableLink>& ParseLinks();
  // message + " таблица " + display name + " [" + id + "]".
  [[noreturn]] void ThrowTableError(const char* message, double nodeId) const;

  const TableField* FindField(int32_t id) const noexcept;
  MetadataSource& Source() const noexcept { return *source_; }
  // The arena of the request the structure was loaded for; null for a structure of its own.
  RequestArena* Arena() const noexcept { return arena_; }

  double nodeId = 0;
  FieldText displayName;  // in the arena, or held
  FieldText sqlName;      // with the texts read from the content, or held
  adt::String scheme;
  adt::String dbLink;
  int32_t keyKind = 0;
  FieldText keyColumn;    // with the texts read from the content (the key field's name), or held
  int32_t textKey = 0;
  int32_t keyFieldCount = 0;
  int32_t markedFieldCount = 0;
  double connectionNodeId = 0;
  TableFieldList fields;
  std::vector<FieldGroup> fieldGroups;
  int32_t tag60Value = 1;
  uint8_t tag30Flag = 1;
  uint8_t tag29Flag = 1;
  uint8_t tag48Flag = 0;
  std::vector<uint8_t> tag61Blob;
  uint8_t connectionExtraFlag = 0;
  uint8_t hasValidityPeriods = 0;
  std::vector<ValidityPeriod> periods;
  uint8_t hasRoleFields = 0;
  int32_t role2FieldId = 0;
  std::vector<TableLink> links;
  std::vector<uint8_t> linkBlob;

 private:
  // A block of the structure's own for the texts of a content of n bytes (a structure without
  // an arena); it replaces the block of an earlier content.
  char* OwnTextBlock(size_t n);

  MetadataSource* source_;
  SharedConnection* connection_ = nullptr;
  RequestArena* arena_ = nullptr;
  adt::ByteBuffer* content_ = nullptr;
  std::unique_ptr<char[]> ownTexts_;
  host::AgentSettings* settings_ = &host::Settings;
};

// The table structures loaded during one request.
class TableNodeInterpretatorList {
 public:
  explicit TableNodeInterpretatorList(MetadataSource& source, host::AgentSettings& settings = host::Settings)
      : source_(&source), settings_(&settings) {}
  ~TableNodeInterpretatorList();
  TableNodeInterpretatorList(const TableNodeInterpretatorList&) = delete;
  TableNodeInterpretatorList& operator=(const TableNodeInterpretatorList&) = delete;
  // Loads a node at most once per request; throws the loading errors.
  TableNodeInterpretator* FindOrLoad(double nodeId);
  // FindOrLoad, with any failure logged at ERR and answered by null.
  TableNodeInterpretator* FindTableNodeInterpretator(double nodeId) noexcept;
  MetadataSource& Source() const noexcept { return *source_; }
  host::AgentSettings& Settings() const noexcept { return *settings_; }
  size_t Count() const noexcept { return items_.size(); }

 private:
  struct Item {
    double nodeId;
    TableNodeInterpretator* table;  // in arena_
  };
  // The slot of the node in the index, or the free slot where it would go; the index has room
  // for one item more.
  uint32_t& Slot(double nodeId);
  // Twice the slots, every item entered anew.
  void GrowIndex();

  MetadataSource* source_;
  host::AgentSettings* settings_;
  RequestArena arena_;  // the structures, the texts and records of their fields, the lists below
  std::vector<Item, ArenaAllocator<Item>> items_{ArenaAllocator<Item>(&arena_)};  // in the order loaded
  // Open addressing by node id: position + 1 in items_, 0 for a free slot; a power of two of
  // slots, at most half of them taken.
  std::vector<uint32_t, ArenaAllocator<uint32_t>> slots_{ArenaAllocator<uint32_t>(&arena_)};
  SharedConnection connection_;  // lent to the tables
  adt::ScratchBuffer content_;   // lent to the tables: the content of the one being loaded
};

// The dialect of a node's connection (one redirect followed), and of the node holding a table.
const SqlDialect& DialectForNode(MetadataSource& source, double nodeId, host::AgentSettings& settings = host::Settings);
const SqlDialect& DialectForTable(MetadataSource& source, double tableNodeId,
                                  host::AgentSettings& settings = host::Settings);
// The same through a request's table structures: the table is loaded into the list (once per
// request), where the search finds it again.
const SqlDialect& DialectForTable(TableNodeInterpretatorList& tables, double tableNodeId);

}  // namespace sqlgen
