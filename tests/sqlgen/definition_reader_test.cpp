// The search definition reader: node tags, fields and formula tokens, sort list and sort
// path, UNION parts, operand searches, parameter headers, condition lists, nesting bounds.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sqlgen/entries.h"
#include "sqlgen/messages.h"
#include "tests/sqlgen/reader_fixture.h"

namespace sqlgen::test {
namespace {

using DefinitionReaderTest = ReaderTest;

// Writes one table header, the pair (0, 0) and then the table id under tag 151. Items appended
// afterwards, such as the flag 5 in the sort list test, follow that header in the same block, so
// the builder is returned open for more.
RequestBuilder RootTree(double tableId = 100) {
  RequestBuilder tree;
  return tree.Pair(1, 0, 0).Double(151, tableId);
}

TEST_F(DefinitionReaderTest, NodeTags) {
  // The check is a plain function pointer, so the lambdas in the table must capture nothing; each
  // one sees just the search it is handed.
  struct Case {
    RequestBuilder block;
    void (*check)(const SqlSearch&);
  };
  Case cases[] = {
      {RequestBuilder().Int(15, 1), [](const SqlSearch& s) {
         EXPECT_EQ(s.extended, 1);
         EXPECT_EQ(s.searchKind, SEARCH_EXTENDED);
       }},
      {RequestBuilder().Flag(8).Int(15, 2), [](const SqlSearch& s) {
         // Flag 8 stands before tag 15 here, and the result is extended 0 with the procedure kind.
         // The loop below presets SEARCH_EXTENDED, so this case also shows that an earlier kind
         // does not survive the read.
         EXPECT_EQ(s.extended, 0);
         EXPECT_EQ(s.searchKind, SEARCH_PROCEDURE);
       }},
      {RequestBuilder().Int(19, 0), [](const SqlSearch& s) { EXPECT_EQ(s.maxRows, 0); }},
      {RequestBuilder().Int(19, -3), [](const SqlSearch& s) { EXPECT_EQ(s.maxRows, -3); }},
      {RequestBuilder().Flag(9).Text(16, "proc").Int(21, 1).Flag(23).Flag(26).List(24, {4, 5}),
       [](const SqlSearch& s) {
         EXPECT_EQ(s.distinct, 1);
         EXPECT_STREQ(s.procedureName.Text(), "proc");
         EXPECT_EQ(s.joinPolicy, 1);
         EXPECT_EQ(s.inlineValues, 1);
         EXPECT_EQ(s.quoteConstants, 0);
         EXPECT_EQ(s.definedFieldIds, (std::vector<int32_t>{4, 5}));
         EXPECT_EQ(s.filterMode, 1);
       }},
      {RequestBuilder().Flag(14).Flag(18), [](const SqlSearch& s) {
         EXPECT_EQ(s.orderKeyword, 1);
         EXPECT_EQ(s.orderSiblings, 1);
       }},
      {RequestBuilder().Flag(18), [](const SqlSearch& s) { EXPECT_EQ(s.orderKeyword, 0); }},
      // The hint block's second item may carry any tag.
      {RequestBuilder().Flag(25).Bytes(99, RequestBuilder().Text(1, "c").Text(3, "free").Int(4, 2).Int(4, 3).Data()),
       [](const SqlSearch& s) {
         EXPECT_EQ(s.hints.present, 1);
         EXPECT_STREQ(s.hints.indexCaching.Text(), "c");
         EXPECT_STREQ(s.hints.freeHint.Text(), "free");
         // Tag 4 occurs twice in the hint block, and its values add up in reading order: 2, then
         // 3, gives {2, 3}. The later one does not replace the first.
         EXPECT_EQ(s.hints.leadingKeys, (std::vector<int32_t>{2, 3}));
       }},
  };
  for (Case& c : cases) {
    auto s = NewSearch();
    s->searchKind = SEARCH_EXTENDED;  // a node block starts from a plain search
    ReadNode(*s, c.block);
    c.check(*s);
  }
  // The block is the one that gives orderKeyword 1 in the table above. With DF_HIERARCHY_AS_WITH
  // set in the dialect it must give 0, so the flag has to be set before the node is read.
  auto with = NewSearch();
  with->dialect.flags |= DF_HIERARCHY_AS_WITH;
  ReadNode(*with, RequestBuilder().Flag(14).Flag(18));
  EXPECT_EQ(with->orderKeyword, 0);
}

TEST_F(DefinitionReaderTest, FieldsAndFormulaTokens) {
  // Tag 1 opens a field and later items belong to the newest field and its newest token. Field 5
  // therefore gets two tokens: the first is created by bracket count 2 and takes code 12, the
  // second is opened by tag 7 and takes 1.5, digits 3, mark 3 and type 6.
  RequestBuilder fields;
  fields.Int(2, 9).Int(7, 1)  // before the first field: read past
      .Int(1, 5).Int(2, 3).Int(3, 2)  // a bracket count creates the token
      .Int(4, 0).Int(6, 12).Int(17, 4)  // bool mark 4 is ignored
      .Int(7, 2).Double(11, 1.5).Int(15, 3).Int(17, 3).Int(18, 6)
      .Int(1, 7).Int(4, 1)  // no token yet: read past
      .Int(7, 2).Text(12, "x").Flag(14);
  auto s = NewSearch();
  ReadNode(*s, RequestBuilder().Nested(6, fields));
  // The sizes are asserted, not just expected, because the lines below index into the lists; a
  // wrong size ends the test before an out-of-range access.
  ASSERT_EQ(s->fields.size(), 2u);
  const SearchField& f = s->fields[0];
  EXPECT_EQ(f.fieldId, 5);
  EXPECT_EQ(f.option, 3);
  ASSERT_EQ(f.formula.size(), 2u);
  EXPECT_EQ(f.formula[0].braceCount, 2);
  EXPECT_EQ(f.formula[0].code, 12);
  // The mark stays at zero although tag 17 carried 4. The second token keeps its 3, so the value
  // decides, not the tag.
  EXPECT_EQ(f.formula[0].boolMark, 0);
  EXPECT_EQ(f.formula[1].kind, 2);
  EXPECT_EQ(f.formula[1].valueKind, kConstDouble);
  EXPECT_EQ(f.formula[1].value, 1.5);
  EXPECT_EQ(f.formula[1].digits, 3);
  EXPECT_EQ(f.formula[1].boolMark, 3);
  EXPECT_EQ(f.formula[1].declaredType, 6);
  ASSERT_EQ(s->fields[1].formula.size(), 1u);
  // The table key 1 arrived before this field had a token. Zero here shows that it was dropped and
  // not held back for the token that tag 7 opens next.
  EXPECT_EQ(s->fields[1].formula[0].tableKey, 0);
  EXPECT_EQ(s->fields[1].formula[0].valueKind, kConstNull);  // tag 14 after the text
}

TEST_F(DefinitionReaderTest, FieldsOfAnExtendedSearchSelectTableFields) {
  auto s = NewSearch();
  RequestBuilder fields;
  // The block names fields 7, -1 and 9, in that order. Field 7 has a token of kind 0 and field 9
  // one of kind 1.
  fields.Int(1, 7).Int(7, 0).Int(1, -1).Int(2, 4).Int(1, 9).Int(7, 1);
  ReadNode(*s, RequestBuilder().Int(15, 1).Nested(2, RootTree()).Nested(6, fields));
  // The result is -1, 5, 7, so it follows neither the order nor the content of the block. Field 5
  // appears without being named, with an empty formula, and 9 is left out; 7 keeps its one token
  // and -1 keeps option 4.
  ASSERT_EQ(s->fields.size(), 3u);
  EXPECT_EQ(s->fields[0].fieldId, -1);
  EXPECT_EQ(s->fields[0].keyMark, -1);
  EXPECT_EQ(s->fields[0].option, 4);
  EXPECT_EQ(s->fields[1].fieldId, 5);
  EXPECT_TRUE(s->fields[1].formula.empty());
  EXPECT_EQ(s->fields[2].fieldId, 7);
  EXPECT_EQ(s->fields[2].formula.size(), 1u);
  EXPECT_EQ(s->tables[0].joined, 1);
}

// Random field blocks of integer items against a plain model of the field list: each item
// tag 1 starts a field, 7 starts a token, 3 starts one only while the field has none, and the
// token attributes go to the field's last token.
TEST_F(DefinitionReaderTest, RandomFieldBlocksMatchTheModel) {
  struct Token {
    // Every attribute starts at zero, so the comparison at the end also catches a reader that
    // leaves a token attribute unset or writes it to the wrong token.
    int32_t kind = 0, braceCount = 0, tableKey = 0, fieldId = 0, code = 0, digits = 0, paramId = 0, declaredType = 0;
  };
  struct Field {
    int32_t id = 0, option = 0;
    std::vector<Token> tokens;
  };
  // Repeated tags are drawn more often: 1 fills two of sixteen places, so about one item in eight
  // starts a field. Tag 19 has no branch in the model and must change nothing. Tag 17 is left out
  // because the model has no bool mark.
  static constexpr uint8_t kTags[] = {1, 1, 2, 3, 3, 4, 4, 5, 5, 6, 7, 7, 15, 16, 18, 19};
  // The seed is fixed and the standard defines the output of mt19937, so a failing round number
  // names the same block on every run. Plain modulo keeps that property, which the library
  // distributions do not promise across implementations.
  std::mt19937 random(20261217);
  for (int round = 0; round < 400; ++round) {
    RequestBuilder block;
    std::vector<Field> model;
    // Between 0 and 39 items, so empty blocks occur too and must give an empty field list.
    const int items = int(random() % 40);
    for (int i = 0; i < items; ++i) {
      // The tags are single bytes, so sizeof equals their number. A wider element type would make
      // this index run past the array.
      const uint8_t tag = kTags[random() % sizeof kTags];
      // Values run from -50 to 149. The cast comes before the subtraction because the generator's
      // result is unsigned: a draw of 10 has to become -40, not a huge number.
      const int32_t value = int32_t(random() % 200) - 50;
      block.Int(tag, value);
      if (tag == 1) {
        model.push_back({value, 0, {}});
        continue;
      }
      // Without a field there is nothing to attach to, so the model drops the item, as the reader
      // must.
      if (model.empty()) continue;
      Field& f = model.back();
      if (tag == 2) {
        f.option = value;
      } else if (tag == 7) {
        f.tokens.emplace_back().kind = value;
      } else if (tag == 3 && f.tokens.empty()) {
        // Tag 3 creates a token just for a field that has none. For the items 1, 3 (value 2), 3
        // (value 5) the model ends with one token whose bracket count is 5, because the second 3
        // takes the branch below and overwrites.
        f.tokens.emplace_back().braceCount = value;
      } else if (!f.tokens.empty()) {
        Token& t = f.tokens.back();
        if (tag == 3) t.braceCount = value;
        if (tag == 4) t.tableKey = value;
        if (tag == 5) t.fieldId = value;
        if (tag == 6) t.code = value;
        if (tag == 15) t.digits = value;
        if (tag == 16) t.paramId = value;
        if (tag == 18) t.declaredType = value;
      }
    }
    auto s = NewSearch();
    ReadNode(*s, RequestBuilder().Nested(6, block));
    ASSERT_EQ(s->fields.size(), model.size()) << "round " << round;
    for (size_t i = 0; i < model.size(); ++i) {
      const SearchField& f = s->fields[i];
      EXPECT_EQ(f.fieldId, model[i].id);
      EXPECT_EQ(f.option, model[i].option);
      // The round and field index are printed because a length mismatch stops the whole test, and
      // they are what is needed to find the block again.
      ASSERT_EQ(f.formula.size(), model[i].tokens.size()) << "round " << round << " field " << i;
      for (size_t k = 0; k < model[i].tokens.size(); ++k) {
        const ExpressionToken& t = f.formula[k];
        const Token& m = model[i].tokens[k];
        EXPECT_EQ(t.kind, m.kind);
        EXPECT_EQ(t.braceCount, m.braceCount);
        EXPECT_EQ(t.tableKey, m.tableKey);
        EXPECT_EQ(t.fieldId, m.fieldId);
        EXPECT_EQ(t.code, m.code);
        EXPECT_EQ(t.digits, m.digits);
        EXPECT_EQ(t.paramId, m.paramId);
        EXPECT_EQ(t.declaredType, m.declaredType);
      }
    }
  }
}

TEST_F(DefinitionReaderTest, SortListAndSortPath) {
  RequestBuilder tree = RootTree();
  tree.Flag(5);
  Table(tree, 2, 2, 200).Flag(6);
  RequestBuilder sort;
  // The first item names table key 2 and field 3. Keys are resolved to positions in the table
  // list, so key 2 becomes index 1, behind the root at 0. The table tree comes earlier in the node
  // block for that reason.
  sort.Int(1, 2).Int(2, 3).Int(3, 1).Int(1, 9).Int(3, 0);  // key 9: no table, no item
  auto s = NewSearch();
  ReadNode(*s, RequestBuilder().Nested(2, tree).Nested(20, sort));
  ASSERT_EQ(s->sortItems.size(), 1u);
  EXPECT_EQ(s->sortItems[0].fieldId, 3);
  EXPECT_EQ(s->sortItems[0].tableIndex, 1);
  EXPECT_EQ(s->definedSort, 1);
  // A defined sort leaves the request's sort path alone.
  RequestBuilder path;
  // The third number is the count of path elements. It is zero here, so no tag 19 item has to
  // follow, and the unchanged list size is due to definedSort alone.
  path.Ints(12, {1, 1, 0});
  OnFirstItem(path, [&](adt::TaggedReader& r) { s->ReadSortPath(r); });
  EXPECT_EQ(s->sortItems.size(), 1u);
}

// Packs path elements without item headers into one tag 19 value. Each element is an 8-byte table
// id followed by a 4-byte field id, 12 bytes in all.
RequestBuilder PathElements(std::initializer_list<std::pair<double, int32_t>> elements) {
  std::vector<uint8_t> bytes;
  for (auto [id, field] : elements) {
    RequestBuilder one;
    one.Double(1, id).Int(1, field);
    // An item starts with two header bytes, so the double's value is bytes 2 to 9, the integer's
    // header is 10 and 11, and its value starts at 12. The iterators come from separate Data()
    // calls and must point into the same buffer.
    bytes.insert(bytes.end(), one.Data().begin() + 2, one.Data().begin() + 10);
    bytes.insert(bytes.end(), one.Data().begin() + 12, one.Data().end());
  }
  RequestBuilder b;
  return b.Bytes(19, bytes);
}

TEST_F(DefinitionReaderTest, SortPathJoinsReferenceTablesFromTheRoot) {
  auto s = NewSearch();
  s->SetRootTable(100);
  RequestBuilder request;
  // Field 3 is sorted through two elements, listed from the sorted table back to the root. The
  // reader must walk them from the end: 200 is joined to the root by field 5 first, then 300 to
  // 200 by field 8.
  request.Ints(12, {3, 0, 2}).Append(PathElements({{300, 8}, {200, 5}}));  // [B, A]
  OnFirstItem(request, [&](adt::TaggedReader& r) { s->ReadSortPath(r); });
  ASSERT_EQ(s->tables.size(), 3u);
  EXPECT_EQ(s->tables[1].tableId, 200);  // A joined to the root
  EXPECT_EQ(s->tables[1].parentIndex, 0);
  EXPECT_EQ(s->tables[1].linkFieldId, 5);
  EXPECT_EQ(s->tables[1].linkKind, LINK_REFERENCE);
  EXPECT_EQ(s->tables[2].tableId, 300);  // B joined to A
  EXPECT_EQ(s->tables[2].parentIndex, 1);
  ASSERT_EQ(s->sortItems.size(), 1u);
  EXPECT_EQ(s->sortItems[0].fieldId, 3);
  // The sort item belongs to the far end of the path, table 300 at index 2, not to the root.
  EXPECT_EQ(s->sortItems[0].tableIndex, 2);
  // The same path again reuses both tables.
  OnFirstItem(request, [&](adt::TaggedReader& r) { s->ReadSortPath(r); });
  // Joins are shared but sort items are not: the second read adds another item, found at position
  // 1 below, that points to the same table.
  EXPECT_EQ(s->tables.size(), 3u);
  EXPECT_EQ(s->sortItems[1].tableIndex, 2);
}

TEST_F(DefinitionReaderTest, SortPathFramingErrors) {
  auto s = NewSearch();
  s->SetRootTable(100);
  RequestBuilder wrongTag;
  // One element is announced, so the very next item must be tag 19.
  wrongTag.Ints(12, {3, 0, 1}).Int(20, 1);
  EXPECT_EQ(Thrown([&] { OnFirstItem(wrongTag, [&](adt::TaggedReader& r) { s->ReadSortPath(r); }); }),
            "Invalid tag [need:19, but:20]");
  RequestBuilder shortPath;
  // Two elements need 2 * 12 = 24 bytes, but one element supplies 12.
  shortPath.Ints(12, {3, 0, 2}).Append(PathElements({{200, 5}}));
  EXPECT_EQ(Thrown([&] { OnFirstItem(shortPath, [&](adt::TaggedReader& r) { s->ReadSortPath(r); }); }),
            "Invalid tag size(19) [need:24, but:12]");
  RequestBuilder noRoot;
  // The path itself is well formed here, so the missing root table is what fails. A fresh search
  // with node id 4 is used because the shared one already has a root.
  noRoot.Ints(12, {3, 0, 1}).Append(PathElements({{200, 5}}));
  EXPECT_EQ(Thrown([&] { OnFirstItem(noRoot, [&](adt::TaggedReader& r) { NewSearch(4)->ReadSortPath(r); }); }),
            "Не найдена таблица в поиске(узел таблицы поиска: 0 узел поиска: : 4)"_w1251);
  RequestBuilder negative;
  // A negative count gives a needed size of 0, not a negative or huge one, so the 12 bytes present
  // are still refused.
  negative.Ints(12, {3, 0, -1}).Append(PathElements({{200, 5}}));
  EXPECT_EQ(Thrown([&] { OnFirstItem(negative, [&](adt::TaggedReader& r) { s->ReadSortPath(r); }); }),
            "Invalid tag size(19) [need:0, but:12]");
}

TEST_F(DefinitionReaderTest, UnionPartStartsFromTheOuterRootTable) {
  RequestBuilder outerTree = RootTree();
  RequestBuilder partTree;
  Table(partTree, 0, 0, 100).Flag(5);
  Table(partTree, 6, 0, 200).Flag(6);
  auto s = NewSearch(40);
  // The outer tree stands before the parts because a part without its own tree takes the root from
  // it. The first part sends just a row limit, the second brings its own tree.
  ReadNode(*s, RequestBuilder().Nested(2, outerTree).Nested(10, RequestBuilder().Int(19, 5)).Nested(10, RequestBuilder().Nested(2, partTree)));
  ASSERT_EQ(s->unionParts.size(), 2u);
  const SqlSearch& first = *s->unionParts[0];
  ASSERT_EQ(first.tables.size(), 1u);
  EXPECT_EQ(first.tables[0].tableId, 100);
  // The part has its own entry object for table 100; the two searches do not share a pointer.
  EXPECT_NE(first.tables[0].entry.get(), s->tables[0].entry.get());
  EXPECT_EQ(first.extended, 1);
  EXPECT_EQ(first.partNumber, 1);
  EXPECT_EQ(first.parent, s.get());
  EXPECT_EQ(first.nodeId, 40);
  EXPECT_EQ(first.maxRows, 5);
  EXPECT_EQ(s->unionParts[1]->partNumber, 2);
  // Key 6 occurs only in the second part's tree, yet it raises the outer search's maximum.
  EXPECT_EQ(s->maxTableKey, 6);
}

TEST_F(DefinitionReaderTest, OperandSearches) {
  RequestBuilder params;
  // The stored node's defaults: parameter 1 has no value, 2 has the text "given", and 4 carries
  // tag 21 with the number 9 in place of a value.
  params.Pair(1, 1, 3).Pair(1, 2, 3).Text(12, "given").Pair(1, 4, 3).Int(21, 9);
  PutNode(500, RequestBuilder().Nested(2, RootTree(300)).Node(1, 300).Nested(153, params).Flag(9));
  RequestBuilder block;
  // The pair holds search key 3 and kind 5, and the node id must follow at once. The tag 9 block
  // then supplies parameter values for that use of the node.
  block.Pair(1, 3, 5).Double(151, 500).Nested(9, RequestBuilder().Pair(1, 2, 3).Text(12, "override"))
      .Pair(1, 0, 5).Double(151, 500)   // key 0: nothing
      .Nested(9, RequestBuilder().Pair(1, 1, 3))
      .List(13, {1, 2})                 // goes to the search created last
      .Pair(1, 4, 2).Double(151, 500);  // kind 2: nothing
  auto s = NewSearch(1);
  ReadNode(*s, RequestBuilder().Nested(11, block));
  ASSERT_EQ(s->operandSearches.size(), 1u);
  const SqlSearch& o = *s->operandSearches[0];
  EXPECT_EQ(o.nodeId, 500);
  EXPECT_EQ(o.parent, s.get());
  EXPECT_EQ(o.singleColumn, 1);
  EXPECT_EQ(o.searchKey, 3);
  EXPECT_EQ(o.partNumber, 1);
  // Flag 9 is set only in the stored node 500, so this shows that its body was read into the
  // operand search.
  EXPECT_EQ(o.distinct, 1);
  EXPECT_EQ(o.rootTableId, 300);
  EXPECT_EQ(o.errorText.Length(), 0);
  ASSERT_EQ(o.tables.size(), 1u);
  EXPECT_EQ(o.selectFieldIds, (std::vector<int32_t>{1, 2}));
  ASSERT_EQ(o.params.size(), 3u);
  ASSERT_EQ(o.params[0].values.size(), 1u);  // nothing given: one NULL
  EXPECT_EQ(o.params[0].values[0].isNull, 1);
  ASSERT_EQ(o.params[1].values.size(), 1u);
  // The override replaces the stored "given"; the single value asserted above shows that it is not
  // appended.
  EXPECT_STREQ(o.params[1].values[0].text.Text(), "override");
  EXPECT_TRUE(o.params[2].values.empty());  // mapped to the parent's parameter
  // The block names node 500 three times, but the entries with key 0 and kind 2 create no search,
  // and the node is fetched once.
  EXPECT_EQ(meta_.fetches[500], 1);
}

TEST_F(DefinitionReaderTest, OperandSearchErrors) {
  RequestBuilder noNode;
  noNode.Pair(1, 3, 5).Int(150, 1);
  auto s = NewSearch(1);
  EXPECT_EQ(Thrown([&] { ReadNode(*s, RequestBuilder().Nested(11, noNode)); }), "Invalid tag [need:151, but:150]");
  RequestBuilder self;
  // Search 1 names node 1 as its operand, the shortest possible cycle. The message gives the same
  // node twice, as the used search and as the main one.
  self.Pair(1, 3, 5).Double(151, 1);
  EXPECT_EQ(Thrown([&] { ReadNode(*NewSearch(1), RequestBuilder().Nested(11, self)); }),
            "Циклическое использование поиска(узел: 1, основной поиск: 1)"_w1251);
}

TEST_F(DefinitionReaderTest, ParameterHeadersAndParameters) {
  RequestBuilder params;
  // Parameter 2 is declared with type 3, then tag 3 changes the type to 405 and tag 12 adds a
  // value. Its header comes again at the end, after parameter 4.
  params.Pair(1, 2, 3).Text(16, "Имя"_w1251).Int(3, 405).Text(12, "a").Pair(1, 4, 2).Pair(1, 2, 3);
  auto s = NewSearch();
  ReadNode(*s, RequestBuilder().Nested(153, params));
  ASSERT_NE(s->paramTypes, nullptr);
  ASSERT_EQ(s->paramTypes->size(), 2u);
  EXPECT_EQ((*s->paramTypes)[0].id, 2);
  // The header list keeps the declared type 3 while the parameter below has 405, so the two must
  // not be treated as interchangeable. The repeated header for id 2 adds no entry to either list.
  EXPECT_EQ((*s->paramTypes)[0].type, 3);
  EXPECT_STREQ((*s->paramTypes)[0].name.Text(), "Имя"_w1251);
  ASSERT_EQ(s->params.size(), 2u);
  EXPECT_EQ(s->params[0].type, 405);
  EXPECT_STREQ(s->params[0].name.Text(), "Имя"_w1251);
  EXPECT_EQ(s->params[0].values.size(), 1u);  // no reset in a definition
  EXPECT_EQ(s->params[0].converted, 1);
  RequestBuilder bad;
  bad.Int(1, 2);
  EXPECT_EQ(Thrown([&] { ReadNode(*NewSearch(), RequestBuilder().Nested(153, bad)); }),
            "Invalid tag size(1) [need:8, but:4]");
}

TEST_F(DefinitionReaderTest, ConditionLists) {
  RequestBuilder list;
  list.Int(3, 1)  // before the first condition: read past
      .Ints(1, {1, 3, 0}).Int(3, 4).Flag(7).Int(12, 2).Int(13, 16)
      .Ints(1, {-1, 1, 2}).Nested(11, RequestBuilder().Int(14, 0).Int(7, 2).Int(10, 8).Flag(14).Int(17, 3)).Int(8, 6)
      .Ints(1, {0, 7, 1}).Pair(2, -1, 4).Pair(10, 2, 9)
      .Ints(1, {0, 1, 1}).Pair(2, 2, 9).Double(9, 2.5).Text(5, "ignored: a third operand");
  auto s = NewSearch();
  ReadNode(*s, RequestBuilder().Nested(3, list).Nested(12, RequestBuilder().Ints(1, {0, 1, 0}).Double(6, 45000)));
  // Tag 3 of the node fills list 0 and tag 12 fills list 3, which is checked at the end.
  const auto& c = s->conditions[0].items;
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].braceCount, 1);
  EXPECT_EQ(c[0].op, 3);
  EXPECT_EQ(c[0].left.kind, OPERAND_INT);
  EXPECT_EQ(c[0].left.value, 4);
  EXPECT_EQ(c[0].right.kind, OPERAND_NULL);
  EXPECT_EQ(c[0].modifier, 2);
  // The length option goes to the operand read last, here the NULL on the right, not to the
  // integer on the left.
  EXPECT_EQ(c[0].right.lengthOption, 16);
  // An expression first is the right side; the next operand goes to the right as well.
  ASSERT_EQ(c[1].tokens.size(), 1u);
  EXPECT_EQ(c[1].tokens[0].intValue, 8);
  EXPECT_EQ(c[1].tokens[0].valueKind, kConstInt);  // tag 14 is no token attribute here
  EXPECT_EQ(c[1].tokens[0].boolMark, 0);           // 3 is not kept in conditions
  EXPECT_EQ(c[1].left.kind, OPERAND_NULL);
  EXPECT_EQ(c[1].right.kind, OPERAND_PARAM);
  EXPECT_EQ(c[1].right.value, 6);
  EXPECT_EQ(c[2].left.kind, OPERAND_PARAM);
  EXPECT_EQ(c[2].left.value, 4);
  EXPECT_EQ(c[2].right.kind, OPERAND_FIELD);
  EXPECT_EQ(c[2].right.value, 2);
  EXPECT_EQ(c[2].right.fieldId, 9);
  EXPECT_EQ(c[2].right.prior, 1);
  EXPECT_EQ(c[3].right.kind, OPERAND_STRING);  // the last operand item wins the right side
  EXPECT_EQ(s->conditions[3].items.size(), 1u);
  EXPECT_EQ(s->conditions[3].items[0].left.kind, OPERAND_DATE);
  // A condition header is three integers, 12 bytes; a pair has 8.
  EXPECT_EQ(Thrown([&] { ReadNode(*NewSearch(), RequestBuilder().Nested(3, RequestBuilder().Pair(1, 0, 1))); }),
            "Invalid tag size(1) [need:12, but:8]");
  EXPECT_EQ(Thrown([&] {
              // A nested block is a flag followed by an item with tag 202 that holds the content.
              // A bare flag 11 therefore fails on whatever item comes next.
              ReadNode(*NewSearch(), RequestBuilder().Nested(3, RequestBuilder().Ints(1, {0, 1, 0}).Flag(11).Int(5, 1)));
            }),
            "Invalid tag [need:202, but:5]");
}

// UNION parts nested in UNION parts: 64 levels are read, the 65th is refused with a clear
// error instead of running the stack out.
RequestBuilder NestedUnions(int depth) {
  RequestBuilder node;
  // The flag marks the innermost node, so a test can tell that reading got to the bottom and did
  // not stop early.
  node.Flag(9);
  for (int i = 0; i < depth; ++i) {
    RequestBuilder outer;
    outer.Nested(10, node);
    node = outer;
  }
  return node;
}

// The count readers size their lists by: top-level items of the tag only, and a damaged
// stream counted up to the damage without a throw (the reading itself reports it).
TEST(CountItemsTest, CountsTopLevelItemsUpToTheFirstFault) {
  const RequestBuilder inner = RequestBuilder().Int(1, 5).Int(1, 6);
  // Three items of tag 1 stand at the top level: two integers and the closing flag. The two inside
  // the inner block must not add to them.
  const RequestBuilder block = RequestBuilder().Int(1, 1).Flag(9).Inner(inner).Int(2, 0).Int(1, 2).Flag(1);
  std::vector<uint8_t> cut = block.Data();
  cut.resize(cut.size() - 6);  // the second int loses its last bytes, the flag is gone
  std::vector<uint8_t> overlong = RequestBuilder().Int(1, 1).Data();
  overlong.push_back(1);
  overlong.push_back(200);  // a value longer than the data
  struct Case {
    std::vector<uint8_t> bytes;
    // A range, because it is left open whether the damaged item itself is counted: both damaged
    // streams hold one whole tag 1 item and one broken one.
    uint32_t least, most;
  };
  const Case cases[] = {{block.Data(), 3, 3}, {{}, 0, 0}, {cut, 1, 2}, {overlong, 1, 2}};
  for (const Case& c : cases) {
    const RequestBuilder outer = RequestBuilder().Bytes(202, c.bytes);
    adt::TaggedBufferReader r(outer.Data().data(), outer.Data().size());
    adt::MemoryTaggedReader nested(r);
    const uint32_t n = CountItems(nested, 1);
    EXPECT_GE(n, c.least);
    EXPECT_LE(n, c.most);
    // Every non-empty stream here begins with tag 1, so seeing it again proves that counting did
    // not move the reader; an empty one reports 0.
    EXPECT_EQ(nested.NextTag(), c.bytes.empty() ? 0 : 1);  // nothing consumed
  }
}

TEST_F(DefinitionReaderTest, UnionNestingIsBounded) {
  auto s = NewSearch(7);
  ReadNode(*s, NestedUnions(kMaxNestingDepth));
  // Each level has exactly one part, so following the first part leads to the innermost search.
  const SqlSearch* deepest = s.get();
  while (!deepest->unionParts.empty()) deepest = deepest->unionParts[0].get();
  // The literal 64 pins the limit that the message below also spells out, so changing
  // kMaxNestingDepth alone makes this test fail.
  EXPECT_EQ(deepest->Depth(), 64);
  EXPECT_EQ(deepest->distinct, 1);
  // Union parts take over the node id of the outer search, so the message names node 7 although
  // the refused part lies far below it.
  EXPECT_EQ(Thrown([&] { ReadNode(*NewSearch(7), NestedUnions(kMaxNestingDepth + 1)); }),
            "Слишком глубокая вложенность поисков (более 64 уровней), узел поиска: 7"_w1251);
  EXPECT_EQ(Thrown([&] { ReadNode(*NewSearch(7), NestedUnions(1000)); }),
            "Слишком глубокая вложенность поисков (более 64 уровней), узел поиска: 7"_w1251);
}

}  // namespace
}  // namespace sqlgen::test
