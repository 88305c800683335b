// The generateSql request and reply without a JVM: the dialect choice over fake metadata, the
// request items decoded into a search, and the reply written from a search as the driver
// leaves it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "base/tagged.h"
#include "natives/sql_generator_request.h"
#include "sqlgen/dialect.h"
#include "tests/sqlgen/fakes.h"
#include "tests/sqlgen/request_builder.h"
#include "tests/sqlgen/tag_dump.h"

namespace natives {
namespace {

using sqlgen::SqlSearch;
using sqlgen::SqlValue;
using sqlgen::test::Content;
using sqlgen::test::FakeHost;
using sqlgen::test::FakeMetadata;
using sqlgen::test::RequestBuilder;
using sqlgen::test::Thrown;

class RequestTest : public ::testing::Test {
 protected:
  RequestTest() : list_(meta_) {
    meta_.Put(7, Content().Int(1, 8));    // a PostgreSQL connection
    meta_.Put(8, Content().Int(1, 10));   // an H2 connection
    meta_.Put(100, Content().Text(23, "T100").Node(20, 8).Int(10, 1).Text(11, "A").Int(12, 1));
    meta_.Put(200, Content().Text(23, "T200").Node(20, 8).Int(10, 1).Text(11, "B").Int(12, 1));
  }
  std::unique_ptr<SqlSearch> Decode(const RequestBuilder& request) {
    auto s = std::make_unique<SqlSearch>(&host_, &list_);
    adt::TaggedBufferReader r(request.Data().data(), request.Size());
    DecodeGenerateSqlRequest(*s, r);
    return s;
  }
  static std::string Reply(const SqlSearch& s, bool generated = true) {
    adt::LocalBuffer buffer;
    adt::TaggedBufferWriter w(buffer);
    WriteGenerateSqlReply(s, generated, w);
    return sqlgen::test::DumpTags(buffer.Data(), size_t(buffer.Size()));
  }
  // A search as the driver leaves a successful one: statement, dialect, no flags.
  std::unique_ptr<SqlSearch> Generated(const char* sql, int32_t kind = 8) {
    auto s = std::make_unique<SqlSearch>(&host_, &list_);
    s->dialect = sqlgen::DialectByKind(kind);
    s->sql.AppendText(sql);
    s->hasOutput = 1;
    return s;
  }

  FakeMetadata meta_;
  FakeHost host_;
  sqlgen::TableNodeInterpretatorList list_;
};

// ---------------------------------------------------------------------------------------------
// Dialect

TEST_F(RequestTest, DialectByKindNodeOrTable) {
  EXPECT_EQ(&ChooseDialect(list_, 9, 7, 100), &sqlgen::DialectByKind(7));  // no row: the generic record
  EXPECT_EQ(&ChooseDialect(list_, 0, 7, 100), &sqlgen::DialectByKind(0));
  EXPECT_EQ(&ChooseDialect(list_, -1, 7, 100), &sqlgen::DialectByKind(8));  // the connection node
  EXPECT_EQ(&ChooseDialect(list_, -1, 0, 100), &sqlgen::DialectByKind(10));  // the table's connection
  EXPECT_TRUE(meta_.fetches.count(100));
  meta_.fetches.clear();
  ChooseDialect(list_, 3, 0, 100);
  EXPECT_TRUE(meta_.fetches.empty());  // a kind of 0 or more reads no metadata
  EXPECT_NE(Thrown([&] { ChooseDialect(list_, -1, 0, 999); }), "");  // a table that does not exist
}

// The table that gives the dialect is the request's: the search that reads it next finds it
// loaded, so the table's content is fetched once per request.
TEST_F(RequestTest, DialectTableIsLoadedOnceWithTheSearch) {
  EXPECT_EQ(&ChooseDialect(list_, -1, 0, 100), &sqlgen::DialectByKind(10));
  auto s = Decode(RequestBuilder().Nested(14, RequestBuilder().Nested(2, RequestBuilder().Pair(1, 1, 0).Double(151, 100))));
  ASSERT_EQ(s->tables.size(), 1u);
  EXPECT_EQ(meta_.fetches[100], 1);
  EXPECT_EQ(list_.Count(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Request items

TEST_F(RequestTest, ItemsSetTheSearch) {
  const double linkRecord = 12.5, linkTable = 300;
  RequestBuilder r;
  r.Int(3, 2).Bytes(4, &linkRecord, 8).Bytes(9, &linkTable, 8).Int(23, 40).Flag(48).Flag(30).Double(31, 77)
      .Flag(34).Int(39, 2).Flag(40).Flag(49).Int(50, 1).Text(24, "ignored").Text(1, "read past").Flag(2)
      .List(29, {4, 5});
  r.Nested(35, RequestBuilder().Flag(2).Int(3, 9).Text(77, "unknown"));
  auto s = Decode(r);
  EXPECT_EQ(s->dataLinkKind, 2);
  EXPECT_EQ(s->dataLinkRecordId, 12.5);
  EXPECT_EQ(s->dataLinkTableId, 300);
  EXPECT_EQ(s->maxRows, 40);
  EXPECT_EQ(s->orderInsideLimit, 1);
  EXPECT_EQ(s->inlineValues, 1);
  EXPECT_EQ(s->nodeId, 77);
  EXPECT_EQ(s->wantLegend, 1);
  EXPECT_EQ(s->largeValueMode, 2);
  EXPECT_EQ(s->nested, 1);
  EXPECT_EQ(s->type9Plain, 1);
  EXPECT_EQ(s->nullOrdering, 1);
  EXPECT_EQ(s->selectFieldIds, (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(s->noOrderBy, 1);
  EXPECT_EQ(s->singleColumn, 1);
  EXPECT_EQ(s->singleFieldId, 9);
}

TEST_F(RequestTest, RowLimitKeepsPositiveValuesAndOrderInsideLimitNeedsOne) {
  struct Case {
    RequestBuilder request;
    int32_t maxRows;
    uint8_t inside;
  };
  const Case cases[] = {
      {RequestBuilder().Int(23, 0), 0, 0},
      {RequestBuilder().Int(23, -5), 0, 0},
      {RequestBuilder().Int(23, 7).Int(23, -1), 7, 0},
      {RequestBuilder().Flag(48).Int(23, 10), 10, 0},  // 48 before 23
      {RequestBuilder().Int(23, 10).Flag(48), 10, 1},
  };
  for (const Case& c : cases) {
    auto s = Decode(c.request);
    EXPECT_EQ(s->maxRows, c.maxRows);
    EXPECT_EQ(s->orderInsideLimit, c.inside);
  }
}

TEST_F(RequestTest, WrongSizedItemsFailWithTheSizeError) {
  EXPECT_EQ(Thrown([&] { Decode(RequestBuilder().Nested(35, RequestBuilder().Pair(3, 1, 2))); }),
            "Invalid tag size(3) [need:4, but:8]");
  EXPECT_EQ(Thrown([&] { Decode(RequestBuilder().Double(23, 1)); }), "Invalid tag size(23) [need:4, but:8]");
  EXPECT_EQ(Thrown([&] { Decode(RequestBuilder().Int(31, 1)); }), "Invalid tag size(31) [need:8, but:4]");
  EXPECT_EQ(Thrown([&] { Decode(RequestBuilder().Flag(14).Int(3, 1)); }), "Invalid tag [need:202, but:3]");
}

// The date of tag 33 goes through the host and becomes the fixed validity date of a plain
// search's only table; otherwise it is dropped.
TEST_F(RequestTest, ServerTimeFixesTheDateOfAOneTableSearch) {
  host_.shift = 0.25;
  const RequestBuilder one = RequestBuilder().Nested(2, RequestBuilder().Pair(1, 1, 0).Double(151, 100));
  auto s = Decode(RequestBuilder().Nested(14, one).Double(33, 45000));
  ASSERT_EQ(s->tables.size(), 1u);
  EXPECT_EQ(s->tables[0].periodMapping.kind, 2);
  EXPECT_EQ(s->tables[0].periodMapping.date, 45000.25);

  s = Decode(RequestBuilder().Double(33, 45000).Nested(14, one));  // before the definition
  EXPECT_EQ(s->tables[0].periodMapping.kind, 0);

  const RequestBuilder two = RequestBuilder().Nested(
      2, RequestBuilder().Pair(1, 1, 0).Double(151, 100).Flag(5).Pair(1, 2, 0).Double(151, 200).Flag(6));
  s = Decode(RequestBuilder().Nested(14, two).Double(33, 45000));
  ASSERT_EQ(s->tables.size(), 2u);
  EXPECT_EQ(s->tables[0].periodMapping.kind, 0);
  EXPECT_EQ(s->tables[1].periodMapping.kind, 0);
}

// Conditions the request adds follow the definition's WHERE conditions, each list marked where
// it begins, wherever the definition arrives, so that the WHERE builder can bracket them apart.
TEST_F(RequestTest, AddedConditionListsAreBracketedAndJoinedWithAndAfterTheDefinitionsConditions) {
  auto condition = [](int32_t value, int32_t logical) {
    return RequestBuilder().Ints(1, {0, 1, logical}).Pair(2, 1, 1).Int(3, value);
  };
  RequestBuilder definition;
  definition.Nested(2, RequestBuilder().Pair(1, 1, 0).Double(151, 100))
      .Nested(3, RequestBuilder().Append(condition(1, 0)).Append(condition(2, 2)));
  RequestBuilder options;
  options.Nested(1, condition(3, 0)).Nested(1, RequestBuilder()).Nested(1, condition(4, 0).Append(condition(5, 2)));
  for (bool optionsFirst : {true, false}) {
    RequestBuilder r;
    if (optionsFirst) r.Nested(35, options);
    r.Nested(14, definition);
    if (!optionsFirst) r.Nested(35, options);
    auto s = Decode(r);
    const auto& where = s->conditions[0].items;
    ASSERT_EQ(where.size(), 5u);
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(where[size_t(i)].right.value, i + 1);
    // ((1 or 2) and 3) and (4 or 5): the empty list adds no group.
    std::vector<int32_t> braces, ops;
    for (const auto& c : where) braces.push_back(c.braceCount), ops.push_back(c.logicalOp);
    EXPECT_EQ(braces, (std::vector<int32_t>{2, -1, -1, 1, -1}));
    EXPECT_EQ(ops[2], 1);
    EXPECT_EQ(ops[3], 1);
  }
}

// A request without a definition, its root table and conditions alone: the conditions restrict
// the statement, with or without a sort.
TEST_F(RequestTest, ConditionsWithoutADefinitionRestrictTheStatement) {
  const RequestBuilder condition = RequestBuilder().Ints(1, {0, 1, 0}).Pair(2, 0, 1).Int(3, 2);  // A = 2
  for (const bool sorted : {false, true}) {
    RequestBuilder r;
    r.Nested(35, RequestBuilder().Nested(1, condition)).Double(5, 100);
    if (sorted) r.Ints(12, {1, 1, 0});  // by A, ascending
    auto s = Decode(r);
    s->dialect = sqlgen::DialectByKind(8);
    s->inlineValues = 1;
    ASSERT_TRUE(s->Generate()) << s->errorText.Data();
    EXPECT_EQ(std::string(s->sql.Data()),
              std::string("select  T0.ID,T0.A from T100 T0 where T0.A = 2") + (sorted ? " ORDER BY  T0.A ASC " : ""));
  }
}

// ---------------------------------------------------------------------------------------------
// Reply

TEST_F(RequestTest, FailuresAndEmptyResultsAreOneItem) {
  auto s = Generated("select 12");
  s->errorText.AppendText("Нет таблицы"_w1251);
  EXPECT_EQ(Reply(*s, false), "1 \"\\xCD\\xE5\\xF2 \\xF2\\xE0\\xE1\\xEB\\xE8\\xF6\\xFB\"\n");

  s = Generated("select 12");
  s->extended = 1;
  const std::string extended = Reply(*s);
  EXPECT_EQ(extended.substr(0, 2), "1 ");
  EXPECT_EQ(extended.find('\n'), extended.size() - 1);  // one item
  adt::LocalBuffer buffer;
  adt::TaggedBufferWriter w(buffer);
  WriteGenerateSqlReply(*s, true, w);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()) + 2, size_t(buffer.Size()) - 2),
            kExtendedWithoutFields);

  s = Generated("");
  s->hasOutput = 0;
  EXPECT_EQ(Reply(*s), "4\n");  // no tag 3, no tag 202
}

TEST_F(RequestTest, FlagItemsComeInTheirOrderThenTag3AndTheBinds) {
  auto s = Generated("select 12", 0);
  EXPECT_EQ(Reply(*s), "2 \"select 12\"\n8\n3\n202 {\n}\n");
  s->extended = s->hasSelectList = s->distinctResult = s->singleColumn = s->keySelected = s->sortOutside = 1;
  EXPECT_EQ(Reply(*s), "2 \"select 12\"\n5\n7\n8\n9\n11\n10\n3\n202 {\n}\n");
  s->largeValueSeen = 1;  // large values without a plain result: no tag 8
  EXPECT_EQ(Reply(*s), "2 \"select 12\"\n5\n7\n9\n11\n10\n3\n202 {\n}\n");
  s->plainResult = 1;
  EXPECT_NE(Reply(*s).find("\n8\n"), std::string::npos);
}

TEST_F(RequestTest, NodeCommentAndLegend) {
  struct Case {
    int32_t kind;
    double nodeId;
    uint8_t wantLegend;
    const char* legend;
    const char* text;
  };
  const Case cases[] = {
      {8, 12, 0, "", "/*f:12*/ select 12"},
      {8, 12.5, 0, "", "/*f:12.5*/ select 12"},
      {8, 0, 0, "", "select 12"},           // no node: no prefix whatever the dialect
      {0, 12, 0, "", "select 12"},          // a dialect without node comments
      {0, 12, 1, "T1 = A", "select 12\\x0D\\x0A/*\\x0D\\x0AT1 = A\\x0D\\x0A*/"},
      {8, 12, 1, "T1 = A", "/*f:12*/ select 12\\x0D\\x0A/*\\x0D\\x0AT1 = A\\x0D\\x0A*/"},
      {8, 0, 1, "", "select 12"},           // asked for, but empty
      {8, 0, 0, "T1 = A", "select 12"},     // collected, not asked for
      // A table name cannot end the comment early.
      {0, 0, 1, "T1 = a*/b*/", "select 12\\x0D\\x0A/*\\x0D\\x0AT1 = a* /b* /\\x0D\\x0A*/"},
  };
  for (const Case& c : cases) {
    auto s = Generated("select 12", c.kind);
    s->nodeId = c.nodeId;
    s->wantLegend = c.wantLegend;
    s->legend.AppendText(c.legend);
    EXPECT_EQ(Reply(*s).substr(0, Reply(*s).find('\n')), "2 \"" + std::string(c.text) + "\"") << c.text;
  }
}

TEST_F(RequestTest, BindValuesOneItemPerValueInOrder) {
  auto s = Generated("select ?");
  adt::WString wide;
  const char16_t units[] = {u'Я', u'z', u'y'};
  wide.Assign(units, 3);
  s->bindValues = {SqlValue::Int(-2),
                   SqlValue::Double(1.5),
                   SqlValue::Text("ab"),
                   SqlValue::Text("longer", sqlgen::SQLV_TEXT),
                   SqlValue::Double(45000.5, sqlgen::SQLV_DATE),
                   SqlValue::Wide(wide),
                   SqlValue::Int(1, sqlgen::SQLV_BOOL),
                   SqlValue(),  // no type, not null: no item
                   SqlValue::Null(0),
                   SqlValue::Null(1),
                   SqlValue::Null(2),
                   SqlValue::Null(3),
                   SqlValue::Null(4),
                   SqlValue::Null(5),
                   SqlValue::Null(6),
                   SqlValue::Null(7),
                   SqlValue::Null(42)};
  const std::string reply = Reply(*s);
  EXPECT_EQ(reply.substr(reply.find("202 {")),
            "202 {\n  2 i:-2\n  3 d:1.5\n  4 \"ab\"\n  5 \"longer\"\n  6 d:45000.5\n  7 \"/\\x04z\\x00y\\x00\"\n  8 i:1\n"
            "  1 i:0\n  1 i:1\n  1 i:2\n  1 i:3\n  1 i:8\n  1 i:4\n  1 i:13\n  1 i:7\n  1 i:0\n}\n");
}

// Long texts (long item headers) and more values than a kept buffer starts with: the reply ends
// with the same nested item the tagged writer makes of them.
TEST_F(RequestTest, ManyAndLongBindValuesAreOneNestedItem) {
  auto s = Generated("select ?");
  adt::WString wide;
  const std::u16string units(300, u'\x0416');
  wide.Assign(units.data(), int64_t(units.size()));
  s->bindValues.push_back(SqlValue::Text(adt::String(std::string(241, 'x').c_str())));
  s->bindValues.push_back(SqlValue::Wide(wide));
  for (int32_t i = 0; i < 3000; ++i)
    s->bindValues.push_back(i % 3 ? SqlValue::Int(i) : SqlValue::Text(adt::String(std::string(size_t(i % 400), 'a').c_str())));
  adt::MemoryTaggedWriter expected;
  for (const SqlValue& v : s->bindValues) WriteBindValue(expected, v);
  adt::LocalBuffer nested;
  adt::TaggedBufferWriter(nested).WriteNested(expected);

  adt::LocalBuffer buffer;
  adt::TaggedBufferWriter w(buffer);
  WriteGenerateSqlReply(*s, true, w);
  ASSERT_GT(buffer.Size(), nested.Size());
  EXPECT_EQ(std::memcmp(buffer.Data() + (buffer.Size() - nested.Size()), nested.Data(), size_t(nested.Size())), 0);
}

// ---------------------------------------------------------------------------------------------
// Failures inside the request handler

std::string Answered(void (*body)(void*)) {
  adt::LocalBuffer buffer;
  adt::TaggedBufferWriter w(buffer);
  w.WriteText(2, "before");
  AnswerFailures(nullptr, w, body, nullptr);
  return sqlgen::test::DumpTags(buffer.Data(), size_t(buffer.Size()));
}

std::string Escaped(const char* utf8) {
  std::string out;
  for (const char* p = utf8; *p; ++p) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(uint8_t(*p)));
    out += uint8_t(*p) >= 0x20 && uint8_t(*p) < 0x7F ? std::string(1, *p) : std::string(hex);
  }
  return out;
}

// Any exception is answered: one that is no standard exception gets the internal-error text,
// never a reply without a failure item.
TEST(AnswerFailures, EveryExceptionGetsAFailureItem) {
  EXPECT_EQ(Answered([](void*) { throw 1; }),
            "2 \"before\"\n1 \"" + Escaped(kInternalGenerationError) + "\"\n");
  EXPECT_EQ(Answered([](void*) { throw std::runtime_error("plain"); }), "2 \"before\"\n1 \"plain\"\n");
  const std::string own = Answered([](void*) { throw adt::Exception("own"); });
  EXPECT_EQ(own.rfind("2 \"before\"\n1 \"own\"\n12 \"own\\x0A\\x09at ", 0), 0u) << own;
  EXPECT_EQ(Answered([](void*) {}), "2 \"before\"\n");
}

}  // namespace
}  // namespace natives
