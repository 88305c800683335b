/*
 * Bridges native code and the JVM: it obtains a JNIEnv for the current thread, looks up classes
 * and methods, converts strings both ways and turns Java exceptions into C++ exceptions or log
 * entries. GetClientCount, ExecuteRvRequest and StartHttpMaster begin with GetThreadJniEnv, which
 * attaches the thread when needed. A pending Java exception has to be dealt with before most other
 * JNI functions may be used. Local references are deleted by hand because an attached native
 * thread has no Java frame whose return would free them.
 */
#include "agentlib/jni_helpers.h"

#include <cstdarg>
#include <cstring>

#include "base/cp1251_literal.h"
#include "base/encodings.h"
#include "base/exceptions.h"
#include "agentlib/java_vm.h"
#include "agentlib/log_masking.h"
#include "base/log.h"
#include "platform/cp1251.h"

namespace host {

// Set by StartHttpMaster once the Java call has returned without an exception; nothing here sets
// it back.
bool WebServerStarted = false;

namespace {

[[noreturn]] void ThrowNoEnv(jint result) {
  adt::StringBuilder text;
  text.AppendText("Невозможно получить JniEnv: "_w1251).AppendText(JniErrorText(result));
  throw adt::Exception(text.Data());
}

// what ends in "state:", and the appended JvmState tells a VM not yet created (0) from a destroyed
// one (2).
[[noreturn]] void ThrowNoJvm(const char* what) {
  adt::StringBuilder text;
  text.AppendText(what).AppendInt(JvmState.load());
  throw adt::Exception(text.Data());
}

// The text of a throwable through its own toString, with plain lookups; empty when that fails.
adt::String ThrowableToString(JNIEnv* env, jthrowable t) {
  adt::String text;
  jclass cls = env->GetObjectClass(t);
  jmethodID toString = cls ? env->GetMethodID(cls, "toString", "()Ljava/lang/String;") : nullptr;
  if (toString) {
    auto s = static_cast<jstring>(env->CallObjectMethod(t, toString));
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
    } else if (s) {
      text = JavaStringToUtf8(env, s);
      env->DeleteLocalRef(s);
    }
  } else if (env->ExceptionCheck()) {
    env->ExceptionClear();
  }
  if (cls) env->DeleteLocalRef(cls);
  return text;
}

// Core.getExceptionDetails of a throwable, looked up with plain calls so that a missing class
// or method never leads back here; falls back to the throwable's toString.
adt::String ExceptionDetails(JNIEnv* env, jthrowable t) {
  adt::String text;
  // Separates a Java method that answered, even with null, from one that gave no answer: only the
  // latter leads to toString and, if that is empty too, to the fixed text.
  bool described = false;
  jclass core = env->FindClass("norvel/agent/Core");
  if (core) {
    jmethodID details =
        env->GetStaticMethodID(core, "getExceptionDetails", "(Ljava/lang/Throwable;)Ljava/lang/String;");
    if (details) {
      auto s = static_cast<jstring>(env->CallStaticObjectMethod(core, details, t));
      if (!env->ExceptionCheck()) {
        described = true;
        if (s) text = JavaStringToUtf8(env, s);
      }
      if (s) env->DeleteLocalRef(s);
    }
    env->DeleteLocalRef(core);
  }
  if (env->ExceptionCheck()) env->ExceptionClear();
  if (!described) text = ThrowableToString(env, t);
  if (text.IsEmpty() && !described) text = "Java exception";
  return text;
}

// Tells the Java side about a thread that GetThreadJniEnv has just attached. A missing class or
// method is passed over silently; an exception from the method or a failed NewStringUTF is logged.
void Announce(JNIEnv* env) {
  jclass core = env->FindClass("norvel/agent/Core");
  if (!core) {
    env->ExceptionClear();  // the lookup's own error is not the caller's business
    return;
  }
  jmethodID init = env->GetStaticMethodID(core, "JNI_initThread", "(Ljava/lang/String;)V");
  if (!init) {
    env->ExceptionClear();
  } else {
    jstring origin = env->NewStringUTF("C++");
    if (origin) {
      env->CallStaticVoidMethod(core, init, origin);
      env->DeleteLocalRef(origin);
    }
    // A failure of the announcement is logged here rather than left to surprise the caller.
    CheckJavaException(env, kJavaExceptionLog);
  }
  env->DeleteLocalRef(core);
}

}  // namespace

// Attaches on first use. Later calls on the same thread are answered by GetEnv, so Announce runs
// once per attachment and not for threads the VM already knows. Nothing here detaches the thread.
JNIEnv* GetThreadJniEnv() {
  JavaVM* vm = TheJavaVm.load();
  if (!vm) ThrowNoJvm("JVM не создана (GetThreadJniEnv) state:"_w1251);
  JNIEnv* env = nullptr;
  jint result = vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion);
  if (result == JNI_EDETACHED) {
    JavaVMAttachArgs args;
    args.version = kJniVersion;
    args.name = const_cast<char*>("qvx pool thread");
    args.group = nullptr;
    env = nullptr;
    // A daemon attachment keeps the thread from holding up DestroyJavaVM, which waits for
    // non-daemon threads.
    result = vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), &args);
    if (result == JNI_OK && env) Announce(env);
  }
  if (!env) ThrowNoEnv(result);
  return env;
}

// Unlike GetThreadJniEnv it never attaches: a thread unknown to the VM gets JNI_EDETACHED and so
// an exception with "thread detached from the VM".
JNIEnv* GetJniEnv() {
  JavaVM* vm = TheJavaVm.load();
  if (!vm) ThrowNoJvm("JVM не создана (GetJniEnv) state: "_w1251);
  JNIEnv* env = nullptr;
  const jint result = vm->GetEnv(reinterpret_cast<void**>(&env), kJniVersion);
  if (result != JNI_OK || !env) ThrowNoEnv(result);
  return env;
}

jclass FindJavaClass(JNIEnv* env, const char* name) {
  jclass cls = env->FindClass(name);
  if (cls) return cls;
  CheckJavaException(env, kJavaExceptionThrow);
  adt::StringBuilder text;
  text.AppendText("Не найден Java класс: ").AppendText(name);
  throw adt::Exception(text.Data());
}

jmethodID GetJavaStaticMethod(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  jmethodID method = env->GetStaticMethodID(cls, name, signature);
  if (method) return method;
  CheckJavaException(env, kJavaExceptionThrow);
  adt::StringBuilder text;
  text.AppendText("Не найден Java-метод: ").AppendText(name).AppendText(signature);
  adt::WriteLog(adt::kLogError, text.Data());
  throw adt::Exception(text.Data());
}

// The compiler cannot check the variable arguments against signature; each must already have the
// JNI type named there, since a jlong passed for "I" would be misread.
void CallJavaStaticVoid(JNIEnv* env, int mode, const char* cls, const char* name, const char* signature, ...) {
  jclass found = FindJavaClass(env, cls);
  jmethodID method = GetJavaStaticMethod(env, found, name, signature);
  va_list args;
  va_start(args, signature);
  env->CallStaticVoidMethodV(found, method, args);
  va_end(args);
  // Deleted before the check, because CheckJavaException may leave by a C++ exception;
  // DeleteLocalRef is among the calls allowed while a Java exception is pending.
  env->DeleteLocalRef(found);
  CheckJavaException(env, mode);
}

bool TakeJavaException(JNIEnv* env, int mode) {
  // The throwable is fetched before ExceptionClear, which would lose it, and the clearing comes
  // before ExceptionDetails, whose lookups must not run with an exception pending.
  jthrowable t = env->ExceptionOccurred();
  env->ExceptionClear();
  // Java's text may quote outside values (a driver's "No suitable driver found for <url>") and
  // hold line breaks (its stack): written as one entry, each line masked as an outside value, so
  // that no line of it reads as a log line of its own, steers a console or shows a secret.
  const adt::String text = MaskedLogEntry(t ? ExceptionDetails(env, t) : adt::String("Java exception"));
  if (t) env->DeleteLocalRef(t);
  if (mode == kJavaExceptionLog) {
    adt::WriteLog(adt::kLogError, text.Text());
    return true;
  }
  throw adt::Exception(text.Text());
}

// The exception is only made pending: C++ goes on after this returns, and it takes effect when
// control goes back to Java.
void ThrowJavaErrorOrFallback(JNIEnv* env, const char* className, const char* text) {
  jclass cls = env->FindClass(className);
  if (!cls) {
    env->ExceptionClear();
    adt::StringBuilder line;
    line.AppendText("class not found: ").AppendText(className);
    adt::WriteLog(adt::kLogError, line.Data());
    cls = env->FindClass("java/lang/Error");
    if (!cls) return;  // the lookup's own error is pending then
  }
  env->ThrowNew(cls, text);
  env->DeleteLocalRef(cls);
}

// Builds the message with Utf8ToJavaString instead of using ThrowNew, which expects modified UTF-8
// and so another encoding for characters above U+FFFF. When the class or its constructor is
// missing, a log line is written and no Java exception is raised.
void ThrowNorvelException(JNIEnv* env, const char* messageUtf8) {
  static const char kClass[] = "norvel/agent/adt/NorvelException";
  jclass cls = env->FindClass(kClass);
  if (!cls) {
    env->ExceptionClear();
    adt::StringBuilder text;
    text.AppendText("java exception class ").AppendText(kClass).AppendText(" not found");
    adt::WriteLog(adt::kLogError, text.Data());
    return;
  }
  jmethodID ctor = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
  if (!ctor) {
    env->ExceptionClear();
    adt::StringBuilder text;
    text.AppendText("java exception constructor for class ").AppendText(kClass).AppendText(" not found");
    adt::WriteLog(adt::kLogError, text.Data());
    env->DeleteLocalRef(cls);
    return;
  }
  jstring message = Utf8ToJavaString(env, messageUtf8);
  if (message) {
    auto exception = static_cast<jthrowable>(env->NewObject(cls, ctor, message));
    if (exception) {
      env->Throw(exception);
      env->DeleteLocalRef(exception);
    }
    env->DeleteLocalRef(message);
  }
  env->DeleteLocalRef(cls);
}

jstring TextToJavaString(JNIEnv* env, const char* text) {
  return TextToJavaString(env, text, text ? int64_t(std::strlen(text)) : 0);
}

// Each Windows-1251 byte becomes one UTF-16 unit, so 3 bytes need 3 * 2 + 2 = 8 bytes of buffer. A
// length below 0 counts as 0, and one above the jsize range is cut to it.
jstring TextToJavaString(JNIEnv* env, const char* text, int64_t length) {
  if (length < 0) length = 0;
  if (length > 0x7FFFFFFF) length = 0x7FFFFFFF;
  adt::LocalBuffer buffer;
  if (buffer.Capacity() < uint64_t(length) * 2 + 2) buffer.Reserve(uint64_t(length) * 2 + 2);
  auto* units = reinterpret_cast<jchar*>(buffer.Data());
  for (int64_t i = 0; i < length; ++i) units[i] = jchar(plat::Cp1251ToCodePoint(uint8_t(text[i])));
  return env->NewString(units, jsize(length));
}

jstring Utf8ToJavaString(JNIEnv* env, const char* utf8) {
  return Utf8ToJavaString(env, utf8, utf8 ? int64_t(std::strlen(utf8)) : 0);
}

jstring Utf8ToJavaString(JNIEnv* env, const char* utf8, int64_t length) {
  if (length < 0) length = 0;
  // Counts units by lead byte to size the buffer: a 1-byte, a 2-byte and a 4-byte character make 1
  // + 1 + 2 = 4 units, so 10 bytes are needed. NewString takes the length that Utf8ToUtf16
  // returns, not this count.
  int64_t units = 0;
  for (int64_t i = 0; i < length;) {
    const uint8_t b = uint8_t(utf8[i]);
    int step = 1;
    if (b >= 0xC0 && b <= 0xDF) {
      step = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      step = 3;
    } else if (b >= 0xF0 && b <= 0xF7) {
      step = 4;
      ++units;  // a surrogate pair
    }
    ++units;
    i += step;
  }
  if (units > 0x7FFFFFFF) units = 0x7FFFFFFF;
  adt::LocalBuffer buffer;
  if (buffer.Capacity() < uint64_t(units) * 2 + 2) buffer.Reserve(uint64_t(units) * 2 + 2);
  auto* out = reinterpret_cast<char16_t*>(buffer.Data());
  const int64_t n = adt::Utf8ToUtf16(utf8, length, out, units);
  return env->NewString(reinterpret_cast<const jchar*>(out), jsize(n));
}

// Keeps env and s for the destructor, so the object has to be destroyed on the same thread while s
// is still valid. If GetStringChars fails the length becomes 0, so loops over the characters touch
// nothing.
JavaStringChars::JavaStringChars(JNIEnv* env, jstring s) : env_(env), string_(s) {
  if (!s) return;
  const jsize n = env->GetStringLength(s);
  length_ = n < 0 ? 0 : n;
  chars_ = reinterpret_cast<const char16_t*>(env->GetStringChars(s, nullptr));
  if (!chars_) length_ = 0;
}

JavaStringChars::~JavaStringChars() {
  if (chars_) env_->ReleaseStringChars(string_, reinterpret_cast<const jchar*>(chars_));
}

namespace {

// Texts up to this many units are copied onto the stack (GetStringRegion) rather than through
// the JVM's own heap copy (GetStringChars and its release): a name, most often.
constexpr jsize kShortString = 256;

jsize JavaStringLength(JNIEnv* env, jstring s) {
  const jsize n = s ? env->GetStringLength(s) : 0;
  return n < 0 ? 0 : n;
}

// One unit gives one byte, so out must have room for n bytes; no closing 0 is written. The halves
// of a surrogate pair are converted separately.
void UnitsToCp1251(const char16_t* units, int32_t n, char* out) {
  for (int32_t i = 0; i < n; ++i) {
    const char16_t u = units[i];
    out[i] = u < 0x80 ? char(u) : char(adt::UnicodeToCp1251(u));
  }
}

adt::String UnitsToUtf8(const char16_t* units, int32_t n) {
  adt::String out;
  int64_t bytes = 0;
  for (int32_t i = 0; i < n; ++i) {
    const char16_t u = units[i];
    // Counts each half of a surrogate pair as 3 bytes although the pair takes 4 in UTF-8, so "A"
    // plus one pair allocates 7 bytes, fills 5 and is then shortened.
    bytes += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
  }
  char* p = out.Allocate(bytes);
  const int64_t written = adt::Utf16ToUtf8(units, n, p, bytes);
  if (written != bytes) out.SetLength(written);
  return out;
}

}  // namespace

// room is called once with the byte count and must return at least that much space. For an empty
// or null string, or when the characters cannot be had, it is not called and the result is 0.
int32_t JavaStringToText(JNIEnv* env, jstring s, char* (*room)(void* context, int32_t length), void* context) {
  const jsize n = JavaStringLength(env, s);
  if (n == 0) return 0;
  if (n <= kShortString) {
    char16_t units[kShortString];
    env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(units));
    UnitsToCp1251(units, n, room(context, n));
    return n;
  }
  JavaStringChars chars(env, s);
  if (chars.Length() == 0) return 0;
  UnitsToCp1251(chars.Chars(), chars.Length(), room(context, chars.Length()));
  return chars.Length();
}

adt::String JavaStringToText(JNIEnv* env, jstring s) {
  adt::String out;
  JavaStringToText(
      env, s, [](void* text, int32_t length) { return static_cast<adt::String*>(text)->Allocate(length); }, &out);
  return out;
}

adt::String JavaStringToUtf8(JNIEnv* env, jstring s) {
  const jsize n = JavaStringLength(env, s);
  if (n == 0) return adt::String();
  if (n <= kShortString) {
    char16_t units[kShortString];
    env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(units));
    return UnitsToUtf8(units, n);
  }
  JavaStringChars chars(env, s);
  if (chars.Length() == 0) return adt::String();
  return UnitsToUtf8(chars.Chars(), chars.Length());
}

adt::WString JavaStringToWide(JNIEnv* env, jstring s) {
  adt::WString out;
  const jsize n = JavaStringLength(env, s);
  if (n == 0) return out;
  // The units go straight into the text's own block.
  env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(out.Allocate(n)));
  return out;
}

// A missing class or method gives -1 without a log entry, whereas an exception thrown by the
// method gives -1 and is logged.
int32_t GetClientCount() {
  JNIEnv* env = GetThreadJniEnv();
  jclass cls = env->FindClass("norvel/agent/net/ClientSession");
  if (!cls) {
    env->ExceptionClear();
    return -1;
  }
  jmethodID method = env->GetStaticMethodID(cls, "JNI_getClientCount", "()I");
  if (!method) {
    env->ExceptionClear();
    env->DeleteLocalRef(cls);
    return -1;
  }
  const jint count = env->CallStaticIntMethod(cls, method);
  env->DeleteLocalRef(cls);
  // A failure of the count is logged rather than left pending for the caller's next call.
  return CheckJavaException(env, kJavaExceptionLog) ? -1 : count;
}

// An exception from JNI_execute is logged and gives false with error set, while a failed array
// creation or lookup leaves by a C++ exception. A null or empty answer is a success that leaves
// reply as it was.
bool ExecuteRvRequest(const void* payload, int32_t length, adt::ByteBuffer& reply, adt::String& error) {
  JNIEnv* env = GetThreadJniEnv();
  jbyteArray request = env->NewByteArray(length);
  if (!request) {
    CheckJavaException(env, kJavaExceptionThrow);
    throw adt::Exception("NewByteArray failed");
  }
  env->SetByteArrayRegion(request, 0, length, static_cast<const jbyte*>(payload));
  jclass cls = FindJavaClass(env, "norvel/agent/rv/RVRequest");
  jmethodID method = GetJavaStaticMethod(env, cls, "JNI_execute", "([B)[B");
  auto answer = static_cast<jbyteArray>(env->CallStaticObjectMethod(cls, method, request));
  env->DeleteLocalRef(request);
  env->DeleteLocalRef(cls);
  if (CheckJavaException(env, kJavaExceptionLog)) {
    adt::StringBuilder text;
    text.AppendText("Ошибка выполнения запроса rq: "_w1251).AppendInt(length);
    error = adt::String(text);
    return false;
  }
  if (answer) {
    const jsize n = env->GetArrayLength(answer);
    if (n > 0) {
      if (reply.Capacity() < uint64_t(n)) reply.Reserve(uint64_t(n));
      reply.SetSize(uint64_t(n));
      env->GetByteArrayRegion(answer, 0, n, reinterpret_cast<jbyte*>(reply.Data()));
    }
    env->DeleteLocalRef(answer);
  }
  return true;
}

void StartHttpMaster(int32_t port, bool https) {
  JNIEnv* env = GetThreadJniEnv();
  jclass cls = FindJavaClass(env, "norvel/agent/web/HttpServer");
  jmethodID method = GetJavaStaticMethod(env, cls, "JNI_startMaster", "(IZ)V");
  env->CallStaticVoidMethod(cls, method, jint(port), jboolean(https ? JNI_TRUE : JNI_FALSE));
  env->DeleteLocalRef(cls);
  CheckJavaException(env, kJavaExceptionThrow);
  WebServerStarted = true;
}

}  // namespace host
