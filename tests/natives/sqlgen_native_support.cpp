/*
 * Runs a JVM inside the test process, sends SQL generation requests to it and takes the replies
 * apart. Tables go in as metadata nodes first, then Call or Repeat passes a request as bytes, and
 * the returned bytes become items, typed bind values or readable text. A Java exception in such a
 * call stays pending and the reply comes back empty, so it has to be collected with
 * TakeJavaException before most other JNI work. The builders at the end produce tables and
 * matching requests, which agree on node ids, table keys and column numbers.
 */
#include "tests/natives/sqlgen_native_support.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "base/encodings.h"
#include "base/log.h"
#include "base/tagged.h"
#include "agentlib/jni_helpers.h"
#include "host/jvm_host.h"
#include "agentlib/settings.h"
#include "platform/threads.h"
#include "tests/sqlgen/table_node.h"
#include "tests/support/jvm_case.h"

namespace sqlgen::test {

namespace {

// Swaps the local class reference for a global one, because the class is kept in a member and used
// long after this call. The destructor releases it.
jclass GlobalClass(JNIEnv* env, const char* name) {
  jclass local = host::FindJavaClass(env, name);
  auto global = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  return global;
}

}  // namespace

// Settings and extra options are filled in before CreateJvm. The JNIEnv obtained afterwards
// belongs to the constructing thread, so the methods that use it must run on that thread.
NativeJvm::NativeJvm(const std::string& jarDir, const std::string& logDir, bool checkJni,
                     const std::vector<std::string>& jvmOptions) {
  qvx_test::PrepareJvmSettings(std::filesystem::path(logDir) / "qvx", jarDir + "/agent.jar", checkJni);
  for (const std::string& o : jvmOptions) host::Settings.JvmExtraOptions.Add(o.c_str());
  // The agent installs its fault guard before it creates the JVM, which then chains to it.
  plat::InstallFaultGuard();
  host::CreateJvm();
  env_ = host::GetThreadJniEnv();
  mtd_ = GlobalClass(env_, "norvel/agent/mtd/MtdEngine");
  generatorClass_ = GlobalClass(env_, "norvel/agent/db/SqlGenerator");
  driver_ = GlobalClass(env_, "norvel/agent/db/GenerateSqlDriver");
  jobject g = env_->NewObject(generatorClass_, env_->GetMethodID(generatorClass_, "<init>", "()V"));
  host::CheckJavaException(env_, host::kJavaExceptionThrow);
  generator_ = env_->NewGlobalRef(g);
  env_->DeleteLocalRef(g);
  // Signatures must match the Java declarations exactly, and the Call methods pass their arguments
  // unchecked in this order: for putNode the id, placement, name, then content.
  putNode_ = env_->GetStaticMethodID(mtd_, "putNode", "(DILjava/lang/String;[B)V");
  call_ = env_->GetStaticMethodID(driver_, "call", "(DDILnorvel/agent/db/SqlGenerator;[B)[B");
  repeat_ = env_->GetStaticMethodID(driver_, "repeat", "(DDILnorvel/agent/db/SqlGenerator;[BI)[B");
  transform_ = env_->GetStaticMethodID(driver_, "transform", "(D)[B");
  host::CheckJavaException(env_, host::kJavaExceptionThrow);
}

// The global references go first, since env_ cannot be used once the JVM is destroyed.
NativeJvm::~NativeJvm() {
  if (env_) {
    for (jobject r : {jobject(mtd_), jobject(generatorClass_), jobject(driver_), generator_})
      if (r) env_->DeleteGlobalRef(r);
  }
  host::DestroyJvm();
}

// Returns a local reference that the caller must delete. An empty vector gives a zero-length
// array, not null.
jbyteArray NativeJvm::Array(const std::vector<uint8_t>& bytes) {
  jbyteArray a = env_->NewByteArray(jsize(bytes.size()));
  if (!bytes.empty()) env_->SetByteArrayRegion(a, 0, jsize(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
  return a;
}

// Takes over the local reference and deletes it. The exception check comes first because JNI
// forbids reading an array while an exception is pending. A pending exception, a null array and an
// empty array all give an empty vector.
std::vector<uint8_t> NativeJvm::Bytes(jbyteArray array) {
  std::vector<uint8_t> out;
  if (env_->ExceptionCheck()) return out;  // left for TakeJavaException
  if (!array) return out;
  out.resize(size_t(env_->GetArrayLength(array)));
  if (!out.empty()) env_->GetByteArrayRegion(array, 0, jsize(out.size()), reinterpret_cast<jbyte*>(out.data()));
  env_->DeleteLocalRef(array);
  return out;
}

// Unlike Call, this reports a Java exception at once as a C++ one, so a failed setup stops the
// test here.
void NativeJvm::PutNode(double id, const std::vector<uint8_t>& content, const char* nameUtf8, int32_t placement) {
  jstring name = env_->NewStringUTF(nameUtf8);
  jbyteArray bytes = Array(content);
  env_->CallStaticVoidMethod(mtd_, putNode_, id, jint(placement), name, bytes);
  host::CheckJavaException(env_, host::kJavaExceptionThrow);
  env_->DeleteLocalRef(name);
  env_->DeleteLocalRef(bytes);
}

// Null clears the field. The setting lives on generator_, so a Call given its own callbacks object
// is not affected by it.
void NativeJvm::ThrowIn(const char* method) {
  jstring s = method ? env_->NewStringUTF(method) : nullptr;
  env_->SetObjectField(generator_, env_->GetFieldID(generatorClass_, "throwIn", "Ljava/lang/String;"), s);
  if (s) env_->DeleteLocalRef(s);
}

void NativeJvm::SetServerTimeShift(double days) {
  env_->SetDoubleField(generator_, env_->GetFieldID(generatorClass_, "serverTimeShift", "D"), days);
}

void NativeJvm::RecordUpcalls(bool on) {
  env_->SetStaticBooleanField(mtd_, env_->GetStaticFieldID(mtd_, "recordUpcalls", "Z"), on ? JNI_TRUE : JNI_FALSE);
}

// A null request reaches Java as null, which differs from an empty one. Null callbacks select
// generator_.
std::vector<uint8_t> NativeJvm::Call(double tableId, double connectionId, int32_t kind,
                                     const std::vector<uint8_t>* request, jobject callbacks) {
  jbyteArray a = request ? Array(*request) : nullptr;
  auto reply = static_cast<jbyteArray>(
      env_->CallStaticObjectMethod(driver_, call_, tableId, connectionId, jint(kind), callbacks ? callbacks : generator_, a));
  // DeleteLocalRef is permitted with an exception pending, so the request can be released before
  // Bytes looks for one.
  if (a) env_->DeleteLocalRef(a);
  return Bytes(reply);
}

std::vector<uint8_t> NativeJvm::Transform(double nodeId) {
  return Bytes(static_cast<jbyteArray>(env_->CallStaticObjectMethod(driver_, transform_, nodeId)));
}

// The count goes to Java with a single request array, so native code crosses into Java once
// whatever the count.
std::vector<uint8_t> NativeJvm::Repeat(double tableId, double connectionId, int32_t kind,
                                       const std::vector<uint8_t>& request, int32_t count) {
  jbyteArray a = Array(request);
  auto reply = static_cast<jbyteArray>(
      env_->CallStaticObjectMethod(driver_, repeat_, tableId, connectionId, jint(kind), generator_, a, jint(count)));
  env_->DeleteLocalRef(a);
  return Bytes(reply);
}

std::string NativeJvm::TakeJavaException() {
  if (!env_->ExceptionCheck()) return "";
  try {
    host::CheckJavaException(env_, host::kJavaExceptionThrow);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "?";
}

// ---------------------------------------------------------------------------------------------
// Replies

namespace {

// A zero tag ends the list. Values are copied by length, so zero bytes inside numbers survive. The
// recursion appends to item.nested and never to out, which keeps the item reference valid.
void ParseItems(const uint8_t* data, size_t size, std::vector<ReplyItem>& out) {
  adt::TaggedBufferReader r(data, size);
  while (uint8_t tag = r.NextTag()) {
    ReplyItem& item = out.emplace_back();
    item.tag = tag;
    adt::String value;
    r.ReadString(value);
    item.value.assign(value.Text(), size_t(value.Length()));
    if (tag == adt::kNestedTag)
      ParseItems(reinterpret_cast<const uint8_t*>(item.value.data()), item.value.size(), item.nested);
  }
}

int32_t Le32(const std::string& v) {
  if (v.size() != 4) throw std::runtime_error("bind item of " + std::to_string(v.size()) + " bytes, need 4");
  uint32_t x = 0;
  // Starts at the highest byte: 2A 01 00 00 becomes 0x0000012A, or 298.
  for (int i = 3; i >= 0; --i) x = x << 8 | uint8_t(v[size_t(i)]);
  return int32_t(x);
}

double LeDouble(const std::string& v) {
  if (v.size() != 8) throw std::runtime_error("bind item of " + std::to_string(v.size()) + " bytes, need 8");
  double d;
  std::memcpy(&d, v.data(), 8);
  return d;
}

// Texts of a reply for a UTF-8 terminal: the UTF-8 ones as they are, the others from Windows-1251.
std::string Readable(const std::string& text) {
  bool ascii = true, utf8 = true;
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = uint8_t(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    ascii = false;
    // Sequence length from the lead byte; 0 marks a byte that cannot start one. For the
    // Windows-1251 bytes C4 E0, C4 announces two bytes but E0 is no continuation byte, so the
    // whole text is converted.
    const size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > text.size()) {
      utf8 = false;
      break;
    }
    for (size_t k = 1; k < n; ++k)
      if ((uint8_t(text[i + k]) & 0xC0) != 0x80) utf8 = false;
    if (!utf8) break;
    i += n;
  }
  if (ascii || utf8) return text;
  // A Windows-1251 character needs at most three bytes in UTF-8. The conversion's result then
  // trims the buffer to the length used.
  std::string out(text.size() * 3 + 1, '\0');
  out.resize(size_t(adt::Cp1251ToUtf8(text.data(), int64_t(text.size()), out.data(), int64_t(out.size()))));
  return out;
}

}  // namespace

std::vector<ReplyItem> ParseReply(const std::vector<uint8_t>& reply) {
  std::vector<ReplyItem> items;
  ParseItems(reply.data(), reply.size(), items);
  return items;
}

std::vector<int> ReplyTags(const std::vector<ReplyItem>& items) {
  std::vector<int> tags;
  for (const ReplyItem& i : items) tags.push_back(i.tag);
  return tags;
}

// Values keep the order of the nested items. A number of the wrong size or an unknown tag throws
// instead of being skipped.
std::vector<SqlValue> ReplyBinds(const ReplyItem& nested) {
  std::vector<SqlValue> values;
  for (const ReplyItem& i : nested.nested) {
    switch (i.tag) {
      case 1: {
        // Maps the type code in a null item to a value type: code 4 gives 5, code 8 gives 4, code
        // 13 gives 6. Codes outside 0 to 13 give 0.
        static constexpr int32_t kTypes[] = {0, 1, 2, 3, 5, 0, 0, 7, 4, 0, 0, 0, 0, 6};
        const int32_t code = Le32(i.value);
        values.push_back(SqlValue::Null(code >= 0 && code <= 13 ? kTypes[code] : 0));
        break;
      }
      case 2: values.push_back(SqlValue::Int(Le32(i.value))); break;
      case 3: values.push_back(SqlValue::Double(LeDouble(i.value))); break;
      case 4: values.push_back(SqlValue::Text(adt::String(i.value.c_str()))); break;
      case 5: values.push_back(SqlValue::Text(adt::String(i.value.c_str()), SQLV_TEXT)); break;
      case 6: values.push_back(SqlValue::Double(LeDouble(i.value), SQLV_DATE)); break;
      case 7: {
        std::u16string units;
        // Joins byte pairs, low byte first: 14 04 becomes 0x0414. An odd last byte is dropped.
        for (size_t k = 0; k + 1 < i.value.size(); k += 2)
          units.push_back(char16_t(uint8_t(i.value[k]) | uint8_t(i.value[k + 1]) << 8));
        adt::WString w;
        w.Assign(units.data(), int64_t(units.size()));
        values.push_back(SqlValue::Wide(w));
        break;
      }
      case 8: values.push_back(SqlValue::Int(Le32(i.value), SQLV_BOOL)); break;
      default: throw std::runtime_error("unknown bind item tag " + std::to_string(i.tag));
    }
  }
  return values;
}

// Bind numbers restart at 1 for each bind item, and items with other tags are left out of the
// text.
std::string DescribeReply(const std::vector<uint8_t>& reply) {
  std::string out;
  for (const ReplyItem& i : ParseReply(reply)) {
    switch (i.tag) {
      case 1: out += "error: " + Readable(i.value) + "\n"; break;
      case 2: out += "sql: " + Readable(i.value) + "\n"; break;
      case 4: out += "no statement\n"; break;
      case 202: {
        int n = 0;
        for (const SqlValue& v : ReplyBinds(i)) {
          out += "  bind " + std::to_string(++n) + ": ";
          char number[64];
          // Tested before the type, because a null value carries a type too.
          if (v.isNull) {
            out += "NULL";
          } else if (v.type == SQLV_INT || v.type == SQLV_BOOL) {
            out += std::to_string(v.intValue);
          } else if (v.type == SQLV_DOUBLE || v.type == SQLV_DATE) {
            // Seventeen significant digits are enough to tell any two doubles apart.
            std::snprintf(number, sizeof number, "%.17g", v.doubleValue);
            out += (v.type == SQLV_DATE ? "date " : "") + std::string(number);
          } else if (v.type == SQLV_WSTRING) {
            std::string u(size_t(v.wideText.Length()) * 3 + 1, '\0');
            u.resize(size_t(adt::Utf16ToUtf8(v.wideText.Text(), v.wideText.Length(), u.data(), int64_t(u.size()))));
            out += "'" + u + "'";
          } else {
            out += "'" + Readable(std::string(v.text.Text(), size_t(v.text.Length()))) + "'";
          }
          out += "\n";
        }
        break;
      }
      default: break;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Joined tables

namespace {

// Puts the connection node before the tables that refer to it. The name pointer belongs to the
// table list, so a Put that keeps the name beyond the list's life must copy it.
template <typename Put>
void ForTables(const std::vector<engines::Table>& tables, int32_t connectionKind, Put put) {
  put(kConnectionNode, Content().Int(1, connectionKind), "");
  for (const engines::Table& t : tables) put(t.node, TableNodeContent(t), t.name.c_str());
}

}  // namespace

void ServeTables(NativeJvm& jvm, const std::vector<engines::Table>& tables, int32_t connectionKind) {
  ForTables(tables, connectionKind, [&](double id, const Content& c, const char* name) { jvm.PutNode(id, c, name); });
}

// With three tables, T100, T101 and T102 get nodes 100 to 102, and only T100 has the extra columns
// REF101 and REF102, numbered 101 and 102 and pointing at those nodes.
std::vector<engines::Table> JoinedTables(int32_t tableCount) {
  using engines::ColumnType;
  std::vector<engines::Table> tables;
  for (int32_t i = 0; i < tableCount; ++i) {
    engines::Table& t = tables.emplace_back();
    t.name = "T" + std::to_string(100 + i);
    t.node = 100 + i;
    t.connectionNode = kConnectionNode;
    t.columns = {{"ID", ColumnType::Int}, {"NAME", ColumnType::Text, 1}, {"AMOUNT", ColumnType::Int, 2}};
    if (i == 0)
      for (int32_t k = 1; k < tableCount; ++k) t.columns.push_back({"REF" + std::to_string(100 + k), ColumnType::Int, 100 + k, 100.0 + k});
  }
  return tables;
}

void PutJoinedTables(NativeJvm& jvm, int32_t tableCount, int32_t connectionKind) {
  ServeTables(jvm, JoinedTables(tableCount), connectionKind);
}

void PutJoinedTables(FakeMetadata& meta, int32_t tableCount, int32_t connectionKind) {
  ForTables(JoinedTables(tableCount), connectionKind,
            [&](double id, const Content& c, const char* name) { meta.Put(id, c, name); });
}

// Needs at least one table when there are conditions, since they are spread by remainder.
RequestBuilder JoinedSearchDefinition(int32_t tableCount, int32_t conditionCount, int32_t sortCount) {
  // Table keys: the root 1, table 100 + k the key 1 + k.
  RequestBuilder tree;
  tree.Pair(1, 1, 0).Double(151, 100);
  if (tableCount > 1) {
    tree.Flag(5);
    // For k = 2 this adds key 3 for node 102, joined through the root's column 102. Flags 5 and 6
    // enclose the children and are left out for a lone root.
    for (int32_t k = 1; k < tableCount; ++k) tree.Pair(1, 1 + k, 2).Double(151, 100 + k).Pair(7, 0, 100 + k);
    tree.Flag(6);
  }
  RequestBuilder fields;
  for (int32_t k = 0; k < tableCount; ++k) fields.Int(1, 1 + k).Int(7, 0).Int(4, 1 + k).Int(5, 1);
  RequestBuilder conditions;
  for (int32_t c = 0; c < conditionCount; ++c) {
    // With three tables, conditions 0 to 4 use keys 1, 2, 3, 1, 2. Odd ones compare NAME, column
    // 1, and even ones AMOUNT, column 2: condition 3 is "name 3" on key 1, condition 4 is 40 on
    // key 2.
    const int32_t key = 1 + c % tableCount;
    conditions.Ints(1, {0, c % 2 ? 1 : 3, c == 0 ? 0 : 1});  // "=" for texts, ">" for numbers
    if (c % 2) {
      conditions.Pair(2, key, 1).Text(5, "name " + std::to_string(c));
    } else {
      conditions.Pair(2, key, 2).Int(3, c * 10);
    }
  }
  RequestBuilder sort;
  // At most one sort entry per table, so asking for five with two tables gives two. The last item
  // alternates 1, 0.
  for (int32_t s = 0; s < sortCount && s < tableCount; ++s) sort.Int(1, 1 + s).Int(2, 1).Int(3, s % 2 ? 0 : 1);
  RequestBuilder node;
  node.Nested(2, tree).Nested(6, fields);
  if (conditionCount > 0) node.Nested(3, conditions);
  if (sortCount > 0) node.Nested(20, sort);
  return node;
}

// Suits tables put by PutJoinedTables with the same tableCount; the 100 here equals the root
// table's node.
RequestBuilder JoinedSearchRequest(int32_t tableCount, int32_t conditionCount, int32_t sortCount) {
  RequestBuilder request;
  request.Nested(14, JoinedSearchDefinition(tableCount, conditionCount, sortCount)).Double(5, 100).Double(31, 5000);
  return request;
}

}  // namespace sqlgen::test
