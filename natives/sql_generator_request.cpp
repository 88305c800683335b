#include "natives/sql_generator_request.h"

#include <cstring>
#include <exception>
#include <vector>

#include "base/callstack.h"
#include "base/exceptions.h"
#include "base/log.h"
#include "base/thread_spare.h"
#include "agentlib/jni_helpers.h"
#include "platform/threads.h"
#include "sqlgen/host_callbacks.h"
#include "sqlgen/readers.h"
#include "sqlgen/transform.h"

namespace natives {

using sqlgen::SqlSearch;
using sqlgen::SqlValue;

const sqlgen::SqlDialect& ChooseDialect(sqlgen::TableNodeInterpretatorList& tables, int32_t kind,
                                        double connectionNodeId, double tableNodeId) {
  if (kind >= 0) return sqlgen::DialectByKind(kind);
  if (connectionNodeId != 0) return sqlgen::DialectForNode(tables.Source(), connectionNodeId, tables.Settings());
  return sqlgen::DialectForTable(tables, tableNodeId);
}

namespace {

// The reader on a marker item: its own value is skipped, the item 202 after it is loaded.
void LoadNested(adt::TaggedReader& outer, adt::MemoryTaggedReader& nested) {
  if (outer.Pending()) outer.SkipValue();
  nested.Load(outer);
}

// The generation options of request tag 35. Added condition lists are kept apart until the
// whole request is read, so that they follow the definition's WHERE conditions wherever the
// definition arrives.
void ReadOptions(SqlSearch& search, adt::TaggedReader& options, std::vector<sqlgen::SearchConditionList>& added) {
  while (uint8_t tag = options.NextTag()) {
    switch (tag) {
      case 1: {
        adt::MemoryTaggedReader list;
        LoadNested(options, list);
        sqlgen::ReadConditionList(added.emplace_back(), list);
        break;
      }
      case 2: search.noOrderBy = 1; break;
      case 3: {
        uint8_t value[4];
        options.ReadValue(value, sizeof value);
        search.singleColumn = 1;
        search.singleFieldId = int32_t(adt::tagged_detail::GetLe32(value));
        break;
      }
      default: break;
    }
  }
}

void ReadRawDouble(adt::TaggedReader& r, double& target) {
  // Eight bytes copied as they are.
  r.ReadValue(&target, sizeof target);
}

}  // namespace

void DecodeGenerateSqlRequest(SqlSearch& search, adt::TaggedReader& request) {
  adt::MemoryTaggedReader nested;
  std::vector<sqlgen::SearchConditionList> added;
  while (uint8_t tag = request.NextTag()) {
    switch (tag) {
      case 3: search.dataLinkKind = request.ReadInt(); break;
      case 4: ReadRawDouble(request, search.dataLinkRecordId); break;
      case 5: search.SetRootTable(request.ReadDouble()); break;
      case 9: ReadRawDouble(request, search.dataLinkTableId); break;
      case 12: search.ReadSortPath(request); break;
      case 14:
        search.filterMode = 1;
        LoadNested(request, nested);
        search.ReadNode(nested);
        break;
      case 15: search.ReadParamValues(request); break;
      case 22: search.ReadInListConditions(request); break;
      case 23: {
        const int32_t rows = request.ReadInt();
        if (rows > 0) search.maxRows = rows;
        break;
      }
      case 26: search.ReadParamValueBlock(request); break;
      case 29: sqlgen::ReadIntList(request, search.selectFieldIds); break;
      case 30: search.inlineValues = 1; break;
      case 31: search.nodeId = request.ReadDouble(); break;
      case 33: {
        const double date = sqlgen::RequireHost(search.host).ToServerTime(request.ReadDouble());
        if (search.searchKind == sqlgen::SEARCH_PLAIN && search.tables.size() == 1) {
          sqlgen::PeriodMapping& period = search.tables[0].periodMapping;
          period.kind = 2;
          period.date = date;
        }
        break;
      }
      case 34: search.wantLegend = 1; break;
      case 35:
        LoadNested(request, nested);
        ReadOptions(search, nested, added);
        break;
      case 39: search.largeValueMode = request.ReadInt(); break;
      case 40: search.nested = 1; break;
      case 48: search.orderInsideLimit = search.maxRows > 0; break;
      case 49: search.type9Plain = 1; break;
      case 50: search.nullOrdering = request.ReadInt(); break;
      default: break;  // 1, 2, 24 and unknown tags are read past
    }
  }
  // Each added list is bracketed and joined to what stands before it with AND.
  for (sqlgen::SearchConditionList& list : added) search.AppendRequestConditions(list);
}

void WriteBindValue(adt::TaggedWriter& out, const SqlValue& v) {
  if (v.isNull) {
    static constexpr int32_t kNullCodes[] = {0, 1, 2, 3, 8, 4, 13, 7};
    out.WriteInt(1, v.type >= 0 && v.type <= 7 ? kNullCodes[v.type] : 0);
    return;
  }
  switch (v.type) {
    case sqlgen::SQLV_INT: out.WriteInt(2, v.intValue); break;
    case sqlgen::SQLV_DOUBLE: out.WriteDouble(3, v.doubleValue); break;
    case sqlgen::SQLV_STRING: out.WriteBytes(4, v.text.Text(), uint64_t(v.text.Length())); break;
    case sqlgen::SQLV_TEXT: out.WriteBytes(5, v.text.Text(), uint64_t(v.text.Length())); break;
    case sqlgen::SQLV_DATE: out.WriteDouble(6, v.doubleValue); break;
    case sqlgen::SQLV_WSTRING: {
      const int32_t n = v.wideText.Length();
      const char16_t* units = v.wideText.Text();
      std::vector<uint8_t> bytes(size_t(n) * 2);
      for (int32_t i = 0; i < n; ++i) {
        bytes[size_t(i) * 2] = uint8_t(units[i]);
        bytes[size_t(i) * 2 + 1] = uint8_t(units[i] >> 8);
      }
      out.WriteBytes(7, bytes.data(), bytes.size());
      break;
    }
    case sqlgen::SQLV_BOOL: out.WriteInt(8, v.intValue); break;
    default: break;
  }
}

namespace {

// The bind values as one nested item, written first into a buffer the thread keeps. Values
// too long for one item stop the writing as soon as they pass the limit: the item then throws.
void WriteBindValues(const std::vector<SqlValue>& values, adt::TaggedWriter& reply) {
  adt::ScratchBuffer bytes;
  adt::TaggedBufferWriter binds(*bytes);
  for (const SqlValue& v : values) {
    if (bytes->Size() > adt::kMaxTagSize) break;
    WriteBindValue(binds, v);
  }
  reply.WriteBytes(adt::kNestedTag, bytes->Data(), bytes->Size());
}

// The legend goes into a block comment: a "*/" inside it (a table's name may hold one) would
// end the comment early and leave the rest of the legend as SQL, so it is broken up.
void AppendCommentText(adt::StringBuilder& out, const char* text, int32_t length) {
  int32_t from = 0;
  for (int32_t i = 0; i + 1 < length; ++i) {
    if (text[i] != '*' || text[i + 1] != '/') continue;
    out.Append(text + from, i + 1 - from).AppendChar(' ');
    from = i + 1;
  }
  out.Append(text + from, length - from);
}

}  // namespace

void WriteGenerateSqlReply(const SqlSearch& search, bool generated, adt::TaggedWriter& reply) {
  if (!generated) {
    reply.WriteText(1, search.errorText.Data());
    return;
  }
  if (search.extended && !search.hasSelectList) {
    reply.WriteText(1, kExtendedWithoutFields);
    return;
  }
  if (!search.hasOutput) {
    reply.WriteBytes(4, nullptr, 0);
    return;
  }

  const bool nodeComment = search.nodeId != 0 && (search.dialect.flags & sqlgen::DF_NODE_COMMENT) != 0;
  const bool legend = search.wantLegend && search.legend.Length() > 0;
  if (!nodeComment && !legend) {
    reply.WriteBytes(2, search.sql.Data(), uint64_t(search.sql.Length()));
  } else {
    // The statement goes into the item as it stands, between the comment's pieces (both in
    // one builder: the node comment, then the legend).
    adt::StringBuilder around;
    if (nodeComment) {
      around.AppendText("/*f:");
      adt::FormatDouble(around, search.nodeId);
      around.AppendText("*/ ");
    }
    const int32_t head = around.Length();
    if (legend) {
      around.AppendText("\r\n/*\r\n");
      AppendCommentText(around, search.legend.Data(), search.legend.Length());
      around.AppendText("\r\n*/");
    }
    adt::CheckTextLength(int64_t(around.Length()) + search.sql.Length());  // as one text would be
    const adt::part pieces[3] = {{uint32_t(head), around.Data()},
                                 {uint32_t(search.sql.Length()), search.sql.Data()},
                                 {uint32_t(around.Length() - head), around.Data() + head}};
    reply.WriteBytesOf(2, pieces, 3);
  }

  if (search.extended) reply.WriteBytes(5, nullptr, 0);
  if (search.distinctResult) reply.WriteBytes(7, nullptr, 0);
  if (!(search.largeValueSeen && !search.plainResult)) reply.WriteBytes(8, nullptr, 0);
  if (search.singleColumn) reply.WriteBytes(9, nullptr, 0);
  if (search.keySelected) reply.WriteBytes(11, nullptr, 0);
  if (search.sortOutside) reply.WriteBytes(10, nullptr, 0);
  reply.WriteBytes(3, nullptr, 0);

  WriteBindValues(search.bindValues, reply);
}

namespace {

// A Java exception still pending here (left by any call into Java) becomes the request's
// failure: the Java side must get the reply, not a success with an exception behind it.
void RaisePendingJavaException(JNIEnv* env) {
  if (env->ExceptionCheck()) host::CheckJavaException(env, host::kJavaExceptionThrow);
}

}  // namespace

void AnswerFailures(JNIEnv* env, adt::TaggedWriter& reply, void (*body)(void*), void* arg) {
  try {
    body(arg);
    return;
  } catch (const adt::Exception& e) {
    if (env && env->ExceptionCheck()) env->ExceptionClear();
    reply.WriteText(1, e.what());
    adt::StringBuilder text;
    text.AppendText(e.what());
    e.Stack().Format(text, "\tat ");
    reply.WriteBytes(12, text.Data(), uint64_t(text.Length()));
  } catch (const std::exception& e) {
    if (env && env->ExceptionCheck()) env->ExceptionClear();
    reply.WriteText(1, e.what());
  } catch (...) {
    // Whatever else ended the request (a generation failure thrown past the driver, say) is
    // still answered: a reply without any item would read as neither a statement nor a failure.
    if (env && env->ExceptionCheck()) env->ExceptionClear();
    reply.WriteText(1, kInternalGenerationError);
  }
}

namespace {

struct Request {
  JNIEnv* env;
  jclass generatorClass;
  jobject callbacks;
  double tableNodeId;
  double connectionNodeId;
  int32_t kind;
  adt::TaggedReader* request;
  adt::TaggedWriter* reply;
};

void Handle(void* p) {
  const Request& r = *static_cast<Request*>(p);
  sqlgen::JniHostCallbacks host(r.env, r.generatorClass, r.callbacks);
  sqlgen::JniMetadataSource source(r.env, r.generatorClass);
  sqlgen::TableNodeInterpretatorList interpretators(source);
  SqlSearch search(&host, &interpretators);
  // The statement grows to some KB in every request: it is written into a block the thread keeps.
  adt::LentBuilderBlock statement(search.sql);
  search.dialect = ChooseDialect(interpretators, r.kind, r.connectionNodeId, r.tableNodeId);
  DecodeGenerateSqlRequest(search, *r.request);
  RaisePendingJavaException(r.env);
  search.runsOnce = 1;
  const bool generated = search.Generate();
  RaisePendingJavaException(r.env);
  WriteGenerateSqlReply(search, generated, *r.reply);
}

void HandleAnswering(void* p) {
  Request& r = *static_cast<Request*>(p);
  AnswerFailures(r.env, *r.reply, &Handle, p);
}

}  // namespace

void HandleGenerateSqlRequest(JNIEnv* env, jclass generatorClass, jobject callbacks, double tableNodeId,
                              double connectionNodeId, int32_t kind, adt::TaggedReader& request,
                              adt::TaggedWriter& reply) {
  Request r{env, generatorClass, callbacks, tableNodeId, connectionNodeId, kind, &request, &reply};
  HandleAnswering(&r);
}

namespace {

struct Transform {
  JNIEnv* env;
  jclass nativeClass;
  double nodeId;
  adt::TaggedWriter* reply;
};

void HandleTransform(void* p) {
  const Transform& t = *static_cast<Transform*>(p);
  sqlgen::JniMetadataSource source(t.env, t.nativeClass);
  sqlgen::TableNodeInterpretatorList interpretators(source);
  SqlSearch search(nullptr, &interpretators);
  adt::LocalBuffer description;
  const bool transformed = sqlgen::TransformSearchToQuery(search, t.nodeId, description);
  RaisePendingJavaException(t.env);
  if (!transformed) {
    t.reply->WriteText(1, search.errorText.Data());
    return;
  }
  t.reply->WriteBytes(6, description.Data(), description.Size());
}

}  // namespace

void TransformToQuery(JNIEnv* env, jclass nativeClass, double nodeId, adt::TaggedWriter& reply) {
  Transform t{env, nativeClass, nodeId, &reply};
  AnswerFailures(env, reply, &HandleTransform, &t);
}

void GenerateSql(JNIEnv* env, jclass generatorClass, jobject callbacks, double tableNodeId, double connectionNodeId,
                 int32_t kind, adt::TaggedReader& request, adt::TaggedWriter& reply) {
  Request r{env, generatorClass, callbacks, tableNodeId, connectionNodeId, kind, &request, &reply};
  plat::GuardFault fault{};
  if (plat::RunGuarded(&HandleAnswering, &r, &fault)) return;
  adt::StringBuilder text;
  text.AppendText("GenerateSql: system exception\r\n");
  adt::DumpFrames(text, fault.frames, fault.frameCount);
  adt::WriteLog(adt::kLogError, text.Data());
  if (env->ExceptionCheck()) env->ExceptionClear();
  reply.WriteText(1, text.Data());
}

}  // namespace natives
