// The generateSql native end to end: a process hosting the JVM with the stand-in Java side, the
// metadata nodes it serves, searches over joined tables, and the reply taken apart. Used by the
// tests, the demo and the benchmark.
#pragma once
#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sqlgen/values.h"
#include "tests/engines/fixture.h"
#include "tests/sqlgen/fakes.h"
#include "tests/sqlgen/request_builder.h"

namespace sqlgen::test {

// The process's one JVM over the stand-in's agent.jar, with the natives registered and a
// SqlGenerator callback object. The fault guard is installed before the JVM, as the agent does.
class NativeJvm {
 public:
  // jarDir: the folder of agent.jar; logDir: where the agent's log goes; jvmOptions: more
  // options for the JVM.
  NativeJvm(const std::string& jarDir, const std::string& logDir, bool checkJni,
            const std::vector<std::string>& jvmOptions = {});
  ~NativeJvm();
  NativeJvm(const NativeJvm&) = delete;
  NativeJvm& operator=(const NativeJvm&) = delete;

  JNIEnv* env() const noexcept { return env_; }
  jclass generatorClass() const noexcept { return generatorClass_; }
  jobject generator() const noexcept { return generator_; }

  void PutNode(double id, const std::vector<uint8_t>& content, const char* nameUtf8 = "", int32_t placement = 0);
  void PutNode(double id, const Content& content, const char* nameUtf8 = "", int32_t placement = 0) {
    PutNode(id, content.Bytes(), nameUtf8, placement);
  }
  // The callback object's method of this name throws (null: none).
  void ThrowIn(const char* method);
  void SetServerTimeShift(double days);
  // Whether MtdEngine records its up-calls (a long run would keep millions of lines).
  void RecordUpcalls(bool on);

  // generateSql called from Java (the stand-in's GenerateSqlDriver) with the request's bytes,
  // or a null array when request is null; callbacks null takes the generator object.
  std::vector<uint8_t> Call(double tableId, double connectionId, int32_t kind, const std::vector<uint8_t>* request,
                            jobject callbacks = nullptr);
  // transformToQuery called from Java (the stand-in's GenerateSqlDriver) for a search node.
  std::vector<uint8_t> Transform(double nodeId);
  // generateSql count times from a Java loop; the last reply.
  std::vector<uint8_t> Repeat(double tableId, double connectionId, int32_t kind, const std::vector<uint8_t>& request,
                              int32_t count);
  // A Java exception pending after a call, as its text (the exception is cleared); "" for none.
  std::string TakeJavaException();

 private:
  jbyteArray Array(const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> Bytes(jbyteArray array);

  JNIEnv* env_ = nullptr;
  jclass mtd_ = nullptr;
  jclass generatorClass_ = nullptr;
  jobject generator_ = nullptr;
  jclass driver_ = nullptr;
  jmethodID putNode_ = nullptr, call_ = nullptr, repeat_ = nullptr, transform_ = nullptr;
};

// One item of a reply; items of a nested tag 202 are in nested.
struct ReplyItem {
  uint8_t tag = 0;
  std::string value;
  std::vector<ReplyItem> nested;
};
// The items of a reply; a reply that ends inside an item throws.
std::vector<ReplyItem> ParseReply(const std::vector<uint8_t>& reply);
// The tags of the items, in order.
std::vector<int> ReplyTags(const std::vector<ReplyItem>& items);
// The bind values of a reply's nested tag 202, back as values (type from the item's tag).
std::vector<SqlValue> ReplyBinds(const ReplyItem& nested);

// The connection node of the described tables served here.
constexpr double kConnectionNode = 1;
// Serves the connection node (of the given kind) and the table nodes of the described tables
// under their node ids and names.
void ServeTables(NativeJvm& jvm, const std::vector<engines::Table>& tables, int32_t connectionKind);
// A world of joined tables, described without rows: table 100 (T100, the root) with reference
// fields 101.. (columns REF101..) to the tables 101.. (T101, ...), each table with the key column
// ID and the fields 1 NAME (text) and 2 AMOUNT (integer), all on the connection node.
std::vector<engines::Table> JoinedTables(int32_t tableCount);
// Those tables served with a connection of the given kind.
void PutJoinedTables(NativeJvm& jvm, int32_t tableCount, int32_t connectionKind);
void PutJoinedTables(FakeMetadata& meta, int32_t tableCount, int32_t connectionKind);
// A search over those tables: every table joined to the root, NAME of every table selected,
// conditionCount conditions on the tables' AMOUNT and NAME against constants (integers and
// texts in turn), and the first sortCount tables' NAME in the ORDER BY.
RequestBuilder JoinedSearchDefinition(int32_t tableCount, int32_t conditionCount, int32_t sortCount);
// The generateSql request of that search, as search node 5000 (tag 31).
RequestBuilder JoinedSearchRequest(int32_t tableCount, int32_t conditionCount, int32_t sortCount);

// The text of a reply for people: the statement, the bind values, or the failure.
std::string DescribeReply(const std::vector<uint8_t>& reply);

}  // namespace sqlgen::test
