// The JNI helper layer: every call of native code into the hosted Java side goes through
// these functions (environments, class and method lookups, Java exceptions, text conversions).
#pragma once
#include <jni.h>

#include <cstdint>

#include "base/containers.h"
#include "base/strings.h"

namespace host {

inline constexpr jint kJniVersion = 0x10008;  // JNI 1.8

// Modes of CheckJavaException.
enum : int { kJavaExceptionThrow = 0, kJavaExceptionLog = 1 };

// Set once a web server was started (the master by StartHttpMaster, a slave by the rv channel).
extern bool WebServerStarted;

// The calling thread's environment; a native thread is attached on first use as the daemon
// thread "qvx pool thread" and announced once to Core.JNI_initThread. Never null: throws.
JNIEnv* GetThreadJniEnv();
// The environment of a thread that is already attached. Never null: throws.
JNIEnv* GetJniEnv();

// Never null: a missing class throws its Java error, or "Не найден Java класс: <name>".
jclass FindJavaClass(JNIEnv* env, const char* name);
// Never null: a missing method throws its Java error, or "Не найден Java-метод: <name><signature>".
jmethodID GetJavaStaticMethod(JNIEnv* env, jclass cls, const char* name, const char* signature);
// Calls a static void method found through FindJavaClass and GetJavaStaticMethod (which throw
// when either is missing) with the arguments that follow, then CheckJavaException in `mode`.
void CallJavaStaticVoid(JNIEnv* env, int mode, const char* cls, const char* name, const char* signature, ...);

// CheckJavaException once a Java exception is known to be pending.
bool TakeJavaException(JNIEnv* env, int mode);
// False when no Java exception is pending. Otherwise takes and clears it and describes it
// (Core.getExceptionDetails, or the throwable's toString when that is not at hand); mode
// kJavaExceptionLog logs the text at ERR and answers true, any other mode throws it as
// adt::Exception. Leaves no Java exception pending. The usual answer (none pending) costs no
// call besides the JVM's own check.
inline bool CheckJavaException(JNIEnv* env, int mode) { return env->ExceptionCheck() && TakeJavaException(env, mode); }

// Raises norvel/agent/adt/NorvelException with a UTF-8 message in Java; the native caller then
// returns to Java normally.
void ThrowNorvelException(JNIEnv* env, const char* messageUtf8);
// Raises className with text; when the class is missing, logs "class not found: <class>" and
// raises java/lang/Error instead.
void ThrowJavaErrorOrFallback(JNIEnv* env, const char* className, const char* text);

// New Java strings: from Windows-1251 bytes (no 07 0B marker handling), from UTF-8.
jstring TextToJavaString(JNIEnv* env, const char* text);
jstring TextToJavaString(JNIEnv* env, const char* text, int64_t length);
jstring Utf8ToJavaString(JNIEnv* env, const char* utf8);
jstring Utf8ToJavaString(JNIEnv* env, const char* utf8, int64_t length);

// Java strings to the agent's texts; null or empty strings give the empty text.
adt::String JavaStringToText(JNIEnv* env, jstring s);  // Windows-1251, "?" where it cannot show a unit
adt::String JavaStringToUtf8(JNIEnv* env, jstring s);  // UTF-8 without the marker
adt::WString JavaStringToWide(JNIEnv* env, jstring s);
// JavaStringToText into room(context, length) for length bytes and the 0 that follows them,
// asked for only when the text is not empty. Answers the length.
int32_t JavaStringToText(JNIEnv* env, jstring s, char* (*room)(void* context, int32_t length), void* context);

// Releases the characters of a Java string when it goes.
class JavaStringChars {
 public:
  JavaStringChars(JNIEnv* env, jstring s);
  JavaStringChars(const JavaStringChars&) = delete;
  JavaStringChars& operator=(const JavaStringChars&) = delete;
  ~JavaStringChars();
  const char16_t* Chars() const noexcept { return chars_; }
  int32_t Length() const noexcept { return length_; }

 private:
  JNIEnv* env_;
  jstring string_;
  const char16_t* chars_ = nullptr;
  int32_t length_ = 0;
};

// Up-calls of the agent host.
int32_t GetClientCount();  // -1 when the Java side has no such method
bool ExecuteRvRequest(const void* payload, int32_t length, adt::ByteBuffer& reply, adt::String& error);
void StartHttpMaster(int32_t port, bool https);

}  // namespace host
