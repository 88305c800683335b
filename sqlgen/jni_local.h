// Small helpers of the generator's JNI calls.
#pragma once
#include <jni.h>

#include "base/containers.h"

namespace sqlgen {

// Deletes a local reference when it goes.
template <typename T>
class LocalRef {
 public:
  LocalRef(JNIEnv* env, T ref) noexcept : env_(env), ref_(ref) {}
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  ~LocalRef() {
    if (ref_) env_->DeleteLocalRef(ref_);
  }
  T get() const noexcept { return ref_; }
  explicit operator bool() const noexcept { return ref_ != nullptr; }

 private:
  JNIEnv* env_;
  T ref_;
};

// The bytes of a Java array into out; a null array leaves out empty.
void CopyByteArray(JNIEnv* env, jbyteArray array, adt::ByteBuffer& out);

}  // namespace sqlgen
