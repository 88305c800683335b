// The natives of norvel/agent/files/FileHardLink (registered and exported).
#include <exception>

#include "base/encodings.h"
#include "base/exceptions.h"
#include "agentlib/jni_helpers.h"
#include "natives/native_args.h"
#include "natives/natives.h"
#include "platform/errors.h"
#include "platform/file_probe.h"

extern "C" JNIEXPORT void JNICALL Java_norvel_agent_files_FileHardLink_createHardLink(JNIEnv* env, jclass,
                                                                                     jstring newName,
                                                                                     jstring existingName) {
  static const char kContext[] = "Java_norvel_agent_files_FileHardLink_createHardLink";
  try {
    const adt::String to = host::JavaStringToText(env, newName);
    const adt::String from = host::JavaStringToText(env, existingName);
    // A name with a 0 character in it would end early and name another file.
    if (natives::HoldsZero(to) || natives::HoldsZero(from))
      plat::SetLastError(plat::kErrorInvalidName);
    else if (plat::MakeHardLink(to.Text(), from.Text()))
      return;
    const adt::LastError error(kContext);
    adt::String utf8;
    adt::TextToUtf8(error.Message(), utf8);
    host::ThrowNorvelException(env, utf8.Text());
  } catch (const std::exception& e) {
    // Out of memory on the way: say so in the same exception.
    try {
      host::ThrowNorvelException(env, e.what());
    } catch (...) {
    }
  }
}

namespace natives {

namespace {

const JNINativeMethod kRows[] = {
    {const_cast<char*>("createHardLink"), const_cast<char*>("(Ljava/lang/String;Ljava/lang/String;)V"),
     reinterpret_cast<void*>(&Java_norvel_agent_files_FileHardLink_createHardLink)},
};

}  // namespace

const host::NativeClassTable& FileHardLinkNatives() noexcept {
  static const host::NativeClassTable table{"norvel/agent/files/FileHardLink", kRows, int(sizeof kRows / sizeof kRows[0])};
  return table;
}

}  // namespace natives
