/*
 * Turns a C++ exception caught at a native's boundary into text on standard output and a pending
 * java/lang/Error. Both entry points go through Report, which prints first and raises the Error
 * last; they swallow anything Report itself throws, so nothing escapes into the JVM.
 */
#include "natives/native_failure.h"

#include "base/exceptions.h"
#include "base/strings.h"
#include "agentlib/jni_helpers.h"
#include "platform/process.h"

namespace natives {

namespace {

void ThrowJavaError(JNIEnv* env, const adt::StringBuilder& details) {
  env->ExceptionClear();  // the Error takes the place of anything pending
  jclass cls = env->FindClass("java/lang/Error");
  // The exception that FindClass raised stays pending in place of the Error.
  if (!cls) return;
  jmethodID ctor = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;)V");
  jstring message = ctor ? host::TextToJavaString(env, details.Data(), details.Length()) : nullptr;
  if (message) {
    if (auto error = static_cast<jthrowable>(env->NewObject(cls, ctor, message))) {
      env->Throw(error);
      env->DeleteLocalRef(error);
    }
    env->DeleteLocalRef(message);
  }
  env->DeleteLocalRef(cls);
}

void Report(JNIEnv* env, const char* exportName, const char* message, const std::exception* e) {
  adt::StringBuilder line;
  line.AppendText(exportName).AppendText(" exception:").AppendText(message).AppendChar('\n');
  // Written before the details are built, so the message is already out if building them throws.
  plat::WriteStdout(line.Data(), size_t(line.Length()));
  adt::StringBuilder details;
  // Without an exception object the message doubles as the details, giving "\tdetails:unknown
  // exception".
  if (e)
    adt::AppendExceptionText(*e, details);
  else
    details.AppendText(message);
  adt::StringBuilder out;
  out.AppendText("\tdetails:").AppendBuilder(details).AppendChar('\n');
  plat::WriteStdout(out.Data(), size_t(out.Length()));
  ThrowJavaError(env, details);
}

}  // namespace

void ReportNativeFailure(JNIEnv* env, const char* exportName, const std::exception& e) noexcept {
  try {
    Report(env, exportName, e.what(), &e);
  } catch (...) {
    // Nothing more can be said: out of memory while reporting.
  }
}

void ReportUnknownNativeFailure(JNIEnv* env, const char* exportName) noexcept {
  try {
    Report(env, exportName, "unknown exception", nullptr);
  } catch (...) {
  }
}

}  // namespace natives
