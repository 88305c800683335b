/*
 * Copies a Java byte array into a caller's reusable buffer, emptying it first and growing it only
 * when too small.
 */
#include "sqlgen/jni_local.h"

namespace sqlgen {

void CopyByteArray(JNIEnv* env, jbyteArray array, adt::ByteBuffer& out) {
  out.SetSize(0);
  if (!array) return;
  const jsize n = env->GetArrayLength(array);
  if (n <= 0) return;
  if (out.Capacity() < uint64_t(n)) out.Reserve(uint64_t(n));
  env->GetByteArrayRegion(array, 0, n, reinterpret_cast<jbyte*>(out.Data()));
  out.SetSize(uint64_t(n));
}

}  // namespace sqlgen
