// The generator's JNI seams against a real JVM and the stand-in Java side: the metadata engine
// (MtdEngine) and the callbacks of the SqlGenerator object, Constants and QueryParameter.
// One JVM per process: ctest runs each case on its own, under -Xcheck:jni.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/log.h"
#include "agentlib/jni_helpers.h"
#include "host/jvm_host.h"
#include "agentlib/settings.h"
#include "sqlgen/dialect.h"
#include "sqlgen/host_callbacks.h"
#include "sqlgen/messages.h"
#include "sqlgen/metadata.h"
#include "sqlgen/search.h"
#include "tests/sqlgen/fakes.h"
#include "tests/support/jvm_case.h"

namespace fs = std::filesystem;
using host::Settings;

namespace sqlgen {
namespace {

using test::Content;
using test::Thrown;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SqlgenJvmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP leaves SetUp and the case body is not run, but TearDown still is. env_ is then
    // still null, which is why TearDown tests it.
    if (host::JvmState.load() != 0) GTEST_SKIP() << "one JVM per process: run each case on its own (ctest does)";
    dir_ = qvx_test::MakeCaseDir("qvx-sqlgen-jvm-");
    qvx_test::PrepareJvmSettings(dir_ / "qvx", std::string(QVX_JAVA_JARS) + "/agent.jar");
    host::CreateJvm();
    ASSERT_EQ(host::JvmState.load(), 1);
    env_ = host::GetThreadJniEnv();
    // Local references made from here on belong to this frame, so those a helper or a failed
    // assertion leaves behind last only until TearDown pops it. Zero means success; a fatal
    // failure here also keeps the body from running.
    ASSERT_EQ(env_->PushLocalFrame(200), 0);
    mtd_ = host::FindJavaClass(env_, "norvel/agent/mtd/MtdEngine");
    generatorClass_ = host::FindJavaClass(env_, "norvel/agent/db/SqlGenerator");
    generator_ = env_->NewObject(generatorClass_, env_->GetMethodID(generatorClass_, "<init>", "()V"));
    ASSERT_NE(generator_, nullptr);
  }
  void TearDown() override {
    if (env_) {
      // A case must have consumed every Java exception it provoked. One still pending at the end
      // means that some call failed unnoticed or that an error was reported without clearing it.
      EXPECT_FALSE(env_->ExceptionCheck());
      // Null means that no reference is carried out of the frame. This has to come before
      // DestroyJvm, while env_ is still usable.
      env_->PopLocalFrame(nullptr);
    }
    host::DestroyJvm();
    // The error_code overload does not throw, so files that cannot be deleted do not turn a passed
    // case into a failure.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Copies the encoded content into a new Java array and returns a local reference that the caller
  // releases. The cast only reinterprets unsigned bytes as Java's signed ones; the bit patterns
  // stay the same.
  jbyteArray Bytes(const Content& c) {
    const std::vector<uint8_t>& b = c.Bytes();
    jbyteArray a = env_->NewByteArray(jsize(b.size()));
    env_->SetByteArrayRegion(a, 0, jsize(b.size()), reinterpret_cast<const jbyte*>(b.data()));
    return a;
  }
  // Registers a node with the Java engine. The arguments must match the descriptor in order and
  // width: double id, int placement, String, byte[]. JNI varargs are not checked against it by the
  // compiler, hence the explicit jint.
  void PutNode(double id, const Content& c, const char* nameUtf8 = "", int32_t placement = 0) {
    jstring name = env_->NewStringUTF(nameUtf8);
    jbyteArray bytes = Bytes(c);
    env_->CallStaticVoidMethod(mtd_, env_->GetStaticMethodID(mtd_, "putNode", "(DILjava/lang/String;[B)V"), id,
                               jint(placement), name, bytes);
    host::CheckJavaException(env_, host::kJavaExceptionThrow);
    env_->DeleteLocalRef(name);
    env_->DeleteLocalRef(bytes);
  }
  // Reads back the Java side's own counter for a node, which lets a case tell a cached table from
  // one that was fetched again.
  int FetchCount(double id) {
    const jint n = env_->CallStaticIntMethod(mtd_, env_->GetStaticMethodID(mtd_, "fetchCount", "(D)I"), id);
    host::CheckJavaException(env_, host::kJavaExceptionThrow);
    return n;
  }
  // Arms a failure for one node and one kind of read; the cases use "content", "placement" and
  // "name". The failure surfaces later, when the code under test performs that read.
  void ThrowFor(double id, const char* method) {
    jstring m = env_->NewStringUTF(method);
    env_->CallStaticVoidMethod(mtd_, env_->GetStaticMethodID(mtd_, "throwFor", "(DLjava/lang/String;)V"), id, m);
    host::CheckJavaException(env_, host::kJavaExceptionThrow);
    env_->DeleteLocalRef(m);
  }
  // Works for reference fields only, and the signature must be the field's exact descriptor. The
  // class is taken from the object itself, and a null value clears the field.
  void SetField(jobject target, const char* name, const char* signature, jobject value) {
    jclass cls = env_->GetObjectClass(target);
    env_->SetObjectField(target, env_->GetFieldID(cls, name, signature), value);
    env_->DeleteLocalRef(cls);
  }
  // A null pointer stores Java null while "" stores an empty string, two states that the filter
  // case checks separately.
  void SetString(const char* name, const char* utf8) {
    jstring s = utf8 ? env_->NewStringUTF(utf8) : nullptr;
    SetField(generator_, name, "Ljava/lang/String;", s);
    if (s) env_->DeleteLocalRef(s);
  }
  // Names the generator callback that is to throw; null disarms it.
  void ThrowIn(const char* method) { SetString("throwIn", method); }
  // The arguments follow the Java constructor: type, null flag, number, boolean, text. A case
  // fills in the one that its type reads and leaves the rest neutral. The caller owns the returned
  // local reference.
  jobject QueryParameter(int type, bool isNull, double number, bool b, const char* text) {
    jclass cls = host::FindJavaClass(env_, "norvel/agent/scripts/sql/QueryParameter");
    jstring s = text ? env_->NewStringUTF(text) : nullptr;
    jobject p = env_->NewObject(cls, env_->GetMethodID(cls, "<init>", "(IZDZLjava/lang/String;)V"), jint(type),
                                jboolean(isNull), number, jboolean(b), s);
    if (s) env_->DeleteLocalRef(s);
    env_->DeleteLocalRef(cls);
    return p;
  }
  // Reads the field directly instead of calling getConstants, so it also works while that callback
  // is armed to throw. The caller releases the reference.
  jobject Constants() {
    jclass cls = env_->GetObjectClass(generator_);
    jobject c = env_->GetObjectField(generator_, env_->GetFieldID(cls, "constants", "Lnorvel/agent/scripts/Constants;"));
    env_->DeleteLocalRef(cls);
    return c;
  }
  // The array parameter is declared as Object on the Java side, so it can take a String[],
  // double[] or int[]; scalar constants pass null and use number or text instead.
  void PutConstant(int id, int type, bool ignored, bool isNull, double number, const char* text, jobject array,
                   bool hasNull) {
    jclass cls = host::FindJavaClass(env_, "norvel/agent/scripts/Constant");
    jstring s = text ? env_->NewStringUTF(text) : nullptr;
    jobject c = env_->NewObject(cls, env_->GetMethodID(cls, "<init>", "(IZZDLjava/lang/String;Ljava/lang/Object;Z)V"),
                                jint(type), jboolean(ignored), jboolean(isNull), number, s, array, jboolean(hasNull));
    jobject constants = Constants();
    jclass cc = env_->GetObjectClass(constants);
    env_->CallVoidMethod(constants, env_->GetMethodID(cc, "put", "(ILnorvel/agent/scripts/Constant;)V"), jint(id), c);
    host::CheckJavaException(env_, host::kJavaExceptionThrow);
    // The casts give the list a single element type, since jclass and jstring are distinct pointer
    // types in C++. The text may be null and is then skipped.
    for (jobject r : {jobject(cls), jobject(s), c, constants, jobject(cc)})
      if (r) env_->DeleteLocalRef(r);
  }

  fs::path dir_;
  // Stays null until SetUp has a running JVM. It is valid only on the thread that runs the case,
  // as a JNIEnv belongs to its thread.
  JNIEnv* env_ = nullptr;
  jclass mtd_ = nullptr;
  jclass generatorClass_ = nullptr;
  jobject generator_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Metadata

TEST_F(SqlgenJvmTest, MetadataSourceReadsTheJavaEngine) {
  // Node 7 is the connection that table 10 refers to through its field 20. Its field 1 gives the
  // dialect kind 6 expected at the end, and its "app" becomes the upper-case prefix in
  // "APP.ORDERS".
  PutNode(7, Content().Int(1, 6).Text(7, "app"));
  Content table;
  table.Text(23, "ORDERS").Node(20, 7).Int(10, 1).Text(11, "NUM").Int(12, 1);
  PutNode(10, table, "Заказы");
  JniMetadataSource source;
  EXPECT_EQ(source.NodePlacement(10), 0);
  // An unknown node is not an error: the placement is -1, which differs from the valid placement
  // 0, and the name and the content come back empty.
  EXPECT_EQ(source.NodePlacement(99), -1);
  EXPECT_STREQ(source.NodeName(10).Text(), "Заказы"_w1251);
  EXPECT_TRUE(source.NodeName(99).IsEmpty());
  adt::LocalBuffer none;
  source.NodeContent(99, none);
  EXPECT_EQ(none.Size(), 0u);

  TableNodeInterpretatorList list(source);
  TableNodeInterpretator* t = list.FindOrLoad(10);
  EXPECT_EQ(list.FindOrLoad(10), t);
  EXPECT_EQ(list.FindTableNodeInterpretator(10), t);
  // The count is taken before DialectForTable below, which is given the source and not the list
  // and so may read the node again.
  EXPECT_EQ(FetchCount(10), 1);  // a table is fetched once per request
  EXPECT_STREQ(t->sqlName.Text(), "APP.ORDERS");
  EXPECT_STREQ(t->displayName.Text(), "Заказы"_w1251);
  EXPECT_EQ(&DialectForTable(source, 10), &DialectByKind(6));
}

// A null content that comes with a Java exception is that exception, not an empty content
// (which would read as the metadata database's own connection).
TEST_F(SqlgenJvmTest, ThrowingContentIsAnErrorNotEmptyContent) {
  // Field 1 is the connection kind. The non-zero 8 would show up in c.kind if any of the content
  // had been read before the error.
  PutNode(5, Content().Int(1, 8));
  ThrowFor(5, "content");
  JniMetadataSource source;
  NodeConnection c;
  const std::string error = Thrown([&] { LoadNodeConnection(source, c, 5); });
  EXPECT_TRUE(Contains(error, "stand-in failure: content of node 5.0")) << error;
  // The Java exception must be cleared once it has become a C++ error, because most JNI calls are
  // not allowed while one is pending.
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(c.kind, 0);  // nothing was read
}

TEST_F(SqlgenJvmTest, ThrowingPlacementAndNameAreErrors) {
  PutNode(5, Content().Text(23, "T"));
  JniMetadataSource source;
  ThrowFor(5, "placement");
  EXPECT_TRUE(Contains(Thrown([&] { source.NodePlacement(5); }), "stand-in failure: placement")) << "";
  ThrowFor(5, "name");
  // The placement was asked of the source directly; here the failing name read happens inside the
  // list's own loading.
  TableNodeInterpretatorList list(source);
  EXPECT_TRUE(Contains(Thrown([&] { list.FindOrLoad(5); }), "stand-in failure: name"));
  // A load that fails midway must leave no entry behind, otherwise a later lookup would return a
  // half-filled table.
  EXPECT_EQ(list.FindTableNodeInterpretator(5), nullptr);
  EXPECT_FALSE(env_->ExceptionCheck());
}

// A request's table keeps the engine's name as NodeName converts it (long names take the other
// path of the conversion, "?" stands for what Windows-1251 cannot show), and its errors name it.
TEST_F(SqlgenJvmTest, TableDisplayNameIsTheConvertedJavaName) {
  // Each round adds three Cyrillic letters and one character that Windows-1251 lacks. After 100
  // rounds the name is 900 bytes of UTF-8 and 400 bytes of converted text.
  std::string longUtf8, longText;
  for (int i = 0; i < 100; ++i) {
    longUtf8 += "Имя中";
    longText += std::string("Имя"_w1251) + "?";
  }
  // In the third case the euro sign has a Windows-1251 code, 0x88, and only the Chinese character
  // turns into "?". That "?" also ends the hex escape; a "b" directly after it would be read as
  // another hex digit.
  const struct {
    std::string utf8, text;
  } cases[] = {{"", ""}, {"Заказы", "Заказы"_w1251}, {"a€中b", "a\x88?b"}, {longUtf8, longText}};
  JniMetadataSource source;
  TableNodeInterpretatorList list(source);
  // The id is incremented before use, so the cases become nodes 21 to 24. The check after the loop
  // relies on this: node 22 is the second case.
  double id = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    PutNode(++id, Content().Int(27, 1), c.utf8.c_str());
    EXPECT_EQ(source.NodeName(id).Text(), c.text);
    TableNodeInterpretator* t = list.FindOrLoad(id);
    ASSERT_NE(t, nullptr);
    // Built from pointer and length, so the stored length is checked along with the characters.
    EXPECT_EQ(std::string(t->displayName.Text(), size_t(t->displayName.Length())), c.text);
    // Column -1 on these tables raises the missing primary key error, whose text ends with the
    // table's name and id, for example "Заказы [22]".
    EXPECT_EQ(Thrown([&] { t->ColumnName(-1, false); }),
              std::string(msg::kNoPrimaryKey) + msg::kTableWord + c.text + " [" + std::to_string(int(id)) + "]");
  }
  // The names stay with their tables while later ones are loaded.
  EXPECT_STREQ(list.FindOrLoad(22)->displayName.Text(), "Заказы"_w1251);
}

// ---------------------------------------------------------------------------------------------
// Host callbacks

TEST_F(SqlgenJvmTest, DateAndContentCallbacks) {
  JniHostCallbacks host(env_, generatorClass_, generator_);
  env_->SetDoubleField(generator_, env_->GetFieldID(generatorClass_, "serverTimeShift", "D"), 0.125);
  EXPECT_DOUBLE_EQ(host.ToServerTime(45000), 45000.125);
  // The second argument counts in thousandths here: 45000 + 500 / 1000 + 0.125 = 45000.625. These
  // fractions are exact in binary.
  EXPECT_DOUBLE_EQ(host.ToServerTimeByFormat(45000, 500), 45000.625);
  EXPECT_DOUBLE_EQ(host.CalcDateFunction(3), 45003);
  adt::LocalBuffer out;
  // With no entry for the node the call returns false and the buffer is empty; once the map has an
  // entry, the same call returns true and fills it.
  EXPECT_FALSE(host.RuntimeContent(12, out));
  EXPECT_EQ(out.Size(), 0u);
  {
    jobject map = env_->GetObjectField(generator_, env_->GetFieldID(generatorClass_, "runtimeContents", "Ljava/util/Map;"));
    jclass mapClass = env_->GetObjectClass(map);
    jclass doubleClass = env_->FindClass("java/lang/Double");
    // The map compares keys with equals, so the key has to be a boxed Double: an Integer 12 would
    // never match a Double 12.0.
    jobject key = env_->CallStaticObjectMethod(doubleClass, env_->GetStaticMethodID(doubleClass, "valueOf", "(D)Ljava/lang/Double;"), 12.0);
    ASSERT_FALSE(env_->ExceptionCheck());
    jbyteArray value = Bytes(Content().Int(1, 42));
    env_->CallObjectMethod(map, env_->GetMethodID(mapClass, "put", "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;"),
                           key, value);
    ASSERT_FALSE(env_->ExceptionCheck());
    for (jobject r : {map, jobject(mapClass), jobject(doubleClass), key, jobject(value)}) env_->DeleteLocalRef(r);
  }
  EXPECT_TRUE(host.RuntimeContent(12, out));
  EXPECT_EQ(out.Size(), 6u);
}

// Method ids kept from earlier requests belong to their class: a generator of another class
// object (the same class loaded again by a second loader) gets its own ids, and the first
// class still works after it. -Xcheck:jni fails the case if an id reaches an object of the
// other class.
TEST_F(SqlgenJvmTest, KeptMethodIdsFollowTheGeneratorClass) {
  jclass fileClass = env_->FindClass("java/io/File");
  jstring path = env_->NewStringUTF((std::string(QVX_JAVA_JARS) + "/agent.jar").c_str());
  jobject file = env_->NewObject(fileClass, env_->GetMethodID(fileClass, "<init>", "(Ljava/lang/String;)V"), path);
  jobject uri = env_->CallObjectMethod(file, env_->GetMethodID(fileClass, "toURI", "()Ljava/net/URI;"));
  ASSERT_FALSE(env_->ExceptionCheck());
  jclass uriClass = env_->GetObjectClass(uri);
  jobject url = env_->CallObjectMethod(uri, env_->GetMethodID(uriClass, "toURL", "()Ljava/net/URL;"));
  ASSERT_FALSE(env_->ExceptionCheck());
  jclass urlClass = env_->FindClass("java/net/URL");
  jobjectArray urls = env_->NewObjectArray(1, urlClass, url);
  jclass loaderClass = env_->FindClass("java/net/URLClassLoader");
  // The null parent is essential. With the application loader as parent, loadClass would delegate
  // to it and return the class the fixture already has, and the case would prove nothing.
  jobject loader = env_->NewObject(loaderClass, env_->GetMethodID(loaderClass, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V"),
                                   urls, nullptr);
  ASSERT_FALSE(env_->ExceptionCheck());
  // loadClass takes the dotted binary name, unlike JNI's FindClass, which wants slashes.
  jstring name = env_->NewStringUTF("norvel.agent.db.SqlGenerator");
  auto otherClass = static_cast<jclass>(env_->CallObjectMethod(
      loader, env_->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;"), name));
  ASSERT_FALSE(env_->ExceptionCheck());
  ASSERT_NE(otherClass, nullptr);
  // Guards the premise of the case: same name and same bytes, yet two distinct class objects.
  ASSERT_FALSE(env_->IsSameObject(otherClass, generatorClass_));
  jobject other = env_->NewObject(otherClass, env_->GetMethodID(otherClass, "<init>", "()V"));
  ASSERT_FALSE(env_->ExceptionCheck());
  ASSERT_NE(other, nullptr);
  // Different shifts reveal which object was really called: 100 becomes 100.25 through the first
  // generator and 100.5 through the other.
  env_->SetDoubleField(generator_, env_->GetFieldID(generatorClass_, "serverTimeShift", "D"), 0.25);
  env_->SetDoubleField(other, env_->GetFieldID(otherClass, "serverTimeShift", "D"), 0.5);

  adt::String condition, from;
  std::vector<SqlValue> values;
  IntHashSet required;
  // The second round returns to each class after the other one has been used, which is where ids
  // kept for the wrong class would show.
  for (int round = 0; round < 2; ++round) {
    {
      JniHostCallbacks host(env_, generatorClass_, generator_);
      EXPECT_DOUBLE_EQ(host.ToServerTime(100), 100.25);
      EXPECT_FALSE(host.LoadExpressionFilter(condition, values, from, required));
    }
    {
      JniHostCallbacks host(env_, otherClass, other);
      EXPECT_DOUBLE_EQ(host.ToServerTime(100), 100.5);
      EXPECT_DOUBLE_EQ(host.ToServerTimeByFormat(100, 250), 100.75);
      EXPECT_FALSE(host.LoadExpressionFilter(condition, values, from, required));
    }
  }
  // A class without the methods still fails after ids were kept for another one.
  jclass objectClass = env_->FindClass("java/lang/Object");
  // AllocObject makes the instance without running a constructor, which is enough for an object
  // whose class merely lacks the callbacks.
  jobject plain = env_->AllocObject(objectClass);
  JniHostCallbacks none(env_, objectClass, plain);
  EXPECT_EQ(Thrown([&] { none.ToServerTime(1); }), "Ошибка получения констант: toServerTime == nullptr");
  // A failed GetMethodID leaves a NoSuchMethodError pending, so reporting the missing method must
  // also clear it.
  EXPECT_FALSE(env_->ExceptionCheck());
  for (jobject r : {jobject(fileClass), jobject(path), file, uri, jobject(uriClass), url, jobject(urlClass),
                    jobject(urls), jobject(loaderClass), loader, jobject(name), jobject(otherClass), other,
                    jobject(objectClass), plain})
    env_->DeleteLocalRef(r);
}

// A throwing Java callback is an error with the Java side's text: its result is never used.
TEST_F(SqlgenJvmTest, ThrowingCallbacksAreErrors) {
  // One host serves all the failures in turn, so an error in one callback must not stop the next
  // from being reached.
  JniHostCallbacks host(env_, generatorClass_, generator_);
  for (const char* method : {"toServerTime", "toServerTimeByFormat", "getRuntimeContent"}) {
    ThrowIn(method);
    adt::LocalBuffer out;
    const std::string error = Thrown([&] {
      if (std::string(method) == "toServerTime") host.ToServerTime(1);
      else if (std::string(method) == "toServerTimeByFormat") host.ToServerTimeByFormat(1, 2);
      else host.RuntimeContent(1, out);
    });
    EXPECT_TRUE(Contains(error, std::string("stand-in failure in ") + method)) << method << ": " << error;
    EXPECT_FALSE(env_->ExceptionCheck());
  }
  // Disarms the last callback of the loop. calcDateFunction is armed through a static flag of the
  // class instead of the generator's throwIn field.
  ThrowIn(nullptr);
  env_->SetStaticBooleanField(generatorClass_, env_->GetStaticFieldID(generatorClass_, "throwInCalcDateFunction", "Z"), JNI_TRUE);
  EXPECT_TRUE(Contains(Thrown([&] { host.CalcDateFunction(1); }), "stand-in failure in calcDateFunction"));
  EXPECT_FALSE(env_->ExceptionCheck());
}

TEST_F(SqlgenJvmTest, ExpressionFilter) {
  JniHostCallbacks host(env_, generatorClass_, generator_);
  adt::String condition, from;
  std::vector<SqlValue> values;
  IntHashSet required(31, 83);
  EXPECT_FALSE(host.LoadExpressionFilter(condition, values, from, required));  // no filter
  // An empty condition counts as no filter, just like the null one before it.
  SetString("expressionFilter", "");
  EXPECT_FALSE(host.LoadExpressionFilter(condition, values, from, required));

  SetString("expressionFilter", "T0.NAME = ?");
  SetString("expressionFilterFrom", "FROM Д");
  jclass qp = host::FindJavaClass(env_, "norvel/agent/scripts/sql/QueryParameter");
  jobjectArray params = env_->NewObjectArray(10, qp, nullptr);
  // The cases cover, by type: 1 integer, 17 date, 3 string, 6 wide string, 7 boolean and 4 large
  // text. The numbers 2.9, -2.9 and 1e12 probe truncation towards zero and clamping.
  const jobject items[] = {
      QueryParameter(1, false, 2.9, false, nullptr),    QueryParameter(1, false, -2.9, false, nullptr),
      QueryParameter(1, false, 1e12, false, nullptr),   QueryParameter(17, false, 45000.5, false, nullptr),
      QueryParameter(3, false, 0, false, "Щука"),       QueryParameter(6, false, 0, false, "✓"),
      QueryParameter(7, false, 0, true, nullptr),       QueryParameter(4, false, 0, false, "big"),
      QueryParameter(3, true, 0, false, "ignored"),
  };
  for (int i = 0; i < 9; ++i) {
    // Items from index 4 on move up by one: "Щука" goes to slot 5 and the last item to slot 9,
    // which fills the ten slots except slot 4.
    env_->SetObjectArrayElement(params, i + (i >= 4 ? 1 : 0), items[i]);  // element 4 stays null
    env_->DeleteLocalRef(items[i]);
  }
  SetField(generator_, "expressionFilterParameters", "[Lnorvel/agent/scripts/sql/QueryParameter;", params);
  jintArray fields = env_->NewIntArray(4);
  // The repeated 7 is stored once and 0 is not taken as a field, so four ids leave two in the set.
  const jint ids[] = {7, 0, 7, 36};
  env_->SetIntArrayRegion(fields, 0, 4, ids);
  SetField(generator_, "requiredFilterFields", "[I", fields);
  env_->DeleteLocalRef(fields);
  env_->DeleteLocalRef(params);
  env_->DeleteLocalRef(qp);

  ASSERT_TRUE(host.LoadExpressionFilter(condition, values, from, required));
  EXPECT_STREQ(condition.Text(), "T0.NAME = ?");
  EXPECT_STREQ(from.Text(), "FROM Д"_w1251);
  // Ten slots give nine values: the null element is dropped without leaving a NULL in its place,
  // so the values line up with items again.
  ASSERT_EQ(values.size(), 9u);
  EXPECT_EQ(values[0].intValue, 2);
  EXPECT_EQ(values[1].intValue, -2);
  EXPECT_EQ(values[2].intValue, INT32_MAX);  // clamped
  EXPECT_EQ(values[3].type, SQLV_DATE);
  EXPECT_EQ(values[3].doubleValue, 45000.5);
  EXPECT_STREQ(values[4].text.Text(), "Щука"_w1251);
  // The check mark has no Windows-1251 code, so this type has to arrive as UTF-16 in wideText; the
  // narrow text would lose it.
  ASSERT_EQ(values[5].wideText.Length(), 1);
  EXPECT_EQ(values[5].wideText.Text()[0], u'✓');
  EXPECT_EQ(values[6].intValue, 1);
  EXPECT_EQ(values[7].isNull, 1);  // a large text parameter is always NULL
  EXPECT_EQ(values[8].isNull, 1);
  // A NULL parameter still keeps its type, while its text is not used.
  EXPECT_EQ(values[8].type, SQLV_STRING);
  EXPECT_EQ(required.Count(), 2);
  EXPECT_TRUE(required.Contains(36));

  // This failure comes after the condition is available, at the parameter count. The load must
  // then fail as a whole instead of returning a condition without its values.
  ThrowIn("JNI_ExpressionFilterParametersCount");
  values.clear();
  EXPECT_TRUE(Contains(Thrown([&] { host.LoadExpressionFilter(condition, values, from, required); }),
                       "stand-in failure in JNI_ExpressionFilterParametersCount"));
  EXPECT_FALSE(env_->ExceptionCheck());
}

// A generator without the filter methods cannot give its filter: that is an error, not "no filter".
TEST_F(SqlgenJvmTest, FilterThatCannotBeLoadedIsAnError) {
  jclass objectClass = env_->FindClass("java/lang/Object");
  jobject plain = env_->AllocObject(objectClass);
  JniHostCallbacks host(env_, objectClass, plain);
  adt::String condition, from;
  std::vector<SqlValue> values;
  IntHashSet required;
  const std::string expected = std::string(msg::kFilterNotLoaded) + "getExpressionFilter";
  EXPECT_EQ(Thrown([&] { host.LoadExpressionFilter(condition, values, from, required); }), expected);
  // The second call must fail in the same way: a failed lookup may not be remembered as "no
  // filter".
  EXPECT_EQ(Thrown([&] { host.LoadExpressionFilter(condition, values, from, required); }), expected);
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_EQ(Thrown([&] { host.ToServerTime(1); }), "Ошибка получения констант: toServerTime == nullptr");
  EXPECT_EQ(Thrown([&] { host.CalcDateFunction(1); }), "Ошибка получения констант: method calcDateFunction == 0");
  EXPECT_EQ(Thrown([&] { host.BindConstants(); }), "Ошибка получения констант: method getConstants == 0");
  // The first call reports why binding failed. The next one on the same host reports only that
  // there are no constants, so the order of these two checks matters.
  EXPECT_EQ(Thrown([&] { host.BindConstants(); }), "Ошибка получения констант: constants == 0");
  EXPECT_FALSE(env_->ExceptionCheck());
  env_->DeleteLocalRef(plain);
  env_->DeleteLocalRef(objectClass);
}

TEST_F(SqlgenJvmTest, ConstantValues) {
  PutConstant(1, 1, false, false, 2.9, nullptr, nullptr, false);
  PutConstant(2, 17, false, false, 45000.5, nullptr, nullptr, false);
  PutConstant(3, 3, false, false, 0, "Ёж", nullptr, false);
  PutConstant(4, 3, true, false, 0, "x", nullptr, false);
  PutConstant(5, 3, false, true, 0, "x", nullptr, false);
  // Type 7 takes its value from the number here, clamped like an integer: 1e20 becomes INT32_MAX.
  PutConstant(6, 7, false, false, 1e20, nullptr, nullptr, false);
  PutConstant(7, 4, false, false, 0, "big", nullptr, false);
  {
    jclass stringClass = env_->FindClass("java/lang/String");
    jobjectArray texts = env_->NewObjectArray(3, stringClass, nullptr);
    jstring a = env_->NewStringUTF("A"), b = env_->NewStringUTF("B");
    env_->SetObjectArrayElement(texts, 0, a);
    env_->SetObjectArrayElement(texts, 2, b);
    // Slot 1 of the array is still null and the last argument says that the list holds a NULL. The
    // expected result is one NULL in front, then "A" and "B", so the null slot itself adds
    // nothing.
    PutConstant(8, 3, false, false, 0, nullptr, texts, true);
    jdoubleArray doubles = env_->NewDoubleArray(2);
    const jdouble d[] = {1.5, 2.5};
    env_->SetDoubleArrayRegion(doubles, 0, 2, d);
    PutConstant(9, 5, false, false, 0, nullptr, doubles, false);
    jintArray ints = env_->NewIntArray(0);
    PutConstant(10, 1, false, false, 0, nullptr, ints, false);
    for (jobject r : {jobject(stringClass), jobject(texts), jobject(a), jobject(b), jobject(doubles), jobject(ints)})
      env_->DeleteLocalRef(r);
  }
  JniHostCallbacks host(env_, generatorClass_, generator_);
  // Every field starts with a value that a successful load replaces, so the checks can tell a
  // field that was reset from one that was never touched.
  auto load = [&](int id) {
    SearchParam p;
    p.constantId = id;
    p.dateFunction = 4;
    p.isNull = 1;
    p.values.push_back(SqlValue::Int(99));
    host.LoadConstantValue(p);
    return p;
  };
  SearchParam p = load(1);
  // The presets add up to 11 + ... at most only before loading; a sum of 0 afterwards shows that
  // the constant id, the date function and the null flag were all reset.
  EXPECT_EQ(p.constantId + p.dateFunction + p.isNull, 0);
  ASSERT_EQ(p.values.size(), 1u);
  EXPECT_EQ(p.values[0].intValue, 2);
  p = load(2);
  EXPECT_EQ(p.values[0].type, SQLV_DATE);
  EXPECT_EQ(p.values[0].doubleValue, 45000.5);
  p = load(3);
  EXPECT_STREQ(p.values[0].text.Text(), "Ёж"_w1251);
  p = load(4);  // ignored: the values stay, the parameter is NULL
  EXPECT_EQ(p.isNull, 1);
  EXPECT_EQ(p.values[0].intValue, 99);
  p = load(5);
  // A constant that is NULL yields one NULL value in place of the 99, unlike the ignored one
  // above, which sets the parameter's own flag and keeps its values.
  ASSERT_EQ(p.values.size(), 1u);
  EXPECT_TRUE(p.values[0].isNull);
  p = load(6);
  EXPECT_EQ(p.values[0].intValue, INT32_MAX);  // clamped
  p = load(7);
  EXPECT_TRUE(p.values[0].isNull);
  p = load(8);
  ASSERT_EQ(p.values.size(), 3u);
  EXPECT_TRUE(p.values[0].isNull);
  EXPECT_STREQ(p.values[1].text.Text(), "A");
  EXPECT_STREQ(p.values[2].text.Text(), "B");
  p = load(9);
  ASSERT_EQ(p.values.size(), 2u);
  EXPECT_EQ(p.values[1].doubleValue, 2.5);
  p = load(10);
  // An array without elements replaces the preset value with an empty list and not with a NULL.
  EXPECT_TRUE(p.values.empty());
  p = load(11);  // no such constant: nothing happens
  EXPECT_EQ(p.constantId, 11);
  EXPECT_EQ(p.values.size(), 1u);

  jobject constants = Constants();
  jclass cc = env_->GetObjectClass(constants);
  // Constant 1 was loaded successfully above through the same host. The error expected now shows
  // that each load asks Java again instead of reusing an earlier value.
  env_->SetIntField(constants, env_->GetFieldID(cc, "throwForId", "I"), 1);
  env_->DeleteLocalRef(cc);
  env_->DeleteLocalRef(constants);
  EXPECT_TRUE(Contains(Thrown([&] { load(1); }), "stand-in failure in Constants.get 1"));
  EXPECT_FALSE(env_->ExceptionCheck());
}

TEST_F(SqlgenJvmTest, ConstantsThatCannotBeBound) {
  SetField(generator_, "constants", "Lnorvel/agent/scripts/Constants;", nullptr);
  JniHostCallbacks host(env_, generatorClass_, generator_);
  EXPECT_EQ(Thrown([&] { host.BindConstants(); }), "Ошибка получения констант: method getConstants return constantnts == 0");
  EXPECT_EQ(Thrown([&] { host.BindConstants(); }), "Ошибка получения констант: constants == 0");
  ThrowIn("getConstants");
  // A fresh host is needed because the first one has already made its binding attempt and would
  // only repeat "constants == 0" without calling getConstants.
  JniHostCallbacks other(env_, generatorClass_, generator_);
  EXPECT_TRUE(Contains(Thrown([&] { other.BindConstants(); }), "stand-in failure in getConstants"));
  EXPECT_FALSE(env_->ExceptionCheck());
}

}  // namespace
}  // namespace sqlgen
