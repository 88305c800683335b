// Natives whose implementation has not landed yet: each raises
// java/lang/UnsupportedOperationException naming itself and returns a zero value.
#pragma once
#include <jni.h>

#include "base/strings.h"

namespace natives {

inline void Unsupported(JNIEnv* env, const char* name) {
  jclass cls = env->FindClass("java/lang/UnsupportedOperationException");
  if (!cls) return;  // the lookup's own error is pending then
  adt::StringBuilder text;
  text.AppendText(name).AppendText(": not available in this build");
  env->ThrowNew(cls, text.Data());
  env->DeleteLocalRef(cls);
}

}  // namespace natives

#define QVX_PLACEHOLDER(ret, zero, cls, name, ...)                     \
  ret JNICALL cls##_##name(JNIEnv* env, jclass, ##__VA_ARGS__) {       \
    natives::Unsupported(env, #cls "." #name);                         \
    return zero;                                                       \
  }
#define QVX_PLACEHOLDER_VOID(cls, name, ...)                         \
  void JNICALL cls##_##name(JNIEnv* env, jclass, ##__VA_ARGS__) {    \
    natives::Unsupported(env, #cls "." #name);                       \
  }

// One registration row: the Java name, its signature and the C++ function cls_name.
#define QVX_ROW(cls, name, sig) \
  { const_cast<char*>(#name), const_cast<char*>(sig), reinterpret_cast<void*>(&cls##_##name) }
