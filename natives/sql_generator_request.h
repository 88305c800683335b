// The generateSql request of norvel/agent/db/SqlGenerator: the dialect choice, the request items
// decoded into a search, and the tagged reply written from the generated search.
#pragma once
#include <jni.h>

#include <cstdint>

#include "base/tagged.h"
#include "sqlgen/dialect.h"
#include "sqlgen/metadata.h"
#include "sqlgen/search.h"

namespace natives {

// Reply texts in UTF-8, as the Java side receives them.
inline const char* const kNoRequestData = "Не заданы исходные данные для генерации SQL";
inline const char* const kExtendedWithoutFields =
    "Расширенный запрос не содержит список полей. Выборка данных невозможна";
inline const char* const kInternalGenerationError = "Внутренняя ошибка генерации SQL";

// The dialect of a request: kind 0 or more picks that kind's record (the generic one when it has
// none); a negative kind takes the dialect of the connection node, or of the table node's
// connection when the connection node is 0 (the table is loaded into the request's list).
const sqlgen::SqlDialect& ChooseDialect(sqlgen::TableNodeInterpretatorList& tables, int32_t kind,
                                        double connectionNodeId, double tableNodeId);

// Reads the request items into the search, in the order they arrive, until the end of the data.
// Dates of tag 33 go through the search's host callbacks.
void DecodeGenerateSqlRequest(sqlgen::SqlSearch& search, adt::TaggedReader& request);

// One bind value as one item of the reply's nested tag 202 (SQLV_NONE not null: no item).
void WriteBindValue(adt::TaggedWriter& out, const sqlgen::SqlValue& value);

// The reply of a search after generation (generated: what Generate answered).
void WriteGenerateSqlReply(const sqlgen::SqlSearch& search, bool generated, adt::TaggedWriter& reply);

// Runs body(arg) and answers what it throws: an adt::Exception by tag 1 with its message and
// tag 12 with the message and its call stack, another standard exception by tag 1 with its
// message, anything else by tag 1 kInternalGenerationError. Items written before stay. A Java
// exception still pending then is cleared (env may be null).
void AnswerFailures(JNIEnv* env, adt::TaggedWriter& reply, void (*body)(void*), void* arg);

// Builds the request's objects, chooses the dialect, decodes the request, generates and writes
// the reply. Every failure is answered in the reply; no Java exception is left pending. Runs
// inside a native method of generatorClass on env's thread: the metadata engine is the class
// that native resolves.
void HandleGenerateSqlRequest(JNIEnv* env, jclass generatorClass, jobject callbacks, double tableNodeId,
                              double connectionNodeId, int32_t kind, adt::TaggedReader& request,
                              adt::TaggedWriter& reply);

// HandleGenerateSqlRequest under the system-exception guard: a fault is logged at ERR and
// answered by tag 1 "GenerateSql: system exception" with the stack of the fault.
void GenerateSql(JNIEnv* env, jclass generatorClass, jobject callbacks, double tableNodeId, double connectionNodeId,
                 int32_t kind, adt::TaggedReader& request, adt::TaggedWriter& reply);

// The transformToQuery request: the search node's query description as reply item 6, or a
// failed transformation answered as a failed generation (tag 1 with the search's error text).
// Every failure is answered in the reply; no Java exception is left pending. Runs inside a
// native method of nativeClass on env's thread.
void TransformToQuery(JNIEnv* env, jclass nativeClass, double nodeId, adt::TaggedWriter& reply);

}  // namespace natives
