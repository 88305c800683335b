// The natives of norvel/agent/EdDsa.
#include "natives/natives.h"
#include "natives/placeholder.h"

namespace natives {

namespace {

QVX_PLACEHOLDER(jbyteArray, nullptr, EdDsa, createSign, jstring, jbyteArray, jint)
QVX_PLACEHOLDER_VOID(EdDsa, openSign, jbyteArray, jint, jstring, jbyteArray, jint)
QVX_PLACEHOLDER(jboolean, JNI_FALSE, EdDsa, verifyAuthorizedKey, jstring, jbyteArray, jint, jbyteArray, jint)

const JNINativeMethod kRows[] = {
    QVX_ROW(EdDsa, createSign, "(Ljava/lang/String;[BI)[B"),
    QVX_ROW(EdDsa, openSign, "([BILjava/lang/String;[BI)V"),
    QVX_ROW(EdDsa, verifyAuthorizedKey, "(Ljava/lang/String;[BI[BI)Z"),
};

}  // namespace

const host::NativeClassTable& EdDsaNatives() noexcept {
  static const host::NativeClassTable table{"norvel/agent/EdDsa", kRows, int(sizeof kRows / sizeof kRows[0])};
  return table;
}

}  // namespace natives
