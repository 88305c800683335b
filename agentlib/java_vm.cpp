/*
 * Holds the process-wide VM pointer and state as atomics, so that threads can read them without a
 * lock, and words JNI result codes.
 */
#include "agentlib/java_vm.h"

namespace host {

std::atomic<JavaVM*> TheJavaVm{nullptr};
std::atomic<int32_t> JvmState{0};

const char* JniErrorText(jint code) {
  switch (code) {
    case -1: return "unknown error";
    case -2: return "thread detached from the VM";
    case -3: return "JNI version error";
    case -4: return "not enough memory";
    case -5: return "VM already created";
    case -6: return "invalid arguments";
    default: return "";
  }
}

}  // namespace host
