// H2 2.1 in this process's JVM, through JDBC: an in-memory database that lives as long as its
// connection. The JVM is the process's one JVM: created here with h2.jar as its class path and
// UTC as its time zone when none runs yet, otherwise the running one is used (its class path
// must then hold h2.jar). Texts cross as UTF-16.
#include <jni.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "base/encodings.h"
#include "tests/engines/engine_impl.h"

namespace engines {
namespace {

// Used only when this process creates the JVM; a running one keeps its own class path.
constexpr char kJar[] = "/usr/share/java/h2.jar";

// java.sql.Types
enum : jint { kBit = -7, kBoolean = 16, kReal = 7, kFloat = 6, kDouble = 8, kNumeric = 2, kDecimal = 3,
              kTimestamp = 93, kTimestampTz = 2014, kNull = 0 };

// Returns the JNI environment of the calling thread. Such a pointer is valid only in its own
// thread, so the constructor, the destructor, Exec and ParamCount each ask for it again and the
// object stores none.
JNIEnv* AttachedEnv() {
  JavaVM* vm = nullptr;
  jsize count = 0;
  if (JNI_GetCreatedJavaVMs(&vm, 1, &count) != JNI_OK) throw EngineError("h2", "cannot ask for a running JVM");
  JNIEnv* env = nullptr;
  if (count == 0) {
    // Must stay alive until JNI_CreateJavaVM returns, because the option below points into this
    // string.
    std::string classPath = std::string("-Djava.class.path=") + kJar;
    JavaVMOption options[] = {{const_cast<char*>(classPath.c_str()), nullptr},
                              {const_cast<char*>("-Xmx256m"), nullptr},
                              {const_cast<char*>("-Xcheck:jni"), nullptr},
                              {const_cast<char*>("-Duser.timezone=UTC"), nullptr}};
    // The 4 is the number of options above and must change with them. JNI_FALSE makes an option
    // the JVM does not know an error instead of ignoring it.
    JavaVMInitArgs args{JNI_VERSION_1_8, 4, options, JNI_FALSE};
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK)
      throw EngineError("h2", "the JVM could not be created");
    // The thread that creates the JVM is already attached to it.
    return env;
  }
  // A detached thread gets no environment from GetEnv; attaching it fills env in.
  if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) == JNI_EDETACHED &&
      vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK)
    throw EngineError("h2", "cannot attach to the running JVM");
  return env;
}

// Copies the string's UTF-16 units out of the JVM, so nothing has to be released afterwards, and
// converts the copy.
std::string Utf8(JNIEnv* env, jstring s) {
  const jsize n = env->GetStringLength(s);
  std::u16string units(size_t(n), u'\0');
  env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(units.data()));
  // Three bytes per unit are enough: a character outside the basic plane takes four bytes but is
  // two units long.
  std::string out(units.size() * 3, '\0');
  out.resize(size_t(adt::Utf16ToUtf8(units.data(), int64_t(units.size()), out.data(), int64_t(out.size()))));
  return out;
}

// UTF-8 never has fewer bytes than UTF-16 has units, so the byte count bounds the buffer; the
// extra unit keeps it from being empty for an empty text. NewString takes real UTF-16 with a
// length, while NewStringUTF would expect Java's modified UTF-8.
jstring Java(JNIEnv* env, std::string_view utf8) {
  std::u16string units(utf8.size() + 1, u'\0');
  units.resize(size_t(adt::Utf8ToUtf16(utf8.data(), int64_t(utf8.size()), units.data(), int64_t(units.size()))));
  return env->NewString(reinterpret_cast<const jchar*>(units.data()), jsize(units.size()));
}

// Local references made inside one call are freed when it ends.
class LocalFrame {
 public:
  explicit LocalFrame(JNIEnv* env) : env_(env) { env_->PushLocalFrame(32); }
  ~LocalFrame() { env_->PopLocalFrame(nullptr); }

 private:
  JNIEnv* env_;
};

// One connection, held by a global reference, and the method ids that the other methods call
// through. A call prepares a Statement, binds, executes and reads each cell as a string, which is
// then brought to canonical form by its JDBC type. Check follows the Java calls that can throw,
// since JNI does not turn a Java exception into a C++ one.
class H2 : public Engine {
 public:
  H2() {
    JNIEnv* env = AttachedEnv();
    LocalFrame frame(env);
    jclass driver = Class(env, "org/h2/Driver");
    jclass properties = Class(env, "java/util/Properties");
    jclass connection = Class(env, "java/sql/Connection");
    jclass statement = Class(env, "java/sql/PreparedStatement");
    jclass results = Class(env, "java/sql/ResultSet");
    jclass meta = Class(env, "java/sql/ResultSetMetaData");
    jclass paramMeta = Class(env, "java/sql/ParameterMetaData");
    jclass throwable = Class(env, "java/lang/Throwable");
    // FindClass gives a local reference that dies with the frame; Bind needs the class in later
    // calls.
    localDateTime_ = static_cast<jclass>(env->NewGlobalRef(Class(env, "java/time/LocalDateTime")));
    // The seven ints are year, month, day, hour, minute, second and nanosecond.
    ofDateTime_ = env->GetStaticMethodID(localDateTime_, "of", "(IIIIIII)Ljava/time/LocalDateTime;");
    prepare_ = env->GetMethodID(connection, "prepareStatement", "(Ljava/lang/String;)Ljava/sql/PreparedStatement;");
    closeConnection_ = env->GetMethodID(connection, "close", "()V");
    setLong_ = env->GetMethodID(statement, "setLong", "(IJ)V");
    setDouble_ = env->GetMethodID(statement, "setDouble", "(ID)V");
    setString_ = env->GetMethodID(statement, "setString", "(ILjava/lang/String;)V");
    setBoolean_ = env->GetMethodID(statement, "setBoolean", "(IZ)V");
    setNull_ = env->GetMethodID(statement, "setNull", "(II)V");
    setObject_ = env->GetMethodID(statement, "setObject", "(ILjava/lang/Object;)V");
    execute_ = env->GetMethodID(statement, "execute", "()Z");
    resultSet_ = env->GetMethodID(statement, "getResultSet", "()Ljava/sql/ResultSet;");
    paramMeta_ = env->GetMethodID(statement, "getParameterMetaData", "()Ljava/sql/ParameterMetaData;");
    closeStatement_ = env->GetMethodID(statement, "close", "()V");
    paramCount_ = env->GetMethodID(paramMeta, "getParameterCount", "()I");
    metaData_ = env->GetMethodID(results, "getMetaData", "()Ljava/sql/ResultSetMetaData;");
    next_ = env->GetMethodID(results, "next", "()Z");
    getString_ = env->GetMethodID(results, "getString", "(I)Ljava/lang/String;");
    columnCount_ = env->GetMethodID(meta, "getColumnCount", "()I");
    columnType_ = env->GetMethodID(meta, "getColumnType", "(I)I");
    columnLabel_ = env->GetMethodID(meta, "getColumnLabel", "(I)Ljava/lang/String;");
    message_ = env->GetMethodID(throwable, "getMessage", "()Ljava/lang/String;");
    Check(env, "");
    jobject props = env->NewObject(properties, env->GetMethodID(properties, "<init>", "()V"));
    jobject instance = env->NewObject(driver, env->GetMethodID(driver, "<init>", "()V"));
    Check(env, "");
    jstring url = Java(env, "jdbc:h2:mem:qvx_engines");
    jobject conn = env->CallObjectMethod(
        instance, env->GetMethodID(driver, "connect", "(Ljava/lang/String;Ljava/util/Properties;)Ljava/sql/Connection;"),
        url, props);
    Check(env, "");
    // Made global because the local reference ends with the constructor's frame.
    conn_ = env->NewGlobalRef(conn);
  }
  ~H2() override {
    JNIEnv* env = AttachedEnv();
    if (conn_) {
      env->CallVoidMethod(conn_, closeConnection_);
      // A failed close is dropped: a destructor has no caller to report it to, and a pending
      // exception would disturb the thread's next JNI calls.
      env->ExceptionClear();
      env->DeleteGlobalRef(conn_);
    }
    if (localDateTime_) env->DeleteGlobalRef(localDateTime_);
  }

  const char* Name() const override { return "h2"; }

  const char* const* TypeNames() const override {
    // Listed as integer, double, text, timestamp and boolean, the same order as in the MariaDB
    // engine. Three fraction digits keep milliseconds such as the fixture's 23:59:59.999.
    static const char* const kTypes[] = {"INTEGER", "DOUBLE PRECISION", "VARCHAR(200)", "TIMESTAMP(3)", "BOOLEAN"};
    return kTypes;
  }

  Rows Exec(std::string_view sql, const std::vector<Value>& binds, Charset cs) override {
    const std::string text = SqlUtf8(sql, cs);
    JNIEnv* env = AttachedEnv();
    // Declared before the statement so that it is destroyed after it: closing the statement still
    // uses a local reference of this frame.
    LocalFrame frame(env);
    Statement st(this, env, text);
    CheckBindCount(Name(), ParamCount(env, st.object, text), binds.size(), text);
    // JDBC numbers parameters from 1, the vector from 0.
    for (size_t i = 0; i < binds.size(); ++i) Bind(env, st.object, jint(i + 1), binds[i], text);
    const bool hasRows = env->CallBooleanMethod(st.object, execute_);
    Check(env, text);
    // Cleared before the early return, so a statement without rows does not leave the column names
    // of the previous one.
    this->columns.clear();
    if (!hasRows) return {};
    jobject rs = env->CallObjectMethod(st.object, resultSet_);
    Check(env, text);
    jobject meta = env->CallObjectMethod(rs, metaData_);
    Check(env, text);
    // This local hides the member of the same name, hence the this-> around it.
    const jint columns = env->CallIntMethod(meta, columnCount_);
    std::vector<jint> types;
    Check(env, text);
    for (jint c = 1; c <= columns; ++c) {
      types.push_back(env->CallIntMethod(meta, columnType_, c));
      Check(env, text);
      auto label = static_cast<jstring>(env->CallObjectMethod(meta, columnLabel_, c));
      Check(env, text);
      this->columns.push_back(label ? Utf8(env, label) : std::string());
      // Freed at once, as are the cell strings below; otherwise the references would pile up in
      // the frame with the size of the result.
      if (label) env->DeleteLocalRef(label);
    }
    Rows rows;
    for (;;) {
      const bool more = env->CallBooleanMethod(rs, next_);
      Check(env, text);
      if (!more) break;
      Row row;
      for (jint c = 1; c <= columns; ++c) {
        auto s = static_cast<jstring>(env->CallObjectMethod(rs, getString_, c));
        Check(env, text);
        // A null string is SQL NULL and becomes an empty optional, distinct from the empty text.
        if (!s) {
          row.emplace_back();
          continue;
        }
        std::string cell = Utf8(env, s);
        env->DeleteLocalRef(s);
        // Types without a case, such as integers and texts, keep the string as the driver gave it.
        switch (types[size_t(c - 1)]) {
          case kBit: case kBoolean:
            // "TRUE" becomes "true", the form ExpectedCell gives. The cast is needed because
            // tolower is undefined for negative char values.
            for (char& ch : cell) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            break;
          case kReal: cell = CanonicalFloat(std::strtof(cell.c_str(), nullptr)); break;
          // JDBC's FLOAT is a double precision type, unlike REAL, so it belongs here and not with
          // strtof.
          case kFloat: case kDouble: cell = CanonicalDouble(std::strtod(cell.c_str(), nullptr)); break;
          case kNumeric: case kDecimal: cell = CanonicalDecimal(cell); break;
          case kTimestamp: cell = CanonicalTimestampText(cell); break;
          // The offset is cut off first, so the rest has the form of a plain timestamp.
          case kTimestampTz: cell = CanonicalTimestampText(WithoutUtcOffset(cell)); break;
        }
        row.emplace_back(std::move(cell));
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Prepares the statement without running it; the count comes from the database's own parsing, so
  // a question mark inside a quoted text is not counted.
  int ParamCount(std::string_view sql, Charset cs) override {
    const std::string text = SqlUtf8(sql, cs);
    JNIEnv* env = AttachedEnv();
    LocalFrame frame(env);
    Statement st(this, env, text);
    return ParamCount(env, st.object, text);
  }

 private:
  // A prepared statement, closed when it goes.
  struct Statement {
    Statement(H2* h2, JNIEnv* e, const std::string& text) : engine(h2), env(e) {
      jstring sql = Java(env, text);
      object = env->CallObjectMethod(engine->conn_, engine->prepare_, sql);
      // When this throws, the destructor does not run, and there is no prepared statement to
      // close.
      engine->Check(env, text);
    }
    ~Statement() {
      if (!object) return;
      // An exception being reported must survive the close.
      jthrowable pending = env->ExceptionOccurred();
      // JNI forbids ordinary calls while an exception is pending, so it is set aside, the
      // statement closed, and the exception raised again. The second clear drops an error of the
      // close itself, which would otherwise take its place.
      env->ExceptionClear();
      env->CallVoidMethod(object, engine->closeStatement_);
      env->ExceptionClear();
      if (pending) env->Throw(pending);
    }
    H2* engine;
    JNIEnv* env;
    jobject object = nullptr;
  };

  jclass Class(JNIEnv* env, const char* name) {
    jclass c = env->FindClass(name);
    Check(env, "");
    return c;
  }

  // A pending Java exception becomes an EngineError with its message.
  void Check(JNIEnv* env, std::string_view sql) {
    jthrowable t = env->ExceptionOccurred();
    if (!t) return;
    // Must come before getMessage, which may not be called while the exception is pending.
    env->ExceptionClear();
    std::string message = "(no message)";
    // Still null while the constructor looks up its classes, so a class that is not found is
    // reported as "(no message)".
    if (message_) {
      auto m = static_cast<jstring>(env->CallObjectMethod(t, message_));
      // getMessage may throw or return null; either way the default text stays.
      if (env->ExceptionCheck()) env->ExceptionClear();
      else if (m) message = Utf8(env, m);
      if (m) env->DeleteLocalRef(m);
    }
    env->DeleteLocalRef(t);
    throw EngineError(Name(), message, sql);
  }

  // Works on a statement already prepared, so Exec can count the marks without preparing twice.
  int ParamCount(JNIEnv* env, jobject statement, std::string_view sql) {
    jobject meta = env->CallObjectMethod(statement, paramMeta_);
    Check(env, sql);
    const jint n = env->CallIntMethod(meta, paramCount_);
    Check(env, sql);
    env->DeleteLocalRef(meta);
    return n;
  }

  // The index i counts from 1. The check at the end covers the setter of each kind; the timestamp
  // needs one more in between, because its object must exist before it is passed on.
  void Bind(JNIEnv* env, jobject st, jint i, const Value& v, std::string_view sql) {
    switch (v.kind) {
      case Value::Kind::Null: env->CallVoidMethod(st, setNull_, i, kNull); break;
      case Value::Kind::Int: env->CallVoidMethod(st, setLong_, i, jlong(v.i)); break;
      case Value::Kind::Double: env->CallVoidMethod(st, setDouble_, i, jdouble(v.d)); break;
      case Value::Kind::Bool: env->CallVoidMethod(st, setBoolean_, i, jboolean(v.i != 0)); break;
      case Value::Kind::Text: {
        jstring s = Java(env, v.text);
        env->CallVoidMethod(st, setString_, i, s);
        env->DeleteLocalRef(s);
        break;
      }
      case Value::Kind::Timestamp: {
        int y, mo, d, h, mi, s, ms;
        SplitDayNumber(v.d, &y, &mo, &d, &h, &mi, &s, &ms);
        // Milliseconds become nanoseconds: 999 gives 999000000, which still fits a 32-bit int. A
        // LocalDateTime carries no time zone, so the stored time is not shifted.
        jobject t = env->CallStaticObjectMethod(localDateTime_, ofDateTime_, y, mo, d, h, mi, s, ms * 1000000);
        Check(env, sql);
        env->CallVoidMethod(st, setObject_, i, t);
        env->DeleteLocalRef(t);
        break;
      }
    }
    Check(env, sql);
  }

  jobject conn_ = nullptr;
  jclass localDateTime_ = nullptr;
  // The initializer applies to message_ alone, the one id that Check tests before use.
  jmethodID ofDateTime_, prepare_, closeConnection_, setLong_, setDouble_, setString_, setBoolean_, setNull_,
      setObject_, execute_, resultSet_, paramMeta_, closeStatement_, paramCount_, metaData_, next_, getString_,
      columnCount_, columnType_, columnLabel_, message_ = nullptr;
};

}  // namespace

std::unique_ptr<Engine> MakeH2() { return std::make_unique<H2>(); }

}  // namespace engines
