// The registration types of the natives: each hosted class hands the bridge one table.
#pragma once
#include <jni.h>

namespace host {

// One registration table: the class and its rows.
struct NativeClassTable {
  const char* className;
  const JNINativeMethod* methods;
  int count;
};

}  // namespace host
