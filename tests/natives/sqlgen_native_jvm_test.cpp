// generateSql end to end: the stand-in Java side calls the registered native of SqlGenerator,
// which reads metadata from MtdEngine and calls back into the SqlGenerator object. One JVM per
// process: ctest runs each case on its own, under -Xcheck:jni.
//
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1251_literal.h"
#include "agentlib/jni_helpers.h"
#include "host/jvm_host.h"
#include "natives/natives.h"
#include "natives/sql_generator_request.h"
#include "sqlgen/dialect.h"
#include "tests/engines/engine.h"
#include "tests/engines/fixture.h"
#include "tests/natives/sqlgen_native_support.h"
#include "tests/sqlgen/tag_dump.h"

namespace fs = std::filesystem;

namespace sqlgen::test {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class NativeJvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (host::JvmState.load() != 0) GTEST_SKIP() << "one JVM per process: run each case on its own (ctest does)";
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("qvx-sqlgen-native-" + std::to_string(rd()));
    fs::create_directories(dir_);
    jvm_ = std::make_unique<NativeJvm>(QVX_JAVA_JARS, dir_.string(), true);
    env_ = jvm_->env();
    ASSERT_EQ(env_->PushLocalFrame(100), 0);
  }
  void TearDown() override {
    if (env_) {
      EXPECT_FALSE(env_->ExceptionCheck());
      env_->PopLocalFrame(nullptr);
    }
    jvm_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // generateSql from Java; the call must leave no Java exception behind.
  std::vector<ReplyItem> Generate(double tableId, double connectionId, int32_t kind, const RequestBuilder* request,
                                  jobject callbacks = nullptr) {
    const std::vector<uint8_t> reply = jvm_->Call(tableId, connectionId, kind, request ? &request->Data() : nullptr,
                                                  callbacks);
    EXPECT_EQ(jvm_->TakeJavaException(), "");
    return ParseReply(reply);
  }
  std::vector<ReplyItem> Generate(int32_t kind, const RequestBuilder& request) { return Generate(0, 0, kind, &request); }
  int FetchCount(double id) {
    jclass mtd = host::FindJavaClass(env_, "norvel/agent/mtd/MtdEngine");
    const jint n = env_->CallStaticIntMethod(mtd, env_->GetStaticMethodID(mtd, "fetchCount", "(D)I"), id);
    EXPECT_FALSE(env_->ExceptionCheck());
    env_->DeleteLocalRef(mtd);
    return n;
  }
  // A failure with its stack: tag 1 = the message, tag 12 = the message and "\n\tat " lines.
  static void ExpectFailureWithStack(const std::vector<ReplyItem>& items, const std::string& message) {
    ASSERT_EQ(ReplyTags(items), (std::vector<int>{1, 12})) << message;
    EXPECT_EQ(items[0].value, message);
    EXPECT_TRUE(StartsWith(items[1].value, message + "\n\tat ")) << items[1].value;
  }
  // Table 100 over the PostgreSQL connection 7.
  void PutTable() {
    jvm_->PutNode(7, Content().Int(1, 8));
    jvm_->PutNode(100, Content().Text(23, "T100").Node(20, 7).Int(10, 1).Text(11, "NAME").Int(12, 3), "Сто");
  }
  static RequestBuilder OneTableDefinition() {
    return RequestBuilder().Nested(2, RequestBuilder().Pair(1, 1, 0).Double(151, 100));
  }

  fs::path dir_;
  std::unique_ptr<NativeJvm> jvm_;
  JNIEnv* env_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Bad requests

TEST_F(NativeJvmTest, NullOrEmptyRequestAnswersNoData) {
  const RequestBuilder empty;
  for (const RequestBuilder* request : {static_cast<const RequestBuilder*>(nullptr), &empty}) {
    const std::vector<ReplyItem> items = Generate(0, 0, 8, request);
    ASSERT_EQ(ReplyTags(items), (std::vector<int>{1}));
    EXPECT_EQ(items[0].value, "Не заданы исходные данные для генерации SQL");  // UTF-8
  }
}

TEST_F(NativeJvmTest, MalformedRequestsAnswerTheReadersError) {
  PutTable();
  struct Case {
    RequestBuilder request;
    std::string message;
  };
  std::vector<Case> cases = {
      {RequestBuilder().Nested(35, RequestBuilder().Bytes(3, "ab", 2)), "Invalid tag size(3) [need:4, but:2]"},
      {RequestBuilder().Int(31, 5), "Invalid tag size(31) [need:8, but:4]"},
      {RequestBuilder().Double(23, 5), "Invalid tag size(23) [need:4, but:8]"},
      {RequestBuilder().Flag(14).Int(3, 1), "Invalid tag [need:202, but:3]"},
  };
  for (const Case& c : cases) ExpectFailureWithStack(Generate(8, c.request), c.message);

  // A nested item that promises more bytes than the request holds.
  std::vector<uint8_t> bytes = RequestBuilder().Flag(14).Data();
  for (uint8_t b : {202, 50, 1, 2}) bytes.push_back(b);

  const std::vector<uint8_t> reply = jvm_->Call(0, 0, 8, &bytes);
  EXPECT_EQ(jvm_->TakeJavaException(), "");
  ExpectFailureWithStack(ParseReply(reply), "Tag stream unexpected eof");

  // A wide-text value (item 11) of odd length in a parameter block, with more items behind it:
  // the error names item 11, the one read.
  const std::vector<uint8_t> oddWide = {0x0F, 0x00, 0xCA, 0x0D, 0x01, 0x04, 0x01, 0x00, 0x00,
                                        0x00, 0x0B, 0x01, 0x41, 0x02, 0x00, 0x02, 0x00};
  const std::vector<uint8_t> wideReply = jvm_->Call(0, 0, 8, &oddWide);
  EXPECT_EQ(jvm_->TakeJavaException(), "");
  ExpectFailureWithStack(ParseReply(wideReply), "Invalid tag size(11) [need:2, but:1]");
}

// A request of 69 bytes whose one condition opens 2,000,000 brackets, run on a Java thread
// with a 1 MB stack and on one with the default stack: the reply is the error, and the
// process goes on.
TEST_F(NativeJvmTest, DeepBracketsOnAJavaThreadAnswerAnError) {
  PutTable();
  RequestBuilder conditions;
  conditions.Ints(1, {2000000, 1, 0}).Pair(2, 1, 1).Text(5, "x");
  const RequestBuilder definition = RequestBuilder().Nested(2, RequestBuilder().Pair(1, 1, 0).Double(151, 100));
  const std::vector<uint8_t> bytes =
      RequestBuilder().Nested(14, RequestBuilder().Append(definition).Nested(3, conditions)).Double(5, 100).Data();
  EXPECT_LE(bytes.size(), 70u);
  jclass driver = host::FindJavaClass(env_, "norvel/agent/db/GenerateSqlDriver");
  jmethodID m = env_->GetStaticMethodID(driver, "callOnThread", "(DDILnorvel/agent/db/SqlGenerator;[BJ)[B");
  ASSERT_NE(m, nullptr);
  for (const jlong stack : {jlong(1) << 20, jlong(0)}) {
    jbyteArray a = env_->NewByteArray(jsize(bytes.size()));
    env_->SetByteArrayRegion(a, 0, jsize(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    auto reply = static_cast<jbyteArray>(
        env_->CallStaticObjectMethod(driver, m, 0.0, 0.0, jint(8), jvm_->generator(), a, stack));
    ASSERT_EQ(jvm_->TakeJavaException(), "");
    std::vector<uint8_t> out(size_t(env_->GetArrayLength(reply)));
    env_->GetByteArrayRegion(reply, 0, jsize(out.size()), reinterpret_cast<jbyte*>(out.data()));
    const std::vector<ReplyItem> items = ParseReply(out);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].tag, 1);
    EXPECT_TRUE(Contains(items[0].value, " слишком глубокая вложенность скобок (больше 64, строка: 0"_w1251))
        << DumpTags(out);
    env_->DeleteLocalRef(a);
    env_->DeleteLocalRef(reply);
  }
  env_->DeleteLocalRef(driver);
}

TEST_F(NativeJvmTest, MissingTablesAndConnectionsAnswerTheirErrors) {
  PutTable();
  jvm_->PutNode(9, Content().Int(1, 8), "", 1);  // a connection in the recycle bin
  const RequestBuilder request = RequestBuilder().Double(31, 1);
  // Dialect of a table that does not exist.
  ExpectFailureWithStack(Generate(999, 0, -1, &request), "Ошибка получения структуры таблица  [999]"_w1251);
  // The connection node comes before the table node.
  ExpectFailureWithStack(Generate(100, 9, -1, &request), "Ошибка получения подключения к базе(узел 9 в корзине)"_w1251);
  // A root table that does not exist.
  ExpectFailureWithStack(Generate(8, RequestBuilder().Double(5, 555)),
                         "Не найдена таблица в поиске(узел таблицы: 555 узел поиска: 0)"_w1251);
  // A definition over a table that does not exist.
  const RequestBuilder definition = RequestBuilder().Nested(2, RequestBuilder().Pair(1, 1, 0).Double(151, 556));
  ExpectFailureWithStack(Generate(8, RequestBuilder().Nested(14, definition)),
                         "Не найдена таблица в поиске(узел таблицы: 556 узел поиска: 0)"_w1251);
}

// Generation that fails answers the search's error text alone, in Windows-1251.
TEST_F(NativeJvmTest, GenerationFailureAnswersTheErrorTextAlone) {
  PutTable();
  jvm_->PutNode(200, Content().Text(23, "T200").Node(20, 7).Int(10, 1).Text(11, "NAME").Int(12, 3));
  const std::vector<ReplyItem> items = Generate(8, RequestBuilder().Nested(14, OneTableDefinition()).Double(5, 200));
  ASSERT_EQ(ReplyTags(items), (std::vector<int>{1}));
  EXPECT_TRUE(StartsWith(items[0].value, "Фильтр построен для таблицы [100], а запускается для таблицы [200]"_w1251))
      << DumpTags(std::vector<uint8_t>(items[0].value.begin(), items[0].value.end()));
}

// A formula the parser refuses, where a field token opens a bracket, embedded SQL (18) follows
// and COALESCE (15) closes it with no argument: an extended search's output field, a condition's
// expression operand and the expression compared with a boolean field under NVL (modifier 1)
// each answer the parser's error, and the same JVM goes on to generate a sound request.
TEST_F(NativeJvmTest, RefusedFormulaAnswersItsErrorAndTheProcessLives) {
  jvm_->PutNode(7, Content().Int(1, 8));
  jvm_->PutNode(100, Content().Text(23, "T100").Node(20, 7)
                         .Int(10, 1).Text(11, "NAME").Int(12, 3)
                         .Int(10, 2).Text(11, "FLAG").Int(12, 7));
  // Token items: 7 kind, 3 brackets, 4 table key, 5 field id, 6 code.
  const RequestBuilder refused = RequestBuilder()
                                     .Int(7, 0).Int(3, 1).Int(4, 1).Int(5, 1)
                                     .Int(7, 1).Int(6, 18)
                                     .Int(7, 1).Int(6, 15).Int(3, -1);
  const RequestBuilder tree = RequestBuilder().Pair(1, 1, 0).Double(151, 100);
  const auto request = [&](const RequestBuilder& node) {
    return RequestBuilder().Nested(14, RequestBuilder().Nested(2, tree).Append(node)).Double(5, 100);
  };
  const RequestBuilder field = request(
      RequestBuilder().Int(15, 1).Nested(6, RequestBuilder().Int(1, 1).Append(refused)));
  const RequestBuilder operand = request(
      RequestBuilder().Nested(3, RequestBuilder().Ints(1, {0, 1, 0}).Pair(2, 1, 1).Nested(11, refused)));
  const RequestBuilder nvl = request(RequestBuilder().Nested(
      3, RequestBuilder().Ints(1, {0, 1, 0}).Int(12, 1).Pair(2, 1, 2).Nested(11, refused)));
  EXPECT_LE(field.Size(), 110u);
  for (const RequestBuilder* r : {&field, &operand, &nvl}) {
    const std::vector<ReplyItem> items = Generate(8, *r);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0].tag, 1);
    EXPECT_TRUE(StartsWith(items[0].value, "Ошибка в выражении для поля"_w1251)) << items[0].value;
  }
  const RequestBuilder name = RequestBuilder().Int(7, 0).Int(4, 1).Int(5, 1);
  const std::vector<ReplyItem> sound =
      Generate(8, request(RequestBuilder().Int(15, 1).Nested(6, RequestBuilder().Int(1, 1).Append(name))));
  ASSERT_FALSE(sound.empty());
  EXPECT_EQ(sound[0].tag, 2);
  EXPECT_TRUE(Contains(sound[0].value, "T0.NAME")) << sound[0].value;
}

// A Java exception of a callback is the request's failure: the reply names it and the call
// returns to Java with no exception pending.
TEST_F(NativeJvmTest, JavaExceptionInACallbackIsAnErrorReply) {
  PutTable();
  jvm_->ThrowIn("toServerTime");
  for (const RequestBuilder& request : {RequestBuilder().Double(33, 45000),  // before the definition
                                        RequestBuilder().Nested(14, OneTableDefinition()).Double(33, 45000)}) {
    const std::vector<ReplyItem> items = Generate(8, request);
    ASSERT_EQ(ReplyTags(items), (std::vector<int>{1, 12}));
    EXPECT_TRUE(Contains(items[0].value, "java.lang.IllegalStateException: stand-in failure in toServerTime"))
        << items[0].value;
  }
}

TEST_F(NativeJvmTest, DateCallbackWithoutCallbackObjectIsAnError) {
  PutTable();
  const std::vector<uint8_t> request = RequestBuilder().Double(33, 45000).Data();
  jclass cls = jvm_->generatorClass();
  jmethodID m = env_->GetStaticMethodID(cls, "generateSql", "(DDDILnorvel/agent/db/SqlGenerator;[B)[B");
  jbyteArray a = env_->NewByteArray(jsize(request.size()));
  env_->SetByteArrayRegion(a, 0, jsize(request.size()), reinterpret_cast<const jbyte*>(request.data()));
  auto reply = static_cast<jbyteArray>(env_->CallStaticObjectMethod(cls, m, 0.0, 0.0, 0.0, jint(8), nullptr, a));
  ASSERT_EQ(jvm_->TakeJavaException(), "");
  std::vector<uint8_t> bytes(size_t(env_->GetArrayLength(reply)));
  env_->GetByteArrayRegion(reply, 0, jsize(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
  ExpectFailureWithStack(ParseReply(bytes), "Ошибка получения констант: host == 0 || cls == 0 || env == 0");
}

// ---------------------------------------------------------------------------------------------
// Dialect choice

// A kind of 0 or more reads no metadata (kind 9 has no record of its own); a negative kind
// reads the connection of the connection node, else of the table's node.
TEST_F(NativeJvmTest, DialectChoiceReadsMetadataOnlyForANegativeKind) {
  PutTable();
  const RequestBuilder request = RequestBuilder().Double(31, 1);
  ASSERT_EQ(ReplyTags(Generate(100, 0, 9, &request)), (std::vector<int>{1}));
  EXPECT_EQ(FetchCount(100), 0);
  EXPECT_EQ(FetchCount(7), 0);
  ASSERT_EQ(ReplyTags(Generate(100, 0, -1, &request)), (std::vector<int>{1}));
  EXPECT_EQ(FetchCount(100), 1);
  const int connectionReads = FetchCount(7);
  EXPECT_GE(connectionReads, 1);
  ASSERT_EQ(ReplyTags(Generate(100, 7, -1, &request)), (std::vector<int>{1}));
  EXPECT_EQ(FetchCount(100), 1);  // the connection node alone
  EXPECT_EQ(FetchCount(7), connectionReads + 1);
}

// The table that gives the dialect is the search's root: its structure is fetched once per
// request, and again by the next request (nothing of it outlives a call).
TEST_F(NativeJvmTest, DialectTableIsLoadedOncePerRequest) {
  PutTable();
  RequestBuilder request;
  request.Nested(14, OneTableDefinition()).Double(5, 100).Double(31, 1);
  Generate(100, 0, -1, &request);
  EXPECT_EQ(FetchCount(100), 1);
  Generate(100, 0, -1, &request);
  EXPECT_EQ(FetchCount(100), 2);
}

// The metadata engine is the class the generator's own class loader resolves. agent.jar loaded
// again by a second loader gives a second SqlGenerator with its own MtdEngine: each class reads
// its own engine's tables, in whatever order their requests come, in generateSql and in
// transformToQuery alike.
TEST_F(NativeJvmTest, EachGeneratorClassReadsItsOwnMetadataEngine) {
  PutTable();
  jvm_->PutNode(1000, RequestBuilder().Node(1, 100).Append(OneTableDefinition()).Data());

  jclass fileClass = env_->FindClass("java/io/File");
  jobject file = env_->NewObject(fileClass, env_->GetMethodID(fileClass, "<init>", "(Ljava/lang/String;)V"),
                                 env_->NewStringUTF((std::string(QVX_JAVA_JARS) + "/agent.jar").c_str()));
  jobject uri = env_->CallObjectMethod(file, env_->GetMethodID(fileClass, "toURI", "()Ljava/net/URI;"));
  ASSERT_EQ(jvm_->TakeJavaException(), "");
  jobject url = env_->CallObjectMethod(uri, env_->GetMethodID(env_->GetObjectClass(uri), "toURL", "()Ljava/net/URL;"));
  ASSERT_EQ(jvm_->TakeJavaException(), "");
  jobjectArray urls = env_->NewObjectArray(1, env_->FindClass("java/net/URL"), url);
  jclass loaderClass = env_->FindClass("java/net/URLClassLoader");
  jobject loader = env_->NewObject(loaderClass, env_->GetMethodID(loaderClass, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V"),
                                   urls, nullptr);
  ASSERT_EQ(jvm_->TakeJavaException(), "");
  jmethodID loadClass = env_->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
  auto load = [&](const char* name) {
    auto cls = static_cast<jclass>(env_->CallObjectMethod(loader, loadClass, env_->NewStringUTF(name)));
    EXPECT_EQ(jvm_->TakeJavaException(), "") << name;
    return cls;
  };
  jclass otherGenerator = load("norvel.agent.db.SqlGenerator");
  jclass otherMtd = load("norvel.agent.mtd.MtdEngine");
  jclass otherDriver = load("norvel.agent.db.GenerateSqlDriver");
  ASSERT_TRUE(otherGenerator && otherMtd && otherDriver);
  ASSERT_FALSE(env_->IsSameObject(otherGenerator, jvm_->generatorClass()));
  const host::NativeClassTable& natives = natives::SqlGeneratorNatives();
  ASSERT_EQ(env_->RegisterNatives(otherGenerator, natives.methods, natives.count), 0);
  jobject otherCallbacks = env_->NewObject(otherGenerator, env_->GetMethodID(otherGenerator, "<init>", "()V"));
  ASSERT_EQ(jvm_->TakeJavaException(), "");

  // The other engine: the same connection, table 100 under another name, no search node 1000.
  jmethodID putNode = env_->GetStaticMethodID(otherMtd, "putNode", "(DILjava/lang/String;[B)V");
  auto put = [&](double id, const std::vector<uint8_t>& content) {
    jbyteArray bytes = env_->NewByteArray(jsize(content.size()));
    env_->SetByteArrayRegion(bytes, 0, jsize(content.size()), reinterpret_cast<const jbyte*>(content.data()));
    env_->CallStaticVoidMethod(otherMtd, putNode, id, jint(0), env_->NewStringUTF("other"), bytes);
    ASSERT_EQ(jvm_->TakeJavaException(), "");
  };
  put(7, Content().Int(1, 8).Bytes());
  put(100, Content().Text(23, "U100").Node(20, 7).Int(10, 1).Text(11, "NAME").Int(12, 3).Bytes());

  // generateSql through a driver class with its callbacks object, on e's thread: the first item
  // of the reply.
  const std::vector<uint8_t> request = RequestBuilder().Nested(14, OneTableDefinition()).Double(5, 100).Data();
  auto generate = [&](JNIEnv* e, jclass driver, jobject callbacks) {
    jmethodID call = e->GetStaticMethodID(driver, "call", "(DDILnorvel/agent/db/SqlGenerator;[B)[B");
    jbyteArray a = e->NewByteArray(jsize(request.size()));
    e->SetByteArrayRegion(a, 0, jsize(request.size()), reinterpret_cast<const jbyte*>(request.data()));
    auto reply = static_cast<jbyteArray>(e->CallStaticObjectMethod(driver, call, 0.0, 0.0, jint(8), callbacks, a));
    e->DeleteLocalRef(a);
    if (e->ExceptionCheck()) {
      e->ExceptionClear();
      return ReplyItem{0, "Java exception", {}};
    }
    std::vector<uint8_t> bytes(size_t(e->GetArrayLength(reply)));
    e->GetByteArrayRegion(reply, 0, jsize(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
    e->DeleteLocalRef(reply);
    const std::vector<ReplyItem> items = ParseReply(bytes);
    return items.empty() ? ReplyItem{} : items[0];
  };
  auto global = [&](jobject ref) { return env_->NewGlobalRef(ref); };
  const auto firstDriver = static_cast<jclass>(global(host::FindJavaClass(env_, "norvel/agent/db/GenerateSqlDriver")));
  jmethodID otherTransform = env_->GetStaticMethodID(otherDriver, "transform", "(D)[B");
  for (int round = 0; round < 2; ++round) {
    const ReplyItem first = generate(env_, firstDriver, jvm_->generator());
    EXPECT_EQ(first.tag, 2);
    EXPECT_TRUE(Contains(first.value, "from T100 T0")) << round << ": " << first.value;
    const ReplyItem other = generate(env_, otherDriver, otherCallbacks);
    EXPECT_EQ(other.tag, 2);
    EXPECT_TRUE(Contains(other.value, "from U100 T0")) << round << ": " << other.value;

    EXPECT_EQ(ReplyTags(ParseReply(jvm_->Transform(1000))), (std::vector<int>{6})) << round;
    EXPECT_EQ(jvm_->TakeJavaException(), "");
    // The other engine has no search node 1000.
    auto failed = static_cast<jbyteArray>(env_->CallStaticObjectMethod(otherDriver, otherTransform, 1000.0));
    ASSERT_EQ(jvm_->TakeJavaException(), "");
    std::vector<uint8_t> bytes(size_t(env_->GetArrayLength(failed)));
    env_->GetByteArrayRegion(failed, 0, jsize(bytes.size()), reinterpret_cast<jbyte*>(bytes.data()));
    env_->DeleteLocalRef(failed);
    const std::vector<ReplyItem> items = ParseReply(bytes);
    ASSERT_EQ(ReplyTags(items), (std::vector<int>{1, 12})) << round;
    EXPECT_TRUE(StartsWith(items[0].value, "Ошибка получения структуры"_w1251)) << round;
  }

  // Both classes on several threads at once, one class object after the other all the time.
  const auto otherDriverGlobal = static_cast<jclass>(global(otherDriver));
  jobject otherCallbacksGlobal = global(otherCallbacks);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      JNIEnv* e = host::GetThreadJniEnv();
      for (int i = 0; i < 50; ++i) {
        const bool other = (i + t) % 2 == 1;
        const ReplyItem item = other ? generate(e, otherDriverGlobal, otherCallbacksGlobal)
                                     : generate(e, firstDriver, jvm_->generator());
        EXPECT_TRUE(Contains(item.value, other ? "from U100 T0" : "from T100 T0")) << item.value;
      }
      JavaVM* vm = nullptr;
      e->GetJavaVM(&vm);
      vm->DetachCurrentThread();
    });
  for (std::thread& t : threads) t.join();
  for (jobject r : {jobject(firstDriver), jobject(otherDriverGlobal), otherCallbacksGlobal}) env_->DeleteGlobalRef(r);
}

// ---------------------------------------------------------------------------------------------
// doubleToString

TEST_F(NativeJvmTest, DoubleToStringWritesTheGeneratorsNumbers) {
  jclass cls = jvm_->generatorClass();
  jmethodID m = env_->GetStaticMethodID(cls, "doubleToString", "(D)Ljava/lang/String;");
  for (auto [value, text] : std::vector<std::pair<double, std::string>>{{1.0, "1"}, {0.0, "0"}, {12.5, "12.5"}, {-3.25, "-3.25"}}) {
    auto s = static_cast<jstring>(env_->CallStaticObjectMethod(cls, m, value));
    ASSERT_EQ(jvm_->TakeJavaException(), "");
    EXPECT_EQ(std::string(host::JavaStringToUtf8(env_, s).Text()), text);
    env_->DeleteLocalRef(s);
  }
}

// ---------------------------------------------------------------------------------------------
// With the statement driver

struct DialectCase {
  int32_t kind;
  const char* name;
};
const DialectCase kDialects[] = {{0, "firebird"}, {3, "mssql"}, {6, "oracle"}, {7, "generic"}, {8, "postgresql"}, {10, "h2"}};

// A search over joined tables for every dialect: the statement with one "?" per bind value, the
// values in marker order, the node comment where the dialect writes one, and the reply's items.
// A request over hundreds of tables makes two Java references per table: the references the
// native holds stay within what it asked the JVM for (-Xcheck:jni reports "JNI local refs"
// otherwise, which fails the case).
TEST_F(NativeJvmTest, ARequestOverManyTablesHoldsFewLocalReferences) {
  PutJoinedTables(*jvm_, 300, 8);
  const RequestBuilder request = JoinedSearchRequest(300, 4, 2);
  const std::vector<ReplyItem> items = Generate(100, 0, -1, &request);
  ASSERT_EQ(ReplyTags(items), (std::vector<int>{2, 8, 3, 202}));
  EXPECT_TRUE(Contains(items[0].value, "from T100 T0")) << items[0].value;
  EXPECT_EQ(FetchCount(399), 1);  // every table was read
}

TEST_F(NativeJvmTest, JoinedSearchBecomesSqlWithBindsForEveryDialect) {
  for (const DialectCase& d : kDialects) {
    PutJoinedTables(*jvm_, 5, d.kind);
    const RequestBuilder request = JoinedSearchRequest(5, 4, 2);
    const std::vector<ReplyItem> items = Generate(100, 0, -1, &request);
    ASSERT_EQ(ReplyTags(items), (std::vector<int>{2, 8, 3, 202})) << d.name;
    const std::string& sql = items[0].value;
    const bool comment = (DialectByKind(d.kind).flags & DF_NODE_COMMENT) != 0;
    EXPECT_EQ(StartsWith(sql, "/*f:5000*/ "), comment) << d.name << ": " << sql;
    // The tables the conditions and the sort use are joined; the unused T104 is left out.
    for (const char* table : {"T100 T0", "T101 T1", "T102 T2", "T103 T3"}) EXPECT_TRUE(Contains(sql, table)) << d.name << ": " << sql;
    EXPECT_FALSE(Contains(sql, "T104 ")) << d.name << ": " << sql;
    const std::vector<SqlValue> binds = ReplyBinds(items[3]);
    ASSERT_EQ(binds.size(), 4u) << d.name;
    EXPECT_EQ(CountBindMarkers(sql), 4) << d.name << ": " << sql;
    EXPECT_EQ(binds[0].intValue, 0);
    EXPECT_STREQ(binds[1].text.Text(), "name 1");
    EXPECT_EQ(binds[2].intValue, 20);
    EXPECT_STREQ(binds[3].text.Text(), "name 3");
    EXPECT_EQ(SpliceBinds(sql, binds).find("?<missing>"), std::string::npos);
  }
}

// Inline mode writes the values into the statement: no markers, an empty tag 202.
TEST_F(NativeJvmTest, InlineValuesLeaveNoBinds) {
  PutJoinedTables(*jvm_, 3, 8);
  RequestBuilder request = JoinedSearchRequest(3, 2, 1);
  request.Flag(30);
  const std::vector<ReplyItem> items = Generate(100, 0, -1, &request);
  ASSERT_EQ(ReplyTags(items), (std::vector<int>{2, 8, 3, 202}));
  EXPECT_EQ(CountBindMarkers(items[0].value), 0) << items[0].value;
  EXPECT_TRUE(items[3].nested.empty());
  EXPECT_TRUE(Contains(items[0].value, "'name 1'")) << items[0].value;
}

// Conditions added by the request restrict the whole filter: "A OR B" of the definition and
// "C" of the request give (A OR B) AND C.
TEST_F(NativeJvmTest, AddedConditionsAreBracketedAndJoinedWithAnd) {
  PutJoinedTables(*jvm_, 1, 8);
  RequestBuilder definition = JoinedSearchDefinition(1, 0, 0);
  definition.Nested(3, RequestBuilder()
                           .Ints(1, {0, 1, 0}).Pair(2, 1, 2).Int(3, 1)
                           .Ints(1, {0, 1, 2}).Pair(2, 1, 2).Int(3, 2));
  RequestBuilder request;
  request.Nested(14, definition).Double(5, 100).Flag(30)
      .Nested(35, RequestBuilder().Nested(1, RequestBuilder().Ints(1, {0, 1, 0}).Pair(2, 1, 1).Text(5, "x")));
  const std::vector<ReplyItem> items = Generate(100, 0, -1, &request);
  ASSERT_EQ(ReplyTags(items), (std::vector<int>{2, 8, 3, 202}));
  const std::string& sql = items[0].value;
  const size_t or_ = sql.find(" OR "), and_ = sql.find(") AND ");
  ASSERT_NE(or_, std::string::npos) << sql;
  ASSERT_NE(and_, std::string::npos) << sql;
  EXPECT_LT(or_, and_) << sql;
  EXPECT_TRUE(Contains(sql.substr(and_), "'x'")) << sql;
}

// The row limit and the node comment with the legend, through the whole road.
TEST_F(NativeJvmTest, RowLimitAndLegend) {
  PutJoinedTables(*jvm_, 2, 8);
  RequestBuilder request = JoinedSearchRequest(2, 0, 1);
  request.Int(23, 10).Flag(34);
  const std::vector<ReplyItem> items = Generate(100, 0, -1, &request);
  ASSERT_EQ(ReplyTags(items), (std::vector<int>{2, 8, 3, 202}));
  EXPECT_TRUE(Contains(items[0].value, " LIMIT 10")) << items[0].value;
  EXPECT_TRUE(Contains(items[0].value, "\r\n/*\r\n")) << items[0].value;
}

// The statement of a search over three joined tables runs on PostgreSQL (started by the test):
// the engine counts one parameter per bind value, the rows are the rows stated, and inline mode
// returns the same rows.
TEST_F(NativeJvmTest, JoinedSearchRunsOnPostgreSQL) {
  std::string why;
  engines::Engine* pg = engines::GetEngine("postgresql", &why);
  if (!pg) GTEST_SKIP() << why;
  using engines::Value;
  std::vector<engines::Table> tables = JoinedTables(3);
  tables[0].rows = {{Value::Int(1), Value::Text("a"), Value::Int(5), Value::Int(1), Value::Int(1)},
                    {Value::Int(2), Value::Text("b"), Value::Int(0), Value::Int(2), Value::Int(2)},
                    {Value::Int(3), Value::Text("c"), Value::Int(7), Value::Int(2), Value::Int(1)}};
  tables[1].rows = {{Value::Int(1), Value::Text("name 1"), Value::Int(0)}, {Value::Int(2), Value::Text("other"), Value::Int(0)}};
  tables[2].rows = {{Value::Int(1), Value::Text("x"), Value::Int(0)}, {Value::Int(2), Value::Text("y"), Value::Int(0)}};
  pg->Exec("DROP TABLE IF EXISTS T100, T101, T102");
  engines::LoadTables(*pg, tables);
  ServeTables(*jvm_, tables, 8);
  // T100.AMOUNT > 0 and T101.NAME = 'name 1', ordered by T100.NAME: the root's columns of row 1.
  const engines::Rows expected = {{"1", "5", "1", "1", "a"}};
  for (bool inlineValues : {false, true}) {
    RequestBuilder request = JoinedSearchRequest(3, 2, 1);
    if (inlineValues) request.Flag(30);
    const std::vector<ReplyItem> items = Generate(100, 0, -1, &request);
    ASSERT_EQ(ReplyTags(items), (std::vector<int>{2, 8, 3, 202}));
    const std::string& sql = items[0].value;
    std::vector<engines::Value> binds;
    for (const SqlValue& v : ReplyBinds(items[3])) {
      if (v.type == SQLV_INT) binds.push_back(engines::Value::Int(v.intValue));
      else binds.push_back(engines::Value::Text1251(std::string(v.text.Text(), size_t(v.text.Length()))));
    }
    EXPECT_EQ(binds.size(), inlineValues ? 0u : 2u) << sql;
    EXPECT_EQ(pg->ParamCount(sql, engines::Charset::Win1251), int(binds.size())) << sql;
    EXPECT_EQ(pg->Exec(sql, binds, engines::Charset::Win1251), expected) << sql;
  }
}

// A thread keeps its large blocks from one request for the next. Requests of every size, with
// and without the legend, and failures part-way through, one after another on the same thread,
// answer byte for byte what each answers alone on a new thread: nothing of an earlier request
// shows through, whether it ended well or not.
TEST_F(NativeJvmTest, RequestsOnOneThreadAnswerWhatEachAnswersAlone) {
  PutJoinedTables(*jvm_, 30, 3);
  RequestBuilder withLegend = JoinedSearchRequest(30, 20, 3);
  withLegend.Flag(34);
  const std::vector<std::vector<uint8_t>> requests = {
      JoinedSearchRequest(30, 20, 3).Data(),
      JoinedSearchRequest(2, 1, 1).Data(),
      withLegend.Data(),
      RequestBuilder().Nested(14, JoinedSearchDefinition(30, 20, 3)).Int(31, 5).Data(),  // fails after decoding
      JoinedSearchRequest(1, 0, 0).Data(),
      RequestBuilder().Nested(14, JoinedSearchDefinition(30, 20, 3)).Double(5, 999).Data(),  // built for another table: fails
      JoinedSearchRequest(30, 20, 3).Data(),
  };
  jclass driver = host::FindJavaClass(env_, "norvel/agent/db/GenerateSqlDriver");
  jmethodID onThread = env_->GetStaticMethodID(driver, "callOnThread", "(DDILnorvel/agent/db/SqlGenerator;[BJ)[B");
  ASSERT_NE(onThread, nullptr);
  for (const std::vector<uint8_t>& bytes : requests) {
    jbyteArray a = env_->NewByteArray(jsize(bytes.size()));
    env_->SetByteArrayRegion(a, 0, jsize(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    auto alone = static_cast<jbyteArray>(
        env_->CallStaticObjectMethod(driver, onThread, 100.0, 0.0, jint(-1), jvm_->generator(), a, jlong(0)));
    ASSERT_EQ(jvm_->TakeJavaException(), "");
    std::vector<uint8_t> expected(size_t(env_->GetArrayLength(alone)));
    env_->GetByteArrayRegion(alone, 0, jsize(expected.size()), reinterpret_cast<jbyte*>(expected.data()));
    env_->DeleteLocalRef(a);
    env_->DeleteLocalRef(alone);

    const std::vector<uint8_t> reply = jvm_->Call(100, 0, -1, &bytes, nullptr);
    EXPECT_EQ(jvm_->TakeJavaException(), "");
    const std::vector<ReplyItem> items = ParseReply(reply);
    ASSERT_FALSE(items.empty());
    if (items[0].tag == 1) {
      // A failure: the same message; its stack names this thread's own frames.
      EXPECT_EQ(items[0].value, ParseReply(expected).at(0).value);
    } else {
      EXPECT_EQ(DescribeReply(reply), DescribeReply(expected));
      EXPECT_EQ(reply, expected);
    }
  }
  env_->DeleteLocalRef(driver);
}

// ---------------------------------------------------------------------------------------------
// transformToQuery

// A stored search becomes a query description: reply item 6 alone, decoded as a tag tree.
TEST_F(NativeJvmTest, TransformToQueryAnswersTheDescription) {
  PutTable();
  jvm_->PutNode(1000, RequestBuilder().Node(1, 100).Append(OneTableDefinition()).Data());
  const std::vector<ReplyItem> items = ParseReply(jvm_->Transform(1000));
  EXPECT_EQ(jvm_->TakeJavaException(), "");
  ASSERT_EQ(ReplyTags(items), (std::vector<int>{6}));
  const std::string& description = items[0].value;
  EXPECT_EQ(DumpTags(reinterpret_cast<const uint8_t*>(description.data()), description.size()),
            "1\n"
            "151 d:100\n"
            "15 i:2\n"
            "25 i:0\n"
            "2\n"
            "202 {\n"
            "  1 i:2\n"
            "  2\n"
            "  202 {\n"
            "    1 i:5\n"
            "    202 {\n"
            "      1 i:1\n"
            "      7 \"T0\"\n"
            "      3\n"
            "      151 d:100\n"
            "    }\n"
            "  }\n"
            "}\n"
            "23 \"select T0.ID, null NAME from  #alias(T0)\"\n");
}

// A failed transformation is answered like a failed generation: the search's error text alone
// (Windows-1251), no description; an exception with its stack.
TEST_F(NativeJvmTest, TransformToQueryFailuresAnswerTheirTexts) {
  PutTable();
  jvm_->PutNode(400, Content().Text(23, "VIRT").Node(20, 7).Int(27, 2).Int(10, 1).Text(11, "V").Int(12, 3));
  const RequestBuilder virtualRoot = RequestBuilder().Nested(2, RequestBuilder().Pair(1, 1, 0).Double(151, 400));
  jvm_->PutNode(1001, RequestBuilder().Node(1, 400).Append(virtualRoot).Data());
  std::vector<ReplyItem> items = ParseReply(jvm_->Transform(1001));
  EXPECT_EQ(jvm_->TakeJavaException(), "");
  ASSERT_EQ(ReplyTags(items), (std::vector<int>{1}));
  EXPECT_EQ(items[0].value, "Производится выбор из таблицы, которая является виртуальной"_w1251);

  jvm_->PutNode(1002, RequestBuilder().Node(1, 100).Append(OneTableDefinition()).Int(15, 2).Data());
  items = ParseReply(jvm_->Transform(1002));
  EXPECT_EQ(jvm_->TakeJavaException(), "");
  ExpectFailureWithStack(items, "Неподдерживается преобразование сохраненной процедуры"_w1251);
}

}  // namespace
}  // namespace sqlgen::test
