// The tables tree: table items, levels, searches used as tables, link-by-fields conditions
// with their NULL-safe pairs, the nesting bound and the tables the builder appends.
#include <gtest/gtest.h>

#include "sqlgen/entries.h"
#include "sqlgen/messages.h"
#include "tests/sqlgen/reader_fixture.h"

namespace sqlgen::test {
namespace {

class TableReaderTest : public ReaderTest {
 protected:
  // Wraps the tree as tag 2 of a search node and reads that node into s, so a test writes just the
  // tree's own items.
  void ReadTree(SqlSearch& s, const RequestBuilder& tree) { ReadNode(s, RequestBuilder().Nested(2, tree)); }
};

TEST_F(TableReaderTest, TreeItems) {
  RequestBuilder hints;
  hints.Int(1, 2).Text(2, "IX_A");
  RequestBuilder tree;
  // Tag 5 opens a level under the table just read and tag 6 closes it, so tables 2 and 3 get
  // parentIndex 0. The caption in tag 4 is read and thrown away here, because transformMode is not
  // set.
  Table(tree, 1, 0, 100).Text(4, "dropped outside transform mode").Flag(5);
  // Of the pair in tag 7 the second number, 9, becomes linkFieldId. This table carries both that
  // pair and tag 3, to show that tag 3 then sets just the outer join.
  Table(tree, 2, 2, 200).Pair(7, 77, 9).Int(3, 1).Flag(8).Flag(11).Flag(14).Flag(15).Flag(16).Nested(17, hints)
      .Nested(12, RequestBuilder().Pair(1, 4, 5));
  Table(tree, 3, 0, 300).Int(3, 2).Nested(12, RequestBuilder().Double(2, 45000)).Flag(6);
  Table(tree, 4, 0, 100);
  auto s = NewSearch();
  ReadTree(*s, tree);
  ASSERT_EQ(s->tables.size(), 4u);
  const SearchTable& a = s->tables[0];
  EXPECT_EQ(a.parentIndex, -1);
  EXPECT_EQ(a.key, 1);
  EXPECT_EQ(a.name.Length(), 0);
  ASSERT_NE(a.entry, nullptr);
  EXPECT_EQ(a.entry->TableNodeId(), 100);
  const SearchTable& b = s->tables[1];
  EXPECT_EQ(b.parentIndex, 0);
  EXPECT_EQ(b.linkKind, LINK_REFERENCE);  // tag 3 leaves a reference in place
  EXPECT_EQ(b.linkFieldId, 9);
  EXPECT_EQ(b.outerJoin, 1);
  EXPECT_EQ(b.optional, 0);
  EXPECT_EQ(b.restrictToUsed, 1);
  EXPECT_EQ(b.droppableLink, 0);
  EXPECT_EQ(b.periodFieldsOff, 1);
  EXPECT_EQ(b.joinHint, 2);
  EXPECT_STREQ(b.indexHint.Text(), "IX_A");
  EXPECT_EQ(s->hints.present, 1);
  // Tag 12 comes in two forms: the pair 4, 5 gives kind 1 with a mapped parameter and a parameter,
  // while a lone date gives kind 2, as on the third table.
  EXPECT_EQ(b.periodMapping.kind, 1);
  EXPECT_EQ(b.periodMapping.mappedParamId, 4);
  EXPECT_EQ(b.periodMapping.paramId, 5);
  EXPECT_EQ(s->tables[2].parentIndex, 0);
  EXPECT_EQ(s->tables[2].linkKind, LINK_LINKED);
  EXPECT_EQ(s->tables[2].periodMapping.kind, 2);
  EXPECT_EQ(s->tables[2].periodMapping.date, 45000);
  EXPECT_EQ(s->tables[3].parentIndex, -1);  // after tag 6: the outer level again
  EXPECT_EQ(s->maxTableKey, 4);
  EXPECT_EQ(s->tables[0].joined, 0);

  // The same tag 4 is kept as the table's name once transformMode is set, and the root table now
  // starts out joined.
  auto transform = NewSearch();
  transform->transformMode = 1;
  transform->extended = 1;
  RequestBuilder named;
  Table(named, 1, 0, 100).Text(4, "Caption");
  ReadTree(*transform, named);
  EXPECT_STREQ(transform->tables[0].name.Text(), "Caption");
  EXPECT_EQ(transform->tables[0].joined, 1);
}

TEST_F(TableReaderTest, TreeErrors) {
  struct Case {
    RequestBuilder tree;
    std::string error;
  } cases[] = {
      {RequestBuilder().Pair(1, 1, 0).Int(150, 1), "Invalid tag [need:151, but:150]"},
      {RequestBuilder().Pair(1, 1, 0).Int(151, 1), "Invalid tag size(151) [need:8, but:4]"},
      {RequestBuilder().Int(1, 1), "Invalid tag size(1) [need:8, but:4]"},
      {RequestBuilder().Flag(8), "Свойство таблицы задано до первой таблицы поиска (тег 8) узел поиска: 1"_w1251},
      {RequestBuilder().Flag(5), "Свойство таблицы задано до первой таблицы поиска (тег 5) узел поиска: 1"_w1251},
      {RequestBuilder().Pair(1, 1, 0).Double(151, 999),
       "Не найдена таблица в поиске(узел таблицы: 999 узел поиска: 1)"_w1251},
  };
  // Each case reads into a search of its own, so tables left behind by a failed reading cannot
  // affect the next case.
  for (Case& c : cases) EXPECT_EQ(Thrown([&] { ReadTree(*NewSearch(), c.tree); }), c.error);
}

// Table levels nested in table levels: 64 are read, deeper trees are refused.
RequestBuilder DeepTree(int levels) {
  // The tree is built from the inside out: the deepest table first, then each outer table wrapped
  // around it between tags 5 and 6. For 3 levels the result is table 1, tag 5, table 2, tag 5,
  // table 3, tag 6, tag 6. The deepest table opens no level, so N levels hold exactly N tables.
  RequestBuilder inner;
  Table(inner, levels, 0, 200);
  for (int level = levels - 1; level >= 1; --level) {
    RequestBuilder outer;
    Table(outer, level, 0, 100).Flag(5).Append(inner).Flag(6);
    inner = outer;
  }
  return inner;
}

TEST_F(TableReaderTest, TableNestingIsBounded) {
  auto s = NewSearch(3);
  ReadTree(*s, DeepTree(kMaxNestingDepth));
  ASSERT_EQ(s->tables.size(), 64u);
  // Every table is the sole child of the one before it, so the last index, 63, has parent 62.
  EXPECT_EQ(s->tables[63].parentIndex, 62);
  const std::string error = "Слишком глубокая вложенность таблиц поиска (более 64 уровней), узел поиска: 3"_w1251;
  EXPECT_EQ(Thrown([&] { ReadTree(*NewSearch(3), DeepTree(kMaxNestingDepth + 1)); }), error);
  EXPECT_EQ(Thrown([&] { ReadTree(*NewSearch(3), DeepTree(1000)); }), error);
  // A sort path makes table levels too.
  RequestBuilder path;
  // A path element is the bare 8-byte node id followed by a 4-byte number, with no tags between
  // them. The loop builds both as tagged items and cuts out the 2-byte tags: bytes 2 to 9 are the
  // double, and the int starts at 12. 65 elements make 780 bytes, and the last number in tag 12
  // must match that count.
  std::vector<uint8_t> elements;
  for (int i = 0; i < 65; ++i) {
    RequestBuilder one;
    one.Double(1, 200).Int(1, 3);
    elements.insert(elements.end(), one.Data().begin() + 2, one.Data().begin() + 10);
    elements.insert(elements.end(), one.Data().begin() + 12, one.Data().end());
  }
  path.Ints(12, {3, 1, 65}).Bytes(19, elements);
  auto sorted = NewSearch(3);
  sorted->SetRootTable(100);
  EXPECT_EQ(Thrown([&] { OnFirstItem(path, [&](adt::TaggedReader& r) { sorted->ReadSortPath(r); }); }), error);
}

TEST_F(TableReaderTest, SearchUsedAsTable) {
  RequestBuilder inner;
  Table(inner, 1, 0, 300);
  RequestBuilder params;
  params.Pair(1, 1, 3).Text(12, "def");
  // Search 600 has table 300 as its root and its own value "def" for the parameter, so the test
  // can tell whether the using table's value wins.
  PutRuntime(600, RequestBuilder().Nested(2, inner).Node(1, 300).Nested(153, params).Flag(9));
  RequestBuilder tree;
  Table(tree, 0, 0, 100).Flag(5);
  Table(tree, 4, 5, 600).Int(3, 1).Nested(9, RequestBuilder().Pair(1, 1, 3).Text(12, "given")).List(13, {1}).Flag(6);
  Table(tree, 5, 5, 600).Flag(18);
  auto s = NewSearch(1);
  ReadTree(*s, tree);
  ASSERT_EQ(s->tables.size(), 3u);
  const SearchTable& t = s->tables[1];
  EXPECT_EQ(t.tableId, 300);  // the sub-search's root table
  EXPECT_EQ(t.entry->TableNodeId(), 300);
  ASSERT_NE(t.fromSearch, nullptr);
  // Two tables use search 600, yet this list holds one entry after the whole tree is read: tag 18
  // moved the other to withSearches. The lists own the sub-searches, and a table merely points
  // into one of them.
  ASSERT_EQ(s->fromSearches.size(), 1u);
  EXPECT_EQ(t.fromSearch, s->fromSearches[0].get());
  const SqlSearch& f = *t.fromSearch;
  EXPECT_EQ(f.nodeId, 600);
  EXPECT_EQ(f.parent, s.get());
  EXPECT_EQ(f.nested, 1);
  EXPECT_EQ(f.searchKey, 4);
  EXPECT_EQ(f.dataLinkKind, 0);  // the link kind as it stood when the table started
  EXPECT_EQ(f.distinct, 1);
  ASSERT_EQ(f.params.size(), 1u);
  ASSERT_EQ(f.params[0].values.size(), 1u);
  EXPECT_STREQ(f.params[0].values[0].text.Text(), "given");  // the table's block replaces the definition's
  EXPECT_EQ(f.selectFieldIds, std::vector<int32_t>{1});
  // Tag 18: the last FROM search becomes a WITH member.
  const SearchTable& w = s->tables[2];
  EXPECT_EQ(w.fromSearch, nullptr);
  ASSERT_EQ(s->withSearches.size(), 1u);
  EXPECT_EQ(w.withSearch, s->withSearches[0].get());

  // A search that uses itself as a table.
  RequestBuilder self;
  // The table's node is 1, the id of the search being read, so the cycle is found at the first
  // step.
  Table(self, 1, 5, 1);
  EXPECT_EQ(Thrown([&] { ReadTree(*NewSearch(1), self); }),
            "Циклическое использование поиска(узел: 1, основной поиск: 1)"_w1251);
  // No host: the script-bridge error.
  SqlSearch orphan(nullptr, &list_);
  // Table structures come from the list, but a search used as a table has to be fetched through
  // the host, so a null host matters just for link kind 5.
  RequestBuilder viaHost;
  Table(viaHost, 1, 5, 600);
  EXPECT_EQ(Thrown([&] { ReadTree(orphan, viaHost); }), "Ошибка получения констант: host == 0 || cls == 0 || env == 0");
}

// The host is asked for the tables' structures and for the searches used as tables in the
// order the tree names them; a table whose structure is missing fails the reading with its own
// error even when the tree goes wrong further on.
TEST_F(TableReaderTest, StructuresLoadInTreeOrder) {
  struct Recording : FakeHost {
    bool RuntimeContent(double nodeId, adt::ByteBuffer& out) override {
      // Searches are recorded with a minus sign and tables without one. Both go into the same
      // vector, which makes their relative order visible.
      asked.push_back(-nodeId);
      return FakeHost::RuntimeContent(nodeId, out);
    }
    std::vector<double> asked;
  } host;
  struct RecordingMetadata : FakeMetadata {
    int32_t NodePlacement(double id) override {
      asked->push_back(id);
      return FakeMetadata::NodePlacement(id);
    }
    std::vector<double>* asked = nullptr;
  } meta;
  meta.nodes = meta_.nodes;
  // Must be set before the metadata is first used, since NodePlacement writes through this pointer
  // without checking it.
  meta.asked = &host.asked;
  RequestBuilder inner;
  Table(inner, 1, 0, 300);
  host.contents[600] = RequestBuilder().Nested(2, inner).Node(1, 300).Data();
  RequestBuilder tree;
  Table(tree, 1, 0, 100).Flag(5);
  Table(tree, 2, 0, 200);
  Table(tree, 3, 5, 600).Nested(9, RequestBuilder().Pair(1, 1, 3).Text(12, "given")).Flag(6);
  Table(tree, 4, 0, 100);
  {
    // A new list is needed for a full record, because a list does not ask again for a table it
    // already holds.
    TableNodeInterpretatorList list(meta);
    SqlSearch s(&host, &list);
    s.nodeId = 1;
    ReadTree(s, tree);
    ASSERT_EQ(s.tables.size(), 4u);
    for (const SearchTable& t : s.tables) EXPECT_NE(t.entry, nullptr);
    // Tables 1 and 2 ask for 100 and 200, table 3 asks for search 600 and then for that search's
    // table 300. Table 4 uses node 100 again and adds no request.
    EXPECT_EQ(host.asked, (std::vector<double>{100, 200, -600, 300}));
  }

  const std::string missing = "Не найдена таблица в поиске(узел таблицы: 999 узел поиска: 1)"_w1251;
  // Each of these trees names the missing table 999 and then breaks another rule: a parent link on
  // the root, nesting beyond 64 levels, a 4-byte tag 7 where a pair belongs, and a search that
  // uses itself. The missing table must be the error reported in all four.
  RequestBuilder linkedRoot;
  Table(linkedRoot, 1, 0, 999).Nested(10, RequestBuilder().Int(1, 5).Int(4, 3));
  RequestBuilder deep;
  Table(deep, 1, 0, 100).Flag(5);
  Table(deep, 2, 0, 999).Flag(5).Append(DeepTree(kMaxNestingDepth)).Flag(6).Flag(6);
  RequestBuilder broken;
  Table(broken, 1, 0, 100).Flag(5);
  Table(broken, 2, 0, 999).Flag(6).Int(7, 1);
  RequestBuilder search;
  Table(search, 1, 0, 999);
  Table(search, 2, 5, 1);
  for (const RequestBuilder* t : {&linkedRoot, &deep, &broken, &search}) {
    host.asked.clear();
    TableNodeInterpretatorList list(meta);
    SqlSearch s(&host, &list);
    s.nodeId = 1;
    EXPECT_EQ(Thrown([&] { ReadTree(s, *t); }), missing);
    // Stops the test here if nothing was recorded, since back() on an empty vector is undefined.
    ASSERT_FALSE(host.asked.empty());
    EXPECT_EQ(host.asked.back(), 999);  // nothing is asked after the failed load
  }
}

TEST_F(TableReaderTest, LinkByFields) {
  // Reads the conditions as links of table 8 to its parent, table 7. The keys differ from the
  // indexes 1 and 0, so the checks below prove that operands hold keys. The items are moved out
  // because the search dies when the lambda returns.
  auto read = [&](const RequestBuilder& links) {
    RequestBuilder tree;
    Table(tree, 7, 0, 100).Flag(5);
    Table(tree, 8, 0, 200).Nested(10, links).Flag(6);
    auto s = NewSearch();
    ReadTree(*s, tree);
    return std::move(s->tables[1].linkConditions->items);
  };
  // T.3 = P.5, NULL-safe: ( T.3 = P.5 OR ( T.3 IS NULL AND P.5 IS NULL ) )
  auto pair = read(RequestBuilder().Int(1, 3).Int(4, 5));
  // One condition becomes three items. A positive braceCount opens brackets before its item and a
  // negative one closes them after it, so 1, 1 and -2 balance. In logicalOp, 2 is the OR before
  // the second item and 1 the AND before the third.
  ASSERT_EQ(pair.size(), 3u);
  EXPECT_EQ(pair[0].braceCount, 1);
  EXPECT_EQ(pair[0].op, 1);
  EXPECT_EQ(pair[0].logicalOp, 1);
  EXPECT_EQ(pair[0].left.value, 8);
  EXPECT_EQ(pair[0].left.fieldId, 3);
  EXPECT_EQ(pair[0].right.kind, OPERAND_FIELD);
  EXPECT_EQ(pair[0].right.value, 7);
  EXPECT_EQ(pair[0].right.fieldId, 5);
  EXPECT_EQ(pair[1].braceCount, 1);
  EXPECT_EQ(pair[1].logicalOp, 2);
  EXPECT_EQ(pair[1].left.fieldId, 3);
  EXPECT_EQ(pair[1].right.kind, OPERAND_NULL);
  EXPECT_EQ(pair[2].braceCount, -2);
  EXPECT_EQ(pair[2].logicalOp, 1);
  EXPECT_EQ(pair[2].left.value, 7);
  EXPECT_EQ(pair[2].left.fieldId, 5);

  // Tag 13 turns the NULL-safe form off, leaving the plain comparison.
  EXPECT_EQ(read(RequestBuilder().Flag(13).Int(1, 3).Int(4, 5)).size(), 1u);
  EXPECT_EQ(read(RequestBuilder().Int(1, -1).Int(4, 5)).size(), 1u);  // the record key: no pair
  // The pair is judged when the next condition starts: a later right side cancels it.
  auto replaced = read(RequestBuilder().Int(1, 3).Int(4, 5).Int(7, 1).Int(1, 4).Int(12, 3).Int(4, 6));
  // The first condition ends with the integer 1 on its right, so it stays a single item. The
  // second compares field 4 with field 6 of table key 3 and gets its NULL pair: 1 + 3 = 4 items.
  ASSERT_EQ(replaced.size(), 4u);
  EXPECT_EQ(replaced[0].right.kind, OPERAND_INT);
  EXPECT_EQ(replaced[1].right.value, 3);  // an explicit table key
  EXPECT_EQ(replaced[1].braceCount, 1);

  auto kinds = read(RequestBuilder()
                        .Int(1, 1).Int(2, 9).Int(1, 2).Double(8, 1.5).Int(1, 3).Text(9, "s").Int(1, 4).Double(10, 45000)
                        .Int(1, 5).Flag(11).Int(1, 6).Int(12, 0)
                        .Nested(14, RequestBuilder().Ints(1, {0, 1, 2}).Int(3, 1).Int(3, 2)));
  // Each tag 1 starts a condition, which gives six, and tag 14 adds a complete one. None of them
  // gains a NULL pair, or the count would exceed 7.
  ASSERT_EQ(kinds.size(), 7u);
  EXPECT_EQ(kinds[0].right.kind, OPERAND_PARAM);
  EXPECT_EQ(kinds[0].right.value, 9);
  EXPECT_EQ(kinds[1].right.kind, OPERAND_DOUBLE);
  EXPECT_STREQ(kinds[2].right.text.Text(), "s");
  EXPECT_EQ(kinds[3].right.kind, OPERAND_DATE);
  EXPECT_EQ(kinds[4].right.kind, OPERAND_NULL);
  EXPECT_EQ(kinds[5].right.value, 7);  // key 0: the parent's key
  EXPECT_EQ(kinds[6].logicalOp, 2);
  EXPECT_EQ(kinds[6].right.value, 2);
}

// A link condition on the root table has no parent to refer to: a clear error, not a read of
// table -1.
TEST_F(TableReaderTest, LinkOnRootTableIsAnError) {
  const std::string error = "Условие связи по полям задано для корневой таблицы поиска (таблица: 100) узел поиска: 1"_w1251;
  // Both forms mean the parent: tag 4 with no table key before it, and tag 12 with key 0. The
  // root's parentIndex is -1, so neither can be resolved.
  for (const RequestBuilder& links : {RequestBuilder().Int(1, 3).Int(4, 5), RequestBuilder().Int(1, 3).Int(12, 0)}) {
    RequestBuilder tree;
    Table(tree, 1, 0, 100).Nested(10, links);
    EXPECT_EQ(Thrown([&] { ReadTree(*NewSearch(), tree); }), error);
  }
  // With an explicit table key the root may link to another table.
  RequestBuilder tree;
  // Key 2 belongs to a table that is read later. The condition stores the key as given, so a link
  // may point forward in the tree.
  Table(tree, 1, 0, 100).Nested(10, RequestBuilder().Int(1, 3).Int(12, 2).Int(4, 5));
  Table(tree, 2, 0, 200);
  auto s = NewSearch();
  ReadTree(*s, tree);
  EXPECT_EQ(s->tables[0].linkConditions->items[0].right.value, 2);
}

TEST_F(TableReaderTest, AddTableForTheBuilder) {
  auto s = NewSearch();
  s->extended = 1;
  // AddTable takes the parent's index, -1 for the root, and returns the index of the new table.
  // Keys are handed out separately, starting from 1, so index and key differ by one here.
  EXPECT_EQ(s->AddTable(-1, 100), 0);
  EXPECT_EQ(s->tables[0].key, 1);
  EXPECT_EQ(s->tables[0].joined, 1);
  EXPECT_EQ(s->filterMode, 0);
  EXPECT_EQ(s->AddTable(0, 200), 1);
  EXPECT_EQ(s->tables[1].key, 2);
  EXPECT_EQ(s->tables[1].parentIndex, 0);
  EXPECT_EQ(s->tables[1].joined, 0);
  EXPECT_EQ(s->tables[1].entry->TableNodeId(), 200);
  // Adding a table under a parent switches filterMode on; adding the root alone left it at 0.
  EXPECT_EQ(s->filterMode, 1);
}

}  // namespace
}  // namespace sqlgen::test
