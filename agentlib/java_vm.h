// The process's one Java virtual machine as the layers above see it: its pointer, its state
// and the texts of the invocation interface's error codes.
#pragma once
#include <jni.h>

#include <atomic>
#include <cstdint>

namespace host {

// The process's JavaVM, null while none exists.
extern std::atomic<JavaVM*> TheJavaVm;
// 0 not created, 1 created, 2 destroyed; never goes back to 0.
extern std::atomic<int32_t> JvmState;

// The invocation interface's texts for its error codes; "" for any other code.
const char* JniErrorText(jint code);

}  // namespace host
