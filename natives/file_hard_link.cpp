// The natives of norvel/agent/files/FileHardLink.
#include "natives/natives.h"
#include "natives/placeholder.h"

namespace natives {

namespace {

QVX_PLACEHOLDER_VOID(FileHardLink, createHardLink, jstring, jstring)

const JNINativeMethod kRows[] = {
    QVX_ROW(FileHardLink, createHardLink, "(Ljava/lang/String;Ljava/lang/String;)V"),
};

}  // namespace

const host::NativeClassTable& FileHardLinkNatives() noexcept {
  static const host::NativeClassTable table{"norvel/agent/files/FileHardLink", kRows, int(sizeof kRows / sizeof kRows[0])};
  return table;
}

}  // namespace natives
