// The natives of norvel/agent/db/SqlGenerator.
#include "natives/natives.h"
#include "natives/placeholder.h"

namespace natives {

namespace {

QVX_PLACEHOLDER(jbyteArray, nullptr, SqlGenerator, generateSql, jdouble, jdouble, jdouble, jint, jobject, jbyteArray)
QVX_PLACEHOLDER(jbyteArray, nullptr, SqlGenerator, transformToQuery, jdouble)
QVX_PLACEHOLDER(jstring, nullptr, SqlGenerator, doubleToString, jdouble)

const JNINativeMethod kRows[] = {
    QVX_ROW(SqlGenerator, generateSql, "(DDDILnorvel/agent/db/SqlGenerator;[B)[B"),
    QVX_ROW(SqlGenerator, transformToQuery, "(D)[B"),
    QVX_ROW(SqlGenerator, doubleToString, "(D)Ljava/lang/String;"),
};

}  // namespace

const host::NativeClassTable& SqlGeneratorNatives() noexcept {
  static const host::NativeClassTable table{"norvel/agent/db/SqlGenerator", kRows, int(sizeof kRows / sizeof kRows[0])};
  return table;
}

}  // namespace natives
