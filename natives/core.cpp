// The natives of norvel/agent/Core.
#include "natives/natives.h"
#include "natives/placeholder.h"

namespace natives {

namespace {

QVX_PLACEHOLDER(jint, 0, Core, getMetadataDBKind)
QVX_PLACEHOLDER_VOID(Core, writeLogLine, jint, jstring)
QVX_PLACEHOLDER_VOID(Core, setLogPath, jstring)
QVX_PLACEHOLDER(jstring, nullptr, Core, odbcDSNtoURL, jstring)
QVX_PLACEHOLDER(jbyteArray, nullptr, Core, strToBase64, jstring)
QVX_PLACEHOLDER(jstring, nullptr, Core, base64ToStr, jbyteArray)
QVX_PLACEHOLDER(jboolean, JNI_FALSE, Core, checkFileSafeOpen, jstring)
QVX_PLACEHOLDER_VOID(Core, getSystemMemoryUsage, jlongArray)
QVX_PLACEHOLDER_VOID(Core, getProcessMemoryUsage, jlongArray)
QVX_PLACEHOLDER_VOID(Core, getCurrentSystemTimes, jlongArray)
QVX_PLACEHOLDER_VOID(Core, getCurrentProcessTimes, jlongArray)
QVX_PLACEHOLDER_VOID(Core, getCurrentThreadTimes, jlongArray)
QVX_PLACEHOLDER_VOID(Core, loadDBConf, jstring, jobject)
QVX_PLACEHOLDER_VOID(Core, setCurrentThreadName, jstring)
QVX_PLACEHOLDER(jlong, 0, Core, calcCrc64, jbyteArray, jint)
QVX_PLACEHOLDER_VOID(Core, copyIniValuesFromJavaToNative)
QVX_PLACEHOLDER_VOID(Core, setFileDescriptorNum, jobject, jint)
QVX_PLACEHOLDER(jobject, nullptr, Core, createChannel, jobject, jobject)

const JNINativeMethod kRows[] = {
    QVX_ROW(Core, getMetadataDBKind, "()I"),
    QVX_ROW(Core, writeLogLine, "(ILjava/lang/String;)V"),
    QVX_ROW(Core, setLogPath, "(Ljava/lang/String;)V"),
    QVX_ROW(Core, odbcDSNtoURL, "(Ljava/lang/String;)Ljava/lang/String;"),
    QVX_ROW(Core, strToBase64, "(Ljava/lang/String;)[B"),
    QVX_ROW(Core, base64ToStr, "([B)Ljava/lang/String;"),
    QVX_ROW(Core, checkFileSafeOpen, "(Ljava/lang/String;)Z"),
    QVX_ROW(Core, getSystemMemoryUsage, "([J)V"),
    QVX_ROW(Core, getProcessMemoryUsage, "([J)V"),
    QVX_ROW(Core, getCurrentSystemTimes, "([J)V"),
    QVX_ROW(Core, getCurrentProcessTimes, "([J)V"),
    QVX_ROW(Core, getCurrentThreadTimes, "([J)V"),
    QVX_ROW(Core, loadDBConf, "(Ljava/lang/String;Lnorvel/agent/DBConf;)V"),
    QVX_ROW(Core, setCurrentThreadName, "(Ljava/lang/String;)V"),
    QVX_ROW(Core, calcCrc64, "([BI)J"),
    QVX_ROW(Core, copyIniValuesFromJavaToNative, "()V"),
    QVX_ROW(Core, setFileDescriptorNum, "(Ljava/io/FileDescriptor;I)V"),
    QVX_ROW(Core, createChannel,
            "(Ljava/nio/channels/spi/SelectorProvider;Ljava/io/FileDescriptor;)Ljava/nio/channels/ServerSocketChannel;"),
};

}  // namespace

const host::NativeClassTable& CoreNatives() noexcept {
  static const host::NativeClassTable table{"norvel/agent/Core", kRows, int(sizeof kRows / sizeof kRows[0])};
  return table;
}

}  // namespace natives
