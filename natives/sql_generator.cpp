// The natives of norvel/agent/db/SqlGenerator, exported under their JNI names and registered.
#include <cstdlib>
#include <new>

#include "base/containers.h"
#include "base/strings.h"
#include "base/tagged.h"
#include "base/thread_spare.h"
#include "natives/natives.h"
#include "natives/sql_generator_request.h"

namespace natives {

namespace {

// The reply as a new Java byte array; null (with the JVM's error pending) when it cannot be made.
jbyteArray ReplyArray(JNIEnv* env, const adt::ByteBuffer& reply) {
  const jsize n = jsize(reply.Size());
  jbyteArray array = env->NewByteArray(n);
  if (!array) return nullptr;
  if (n > 0) env->SetByteArrayRegion(array, 0, n, reinterpret_cast<const jbyte*>(reply.Data()));
  return array;
}

// A failure outside the request handler: the reply keeps what was written and gets the
// internal-error item; no Java exception may stand behind the reply.
void AppendInternalError(JNIEnv* env, adt::ByteBuffer& reply) noexcept {
  if (env->ExceptionCheck()) env->ExceptionClear();
  try {
    adt::TaggedBufferWriter(reply).WriteText(1, kInternalGenerationError);
  } catch (...) {
  }
}

}  // namespace

extern "C" {

JNIEXPORT jbyteArray JNICALL Java_norvel_agent_db_SqlGenerator_generateSql(JNIEnv* env, jclass cls, jdouble tableNodeId,
                                                                           jdouble, jdouble connectionNodeId,
                                                                           jint kind, jobject callbacks,
                                                                           jbyteArray request) {
  // The reply and the copy of the request are buffers of the thread, which keeps them for its
  // next request.
  adt::ScratchBuffer reply;
  try {
    adt::TaggedBufferWriter writer(*reply);
    const jsize n = request ? env->GetArrayLength(request) : 0;
    if (n <= 0) {
      writer.WriteText(1, kNoRequestData);
    } else {
      adt::ScratchBuffer copy;
      uint8_t* data = copy->Capacity() >= uint64_t(n) ? copy->Data() : copy->Reserve(uint64_t(n));
      env->GetByteArrayRegion(request, 0, n, reinterpret_cast<jbyte*>(data));
      adt::TaggedBufferReader reader(data, uint64_t(n));
      GenerateSql(env, cls, callbacks, tableNodeId, connectionNodeId, kind, reader, writer);
    }
  } catch (...) {
    AppendInternalError(env, *reply);
  }
  return ReplyArray(env, *reply);
}

JNIEXPORT jstring JNICALL Java_norvel_agent_db_SqlGenerator_doubleToString(JNIEnv* env, jclass, jdouble value) {
  try {
    adt::StringBuilder text;
    adt::FormatDouble(text, value);
    return env->NewStringUTF(text.Data());
  } catch (...) {
    return nullptr;
  }
}

JNIEXPORT jbyteArray JNICALL Java_norvel_agent_db_SqlGenerator_transformToQuery(JNIEnv* env, jclass cls, jdouble nodeId) {
  adt::LocalBuffer reply;
  try {
    adt::TaggedBufferWriter writer(reply);
    TransformToQuery(env, cls, nodeId, writer);
  } catch (...) {
    AppendInternalError(env, reply);
  }
  return ReplyArray(env, reply);
}

}  // extern "C"

namespace {

const JNINativeMethod kRows[] = {
    {const_cast<char*>("generateSql"), const_cast<char*>("(DDDILnorvel/agent/db/SqlGenerator;[B)[B"),
     reinterpret_cast<void*>(&Java_norvel_agent_db_SqlGenerator_generateSql)},
    {const_cast<char*>("transformToQuery"), const_cast<char*>("(D)[B"),
     reinterpret_cast<void*>(&Java_norvel_agent_db_SqlGenerator_transformToQuery)},
    {const_cast<char*>("doubleToString"), const_cast<char*>("(D)Ljava/lang/String;"),
     reinterpret_cast<void*>(&Java_norvel_agent_db_SqlGenerator_doubleToString)},
};

}  // namespace

const host::NativeClassTable& SqlGeneratorNatives() noexcept {
  static const host::NativeClassTable table{"norvel/agent/db/SqlGenerator", kRows, int(sizeof kRows / sizeof kRows[0])};
  return table;
}

}  // namespace natives
