// The natives of norvel/agent/Core. Every native is exported under its JNI name; the first
// eighteen are also registered on the class (their table is at the end).
#include <jni.h>

#include <cstring>
#include <exception>

#include "base/containers.h"
#include "base/exceptions.h"
#include "base/files.h"
#include "base/log.h"
#include "agentlib/db_conf.h"
#include "agentlib/jni_helpers.h"
#include "agentlib/settings.h"
#include "natives/codecs.h"
#include "natives/native_args.h"
#include "natives/native_failure.h"
#include "natives/natives.h"
#include "platform/cp1251.h"
#include "platform/errors.h"
#include "platform/file_probe.h"
#include "platform/fileops.h"
#include "platform/measurements.h"
#include "platform/process.h"
#include "platform/registry.h"

using natives::Guarded;
using natives::NullArgument;

namespace {

// Gives a Java agent its native services: logging, ODBC and database settings, base64 and CRC,
// memory and time figures, thread names and server channels. An exported function hands Guarded
// its own name, a fallback result and a lambda that turns the Java arguments into native texts or
// bytes, does the work and converts the result back. Failures leave the lambdas in two ways: as
// C++ exceptions, or as a pending Java exception beside a null or zero result. What is kept here
// between calls is the lookup in Latin1Strings and the constant table of CoreNatives, both built
// on first use.
constexpr const char kOdbcRoot[] = "SOFTWARE\\ODBC\\ODBC.INI\\";

// It is marked noreturn, like FailLogged, so a function with a result may end in either one
// without a return statement.
[[noreturn]] void Fail(const char* text) { throw adt::Exception(text); }

// A "not found" failure of the channel natives: logged at ERR, then raised.
[[noreturn]] void FailLogged(const adt::StringBuilder& text) {
  adt::WriteLog(adt::kLogError, text.Data());
  throw adt::Exception(text.Data());
}

// Two forms for two kinds of text: this one stops at the closing 0, the one for adt::String goes
// by the length and so also looks behind a 0 character.
bool Contains(const char* text, char c) { return std::strchr(text, c) != nullptr; }
bool Contains(const adt::String& text, char c) {
  return text.Length() > 0 && std::memchr(text.Text(), c, size_t(text.Length())) != nullptr;
}

// Turns the given file name into a base path for the log: makes a relative name absolute, creates
// the folder, cuts a three-letter extension and hands over the rest. The folder comes before
// SetLogBasePath, so a folder that can't be made leaves the present base path as it was.
void SetLogPathText(const adt::String& text) {
  // No file has a name with a 0 character in it: it is refused as the system refuses it.
  if (natives::HoldsZero(text)) {
    // The error code has to be set first: ThrowFileError is given the name only.
    plat::SetLastError(plat::kErrorInvalidName);
    adt::ThrowFileError(text.Text());
  }
  // The path buffers here all hold kMaxPath characters and a closing 0, which is what lets them be
  // copied over each other whole. A longer text is cut to kMaxPath characters.
  char path[adt::kMaxPath + 1];
  const size_t taken = text.Length() > adt::kMaxPath ? adt::kMaxPath : size_t(text.Length());
  std::memcpy(path, text.Text(), taken);
  path[taken] = 0;
  const size_t n = std::strlen(path);
  // A leading slash of either kind or a drive letter counts as absolute: "\logs\a.log" and
  // "C:\a.log" stay as they are, "logs/a.log" goes through the branch below. A name of one
  // character is always relative.
  const bool absolute = n >= 2 && (path[0] == '\\' || path[0] == '/' || path[1] == ':');
  if (!absolute) {
    char relative[adt::kMaxPath + 1] = ".\\";
    // The ".\" already takes two characters, so at most kMaxPath - 2 more fit before the 0 that
    // strncat adds.
    std::strncat(relative, path, adt::kMaxPath - 2);
    for (char* c = relative; *c; ++c)
      if (*c == '/') *c = '\\';
    char full[adt::kMaxPath + 1];
    // If the full path can't be had, the ".\" form is used, which still holds a backslash for the
    // folder search below.
    if (plat::FullPathName(relative, full, sizeof full) != 0)
      std::memcpy(path, full, sizeof full);
    else
      std::memcpy(path, relative, sizeof relative);
  }
  char folder[adt::kMaxPath + 1];
  std::memcpy(folder, path, sizeof folder);
  // Only the copy gets uniform slashes, so that one search finds the last separator; an absolute
  // path keeps the slashes it came with.
  for (char* c = folder; *c; ++c)
    if (*c == '/') *c = '\\';
  char* last = std::strrchr(folder, '\\');
  // Cutting at the last separator leaves the folder: "C:\logs\agent.log" gives "C:\logs".
  if (last) *last = 0;
  else folder[0] = 0;
  // A file of the root folder has no folder to create.
  if (folder[0] && !plat::MakeDirectory(folder) && plat::LastError() != plat::kErrorAlreadyExists)
    adt::ThrowFileError(folder);
  const size_t length = std::strlen(path);
  // Drops a dot with three characters behind it: "C:\logs\agent.log" has 17 characters, the one at
  // index 13 is the dot, and "C:\logs\agent" remains. An extension of another length stays part of
  // the base path, and so does a whole path of four characters.
  if (length > 4 && path[length - 4] == '.') path[length - 4] = 0;
  adt::SetLogBasePath(path);  // the complete path in one step
}

// Closes a registry key when it goes.
struct RegistryKeyOwner {
  plat::RegistryKey key;
  // Runs on each way out of OdbcUrl once the key has been asked for, the throwing ones included;
  // after a failed open it passes on the null key.
  ~RegistryKeyOwner() { plat::CloseRegistryKey(key); }
};

// The JDBC URL fragment of an ODBC data source; false when the source or its server is not
// in the registry. Texts are Windows-1251.
bool OdbcUrl(const adt::String& dsn, adt::StringBuilder& url) {
  // In a registry path a backslash starts a subkey, so such a name would lead to a key below the
  // intended one. It raises an error, while a source that is merely absent gives false.
  if (Contains(dsn, '\\')) {
    adt::StringBuilder text;
    text.AppendText("ODBC data source name contains \"\\\": ").AppendString(dsn);
    Fail(text.Data());
  }
  // A 0 character would end the key's name early: no data source has one in its name.
  if (natives::HoldsZero(dsn)) return false;
  adt::StringBuilder path;
  path.AppendText(kOdbcRoot).AppendString(dsn);
  RegistryKeyOwner key{plat::OpenRegistryKey(plat::RegistryRoot::kLocalMachine, path.Data())};
  if (!key.key) return false;
  char server[1024];
  if (!plat::ReadRegistryText(key.key, "Server", server, sizeof server)) return false;
  char database[1024];
  // The database is optional. When it can't be read the buffer has no contents to rely on, so each
  // later use of it asks hasDatabase first.
  const bool hasDatabase = plat::ReadRegistryText(key.key, "Database", database, sizeof database);
  // A semicolon separates the properties of the URL, so one inside a value would end that value
  // early and begin another property. The server is tested first and is the one named when both
  // hold one.
  const char* bad = Contains(server, ';') ? "Server" : hasDatabase && Contains(database, ';') ? "Database" : nullptr;
  if (bad) {
    adt::StringBuilder text;
    text.AppendText("ODBC data source ").AppendString(dsn).AppendText(": its ").AppendText(bad).AppendText(
        " value contains \";\"");
    Fail(text.Data());
  }
  // Nothing is appended to url before this point, so a false result leaves it untouched. Server
  // "HOST\SQL1" with database "Sales" gives "//HOST;instanceName=SQL1;databaseName=Sales;", and
  // server "HOST" alone gives "//HOST;".
  url.AppendText("//");
  // The instance name follows the first backslash, or the first slash when there is no backslash.
  const char* split = std::strchr(server, '\\');
  if (!split) split = std::strchr(server, '/');
  if (split) {
    url.Append(server, split - server).AppendText(";instanceName=").AppendText(split + 1);
  } else {
    url.AppendText(server);
  }
  if (hasDatabase) url.AppendText(";databaseName=").AppendText(database);
  url.AppendChar(';');
  return true;
}

// A Java byte array held directly (no copy) for a short stretch without other JNI calls;
// mode 0 keeps what was written, JNI_ABORT drops it. Null data: the JVM's error is pending.
struct CriticalBytes {
  // GetPrimitiveArrayCritical may hold up the garbage collector until the release, so an object of
  // this type belongs in a small block of its own that ends before the next ordinary JNI call.
  CriticalBytes(JNIEnv* env, jbyteArray array, jint mode)
      : env(env), array(array), mode(mode), data(env->GetPrimitiveArrayCritical(array, nullptr)) {}
  ~CriticalBytes() {
    if (data) env->ReleasePrimitiveArrayCritical(array, data, mode);
  }
  // Not copyable: a second owner would release the same array twice.
  CriticalBytes(const CriticalBytes&) = delete;
  CriticalBytes& operator=(const CriticalBytes&) = delete;
  JNIEnv* env;
  jbyteArray array;
  jint mode;
  void* data;
};

// Deletes a local array reference when it goes.
struct ArrayRef {
  // A null array is accepted, so the result of a JNI call can be wrapped first and tested
  // afterwards.
  ArrayRef(JNIEnv* env, jbyteArray array) : env(env), array(array) {}
  ~ArrayRef() {
    if (array) env->DeleteLocalRef(array);
  }
  ArrayRef(const ArrayRef&) = delete;
  ArrayRef& operator=(const ArrayRef&) = delete;
  JNIEnv* env;
  jbyteArray array;
};

// Copies the bytes into a new Java array; null means that the JVM could not make it and its error
// is pending. The size fits a jsize because the callers pass decoded base64, which is shorter than
// its text, and that length is a jsize already.
jbyteArray NewByteArray(JNIEnv* env, const adt::ByteBuffer& bytes) {
  jbyteArray out = env->NewByteArray(jsize(bytes.Size()));
  if (out && bytes.Size())
    env->SetByteArrayRegion(out, 0, jsize(bytes.Size()), reinterpret_cast<const jbyte*>(bytes.Data()));
  return out;
}

// The String members that move base64 texts as Latin-1 bytes: the constructor from ASCII bytes
// and getBytes with ISO-8859-1. Looked up once and kept for the process: java.lang classes are
// never unloaded. Null when a lookup failed (its error is cleared); the callers then take the
// modified UTF-8 way.
struct Latin1Strings {
  jclass string = nullptr;
  jmethodID fromAscii = nullptr;  // String(byte[] ascii, int hibyte, int offset, int count)
  jmethodID getBytes = nullptr;   // byte[] getBytes(Charset)
  jobject latin1 = nullptr;       // StandardCharsets.ISO_8859_1

  // The static is set up by the first caller while other threads wait for it. A failed lookup is
  // kept too: later calls get null at once and don't search again. The latin1 member doubles as
  // the sign that the whole set is usable.
  static const Latin1Strings* Get(JNIEnv* env) {
    static const Latin1Strings found = Find(env);
    return found.latin1 ? &found : nullptr;
  }

 private:
  static Latin1Strings Find(JNIEnv* env) {
    Latin1Strings s;
    jclass string = env->FindClass("java/lang/String");
    jclass charsets = string ? env->FindClass("java/nio/charset/StandardCharsets") : nullptr;
    jfieldID field = charsets ? env->GetStaticFieldID(charsets, "ISO_8859_1", "Ljava/nio/charset/Charset;") : nullptr;
    jobject latin1 = field ? env->GetStaticObjectField(charsets, field) : nullptr;
    s.fromAscii = string ? env->GetMethodID(string, "<init>", "([BIII)V") : nullptr;
    s.getBytes = string && s.fromAscii ? env->GetMethodID(string, "getBytes", "(Ljava/nio/charset/Charset;)[B") : nullptr;
    // A failed lookup leaves a Java error pending, which would otherwise surface in a native that
    // still has another way to do its work.
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (latin1 && s.fromAscii && s.getBytes) {
      // Local references end with the native call that made them, so the two objects kept in the
      // static need global ones. The method IDs are no references and stay valid as long as the
      // class is loaded.
      s.string = static_cast<jclass>(env->NewGlobalRef(string));
      s.latin1 = env->NewGlobalRef(latin1);
      // With either reference lacking the set is unusable, and the null in latin1 makes Get say
      // so.
      if (!s.string || !s.latin1) s.latin1 = nullptr;
    }
    for (jobject local : {jobject(string), jobject(charsets), latin1})
      if (local) env->DeleteLocalRef(local);
    return s;
  }
};

// The longest base64 text that is decoded through the stack.
constexpr jsize kShortBase64 = 4096;

// Decodes the bytes of a text into a new array: straight into it when the text is clean.
jbyteArray DecodeIntoArray(JNIEnv* env, const char* text, size_t n) {
  const size_t size = natives::CleanBase64Size(n, n > 1 ? text[n - 2] : 0, n > 0 ? text[n - 1] : 0);
  jbyteArray out = env->NewByteArray(jsize(size));
  if (!out) return nullptr;
  {
    // This block releases the array before DeleteLocalRef below, as no other JNI call may come
    // between taking and releasing it. Mode 0 is needed for the decoded bytes to reach the array
    // if the JVM handed out a copy.
    CriticalBytes to(env, out, 0);
    if (!to.data) return nullptr;
    if (natives::DecodeCleanBase64(text, n, static_cast<uint8_t*>(to.data))) return out;
  }
  // The array can't be reused: its size counted the skipped characters as data, so it may be too
  // long, and Java arrays can't shrink.
  env->DeleteLocalRef(out);
  adt::LocalBuffer bytes;
  natives::DecodeBase64(text, uint64_t(n), bytes);
  return NewByteArray(env, bytes);
}

// A short text: its characters are copied onto the stack, each one outside ASCII as a byte the
// decoder skips, as the bytes of its modified UTF-8 form would be.
jbyteArray DecodeShortText(JNIEnv* env, jstring text, jsize n) {
  jchar units[kShortBase64];
  char bytes[kShortBase64];
  env->GetStringRegion(text, 0, n, units);
  natives::NarrowToAscii(reinterpret_cast<const char16_t*>(units), size_t(n), bytes);
  return DecodeIntoArray(env, bytes, size_t(n));
}

// base64 through the text's modified UTF-8 form, where the String members are not at hand.
jbyteArray DecodeModifiedUtf8(JNIEnv* env, jstring text) {
  adt::LocalBuffer bytes;
  // This counts the bytes of the modified UTF-8 form, which is what the decoder walks through, not
  // the characters of the string.
  const jsize n = env->GetStringUTFLength(text);
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (!chars) return nullptr;  // OutOfMemoryError pending
  // Gives the characters back on each way out, also when decoding throws.
  struct Release {
    JNIEnv* env;
    jstring s;
    const char* c;
    ~Release() { env->ReleaseStringUTFChars(s, c); }
  } release{env, text, chars};
  natives::DecodeBase64(chars, uint64_t(n), bytes);
  return NewByteArray(env, bytes);
}

// Serves when the String members are not available, and for an empty array. Base64 is plain ASCII
// without 0 characters, so its modified UTF-8 form is the text itself and NewStringUTF can take it
// directly.
jstring EncodeToModifiedUtf8(JNIEnv* env, jbyteArray data, jsize n) {
  adt::LocalBuffer bytes;
  if (bytes.Capacity() < uint64_t(n)) bytes.Reserve(uint64_t(n));
  // The JVM writes behind the buffer's back, so its Size knows nothing of these bytes; n has to be
  // passed to the encoder instead.
  env->GetByteArrayRegion(data, 0, n, reinterpret_cast<jbyte*>(bytes.Data()));
  adt::String text;
  natives::EncodeBase64(bytes.Data(), uint64_t(n), text);
  return env->NewStringUTF(text.Text());
}

using Measure2 = bool (*)(uint64_t*, uint64_t*);

// Shared by the natives that report two figures: the first output of measure goes to element 0,
// the second to element 1. Both are fetched before the array is touched, so a failed measurement
// changes nothing in it. An array with fewer than two elements makes SetLongArrayRegion raise its
// Java error.
void WriteMeasures(JNIEnv* env, jlongArray out, Measure2 measure) {
  if (NullArgument(env, out, "out")) return;
  uint64_t a = 0, b = 0;
  if (!measure(&a, &b)) throw adt::LastError(nullptr);
  const jlong values[2] = {jlong(a), jlong(b)};
  env->SetLongArrayRegion(out, 0, 2, values);
}

// Field writers of loadDBConf: a field the class lacks is skipped; its NoSuchFieldError is
// kept (the first one) and raised when every other field has been written.
class FieldWriter {
 public:
  FieldWriter(JNIEnv* env, jclass cls, jobject target) : env_(env), cls_(cls), target_(target) {}
  // Matters when an exception leaves loadDBConf before Finish: the kept error is then dropped and
  // not raised.
  ~FieldWriter() {
    if (missing_) env_->DeleteLocalRef(missing_);
  }
  void Boolean(const char* name, bool value) {
    if (jfieldID id = Field(name, "Z")) env_->SetBooleanField(target_, id, value ? JNI_TRUE : JNI_FALSE);
  }
  void Int(const char* name, int32_t value) {
    if (jfieldID id = Field(name, "I")) env_->SetIntField(target_, id, value);
  }
  void Text(const char* name, const adt::String& value) {
    jfieldID id = Field(name, "Ljava/lang/String;");
    if (!id) return;
    jstring s = host::TextToJavaString(env_, value.Text());  // up to the first 0 byte
    // A null string means that the conversion failed, so the Java error is turned into a C++
    // exception here, before the field is set.
    if (!s) host::CheckJavaException(env_, host::kJavaExceptionThrow);
    env_->SetObjectField(target_, id, s);
    // Freed field by field, so the local references don't pile up over the long row of text
    // fields.
    env_->DeleteLocalRef(s);
  }
  // Raises the kept error, if any, as the native's pending exception.
  void Finish() {
    if (!missing_) return;
    // Has to come after the last field: with an exception pending, JNI forbids most calls, the
    // field setters among them. DeleteLocalRef is one of the few still allowed.
    env_->Throw(missing_);
    env_->DeleteLocalRef(missing_);
    // Without this the destructor would delete the same reference again.
    missing_ = nullptr;
  }

 private:
  jfieldID Field(const char* name, const char* signature) {
    jfieldID id = env_->GetFieldID(cls_, name, signature);
    if (id) return id;
    jthrowable error = env_->ExceptionOccurred();
    // Cleared at once, so that the next GetFieldID or setter runs with nothing pending. Only the
    // first error is kept; later ones are released on the spot.
    env_->ExceptionClear();
    if (error && !missing_)
      missing_ = error;
    else if (error)
      env_->DeleteLocalRef(error);
    return nullptr;
  }

  JNIEnv* env_;
  jclass cls_;
  jobject target_;
  jthrowable missing_ = nullptr;
};

// Loads one section of the configuration file and copies it into the fields of conf. The fields
// are written whether or not the section was found, so the Java side has to look at isValid before
// it uses the others.
void LoadDbConfInto(JNIEnv* env, jstring section, jobject conf) {
  jclass cls = host::FindJavaClass(env, "norvel/agent/DBConf");
  struct LocalRef {
    JNIEnv* env;
    jobject ref;
    ~LocalRef() { env->DeleteLocalRef(ref); }
  } clsRef{env, cls};
  // The null test is needed on its own: IsInstanceOf answers true for a null object whatever the
  // class.
  if (!conf || !env->IsInstanceOf(conf, cls)) Fail("InvalidArgumentType");
  const adt::String name = host::JavaStringToText(env, section);
  host::DbConfSection s;
  s.Load(host::Settings.DBConfFileName, name);
  FieldWriter w(env, cls, conf);
  w.Boolean("isValid", s.found);
  w.Int("dbType", s.kind);
  w.Text("name", s.name);
  w.Text("type", s.db_type);
  // The Java names differ from the native ones from here on: server comes from db, auditScheme
  // from data_log_scheme, detailAuditScheme from value_log_scheme, metabaseScheme from mtdscheme.
  // A rename on either side has to keep these pairs.
  w.Text("server", s.db);
  w.Text("login", s.login);
  w.Text("password", s.password);
  w.Text("scheme", s.scheme);
  w.Text("auditScheme", s.data_log_scheme);
  w.Text("detailAuditScheme", s.value_log_scheme);
  w.Text("oracleInstance", s.oracle_dblink);
  w.Boolean("auditEnabled", s.enable_audit);
  w.Text("jdbcDriver", s.jdbc_driver);
  w.Text("jdbcUrl", s.jdbc_url);
  w.Text("firebirdDatapath", s.firebird_datapath);
  w.Text("metabaseScheme", s.mtdscheme);
  w.Text("metabaseLogScheme", s.mtdlogscheme);
  w.Finish();
}

// Gives a local reference that the caller has to delete. The JVM's own error is cleared, so that
// the logged failure with the class name takes its place.
jclass ChannelClass(JNIEnv* env, const char* name) {
  jclass cls = env->FindClass(name);
  if (cls) return cls;
  env->ExceptionClear();
  adt::StringBuilder text;
  text.AppendText("java class").AppendText(name).AppendText(" not found");
  FailLogged(text);
}

// The constructor of a form, or null with nothing pending.
jmethodID Constructor(JNIEnv* env, jclass cls, const char* signature) {
  // A missing constructor is an expected answer here, not a failure. Its NoSuchMethodError has to
  // go before CreateChannel can try the next signature.
  jmethodID id = env->GetMethodID(cls, "<init>", signature);
  if (id && !env->ExceptionCheck()) return id;
  env->ExceptionClear();
  return nullptr;
}

// Makes a server channel over the given descriptor through a JDK-internal class whose constructor
// differs between Java versions. The signatures are tried from the newest to the oldest and the
// first one present is used; if none is, the error lists all three. If the constructor itself
// throws, NewObject gives null and leaves that exception pending for the Java caller.
jobject CreateChannel(JNIEnv* env, jobject provider, jobject fd) {
  static const char kJava16[] =
      "(Ljava/nio/channels/spi/SelectorProvider;Ljava/net/ProtocolFamily;Ljava/io/FileDescriptor;Z)V";
  static const char kJava7[] = "(Ljava/nio/channels/spi/SelectorProvider;Ljava/io/FileDescriptor;Z)V";
  static const char kJava6[] = "(Ljava/nio/channels/spi/SelectorProvider;Ljava/io/FileDescriptor;)V";
  jclass impl = ChannelClass(env, "sun/nio/ch/ServerSocketChannelImpl");
  // The class is looked up for its error message only: without this, its absence would show up as
  // three missing constructors.
  jclass providerClass = ChannelClass(env, "java/nio/channels/spi/SelectorProvider");
  env->DeleteLocalRef(providerClass);
  struct LocalRef {
    JNIEnv* env;
    jobject ref;
    ~LocalRef() { env->DeleteLocalRef(ref); }
  } implRef{env, impl};
  adt::StringBuilder tried;
  if (jmethodID ctor = Constructor(env, impl, kJava16)) {
    static const char kFamily[] = "java/net/StandardProtocolFamily";
    static const char kFamilySig[] = "Ljava/net/StandardProtocolFamily;";
    jclass family = ChannelClass(env, kFamily);
    LocalRef familyRef{env, family};
    // This form also wants a protocol family, and INET stands for IPv4.
    jfieldID inetField = env->GetStaticFieldID(family, "INET", kFamilySig);
    if (!inetField) {
      env->ExceptionClear();
      adt::StringBuilder text;
      text.AppendText("java field INET").AppendText(kFamilySig).AppendText(" not found");
      FailLogged(text);
    }
    jobject inet = env->GetStaticObjectField(family, inetField);
    if (!inet) {
      adt::StringBuilder text;
      text.AppendText("java enum value INET").AppendText(kFamilySig).AppendText(" not found");
      FailLogged(text);
    }
    // The references are deleted on leaving the branch, after NewObject has used them; the new
    // channel comes back as a local reference of its own.
    LocalRef inetRef{env, inet};
    return env->NewObject(impl, ctor, provider, inet, fd, JNI_TRUE);
  }
  tried.AppendText("java16+ (").AppendText(kJava16).AppendChar(')');
  if (jmethodID ctor = Constructor(env, impl, kJava7)) return env->NewObject(impl, ctor, provider, fd, JNI_TRUE);
  tried.AppendText(" java7+ (").AppendText(kJava7).AppendChar(')');
  if (jmethodID ctor = Constructor(env, impl, kJava6)) return env->NewObject(impl, ctor, provider, fd);
  tried.AppendText(" java6 (").AppendText(kJava6).AppendChar(')');
  adt::StringBuilder text;
  text.AppendText("ServerSocketChannelImpl class constructors ").AppendBuilder(tried).AppendText(" not found");
  FailLogged(text);
}

// An export-only getter: the setting as a Java string, never null for an empty one.
jstring SettingText(JNIEnv* env, const adt::String& value) {
  // The length is passed along, unlike in FieldWriter::Text, so the text is not measured by its
  // first 0 byte.
  return host::TextToJavaString(env, value.Text(), value.Length());
}

// The prefix spells out the package and class as JNI demands, and extern "C" keeps the C++
// compiler from decorating the name. Moving or renaming the Java class means changing this,
// CORE_NAME and CORE_ROW together.
#define CORE_EXPORT(ret, name) extern "C" JNIEXPORT ret JNICALL Java_norvel_agent_Core_##name
#define CORE_NAME(name) "Java_norvel_agent_Core_" #name

}  // namespace

CORE_EXPORT(jint, getMetadataDBKind)(JNIEnv* env, jclass) {
  return Guarded(env, CORE_NAME(getMetadataDBKind), jint(0), [] { return jint(host::MetadataDBKind()); });
}

CORE_EXPORT(void, writeLogLine)(JNIEnv* env, jclass, jint level, jstring text) {
  // Natives without a result return 0 from the lambda, so that it has the same type as the
  // fallback value given to Guarded.
  Guarded(env, CORE_NAME(writeLogLine), 0, [&] {
    // The Java side's own words: escaped as one entry, not masked.
    const adt::String entry = adt::OneLogEntry(host::JavaStringToText(env, text));
    adt::WriteLog(level, entry.Text());
    return 0;
  });
}

CORE_EXPORT(void, setLogPath)(JNIEnv* env, jclass, jstring path) {
  Guarded(env, CORE_NAME(setLogPath), 0, [&] {
    SetLogPathText(host::JavaStringToText(env, path));
    return 0;
  });
}

CORE_EXPORT(jstring, odbcDSNtoURL)(JNIEnv* env, jclass, jstring dsn) {
  return Guarded(env, CORE_NAME(odbcDSNtoURL), jstring(nullptr), [&]() -> jstring {
    if (!dsn) return nullptr;
    adt::StringBuilder url;
    // An unknown source gives the caller its own string back, not null, so the result may be a
    // plain name and not a URL fragment. Null comes back for a null name, or beside a failure.
    if (!OdbcUrl(host::JavaStringToText(env, dsn), url)) return dsn;
    return host::TextToJavaString(env, url.Data(), url.Length());
  });
}

// Decodes base64 text into bytes; a null text gives an empty array. Up to kShortBase64 characters
// go over the stack, longer ones through a Latin-1 byte array, or through modified UTF-8 if the
// String members could not be found. All three ways skip characters outside the alphabet, so they
// give the same bytes.
CORE_EXPORT(jbyteArray, check_str_to_base64)(JNIEnv* env, jclass, jstring text) {
  return Guarded(env, CORE_NAME(check_str_to_base64), jbyteArray(nullptr), [&]() -> jbyteArray {
    if (!text) return env->NewByteArray(0);
    const jsize length = env->GetStringLength(text);
    if (length <= kShortBase64) return DecodeShortText(env, text, length);
    const Latin1Strings* strings = Latin1Strings::Get(env);
    if (!strings) return DecodeModifiedUtf8(env, text);
    // The characters as Latin-1 bytes: every one outside ASCII is a byte the decoder skips, as
    // the bytes of its modified UTF-8 form would be.
    ArrayRef chars(env, static_cast<jbyteArray>(env->CallObjectMethod(text, strings->getBytes, strings->latin1)));
    if (!chars.array || env->ExceptionCheck()) return nullptr;
    // Read from the array, as it can be below the string's length: getBytes turns a surrogate
    // pair, two characters, into a single "?".
    const jsize n = env->GetArrayLength(chars.array);
    jbyte tail[2] = {0, 0};
    const jsize k = n < 2 ? n : 2;
    // Fills tail from its end, so that tail[1] is the last character and tail[0] the one before
    // it, or 0 if there is none. Copying two bytes is enough to know the fill before the arrays
    // are held.
    env->GetByteArrayRegion(chars.array, n - k, k, tail + 2 - k);
    const size_t size = natives::CleanBase64Size(size_t(n), char(tail[0]), char(tail[1]));
    jbyteArray out = env->NewByteArray(jsize(size));
    if (!out) return nullptr;
    {
      // Both arrays are held at once, which JNI allows as long as no other call comes in between.
      // The text is only read, so JNI_ABORT spares a copy back; the output needs mode 0.
      CriticalBytes from(env, chars.array, JNI_ABORT), to(env, out, 0);
      if (!from.data || !to.data) return nullptr;
      if (natives::DecodeCleanBase64(static_cast<const char*>(from.data), size_t(n), static_cast<uint8_t*>(to.data)))
        return out;
    }
    // Bytes outside the alphabet: they are skipped wherever they stand.
    env->DeleteLocalRef(out);
    adt::LocalBuffer bytes;
    {
      // The decoder may run while the array is held because it fills a native buffer and makes no
      // JNI calls. The Java array is made after this block, when the text has been released.
      CriticalBytes from(env, chars.array, JNI_ABORT);
      if (!from.data) return nullptr;
      natives::DecodeBase64(static_cast<const char*>(from.data), uint64_t(n), bytes);
    }
    return NewByteArray(env, bytes);
  });
}

// Turns bytes into base64 text. The length is known beforehand, so the characters go into a Java
// array of exactly that size; 5 bytes give (5 + 2) / 3 * 4 = 8 characters.
CORE_EXPORT(jstring, check_base64_to_str)(JNIEnv* env, jclass, jbyteArray data) {
  return Guarded(env, CORE_NAME(check_base64_to_str), jstring(nullptr), [&]() -> jstring {
    if (NullArgument(env, data, "data")) return nullptr;
    const jsize n = env->GetArrayLength(data);
    // Worked out in 64 bits, since the result can exceed a jsize. The largest input that passes is
    // 1610612733 bytes with 2147483644 characters; one byte more needs 2147483648 and is refused.
    // EncodeBase64Into relies on this check.
    const uint64_t length = (uint64_t(n) + 2) / 3 * 4;
    if (length > 2147483647ull) throw adt::Exception("EncodeBase64: too big input buffer");
    // An empty array skips the lookup and takes the simple way, which gives an empty string.
    const Latin1Strings* strings = length ? Latin1Strings::Get(env) : nullptr;
    if (!strings) return EncodeToModifiedUtf8(env, data, n);
    // The characters are written straight into a Java array that becomes the string's bytes.
    ArrayRef chars(env, env->NewByteArray(jsize(length)));
    if (!chars.array) return nullptr;
    {
      CriticalBytes from(env, data, JNI_ABORT), to(env, chars.array, 0);
      if (!from.data || !to.data) return nullptr;
      natives::EncodeBase64Into(static_cast<const uint8_t*>(from.data), size_t(n), static_cast<char*>(to.data));
    }
    // With a high byte of 0 each array byte becomes the character of the same value. The
    // constructor copies, so the array can be dropped when chars goes.
    return static_cast<jstring>(
        env->NewObject(strings->string, strings->fromAscii, chars.array, jint(0), jint(0), jint(length)));
  });
}

CORE_EXPORT(jboolean, checkFileSafeOpen)(JNIEnv* env, jclass, jstring name) {
  return Guarded(env, CORE_NAME(checkFileSafeOpen), jboolean(JNI_FALSE), [&] {
    const adt::String path = host::JavaStringToText(env, name);
    // The order counts: an empty name, or one with a 0 character that would be cut short as a C
    // string, answers false before the file system is asked.
    return jboolean(!path.IsEmpty() && !natives::HoldsZero(path) && plat::OpensWithoutWriters(path.Text()) ? JNI_TRUE : JNI_FALSE);
  });
}

CORE_EXPORT(void, getSystemMemoryUsage)(JNIEnv* env, jclass, jlongArray out) {
  Guarded(env, CORE_NAME(getSystemMemoryUsage), 0, [&] {
    WriteMeasures(env, out, plat::SystemMemory);
    return 0;
  });
}

CORE_EXPORT(void, getProcessMemoryUsage)(JNIEnv* env, jclass, jlongArray out) {
  Guarded(env, CORE_NAME(getProcessMemoryUsage), 0, [&] {
    if (NullArgument(env, out, "out")) return 0;
    uint64_t privateBytes = 0, workingSet = 0, faults = 0;
    if (!plat::ProcessMemory(&privateBytes, &workingSet, &faults)) throw adt::LastError(nullptr);
    // Three figures, so the array needs three elements, one more than WriteMeasures fills.
    const jlong values[3] = {jlong(privateBytes), jlong(workingSet), jlong(faults)};
    env->SetLongArrayRegion(out, 0, 3, values);
    return 0;
  });
}

CORE_EXPORT(void, getCurrentSystemTimes)(JNIEnv* env, jclass, jlongArray out) {
  Guarded(env, CORE_NAME(getCurrentSystemTimes), 0, [&] {
    WriteMeasures(env, out, plat::SystemTimes);
    return 0;
  });
}

CORE_EXPORT(void, getCurrentProcessTimes)(JNIEnv* env, jclass, jlongArray out) {
  Guarded(env, CORE_NAME(getCurrentProcessTimes), 0, [&] {
    WriteMeasures(env, out, plat::ProcessTimes);
    return 0;
  });
}

CORE_EXPORT(void, getCurrentThreadTimes)(JNIEnv* env, jclass, jlongArray out) {
  Guarded(env, CORE_NAME(getCurrentThreadTimes), 0, [&] {
    WriteMeasures(env, out, plat::ThreadTimes);
    return 0;
  });
}

CORE_EXPORT(void, loadDBConf)(JNIEnv* env, jclass, jstring section, jobject conf) {
  Guarded(env, CORE_NAME(loadDBConf), 0, [&] {
    LoadDbConfInto(env, section, conf);
    return 0;
  });
}

CORE_EXPORT(void, setCurrentThreadName)(JNIEnv* env, jclass, jstring name) {
  Guarded(env, CORE_NAME(setCurrentThreadName), 0, [&] {
    const adt::String text = host::JavaStringToText(env, name);
    adt::WString wide;
    if (!text.IsEmpty()) {
      // One unit per byte is enough: the characters of Windows-1251 all lie in the range that
      // UTF-16 writes as a single unit. Byte 0xC0 becomes U+0410, for example.
      char16_t* units = wide.Allocate(text.Length());
      // The cast to uint8_t matters where char is signed: Cyrillic letters lie above 0x7F and
      // would otherwise arrive as negative numbers.
      for (int32_t i = 0; i < text.Length(); ++i)
        units[i] = char16_t(plat::Cp1251ToCodePoint(uint8_t(text.Text()[i])));
    }
    plat::SetCurrentThreadDescription(wide.Text());
    return 0;
  });
}

// Computes the CRC of the first count bytes. A count above the array's length is cut to it, so 100
// for an array of 40 bytes covers 40; null, an empty array and a count of 0 or less give 0, the
// value Crc64 has for no bytes.
CORE_EXPORT(jlong, calcCrc64)(JNIEnv* env, jclass, jbyteArray data, jint count) {
  return Guarded(env, CORE_NAME(calcCrc64), jlong(0), [&]() -> jlong {
    if (!data || count <= 0) return 0;
    const jsize length = env->GetArrayLength(data);
    const jsize n = count < length ? count : length;
    if (n == 0) return 0;
    adt::LocalBuffer bytes;
    if (bytes.Capacity() < uint64_t(n)) bytes.Reserve(uint64_t(n));
    env->GetByteArrayRegion(data, 0, n, reinterpret_cast<jbyte*>(bytes.Data()));
    // The 64 bits are kept as they are, so a CRC with its top bit set is a negative number in
    // Java.
    return jlong(natives::Crc64(bytes.Data(), size_t(n)));
  });
}

CORE_EXPORT(void, copyIniValuesFromJavaToNative)(JNIEnv* env, jclass) {
  // Always fails. The return type is spelled out because a body that never returns would make the
  // lambda void, which doesn't match the fallback 0.
  Guarded(env, CORE_NAME(copyIniValuesFromJavaToNative), 0,
          []() -> int { Fail("Called restriceted method copyIniValuesFromJavaToNative"); });
}

CORE_EXPORT(void, setFileDescriptorNum)(JNIEnv* env, jclass, jobject fd, jint n) {
  Guarded(env, CORE_NAME(setFileDescriptorNum), 0, [&] {
    jclass cls = ChannelClass(env, "java/io/FileDescriptor");
    jmethodID set = env->GetMethodID(cls, "set", "(I)V");
    // The method ID outlives this reference, as it depends on the class staying loaded and not on
    // the reference.
    env->DeleteLocalRef(cls);
    if (!set) {
      env->ExceptionClear();
      adt::StringBuilder text;
      text.AppendText("java method set for class FileDescriptor not found");
      FailLogged(text);
    }
    // Tested after the lookup, so a missing set method is reported even when fd is null. An
    // exception from the call below stays pending for the Java caller.
    if (NullArgument(env, fd, "fd")) return 0;
    env->CallVoidMethod(fd, set, n);
    return 0;
  });
}

CORE_EXPORT(jobject, createChannel)(JNIEnv* env, jclass, jobject provider, jobject fd) {
  return Guarded(env, CORE_NAME(createChannel), jobject(nullptr), [&]() -> jobject {
    if (NullArgument(env, provider, "provider") || NullArgument(env, fd, "fd")) return nullptr;
    return CreateChannel(env, provider, fd);
  });
}

CORE_EXPORT(jstring, getMetadataLogScheme)(JNIEnv* env, jclass) {
  return Guarded(env, CORE_NAME(getMetadataLogScheme), jstring(nullptr),
                 [&] { return SettingText(env, host::Settings.MetabaseLogScheme); });
}

CORE_EXPORT(jstring, getMetadataDBTNS)(JNIEnv* env, jclass) {
  return Guarded(env, CORE_NAME(getMetadataDBTNS), jstring(nullptr),
                 [&] { return SettingText(env, host::Settings.MetabaseDBTNS); });
}

CORE_EXPORT(jstring, getMetadataDBDSN)(JNIEnv* env, jclass) {
  return Guarded(env, CORE_NAME(getMetadataDBDSN), jstring(nullptr),
                 [&] { return SettingText(env, host::Settings.MetabaseDB); });
}

CORE_EXPORT(jstring, getMetadataDBUsername)(JNIEnv* env, jclass) {
  return Guarded(env, CORE_NAME(getMetadataDBUsername), jstring(nullptr),
                 [&] { return SettingText(env, host::Settings.MetabaseLogin); });
}

CORE_EXPORT(jstring, getMetadataDBPassword)(JNIEnv* env, jclass) {
  return Guarded(env, CORE_NAME(getMetadataDBPassword), jstring(nullptr),
                 [&] { return SettingText(env, host::Settings.MetabasePassword); });
}

namespace natives {

namespace {

// Takes the Java name and the exported name separately, as they can differ. The casts are there
// because JNINativeMethod has plain char pointers; the texts are literals and must not be written
// to.
#define CORE_ROW(name, exported, sig) \
  { const_cast<char*>(#name), const_cast<char*>(sig), reinterpret_cast<void*>(&Java_norvel_agent_Core_##exported) }

// Each signature has to match the Java declaration exactly, or registration fails with
// NoSuchMethodError. The rows strToBase64 and base64ToStr lead to exports with other names, so the
// JVM can't find these two by name and they depend on this table.
const JNINativeMethod kRows[] = {
    CORE_ROW(getMetadataDBKind, getMetadataDBKind, "()I"),
    CORE_ROW(writeLogLine, writeLogLine, "(ILjava/lang/String;)V"),
    CORE_ROW(setLogPath, setLogPath, "(Ljava/lang/String;)V"),
    CORE_ROW(odbcDSNtoURL, odbcDSNtoURL, "(Ljava/lang/String;)Ljava/lang/String;"),
    CORE_ROW(strToBase64, check_str_to_base64, "(Ljava/lang/String;)[B"),
    CORE_ROW(base64ToStr, check_base64_to_str, "([B)Ljava/lang/String;"),
    CORE_ROW(checkFileSafeOpen, checkFileSafeOpen, "(Ljava/lang/String;)Z"),
    CORE_ROW(getSystemMemoryUsage, getSystemMemoryUsage, "([J)V"),
    CORE_ROW(getProcessMemoryUsage, getProcessMemoryUsage, "([J)V"),
    CORE_ROW(getCurrentSystemTimes, getCurrentSystemTimes, "([J)V"),
    CORE_ROW(getCurrentProcessTimes, getCurrentProcessTimes, "([J)V"),
    CORE_ROW(getCurrentThreadTimes, getCurrentThreadTimes, "([J)V"),
    CORE_ROW(loadDBConf, loadDBConf, "(Ljava/lang/String;Lnorvel/agent/DBConf;)V"),
    CORE_ROW(setCurrentThreadName, setCurrentThreadName, "(Ljava/lang/String;)V"),
    CORE_ROW(calcCrc64, calcCrc64, "([BI)J"),
    CORE_ROW(copyIniValuesFromJavaToNative, copyIniValuesFromJavaToNative, "()V"),
    CORE_ROW(setFileDescriptorNum, setFileDescriptorNum, "(Ljava/io/FileDescriptor;I)V"),
    CORE_ROW(createChannel, createChannel,
             "(Ljava/nio/channels/spi/SelectorProvider;Ljava/io/FileDescriptor;)Ljava/nio/channels/ServerSocketChannel;"),
};

}  // namespace

// The table is built on the first call and lives until the process ends, so the reference may be
// kept. The row count follows from the size of kRows, so a new row needs no change here.
const host::NativeClassTable& CoreNatives() noexcept {
  static const host::NativeClassTable table{"norvel/agent/Core", kRows, int(sizeof kRows / sizeof kRows[0])};
  return table;
}

}  // namespace natives
