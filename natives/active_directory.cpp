// The natives of norvel/agent/ActiveDirectory$Windows.
#include "natives/natives.h"
#include "natives/placeholder.h"

namespace natives {

namespace {

QVX_PLACEHOLDER(jlong, 0, ActiveDirectory, open, jint)
QVX_PLACEHOLDER_VOID(ActiveDirectory, close, jlong)
QVX_PLACEHOLDER(jbyteArray, nullptr, ActiveDirectory, process, jlong, jbyteArray)
QVX_PLACEHOLDER(jboolean, JNI_FALSE, ActiveDirectory, isSuccessful, jlong)
QVX_PLACEHOLDER(jstring, nullptr, ActiveDirectory, getUserName, jlong)
QVX_PLACEHOLDER(jstring, nullptr, ActiveDirectory, getCompDomainName)

const JNINativeMethod kRows[] = {
    QVX_ROW(ActiveDirectory, open, "(I)J"),
    QVX_ROW(ActiveDirectory, close, "(J)V"),
    QVX_ROW(ActiveDirectory, process, "(J[B)[B"),
    QVX_ROW(ActiveDirectory, isSuccessful, "(J)Z"),
    QVX_ROW(ActiveDirectory, getUserName, "(J)Ljava/lang/String;"),
    QVX_ROW(ActiveDirectory, getCompDomainName, "()Ljava/lang/String;"),
};

}  // namespace

const host::NativeClassTable& ActiveDirectoryNatives() noexcept {
  static const host::NativeClassTable table{"norvel/agent/ActiveDirectory$Windows", kRows, int(sizeof kRows / sizeof kRows[0])};
  return table;
}

}  // namespace natives
