// The boundary of a Core native: no exception of native code leaves it. A standard exception
// is printed on standard output ("<export name> exception:<message>" and "\tdetails:<details>"),
// then thrown into Java as java/lang/Error with the details (message and call stack).
#pragma once
#include <jni.h>

#include <exception>

namespace natives {

void ReportNativeFailure(JNIEnv* env, const char* exportName, const std::exception& e) noexcept;
void ReportUnknownNativeFailure(JNIEnv* env, const char* exportName) noexcept;

// Runs body() and returns its result; on an exception reports it and returns zero.
template <class R, class Body>
R Guarded(JNIEnv* env, const char* exportName, R zero, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    ReportNativeFailure(env, exportName, e);
  } catch (...) {
    ReportUnknownNativeFailure(env, exportName);
  }
  return zero;
}

}  // namespace natives
