// What every native checks in its arguments before it uses them: a null object, and a Java text
// that holds U+0000, which no C text (a path, a registry key, a dictionary word) can carry.
#pragma once
#include <jni.h>

#include "base/strings.h"

namespace natives {

// Raises java/lang/NullPointerException naming the argument when it is null; true when it did
// (the native then returns at once).
bool NullArgument(JNIEnv* env, const void* argument, const char* name) noexcept;

// True when the text holds a 0 byte: a C text made of it would end early and name something else.
bool HoldsZero(const adt::String& text) noexcept;

}  // namespace natives
