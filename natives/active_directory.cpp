// The natives of norvel/agent/ActiveDirectory$Windows: the server half of an integrated logon.
// Java holds each logon context by an identifier that every call checks (natives/logon_context).
#include <exception>
#include <new>

#include "base/exceptions.h"
#include "base/log.h"
#include "base/strings.h"
#include "agentlib/jni_helpers.h"
#include "natives/logon_context.h"
#include "natives/natives.h"
#include "platform/security.h"

namespace natives {

namespace {

// Raises norvel/agent/ActiveDirectory$Error (java/lang/Error when the class is missing).
void ThrowActiveDirectoryError(JNIEnv* env, const char* text) {
  host::ThrowJavaErrorOrFallback(env, "norvel/agent/ActiveDirectory$Error", text);
}

// Runs body; an exception becomes the Java error and the native returns failed.
template <typename T, typename Body>
T Guarded(JNIEnv* env, T failed, Body body) {
  // A C++ exception must not unwind through a native method into the JVM, so both handlers turn it
  // into a pending Java error here.
  try {
    return body();
  } catch (const std::exception& e) {
    ThrowActiveDirectoryError(env, e.what());
  } catch (...) {
    ThrowActiveDirectoryError(env, "unknown exception");
  }
  // Reached after a handler has run. The error is pending by then, so Java sees the throw and not
  // this value.
  return failed;
}

// Writes the handle in signed decimal without a signed negation, which would overflow for the
// smallest jlong. For -5 the sign goes out first, then 0 - uint64_t(-5) = 5; the smallest value
// gives 9223372036854775808.
[[noreturn]] void ThrowInvalidHandle(jlong handle) {
  adt::StringBuilder text;
  text.AppendText("invalid handle=");
  if (handle < 0) text.AppendChar('-');
  text.AppendUInt64(handle < 0 ? 0 - uint64_t(handle) : uint64_t(handle));
  throw adt::Exception(text.Data());
}

// The live context of a handle; raises the error and answers null for a zero or unknown one.
std::shared_ptr<AdContext> ContextOf(JNIEnv* env, jlong handle) {
  // Zero is what open returns on failure, so it gets its own message and no lookup.
  if (handle == 0) {
    ThrowActiveDirectoryError(env, "handle==0");
    return nullptr;
  }
  // The shared pointer handed back keeps the context alive for the rest of the caller's native
  // call, even if the handle is closed on another thread meanwhile.
  return Guarded<std::shared_ptr<AdContext>>(env, nullptr, [&] {
    std::shared_ptr<AdContext> context = FindAdContext(handle);
    if (!context) ThrowInvalidHandle(handle);
    return context;
  });
}

}  // namespace

}  // namespace natives

// Exported under these names too; without the inner class in them the JVM binds the natives
// only through the registration.
extern "C" {

// The integer argument is ignored. Creation happens inside the guarded body, so a failed
// allocation also ends as a Java error and a zero handle.
JNIEXPORT jlong JNICALL Java_norvel_agent_ActiveDirectory_open(JNIEnv* env, jclass, jint) {
  return natives::Guarded<jlong>(env, 0, [] { return jlong(natives::OpenAdContext(std::make_shared<natives::AdContext>())); });
}

JNIEXPORT void JNICALL Java_norvel_agent_ActiveDirectory_close(JNIEnv* env, jclass, jlong handle) {
  // Closing zero does nothing, whereas the other calls that take a handle raise an error for it.
  if (handle == 0) return;
  natives::Guarded<int>(env, 0, [&] {
    // The 0 returned below carries no meaning; Guarded needs a value type, and this native returns
    // void.
    if (!natives::TakeAdContext(handle)) natives::ThrowInvalidHandle(handle);
    return 0;
  });
}

JNIEXPORT jbyteArray JNICALL Java_norvel_agent_ActiveDirectory_process(JNIEnv* env, jclass, jlong handle,
                                                                       jbyteArray request) {
  std::shared_ptr<natives::AdContext> context = natives::ContextOf(env, handle);
  // ContextOf has already left the Java error pending, so return without making further JNI calls.
  if (!context) return nullptr;
  return natives::Guarded<jbyteArray>(env, nullptr, [&]() -> jbyteArray {
    // Must come before GetArrayLength, which does not accept a null array.
    if (!request) throw adt::Exception("TAG_ADA_ATHORIZATION_DATA not found");
    adt::ByteBuffer copy;
    const jsize n = env->GetArrayLength(request);
    env->GetByteArrayRegion(request, 0, n, reinterpret_cast<jbyte*>(copy.Reserve(uint64_t(n))));
    copy.SetSize(uint64_t(n));
    adt::ByteBuffer reply;
    context->Process(copy.Data(), copy.Size(), reply);
    jbyteArray out = env->NewByteArray(jsize(reply.Size()));
    if (!out) return nullptr;  // OutOfMemoryError pending
    // An empty reply still reaches Java as a zero-length array; null means that an exception is
    // pending.
    if (reply.Size()) env->SetByteArrayRegion(out, 0, jsize(reply.Size()), reinterpret_cast<const jbyte*>(reply.Data()));
    return out;
  });
}

JNIEXPORT jboolean JNICALL Java_norvel_agent_ActiveDirectory_isSuccessful(JNIEnv* env, jclass, jlong handle) {
  std::shared_ptr<natives::AdContext> context = natives::ContextOf(env, handle);
  // False has two meanings: not successful, or a bad handle, in which case an error is pending as
  // well.
  return context && context->IsSuccessful() ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jstring JNICALL Java_norvel_agent_ActiveDirectory_getUserName(JNIEnv* env, jclass, jlong handle) {
  std::shared_ptr<natives::AdContext> context = natives::ContextOf(env, handle);
  if (!context) return nullptr;
  return natives::Guarded<jstring>(env, nullptr, [&] {
    adt::String name = context->UserName();
    return host::TextToJavaString(env, name.Data());
  });
}

JNIEXPORT jstring JNICALL Java_norvel_agent_ActiveDirectory_getComputerDomainName(JNIEnv* env, jclass) {
  return natives::Guarded<jstring>(env, nullptr, [&]() -> jstring {
    char name[1024];
    // Any result but 0 is a failure and ends up in the message, so 5 raises "res=5".
    const uint32_t result = plat::ComputerDomainName(name, sizeof name);
    if (result != 0) {
      adt::StringBuilder text;
      text.AppendText("res=").AppendUInt(result);
      throw adt::Exception(text.Data());
    }
    return host::TextToJavaString(env, name);
  });
}

}  // extern "C"

namespace natives {

namespace {

// The Java name and the export name are separate parameters because they differ for
// getCompDomainName. The casts are there because JNINativeMethod declares its strings as non-const
// char pointers.
#define QVX_AD_ROW(name, export_name, sig) \
  { const_cast<char*>(#name), const_cast<char*>(sig), reinterpret_cast<void*>(&Java_norvel_agent_ActiveDirectory_##export_name) }

// Each signature must agree with the Java declaration and with the C++ parameters: "(J[B)[B" takes
// a long and a byte array and returns a byte array. The JVM checks it against the Java class only,
// not against the function pointer.
const JNINativeMethod kRows[] = {
    QVX_AD_ROW(open, open, "(I)J"),
    QVX_AD_ROW(close, close, "(J)V"),
    QVX_AD_ROW(process, process, "(J[B)[B"),
    QVX_AD_ROW(isSuccessful, isSuccessful, "(J)Z"),
    QVX_AD_ROW(getUserName, getUserName, "(J)Ljava/lang/String;"),
    QVX_AD_ROW(getCompDomainName, getComputerDomainName, "()Ljava/lang/String;"),
};

#undef QVX_AD_ROW

}  // namespace

const host::NativeClassTable& ActiveDirectoryNatives() noexcept {
  static const host::NativeClassTable table{"norvel/agent/ActiveDirectory$Windows", kRows, int(sizeof kRows / sizeof kRows[0])};
  return table;
}

}  // namespace natives
