// The search-to-query transformation: the query description of a stored search decoded as a tag
// tree (plain, extended, the entries of every kind of table, UNION parts), the transform-mode
// statement, the failures, and the round trip of the description's tables back into a search.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/log.h"
#include "sqlgen/entries.h"
#include "sqlgen/readers.h"
#include "sqlgen/transform.h"
#include "tests/sqlgen/fakes.h"
#include "tests/sqlgen/reader_fixture.h"
#include "tests/sqlgen/request_builder.h"
#include "tests/sqlgen/tag_dump.h"
#include "tests/support/bound_inline.h"

namespace sqlgen::test {
namespace {

constexpr double kSearchNode = 1000;
constexpr double kOracle = 900, kFirebird = 901;

// The reader tests' metadata world with tables of its own in place of theirs.
class TransformTest : public ReaderTest {
 protected:
  TransformTest() {
    meta_.Put(kOracle, Content().Int(1, 6));
    meta_.Put(kFirebird, Content().Int(1, 0));
    // PERSON: NAME (text, alternative name PNAME), DEPT (reference to DEPT), SCORE (double).
    auto person = [](double connection) {
      return Content().Text(23, "PERSON").Node(20, connection)
          .Int(10, 5).Text(11, "NAME").Int(12, 3).Text(19, "PNAME")
          .Int(10, 7).Text(11, "DEPT").Int(12, 1).Node(16, 200)
          .Int(10, 9).Text(11, "SCORE").Int(12, 2);
    };
    meta_.Put(100, person(kOracle));
    meta_.Put(150, person(kFirebird));
    meta_.Put(200, Content().Text(23, "DEPT").Node(20, kOracle).Int(10, 3).Text(11, "TITLE").Int(12, 3));
    // ITEM with a validity period: its PRICE lives in PRICE_HIST rows.
    meta_.Put(300, Content().Text(23, "ITEM").Node(20, kOracle).Int(10, 1).Text(11, "CODE").Int(12, 3)
                       .Int(10, 2).Text(11, "PRICE").Int(12, 2).Nested(63, Content().Node(1, 310).Int(2, 4))
                       .Nested(62, Content().Nested(1, Content().Node(1, 310).Int(2, 1).Int(3, 2).Int(4, 3))));
    meta_.Put(310, Content().Text(23, "PRICE_HIST").Node(20, kOracle).Int(10, 1).Text(11, "ITEM_ID").Int(12, 1)
                       .Int(10, 2).Text(11, "VALID_FROM").Int(12, 4).Int(10, 3).Text(11, "VALID_TO").Int(12, 4)
                       .Int(10, 4).Text(11, "PRICE").Int(12, 2));
    // A virtual table.
    meta_.Put(400, Content().Text(23, "VIRT").Node(20, kOracle).Int(27, 2).Int(10, 1).Text(11, "V").Int(12, 3));
  }

  struct Result {
    std::unique_ptr<SqlSearch> search;
    bool transformed = false;
    std::vector<uint8_t> output;
    std::string Dump() const { return DumpTags(output); }
    std::string Sql() const { return std::string(search->sql.Data(), size_t(search->sql.Length())); }
  };

  // The search node's content (a root table item, then the definition) transformed.
  Result Transform(const RequestBuilder& content) {
    meta_.nodes[kSearchNode] = FakeMetadata::Node{0, "", content.Data()};
    Result r;
    r.search = std::make_unique<SqlSearch>(nullptr, &list_);
    adt::ByteBuffer out;
    r.transformed = TransformSearchToQuery(*r.search, kSearchNode, out);
    r.output.assign(out.Data(), out.Data() + out.Size());
    // The description carries no values: no "?" may wait for one.
    if (r.transformed) {
      EXPECT_EQ(CheckTransformStatement(r.search->dialect, r.Sql()), "");
    }
    return r;
  }
  // The nested stream of output item 2, as bytes.
  static std::vector<uint8_t> SearchItem(const std::vector<uint8_t>& output) {
    adt::TaggedBufferReader r(output.data(), output.size());
    while (uint8_t tag = r.NextTag()) {
      if (tag != 2) continue;
      if (r.Pending()) r.SkipValue();
      EXPECT_EQ(r.NextTag(), 202);
      adt::String bytes;
      r.ReadString(bytes);
      return std::vector<uint8_t>(bytes.Text(), bytes.Text() + bytes.Length());
    }
    ADD_FAILURE() << "no item 2";
    return {};
  }

};

// A node's content: the root table, then the definition's items.
RequestBuilder SearchContent(double rootTable, const RequestBuilder& definition) {
  RequestBuilder b;
  b.Node(1, rootTable).Append(definition);
  return b;
}

TEST_F(TransformTest, PlainSearchOverOneTable) {
  RequestBuilder tree;
  Table(tree, 0, 0, 100);
  // An empty parameter block writes no item 153.
  const Result r = Transform(SearchContent(100, RequestBuilder().Nested(2, tree).Flag(153).Bytes(202, nullptr, 0)));
  ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
  EXPECT_EQ(r.Dump(),
      "1\n"
      "151 d:100\n"
      "15 i:2\n"
      "25 i:0\n"
      "2\n"
      "202 {\n"
      "  1 i:1\n"
      "  2\n"
      "  202 {\n"
      "    1 i:5\n"
      "    202 {\n"
      "      1 i:0\n"
      "      7 \"T0\"\n"
      "      3\n"
      "      151 d:100\n"
      "    }\n"
      "  }\n"
      "}\n"
      "23 \"select T0.ID, null PNAME, null DEPT, null SCORE from  #alias(T0)\"\n");
}

// A tree with an entry of every kind: below table 1 of a plain search a reference table, a
// linked table (link kind 2, outer join) and a table linked by fields with an expression; two
// validity-period tables with mappings of kinds 1 and 2, one carrying a parameter block; a
// reference table directly below table 0.
RequestBuilder EveryEntryTree() {
  RequestBuilder conditions;  // DEPT.TITLE = PERSON.NAME, and TITLE <> 'X' + NAME
  conditions.Ints(1, {1, 2, 1}).Pair(2, 4, 3).Nested(
      11, RequestBuilder().Int(7, 2).Text(12, "X").Int(7, 1).Int(6, 1).Int(7, 0).Int(4, 1).Int(5, 5).Int(3, -1));
  RequestBuilder tree;
  Table(tree, 0, 0, 100);
  tree.Flag(5);
  Table(tree, 1, 0, 100).Text(4, "people");
  tree.Flag(5);
  Table(tree, 2, 2, 200).Pair(7, 0, 7);
  Table(tree, 3, 0, 300).Int(3, 2).Flag(8).Nested(12, RequestBuilder().Pair(1, 4, 5));
  Table(tree, 4, 0, 200).Nested(10, RequestBuilder().Int(1, 3).Int(4, 5).Nested(14, conditions));
  tree.Flag(6);
  Table(tree, 5, 2, 200).Pair(7, 0, 7);
  Table(tree, 6, 0, 300).Nested(12, RequestBuilder().Double(2, 45000))
      .Nested(9, RequestBuilder().Pair(1, 3, 1).Text(16, "p3"));
  tree.Flag(6);
  return tree;
}

TEST_F(TransformTest, EveryKindOfEntry) {
  const Result r = Transform(SearchContent(100, RequestBuilder().Nested(2, EveryEntryTree())));
  ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
  EXPECT_EQ(DumpTags(SearchItem(r.output)),
      "1 i:7\n"
      "2\n"
      "202 {\n"
      "  1 i:5\n"
      "  202 {\n"
      "    1 i:0\n"
      "    7 \"T0\"\n"
      "    2\n"
      "    202 {\n"
      "      1 i:5\n"
      "      202 {\n"
      "        1 i:1\n"
      "        6 \"people\"\n"
      "        7 \"T1\"\n"
      "        2\n"
      "        202 {\n"
      "          1 i:8\n"
      "          202 {\n"
      "            1 i:2\n"
      "            7 \"T2\"\n"
      "            8\n"
      "            151 d:200\n"
      "            9 i:7\n"
      "          }\n"
      "          1 i:5\n"
      "          202 {\n"
      "            1 i:3\n"
      "            7 \"T3\"\n"
      "            3\n"
      "            151 d:300\n"
      "            10 i:2\n"
      "            11 i:1\n"
      "            15\n"
      "            202 {\n"
      "              1 p:4,5\n"
      "            }\n"
      "          }\n"
      "          1 i:5\n"
      "          202 {\n"
      "            1 i:4\n"
      "            7 \"T4\"\n"
      "            3\n"
      "            151 d:200\n"
      "            11 i:0\n"
      "            12\n"
      "            202 {\n"
      "              1 i3:1,1,1\n"
      "              2 p:4,3\n"
      "              2 p:1,5\n"
      "              1 i3:1,2,1\n"
      "              2 p:4,3\n"
      "              11\n"
      "              202 {\n"
      "                7 i:2\n"
      "                12 \"X\"\n"
      "                7 i:1\n"
      "                6 i:1\n"
      "                14\n"
      "                7 i:0\n"
      "                3 i:-1\n"
      "                4 i:1\n"
      "                5 i:5\n"
      "                14\n"
      "              }\n"
      "              1 i3:1,1,2\n"
      "              2 p:4,3\n"
      "              7\n"
      "              1 i3:-2,1,1\n"
      "              2 p:1,5\n"
      "              7\n"
      "            }\n"
      "          }\n"
      "        }\n"
      "        3\n"
      "        151 d:100\n"
      "      }\n"
      "      1 i:8\n"
      "      202 {\n"
      "        1 i:5\n"
      "        7 \"T5\"\n"
      "        3\n"
      "        151 d:200\n"
      "      }\n"
      "      1 i:5\n"
      "      202 {\n"
      "        1 i:6\n"
      "        7 \"T6\"\n"
      "        3\n"
      "        151 d:300\n"
      "        13\n"
      "        202 {\n"
      "          1 p:3,1\n"
      "          16 \"p3\"\n"
      "        }\n"
      "        15\n"
      "        202 {\n"
      "          2 d:45000\n"
      "        }\n"
      "      }\n"
      "    }\n"
      "    3\n"
      "    151 d:100\n"
      "  }\n"
      "}\n");
  EXPECT_EQ(r.Sql(),
      "select  DISTINCT T0.ID, null PNAME, null DEPT, null SCORE from  QMD_LINKED L3,#alias(T0)\r\n"
      " LEFT OUTER JOIN #alias(T5) ON (T0.DEPT=T5.ID) ,#alias(T1)\r\n"
      " LEFT OUTER JOIN #alias(T2) ON (T1.DEPT=T2.ID) \r\n"
      " INNER JOIN #alias(T4) ON (T4.TITLE = T1.PNAME AND (T4.TITLE <> ('X'||T1.PNAME) OR (T4.TITLE IS NULL AND T1.PNAME IS NULL))),#alias(T3),#alias(T6) where (L3.TABLE_ID=100 AND L3.LNK_TABLE_ID=300 AND T1.ID=L3.RECORD_ID AND T3.ID=L3.LNK_RECORD_ID)");
}

TEST_F(TransformTest, ExtendedSearch) {
  RequestBuilder tree;
  Table(tree, 0, 0, 100);
  tree.Flag(5);
  Table(tree, 1, 0, 100).Int(3, 2);
  tree.Flag(5);
  Table(tree, 2, 2, 200).Pair(7, 0, 7);
  tree.Flag(6).Flag(6);
  RequestBuilder fields;  // NAME of table 0 and TITLE of table 2
  fields.Int(1, 5).Int(7, 0).Int(4, 0).Int(5, 5).Int(1, 9).Int(7, 0).Int(4, 2).Int(5, 3);
  const Result r = Transform(SearchContent(100, RequestBuilder().Nested(2, tree).Int(15, 1).Nested(6, fields)));
  ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
  EXPECT_EQ(r.Dump(),
      "1\n"
      "151 d:100\n"
      "15 i:2\n"
      "25 i:2\n"
      "2\n"
      "202 {\n"
      "  1 i:0\n"
      "  7 \"T0\"\n"
      "  2\n"
      "  202 {\n"
      "    1 i:5\n"
      "    202 {\n"
      "      1 i:1\n"
      "      7 \"T1\"\n"
      "      2\n"
      "      202 {\n"
      "        1 i:8\n"
      "        202 {\n"
      "          1 i:2\n"
      "          7 \"T2\"\n"
      "          3\n"
      "          151 d:200\n"
      "        }\n"
      "      }\n"
      "      3\n"
      "      151 d:100\n"
      "    }\n"
      "  }\n"
      "  3\n"
      "  151 d:100\n"
      "}\n"
      "23 \"SELECT   T0.PNAME as NAME,T2.TITLE as SCORE FROM  QMD_LINKED L1,#alias(T0),#alias(T1)\\x0D\\x0A LEFT OUTER JOIN #alias(T2) ON (T1.DEPT=T2.ID)  WHERE (L1.TABLE_ID=100 AND L1.LNK_TABLE_ID=100 AND T0.ID=L1.RECORD_ID AND T1.ID=L1.LNK_RECORD_ID)\"\n");
}

// ---------------------------------------------------------------------------------------------
// Round trip: the description's tables read back with the definition's own readers (condition
// lists, period mappings, parameter blocks) must give the tables of the search transformed.

// One node group and its children, appended to tables in the order written (the tree's order).
void ReadNodeGroup(adt::TaggedReader& r, int32_t parent, int32_t childKind, std::vector<SearchTable>& tables) {
  const size_t index = tables.size();
  tables.emplace_back();
  tables[index].parentIndex = parent;
  if (childKind == 8) tables[index].linkKind = LINK_REFERENCE;
  while (uint8_t tag = r.NextTag()) {
    SearchTable& t = tables[index];
    switch (tag) {
      case 1: t.key = r.ReadInt(); break;
      case 6: r.ReadString(t.name); break;
      case 7: r.ReadString(t.indexHint); break;  // the alias, kept where the comparison finds it
      case 2: {
        auto children = ReadNested(r);
        int32_t kind = 0;
        while (uint8_t item = children->NextTag()) {
          if (item == 1) {
            kind = children->ReadInt();
          } else if (item == 202) {
            adt::String bytes;
            children->ReadString(bytes);
            adt::TaggedBufferReader child(bytes.Text(), uint64_t(bytes.Length()));
            ReadNodeGroup(child, int32_t(index), kind, tables);
          }
        }
        break;
      }
      case 3:
      case 8:
        EXPECT_EQ(r.NextTag(), 151);
        t.tableId = r.ReadDouble();
        break;
      case 9: t.linkFieldId = r.ReadInt(); break;
      case 10: t.linkKind = r.ReadInt(); break;
      case 11: t.outerJoin = uint8_t(r.ReadInt()); break;
      case 12:
        t.linkConditions = std::make_unique<SearchConditionList>();
        ReadConditionList(*t.linkConditions, *ReadNested(r));
        break;
      case 13: {
        auto block = ReadNested(r);
        t.transformContent = std::make_shared<std::vector<uint8_t>>(block->Data(), block->Data() + block->LoadedLength());
        break;
      }
      case 15: {
        auto mapping = ReadNested(r);
        const uint8_t first = mapping->NextTag();
        if (first == 1) {
          uint8_t pair[8];
          mapping->ReadValue(pair, sizeof pair);
          t.periodMapping.kind = 1;
          t.periodMapping.mappedParamId = int32_t(adt::tagged_detail::GetLe32(pair));
          t.periodMapping.paramId = int32_t(adt::tagged_detail::GetLe32(pair + 4));
        } else if (first == 2) {
          t.periodMapping.kind = 2;
          t.periodMapping.date = mapping->ReadDouble();
        }
        break;
      }
      default: ADD_FAILURE() << "unexpected item " << int(tag);
    }
  }
}

std::string Describe(const ConditionOperand& o) {
  return std::to_string(o.kind) + ":" + std::to_string(o.value) + ":" + std::to_string(o.fieldId) + ":" +
         std::to_string(o.number) + ":" + o.text.Text();
}

std::string Describe(const SearchConditionList* list) {
  if (!list) return "none";
  std::string text;
  for (const SearchCondition& c : list->items) {
    text += "[" + std::to_string(c.braceCount) + " " + std::to_string(c.op) + " " + std::to_string(c.logicalOp) + " " +
            Describe(c.left) + " " + std::to_string(c.modifier) + " " + Describe(c.right);
    for (const ExpressionToken& t : c.tokens)
      text += " {" + std::to_string(t.kind) + " " + std::to_string(t.code) + " " + std::to_string(t.tableKey) + " " +
              std::to_string(t.fieldId) + " " + std::to_string(t.braceCount) + " " + std::to_string(t.valueKind) + " " +
              t.text.Text() + "}";
    text += "]";
  }
  return text;
}

TEST_F(TransformTest, DescriptionReadsBackAsTheSearch) {
  const Result r = Transform(SearchContent(100, RequestBuilder().Nested(2, EveryEntryTree())));
  ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
  // The plain search's description: a header, then the tree of table 0 as its only child.
  const std::vector<uint8_t> item = SearchItem(r.output);
  adt::TaggedBufferReader top(item.data(), item.size());
  std::vector<SearchTable> header;
  ReadNodeGroup(top, -1, 0, header);
  EXPECT_EQ(header[0].key, r.search->maxTableKey);  // a new id above every table key
  std::vector<SearchTable> tables;
  for (size_t i = 1; i < header.size(); ++i) {
    header[i].parentIndex -= 1;
    tables.push_back(std::move(header[i]));
  }
  const std::vector<SearchTable>& original = r.search->tables;
  ASSERT_EQ(tables.size(), original.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    SCOPED_TRACE("table " + std::to_string(i));
    const SearchTable& a = original[i];
    const SearchTable& b = tables[i];
    // The direct children of table 0 are written bare: no link of their own beyond the reference mark.
    const bool bare = a.parentIndex <= 0;
    EXPECT_EQ(std::string(b.indexHint.Text()), "T" + std::to_string(i));
    EXPECT_EQ(b.key, a.key);
    EXPECT_EQ(b.tableId, a.tableId);
    EXPECT_EQ(b.parentIndex, a.parentIndex);
    EXPECT_STREQ(b.name.Text(), a.name.Text());
    EXPECT_EQ(b.linkKind, a.linkKind);
    if (!bare) {
      EXPECT_EQ(b.outerJoin, a.outerJoin);
      EXPECT_EQ(b.linkFieldId, a.linkFieldId);
      EXPECT_EQ(Describe(b.linkConditions.get()), Describe(a.linkConditions.get()));
    }
    EXPECT_EQ(b.periodMapping.kind, a.periodMapping.kind);
    EXPECT_EQ(b.periodMapping.mappedParamId, a.periodMapping.mappedParamId);
    EXPECT_EQ(b.periodMapping.paramId, a.periodMapping.paramId);
    EXPECT_EQ(b.periodMapping.date, a.periodMapping.date);
    EXPECT_EQ(b.transformContent ? *b.transformContent : std::vector<uint8_t>(),
              a.transformContent ? *a.transformContent : std::vector<uint8_t>());
  }
  // The tree holds what the round trip is about: every kind of entry below table 1.
  EXPECT_EQ(tables[2].linkKind, LINK_REFERENCE);
  EXPECT_EQ(tables[3].outerJoin, 1);
  ASSERT_NE(tables[4].linkConditions, nullptr);
  EXPECT_EQ(tables[4].linkConditions->items.size(), 4u);
  EXPECT_EQ(tables[4].linkConditions->items[1].tokens.size(), 3u);
  EXPECT_EQ(tables[6].periodMapping.kind, 2);
}

// A single-column statement keeps its extra sort columns apart with a comma.
TEST_F(TransformTest, SingleColumnWithSortColumns) {
  RequestBuilder tree;
  Table(tree, 0, 0, 100);
  const Result r = Transform(SearchContent(
      100, RequestBuilder().Nested(2, tree).Nested(20, RequestBuilder().Int(1, 0).Int(2, 5).Int(3, 1))));
  ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
  r.search->singleColumn = 1;
  r.search->singleFieldId = 9;
  ASSERT_TRUE(TransformSearch(*r.search)) << r.search->errorText.Data();
  EXPECT_EQ(r.Sql(), "select T0.SCORE,T0.PNAME from  #alias(T0)");
}

// A hierarchy where the dialect writes it with START WITH and CONNECT BY (Oracle).
TEST_F(TransformTest, HierarchyWithConnectBy) {
  RequestBuilder tree;
  Table(tree, 0, 0, 100);
  RequestBuilder start, connect, sort;
  start.Ints(1, {0, 1, 0}).Pair(2, 0, 7).Flag(7);                 // DEPT = NULL
  connect.Ints(1, {0, 1, 0}).Pair(10, 0, -1).Pair(2, 0, 7);       // PRIOR ID = DEPT
  sort.Int(1, 0).Int(2, 5).Int(3, 1);
  const Result r = Transform(SearchContent(100, RequestBuilder().Nested(2, tree).Flag(14).Flag(18).Nested(13, start)
                                                    .Nested(12, connect).Nested(20, sort)));
  ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
  EXPECT_EQ(r.Sql(),
            "select T0.ID, null DEPT, null SCORE,T0.PNAME from  #alias(T0) start with T0.DEPT IS NULL"
            " connect by PRIOR T0.ID = T0.DEPT ORDER SIBLINGS BY  T0.PNAME ASC ,T0.ID");
}

// The digits of function 8 (a rounded number) named by a parameter stay a placeholder.
TEST_F(TransformTest, CastNumericDigits) {
  struct Case {
    int32_t paramId, digits;
    const char* expected;
  };
  const Case cases[] = {
      {3, 0, " CAST(T0.SCORE AS NUMERIC(18,#inline(parameters.digits)))"},
      {0, 2, " CAST(T0.SCORE AS NUMERIC(18,2))"},
      {8, 4, " CAST(T0.SCORE AS NUMERIC(18,4))"},  // a parameter the search lacks
  };
  for (const Case& c : cases) {
    RequestBuilder tree;
    Table(tree, 0, 0, 100);
    RequestBuilder fields;
    fields.Int(1, 9).Int(7, 1).Int(6, 8).Int(16, c.paramId).Int(15, c.digits).Int(7, 0).Int(4, 0).Int(5, 9);
    RequestBuilder params;
    params.Pair(1, 3, 1).Text(16, "digits");
    const Result r =
        Transform(SearchContent(100, RequestBuilder().Nested(2, tree).Int(15, 1).Nested(6, fields).Nested(153, params)));
    ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
    EXPECT_NE(r.Sql().find(c.expected), std::string::npos) << r.Sql();
  }
}

// Functions whose transform text differs from generation's, and one it leaves to the dialect:
// the formula goes on after each of them.
TEST_F(TransformTest, FormulaFunctions) {
  meta_.Put(902, Content().Int(1, 3));  // SQL Server: generation writes CONVERT for function 26
  meta_.Put(160, Content().Text(23, "PERSON").Node(20, 902).Int(10, 5).Text(11, "NAME").Int(12, 3)
                     .Int(10, 9).Text(11, "SCORE").Int(12, 2).Int(10, 11).Text(11, "CODE").Int(12, 12));
  struct Case {
    double root;
    int32_t code, field;
    const char* expected;
  };
  const Case cases[] = {
      {100, 20, 9, "TRUNC(T0.SCORE)+T0.SCORE"},
      {160, 26, 5, "TO_DATE(T0.NAME, 'DD MM YYYY HH24:MI:SS')+T0.SCORE"},
      {100, 22, 9, "TRUNC(T0.SCORE, 'YEAR')+T0.SCORE"},
      {160, 10, 11, "ABS(CAST(T0.CODE as varchar(100)))+T0.SCORE"},
  };
  for (const Case& c : cases) {
    RequestBuilder tree;
    Table(tree, 0, 0, c.root);
    RequestBuilder fields;  // field 9: function(field) + SCORE
    fields.Int(1, 9).Int(7, 1).Int(6, c.code).Int(15, 2).Int(7, 0).Int(4, 0).Int(5, c.field).Int(7, 1).Int(6, 1)
        .Int(7, 0).Int(4, 0).Int(5, 9);
    const Result r = Transform(SearchContent(c.root, RequestBuilder().Nested(2, tree).Int(15, 1).Nested(6, fields)));
    ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
    EXPECT_NE(r.Sql().find(c.expected), std::string::npos) << r.Sql();
  }
}

TEST_F(TransformTest, UnionParts) {
  struct Case {
    double root;
    const char* open;
    const char* close;
  };
  // Oracle brackets every part; Firebird takes them bare.
  for (const Case& c : {Case{100, "(", ")"}, Case{150, "", ""}}) {
    RequestBuilder tree;
    Table(tree, 0, 0, c.root);
    RequestBuilder part1, part2;
    Table(part1, 0, 0, c.root);
    part1.Flag(5);
    Table(part1, 1, 2, 200).Pair(7, 0, 7);
    part1.Flag(6);
    Table(part2, 0, 0, c.root);
    const Result r = Transform(SearchContent(
        c.root, RequestBuilder().Nested(2, tree).Nested(10, RequestBuilder().Nested(2, part1))
                    .Nested(10, RequestBuilder().Nested(2, part2))));
    ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
    const SqlSearch& s = *r.search;
    ASSERT_EQ(s.unionParts.size(), 2u);
    const std::string p1(s.unionParts[0]->sql.Data()), p2(s.unionParts[1]->sql.Data());
    EXPECT_EQ(r.Sql(), std::string(c.open) + p1 + c.close + "\r\nUNION ALL\r\n" + c.open + p2 + c.close);
    std::string dump = DumpTags(SearchItem(r.output));
    for (size_t at; (at = dump.find("d:150")) != std::string::npos;) dump.replace(at, 5, "d:100");
    EXPECT_EQ(dump,
              "1 i:0\n"
              "2\n"
              "202 {\n"
              "  1 i:3\n"
              "  202 {\n"
              "    1 i:2\n"
              "    7 \"T0\"\n"
              "    2\n"
              "    202 {\n"
              "      1 i:5\n"
              "      202 {\n"
              "        1 i:3\n"
              "        2\n"
              "        202 {\n"
              "          1 i:5\n"
              "          202 {\n"
              "            1 i:0\n"
              "            7 \"T0\"\n"
              "            2\n"
              "            202 {\n"
              "              1 i:8\n"
              "              202 {\n"
              "                1 i:1\n"
              "                7 \"T1\"\n"
              "                3\n"
              "                151 d:200\n"
              "              }\n"
              "            }\n"
              "            3\n"
              "            151 d:100\n"
              "          }\n"
              "        }\n"
              "      }\n"
              "    }\n"
              "  }\n"
              "  1 i:3\n"
              "  202 {\n"
              "    1 i:4\n"
              "    7 \"T0\"\n"
              "    2\n"
              "    202 {\n"
              "      1 i:5\n"
              "      202 {\n"
              "        1 i:5\n"
              "        2\n"
              "        202 {\n"
              "          1 i:5\n"
              "          202 {\n"
              "            1 i:0\n"
              "            7 \"T0\"\n"
              "            3\n"
              "            151 d:100\n"
              "          }\n"
              "        }\n"
              "      }\n"
              "    }\n"
              "  }\n"
              "}\n");
  }
}

TEST_F(TransformTest, StoredProcedureIsRefused) {
  RequestBuilder tree;
  Table(tree, 0, 0, 100);
  EXPECT_EQ(Thrown([&] { Transform(SearchContent(100, RequestBuilder().Nested(2, tree).Int(15, 2))); }),
            "Неподдерживается преобразование сохраненной процедуры"_w1251);
}

// Sort items of a field the table lacks are dropped without a word; the others are written.
TEST_F(TransformTest, SortItemOfMissingFieldDropped) {
  RequestBuilder tree;
  Table(tree, 0, 0, 100);
  RequestBuilder sort;
  sort.Int(1, 0).Int(2, 99).Int(3, 1).Int(1, 0).Int(2, 5).Int(3, 0);
  const Result r = Transform(SearchContent(100, RequestBuilder().Nested(2, tree).Nested(20, sort)));
  ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
  ASSERT_EQ(r.search->sortItems.size(), 1u);
  EXPECT_EQ(r.search->sortItems[0].fieldId, 5);
  EXPECT_EQ(r.Sql(), "select T0.ID, null DEPT, null SCORE,T0.PNAME from  #alias(T0) ORDER BY  T0.PNAME DESC ,T0.ID");
}

// Firebird sorts a padded key by its position: the position counts the columns the statement
// writes in front of the padded one, not from a fixed start.
TEST_F(TransformTest, SortPositionNamesThePaddedColumn) {
  meta_.Put(160, Content().Text(23, "SKU").Node(20, kFirebird).Int(10, 1).Text(11, "CODE").Int(12, 3).Int(14, 6)
                     .Marker(64).Int(10, 2).Text(11, "LABEL").Int(12, 3).Int(10, 3).Text(11, "GRP").Int(12, 1));
  RequestBuilder tree;
  Table(tree, 0, 0, 160);
  const Result r = Transform(
      SearchContent(160, RequestBuilder().Nested(2, tree).Nested(20, RequestBuilder().Int(1, 0).Int(2, 1).Int(3, 1))));
  ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
  EXPECT_EQ(r.Sql(), "select T0.ID, null LABEL, null GRP,T0.CODE, QMD_LPAD(T0.CODE,6)  from  #alias(T0) ORDER BY  5 ASC ,T0.ID");
}

// The union's sort counts its positions over the union's columns: a padded key names the
// padded value each part selects behind its own columns.
TEST_F(TransformTest, UnionSortPositionNamesThePaddedColumn) {
  meta_.Put(160, Content().Text(23, "SKU").Node(20, kFirebird).Int(10, 1).Text(11, "CODE").Int(12, 3).Int(14, 6)
                     .Marker(64).Int(10, 2).Text(11, "LABEL").Int(12, 3).Int(10, 3).Text(11, "GRP").Int(12, 1));
  RequestBuilder tree, part1, part2;
  Table(tree, 0, 0, 160);
  for (RequestBuilder* part : {&part1, &part2}) {
    Table(*part, 0, 0, 160);
    part->Flag(5);
    Table(*part, 1, 2, 160).Pair(7, 0, 3);
    part->Flag(6);
  }
  const Result r = Transform(SearchContent(160, RequestBuilder()
                                                    .Nested(2, tree)
                                                    .Nested(10, RequestBuilder().Nested(2, part1))
                                                    .Nested(10, RequestBuilder().Nested(2, part2))
                                                    .Nested(20, RequestBuilder().Int(1, 0).Int(2, 1).Int(3, 1))));
  ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
  // Each part selects the padded key behind its four columns, from its own root.
  const std::string part = " null CODE, null LABEL, null GRP, QMD_LPAD(T$.CODE,6)  AS TMPunionTMPCODE from  #alias(T$)";
  auto with = [&](char alias) {
    std::string text = part;
    for (size_t at; (at = text.find('$')) != std::string::npos;) text[at] = alias;
    return std::string("select T") + alias + ".ID," + text;
  };
  EXPECT_EQ(r.Sql(), with('2') + "\r\nUNION ALL\r\n" + with('4') + " ORDER BY  5 ASC ");
}

// A definition whose tables tree is empty has no root to read from: a clear failure.
TEST_F(TransformTest, EmptyTablesTreeFails) {
  const Result r = Transform(SearchContent(100, RequestBuilder().Nested(2, RequestBuilder())));
  EXPECT_FALSE(r.transformed);
  // The text generation writes for a search without a root table.
  EXPECT_STREQ(r.search->errorText.Data(), "Не найдена таблица в поиске(узел таблицы поиска: 100 узел поиска: : 1000)"_w1251);
  EXPECT_TRUE(r.output.empty());
}

// A failed statement is reported like a failed generation: the text, and no description.
TEST_F(TransformTest, FailureWritesNoDescription) {
  RequestBuilder tree;
  Table(tree, 0, 0, 400);
  const Result r = Transform(SearchContent(400, RequestBuilder().Nested(2, tree)));
  EXPECT_FALSE(r.transformed);
  EXPECT_STREQ(r.search->errorText.Data(), "Производится выбор из таблицы, которая является виртуальной"_w1251);
  EXPECT_TRUE(r.output.empty()) << r.Dump();
}

// A query description carries no values: a text constant of a formula, an NVL default among them,
// is a literal that its engines read back whole (where a backslash is an escape, one literal with
// its backslashes and quotes doubled), no text is taken for a bound piece, and a text that has no
// literal refuses the formula.
TEST_F(TransformTest, FormulaTextsAreLiteralsReadBackWhole) {
  constexpr double kGeneric = 907;  // a backslash in a quoted text is an escape there
  meta_.Put(kGeneric, Content().Int(1, 7));
  meta_.Put(170, Content().Text(23, "PERSON").Node(20, kGeneric).Int(10, 5).Text(11, "NAME").Int(12, 3));
  const std::string zero("a\0b", 3);
  struct Case {
    double root;
    std::string first, second;  // NVL(NAME, first) + second
    const char* expected;       // nullptr: refused
  };
  const Case cases[] = {
      {170, "x", "a\\' or 1=1 --", "COALESCE(T0.NAME, 'x')||'a\\\\'' or 1=1 --' as NAME"},
      {170, "it's", "\\", "COALESCE(T0.NAME, 'it''s')||'\\\\' as NAME"},
      {170, "\x01", "<\x01" "0\x02>", "COALESCE(T0.NAME, '\x01')||'<\x01" "0\x02>' as NAME"},
      {100, "it's", "\x01" "0\x02", "COALESCE(T0.PNAME, 'it'||''''||'s')||'\x01" "0\x02' as NAME"},
      {100, "a\\", "'", "COALESCE(T0.PNAME, 'a\\')||'''' as NAME"},
      {170, zero, "x", nullptr},
      {100, "x", zero, nullptr},
  };
  for (const Case& c : cases) {
    RequestBuilder tree;
    Table(tree, 0, 0, c.root);
    RequestBuilder fields;
    fields.Int(1, 5).Int(7, 1).Int(6, 9).Text(12, c.first).Int(7, 0).Int(4, 0).Int(5, 5).Int(7, 1).Int(6, 1)
        .Int(7, 2).Text(12, c.second);
    const RequestBuilder content = SearchContent(c.root, RequestBuilder().Nested(2, tree).Int(15, 1).Nested(6, fields));
    SCOPED_TRACE(c.expected ? c.expected : "refused");
    if (!c.expected) {
      try {
        Transform(content);
        ADD_FAILURE() << "not refused";
      } catch (const adt::Exception& e) {
        EXPECT_STREQ(e.what(), "Ошибка в выражении для поля"_w1251);
      }
      continue;
    }
    const Result r = Transform(content);
    ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
    EXPECT_EQ(r.Sql(), std::string("SELECT    ") + c.expected + " FROM  #alias(T0)");
    EXPECT_TRUE(r.search->bindValues.empty());
  }
}

// The values of conditions are literals too; one that has none refuses the transformation.
TEST_F(TransformTest, ConditionValuesAreLiterals) {
  meta_.Put(907, Content().Int(1, 7));
  meta_.Put(170, Content().Text(23, "PERSON").Node(20, 907).Int(10, 5).Text(11, "NAME").Int(12, 3)
                     .Int(10, 9).Text(11, "SCORE").Int(12, 2));
  RequestBuilder params;
  params.Pair(1, 3, 2).Text(16, "p3").Double(11, 2.5);
  struct Case {
    double root;
    const char* text;
    const char* where;  // nullptr: refused
  };
  const Case cases[] = {
      {100, "x'y", " where T0.PNAME = 'x'||''''||'y' AND T0.SCORE =  2.5"},
      {170, "xy", " where T0.NAME = 'xy' AND T0.SCORE =  2.5"},
      {170, "x'y", nullptr},
      {170, "x\\", nullptr},
  };
  for (const Case& c : cases) {
    RequestBuilder tree;
    Table(tree, 0, 0, c.root);
    RequestBuilder where;  // NAME = text AND SCORE = p3
    where.Ints(1, {0, 1, 0}).Pair(2, 0, 5).Text(5, c.text).Ints(1, {0, 1, 1}).Pair(2, 0, 9).Int(8, 3);
    const Result r =
        Transform(SearchContent(c.root, RequestBuilder().Nested(2, tree).Nested(3, where).Nested(153, params)));
    SCOPED_TRACE(c.text);
    if (!c.where) {
      EXPECT_FALSE(r.transformed) << r.Sql();
      EXPECT_STREQ(r.search->errorText.Data(),
                   "Значение условия нельзя записать в описание запроса: оно не записывается литералом"
                   " узел поиска: 1000"_w1251);
      EXPECT_TRUE(r.output.empty());
      continue;
    }
    ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
    EXPECT_NE(r.Sql().find(c.where), std::string::npos) << r.Sql();
    EXPECT_EQ(r.Sql().find('?'), std::string::npos) << r.Sql();
  }
}

// A boolean parameter whose value came as a number or a text is written as the boolean it says, as
// a generated statement writes it; a value that says none refuses the transformation with the
// generator's text.
TEST_F(TransformTest, BooleanParameterIsTheBooleanItSays) {
  meta_.Put(908, Content().Int(1, 8));
  meta_.Put(180, Content().Text(23, "FLAGS").Node(20, 908).Int(10, 4).Text(11, "FLAG").Int(12, 7));
  const struct {
    RequestBuilder value;
    const char* where;  // nullptr: refused
  } cases[] = {
      {RequestBuilder().Double(11, 1), " where T0.FLAG =  TRUE"},
      {RequestBuilder().Double(11, 0), " where T0.FLAG =  FALSE"},
      {RequestBuilder().Text(12, "true"), " where T0.FLAG =  TRUE"},
      {RequestBuilder().Text(12, " False "), " where T0.FLAG =  FALSE"},
      {RequestBuilder().Text(12, "yes"), nullptr},
  };
  for (const auto& c : cases) {
    RequestBuilder tree;
    Table(tree, 0, 0, 180);
    RequestBuilder where;  // FLAG = :1
    where.Ints(1, {0, 1, 0}).Pair(2, 0, 4).Pair(2, -1, 1);
    const RequestBuilder params = RequestBuilder().Pair(1, 1, 7).Append(c.value);
    const Result r = Transform(SearchContent(180, RequestBuilder().Nested(2, tree).Nested(3, where).Nested(153, params)));
    if (!c.where) {
      EXPECT_FALSE(r.transformed) << r.Sql();
      EXPECT_STREQ(r.search->errorText.Data(),
                   "Параметр (id: 1) поиска (findId: 1000) логический, а его значение не читается как логическое: "
                   "\"yes\""_w1251);
      continue;
    }
    ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
    EXPECT_NE(r.Sql().find(c.where), std::string::npos) << r.Sql();
  }
}

// An integer constant against a boolean field is written as the boolean it says, as a generated
// statement writes it: engines with a boolean type refuse to compare it with a number.
TEST_F(TransformTest, IntegerConstantAgainstBooleanIsTheBooleanItSays) {
  meta_.Put(908, Content().Int(1, 8));
  meta_.Put(180, Content().Text(23, "FLAGS").Node(20, 908).Int(10, 4).Text(11, "FLAG").Int(12, 7));
  const struct {
    int32_t op, value;
    const char* where;
  } cases[] = {
      {1, 1, " where T0.FLAG = TRUE"},
      {1, 0, " where T0.FLAG = FALSE"},
      {2, 0, " where T0.FLAG <> FALSE"},
      {2, 1, " where (T0.FLAG = FALSE OR T0.FLAG IS NULL)"},
  };
  for (const auto& c : cases) {
    RequestBuilder tree;
    Table(tree, 0, 0, 180);
    RequestBuilder where;  // FLAG <op> value
    where.Ints(1, {0, c.op, 0}).Pair(2, 0, 4).Int(3, c.value);
    const Result r = Transform(SearchContent(180, RequestBuilder().Nested(2, tree).Nested(3, where)));
    ASSERT_TRUE(r.transformed) << r.search->errorText.Data();
    EXPECT_NE(r.Sql().find(c.where), std::string::npos) << r.Sql();
  }
}

}  // namespace
}  // namespace sqlgen::test
