/*
 * Screens native arguments: NullArgument leaves a Java exception pending, while HoldsZero only
 * answers and leaves the error to its caller.
 */
#include "natives/native_args.h"

#include <cstring>

namespace natives {

bool NullArgument(JNIEnv* env, const void* argument, const char* name) noexcept {
  if (argument) return false;
  if (jclass cls = env->FindClass("java/lang/NullPointerException")) {
    env->ThrowNew(cls, name);
    env->DeleteLocalRef(cls);
  }
  // Also true when FindClass failed, since its own exception is then pending.
  return true;
}

bool HoldsZero(const adt::String& text) noexcept {
  return text.Length() > 0 && std::memchr(text.Text(), 0, size_t(text.Length())) != nullptr;
}

}  // namespace natives
