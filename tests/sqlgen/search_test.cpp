// The search model: deep copies (independent under ASan), checks, root table, alias numbering,
// parameter validation, table usage and join dependencies.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/log.h"
#include "sqlgen/entries.h"
#include "sqlgen/messages.h"
#include "sqlgen/search.h"
#include "tests/sqlgen/condition_builders.h"
#include "tests/sqlgen/fakes.h"

namespace sqlgen {
namespace {

using test::Content;
using test::FakeHost;
using test::FakeMetadata;
using test::Thrown;
using namespace std::string_literals;

// CaptureLog is a free function without access to the fixture, so the lines are gathered at
// namespace scope; SetUp clears them, and each test counts only its own.
std::vector<std::string> logged;
void CaptureLog(int level, const char* text) { logged.push_back(std::to_string(level) + " " + text); }

// The metadata holds table 10 with one field, id 1, and table 11 without fields. Tests rely on
// both facts, and on 12 being absent, to reach the failure paths.
class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logged.clear();
    adt::LogCallback = &CaptureLog;
  }
  void TearDown() override { adt::LogCallback = nullptr; }
  SearchTest() : list_(meta_) {
    meta_.Put(10, Content().Text(23, "T10").Int(10, 1).Text(11, "A").Int(12, 3), "Десять"_w1251);
    meta_.Put(11, Content().Text(23, "T11"));
  }
  // The tables form a chain over table 10: with three of them the keys are 0, 1, 2 and the parent
  // indexes -1, 0, 1. Key and index are equal here, so a test that must tell them apart has to
  // change the keys.
  std::unique_ptr<SqlSearch> NewSearch(double nodeId, int tables = 0) {
    auto s = std::make_unique<SqlSearch>(&host_, &list_);
    s->nodeId = nodeId;
    for (int i = 0; i < tables; ++i) {
      SearchTable& t = s->tables.emplace_back();
      t.tableId = 10;
      t.key = i;
      t.parentIndex = i - 1;
      t.entry = std::make_unique<SqlTableEntry>(list_.FindOrLoad(10));
    }
    return s;
  }
  // list_ is constructed over meta_, so meta_ has to be declared first. Searches keep pointers to
  // host_ and list_; as locals of a test body they are destroyed before the fixture.
  FakeMetadata meta_;
  FakeHost host_;
  TableNodeInterpretatorList list_;
};

TEST_F(SearchTest, NewSearchHasTheMinimalDialectAndDefaults) {
  auto s = NewSearch(1);
  EXPECT_EQ(s->dialect.flags, 0x1u);
  EXPECT_EQ(s->dialect.orderByCaps, 1u);
  EXPECT_EQ(s->dialect.appendDateLiteral, nullptr);
  EXPECT_EQ(s->quoteConstants, 1);
  EXPECT_EQ(s->requiredFilterFields.BucketCount(), 31);
  EXPECT_EQ(s->requiredFilterFields.GrowLimit(), 83);
  SearchTable t;
  EXPECT_EQ(t.parentIndex, -1);
  EXPECT_EQ(t.optional, 1);
  EXPECT_EQ(t.droppableLink, 1);
}

// A clone shares nothing that either side may change: every copy survives the other's destruction.
TEST_F(SearchTest, CloneIsIndependent) {
  // The original gets values of two sorts: those a clone takes over, and those it must start
  // afresh. largeValueMode, saved, explicitNull and joinState are set away from their defaults so
  // that a copied one would show.
  auto s = NewSearch(1, 3);
  s->dialect = DialectByKind(8);
  s->maxRows = 7;
  s->procedureName = "proc";
  s->largeValueMode = 2;  // not copied
  s->conditions[0].items.emplace_back().right.text = "x";
  s->conditions[0].saved = std::make_unique<SearchConditionList>();
  SearchField& f = s->fields.emplace_back();
  f.formula.emplace_back().text = "tok";
  f.formula.back().explicitNull = 1;
  SearchParam& p = s->params.emplace_back();
  p.id = 3;
  p.values.push_back(SqlValue::Text("v"));
  s->bindValues.push_back(SqlValue::Int(1));
  s->tables[1].linkConditions = std::make_unique<SearchConditionList>();
  s->tables[1].linkConditions->items.emplace_back().left.kind = OPERAND_FIELD;
  s->tables[1].usedFieldIds = {4, 5};
  s->tables[1].joinState = 9;
  auto from = NewSearch(2, 1);
  // The table only points at the search; fromSearches owns it. The pointer is taken before the
  // move, which leaves from null, and the clone has to redirect its own table to its own copy.
  s->tables[2].fromSearch = from.get();
  s->fromSearches.push_back(std::move(from));
  s->unionParts.push_back(NewSearch(3, 2));
  s->unionParts.back()->parent = s.get();
  s->operandSearches.push_back(NewSearch(4, 1));

  SqlSearch parent(&host_, &list_);
  std::unique_ptr<SqlSearch> c = s->Clone(&parent, false);
  EXPECT_EQ(c->parent, &parent);
  EXPECT_EQ(c->dialect.appendDateLiteral, DialectByKind(8).appendDateLiteral);
  EXPECT_EQ(c->maxRows, 7);
  EXPECT_EQ(c->largeValueMode, 0);
  ASSERT_EQ(c->tables.size(), 3u);
  // Each clone has its own entry, but both entries refer to the one interpretator that list_
  // holds.
  EXPECT_NE(c->tables[0].entry.get(), s->tables[0].entry.get());
  EXPECT_EQ(c->tables[0].entry->Interpretator(), s->tables[0].entry->Interpretator());
  EXPECT_EQ(c->tables[1].joinState, 0);
  // Only the id list was filled in the original, so finding 5 in the set shows that the clone
  // builds usedFields from usedFieldIds.
  EXPECT_TRUE(c->tables[1].usedFields.Contains(5));
  EXPECT_EQ(c->conditions[0].saved, nullptr);
  EXPECT_EQ(c->fields[0].formula[0].explicitNull, 0);
  ASSERT_EQ(c->fromSearches.size(), 1u);
  EXPECT_EQ(c->tables[2].fromSearch, c->fromSearches[0].get());
  EXPECT_EQ(c->fromSearches[0]->parent, c.get());
  EXPECT_EQ(c->unionParts[0]->parent, c.get());
  EXPECT_EQ(c->operandSearches[0]->parent, c.get());
  EXPECT_NE(s->paramTypes, nullptr);
  EXPECT_EQ(c->paramTypes, s->paramTypes);

  // Changes on the clone's side must not reach the original; destroying the original below checks
  // the other direction.
  c->params[0].values[0].text = "changed";
  c->conditions[0].items[0].right.text = "y";
  c->tables[1].linkConditions->items.clear();
  EXPECT_STREQ(s->params[0].values[0].text.Text(), "v");
  EXPECT_STREQ(s->conditions[0].items[0].right.text.Text(), "x");
  EXPECT_EQ(s->tables[1].linkConditions->items.size(), 1u);

  s.reset();  // the clone lives on alone
  EXPECT_STREQ(c->fields[0].formula[0].text.Text(), "tok");
  EXPECT_EQ(c->tables[2].fromSearch->tables.size(), 1u);
  EXPECT_STREQ(c->procedureName.Text(), "proc");

  // With true the clone leaves out the first table: 3 tables become 2, and the one with key 1
  // moves to the front.
  auto shorter = c->Clone(nullptr, true);
  EXPECT_EQ(shorter->tables.size(), 2u);
  EXPECT_EQ(shorter->tables[0].key, 1);
  EXPECT_EQ(shorter->paramTypes, c->paramTypes);
}

TEST_F(SearchTest, CycleCheck) {
  auto top = NewSearch(100);
  auto mid = NewSearch(200);
  mid->parent = top.get();
  auto leaf = NewSearch(300);
  leaf->parent = mid.get();
  // The walk goes from the leaf up through the parents and meets 200 in the middle. The message
  // names that node and the outermost search, 100. Node 400 is on no level, and a null start or a
  // node id of 0 passes without a throw.
  EXPECT_EQ(Thrown([&] { SqlSearch::CheckCycle(leaf.get(), 200); }),
            "Циклическое использование поиска(узел: 200, основной поиск: 100)"_w1251);
  EXPECT_EQ(Thrown([&] { SqlSearch::CheckCycle(leaf.get(), 400); }), "");
  EXPECT_EQ(Thrown([&] { SqlSearch::CheckCycle(nullptr, 200); }), "");
  EXPECT_EQ(Thrown([&] { SqlSearch::CheckCycle(leaf.get(), 0); }), "");
}

TEST_F(SearchTest, TableLookupsAndChecks) {
  auto s = NewSearch(5);
  EXPECT_EQ(s->GetTableInterpretator(10), list_.FindOrLoad(10));
  // One failed lookup gives two messages: the caller gets the search's own text with both node
  // ids, while the reason the structure did not load is only logged.
  EXPECT_EQ(Thrown([&] { s->GetTableInterpretator(12); }), "Не найдена таблица в поиске(узел таблицы: 12 узел поиска: 5)"_w1251);
  ASSERT_EQ(logged.size(), 1u);  // the structure's own failure went to the log
  // Searching backwards from position 0 can match only at the start, so this compares the prefix,
  // level 3 included, and leaves the rest of the line open.
  EXPECT_EQ(logged[0].rfind("3 "s + "Ошибка получения структуры таблица  [12]"_w1251, 0), 0u);
  s->rootTableId = 10;
  // The first argument is a table index, and -1 stands for not found. A context goes in front of
  // the node ids with a comma; a null context leaves out both.
  EXPECT_EQ(Thrown([&] { s->CheckTableFound(-1, "ctx"); }),
            "Не найдена таблица в поиске(ctx, узел таблицы поиска: 10 узел поиска: : 5)"_w1251);
  EXPECT_EQ(Thrown([&] { s->CheckTableFound(-1, nullptr); }),
            "Не найдена таблица в поиске(узел таблицы поиска: 10 узел поиска: : 5)"_w1251);
  EXPECT_EQ(Thrown([&] { s->CheckTableFound(0, nullptr); }), "");
}

TEST_F(SearchTest, SetRootTable) {
  auto plain = NewSearch(5);
  plain->SetRootTable(10);
  ASSERT_EQ(plain->tables.size(), 1u);
  EXPECT_EQ(plain->tables[0].tableId, 10);
  EXPECT_STREQ(plain->tables[0].entry->PhysicalName(), "T10");
  EXPECT_EQ(plain->filterMode, 0);

  // In filter mode the table already present decides. It is 10 while 11 is asked for, so the
  // mismatch is put into errorText instead of being thrown, and rootTableId still becomes 11.
  auto other = NewSearch(5, 1);
  other->filterMode = 1;
  other->SetRootTable(11);
  EXPECT_STREQ(other->errorText.Data(), "Фильтр построен для таблицы [10], а запускается для таблицы [11]"_w1251);
  EXPECT_EQ(other->rootTableId, 11);

  // A filter without tables gets a different text, and unlike the plain search above it gains no
  // table.
  auto empty = NewSearch(5);
  empty->filterMode = 1;
  empty->SetRootTable(11);
  EXPECT_STREQ(empty->errorText.Data(), "Неверно построен фильтр для таблицы [11]"_w1251);
  EXPECT_TRUE(empty->tables.empty());
}

TEST_F(SearchTest, AliasNumbering) {
  auto s = NewSearch(1, 3);
  auto with = NewSearch(9, 1);
  // The raw pointer must be read before the move below hands the search to withSearches.
  s->tables[1].withSearch = with.get();
  s->withSearches.push_back(std::move(with));
  s->unionParts.push_back(NewSearch(2, 2));
  // Own tables take 1 to 3, the WITH search takes the single number 4 whatever tables it holds,
  // and the union part with its 2 tables starts from base 4, which ends the count at 6.
  EXPECT_EQ(s->NumberAliases(0), 6);
  EXPECT_EQ(s->aliasBase, 0);
  EXPECT_EQ(s->tables[1].withNumber, 4);
  EXPECT_EQ(static_cast<SqlTableEntry*>(s->tables[1].entry.get())->WithNumber(), 4u);
  adt::StringBuilder from;
  // Once numbered, the entry writes its WITH name, and the prefix passed in does not appear.
  s->tables[1].entry->AppendFromName(from, "p.", 1);
  EXPECT_STREQ(from.Data(), "W4");
  EXPECT_EQ(s->unionParts[0]->aliasBase, 4);

  auto t = NewSearch(1, 1);
  t->unionParts.push_back(NewSearch(2, 2));
  t->fromSearches.push_back(NewSearch(3, 1));
  t->operandSearches.push_back(NewSearch(4, 3));
  // Each group starts where the one before it ended: 10 plus 1 own table is 11 for the union part,
  // plus 2 is 13 for the FROM search, plus 1 is 14 for the operand search, plus 3 is 17.
  EXPECT_EQ(t->NumberAliases(10), 17);
  EXPECT_EQ(t->unionParts[0]->aliasBase, 11);
  EXPECT_EQ(t->fromSearches[0]->aliasBase, 13);
  EXPECT_EQ(t->operandSearches[0]->aliasBase, 14);
}

TEST_F(SearchTest, ParameterValidation) {
  adt::StringBuilder error;
  SearchParam dateFn;
  dateFn.id = 2;
  dateFn.dateFunction = 5;
  // The exception is a bare int; the text reaches the caller only through the builder. A second
  // builder is used below so that each message is compared alone.
  EXPECT_THROW(dateFn.Validate(error, 77), int);
  EXPECT_STREQ(error.Data(),
               "Параметр (id: 2) поиска (findId: 77) с назначенной функцией даты не сопоставлен с другим парметром, полем или значением"_w1251);

  adt::StringBuilder error2;
  SearchParam constant;
  constant.id = 3;
  constant.constantId = 12;
  EXPECT_THROW(constant.Validate(error2, 77), int);
  EXPECT_STREQ(error2.Data(), "Параметр (id: 3) поиска (findId: 77) сопоставлен с несуществующей константой (12)"_w1251);

  // The same date function is accepted here because the parameter is tied to a field by table key
  // and field id.
  SearchParam bound;
  bound.dateFunction = 5;
  bound.tableKey = 1;
  bound.fieldId = 2;
  EXPECT_NO_THROW(bound.Validate(error, 77));

  SearchParam mixed;
  // A null next to a real value is dropped and remembered in hadNulls. When there are only nulls,
  // as in the next case, one of them stays as the value and hadNulls remains 0.
  mixed.values = {SqlValue::Null(1), SqlValue::Int(5)};
  mixed.Validate(error, 1);
  ASSERT_EQ(mixed.values.size(), 1u);
  EXPECT_EQ(mixed.values[0].intValue, 5);
  EXPECT_EQ(mixed.hadNulls, 1);

  SearchParam nulls;
  nulls.values = {SqlValue::Null(1), SqlValue::Null(1)};
  nulls.Validate(error, 1);
  ASSERT_EQ(nulls.values.size(), 1u);
  EXPECT_TRUE(nulls.values[0].isNull);
  EXPECT_EQ(nulls.hadNulls, 0);

  SearchParam period;
  // For a period the null is kept, so the pair still has its 2 values after validation.
  period.isPeriod = 1;
  period.values = {SqlValue::Null(5), SqlValue::Double(5, SQLV_DATE)};
  period.Validate(error, 1);
  EXPECT_EQ(period.values.size(), 2u);
}

TEST_F(SearchTest, ParameterListsAndOwners) {
  std::vector<SearchParam> params;
  // A new id continues from the ids present, not from the count: after 1 and 7 comes 8, though the
  // list holds only two. The returned references point into the vector and may dangle after the
  // next append, so each is used at once.
  EXPECT_EQ(AppendNewSearchParam(params).id, 1);
  FindOrAddSearchParam(params, 7);
  EXPECT_EQ(AppendNewSearchParam(params).id, 8);
  EXPECT_EQ(&FindOrAddSearchParam(params, 7), &params[1]);

  auto top = NewSearch(1);
  auto child = NewSearch(2);
  child->parent = top.get();
  SearchParam& p = child->params.emplace_back();
  p.id = 4;
  p.fieldFromParent = 1;
  p.mappedId = 9;
  // Parameter 4 takes its field from the parent, so the parent is the answer. Id 5 is not in the
  // child's list and leads to the parent as well, while a search without a parent answers with
  // itself.
  EXPECT_EQ(SqlSearch::ResolveParamSearch(child.get(), 4), top.get());
  EXPECT_EQ(SqlSearch::ResolveParamSearch(child.get(), 5), top.get());
  EXPECT_EQ(SqlSearch::ResolveParamSearch(top.get(), 4), top.get());
}

TEST_F(SearchTest, TableUsage) {
  auto s = NewSearch(1, 3);  // a chain: 0 <- 1 <- 2
  // Marking counts the table and each of its parents, 3 uses in all. Unmarking table 1 takes back
  // its own use and that of table 0, and leaves table 2 at 1.
  s->MarkTableUsed(2);
  EXPECT_EQ(s->tables[0].useCount + s->tables[1].useCount + s->tables[2].useCount, 3);
  s->UnmarkTableUsed(1);
  EXPECT_EQ(s->tables[1].useCount, 0);
  EXPECT_EQ(s->tables[0].useCount, 0);
  // The same call saves and restores, and usageSaved tells it which is due. The first call stores
  // the counts, the second brings back useCount 1 and excluded 0 over the changes made in between.
  SaveRestoreTableUsage(s->tables, s->usageSaved);
  s->tables[2].useCount = 9;
  s->tables[2].excluded = 1;
  SaveRestoreTableUsage(s->tables, s->usageSaved);
  EXPECT_EQ(s->tables[2].useCount, 1);
  EXPECT_EQ(s->tables[2].excluded, 0);
  // Exclusion reaches all levels below the table, here 1 and its child 2, but not the table
  // itself.
  ExcludeChildTables(s->tables, 0);
  EXPECT_EQ(s->tables[0].excluded, 0);
  EXPECT_EQ(s->tables[1].excluded + s->tables[2].excluded, 2);
}

TEST_F(SearchTest, JoinDependencies) {
  auto s = NewSearch(1, 4);
  // The chain becomes a star, with tables 1 to 3 all directly under table 0. Table 1 is then
  // neither parent nor ancestor of table 2, so naming it in table 2's link condition is a real
  // dependency.
  for (SearchTable& t : s->tables) t.parentIndex = t.key == 0 ? -1 : 0;
  s->tables[3].linkKind = LINK_REFERENCE;
  s->tables[2].linkConditions = std::make_unique<SearchConditionList>();
  SearchCondition& c = s->tables[2].linkConditions->items.emplace_back();
  c.left.kind = OPERAND_FIELD;
  c.left.value = 1;  // another table
  c.right.kind = OPERAND_FIELD;
  c.right.value = 0;  // the parent: no dependency
  SearchCondition& d = s->tables[2].linkConditions->items.emplace_back();
  d.tokens.emplace_back().tableKey = 2;  // its own key
  s->CollectJoinDependencies();
  EXPECT_EQ(s->tables[2].dependencyKeys, std::vector<int32_t>{1});
  EXPECT_EQ(s->tables[3].prunable, 1);
  // Table 2 is no longer optional, so the table its link condition names must be kept in use too.
  s->tables[2].optional = 0;
  s->MarkJoinDependencies();
  EXPECT_EQ(s->tables[1].useCount, 2);  // one use per pass
  EXPECT_TRUE(s->tables[1].joinState & 8);
}

// The fields each table's statement uses, in the order they are first named: the reference
// join's field in its parent, then what the condition lists, the output formulas, the link
// conditions and the sort name of the table's key; an excluded table takes nothing, two tables
// of one key take the same, and the table named as the root is left alone.
TEST_F(SearchTest, UsedFieldsInTheOrderTheyAreNamed) {
  using test::Cond;
  using test::Field;
  using test::Int;
  auto fieldToken = [](int32_t key, int32_t id) {
    ExpressionToken t;
    t.tableKey = key;
    t.fieldId = id;
    return t;
  };
  auto ids = [](const SearchTable& t) {
    std::string text;
    for (int32_t id : t.selectedFieldIds) text += std::to_string(id) + " ";
    return text;
  };
  // {root index, key step}: keys close together and keys far apart.
  for (const auto& [rootIndex, scale] : {std::pair{-1, 1}, {-1, 100003}, {0, 1}, {0, 100003}}) {
    // A structured binding cannot be captured by its plain name in C++17, so the lambda takes a
    // copy through an init-capture.
    auto K = [scale = scale](int32_t key) { return key * scale; };
    auto s = NewSearch(5, 6);
    for (SearchTable& t : s->tables) t.key = K(t.key);
    s->tables[1].linkKind = LINK_REFERENCE;
    // Table 10, which all these entries use, has a field 1, so this link adds 1 to its parent's
    // list. The link of table 2 names field 7, which the parent lacks, and adds nothing.
    s->tables[1].linkFieldId = 1;
    s->tables[1].parentIndex = 0;
    s->tables[2].linkKind = LINK_REFERENCE;
    s->tables[2].linkFieldId = 7;  // not a field of the parent
    s->tables[2].parentIndex = 0;
    s->tables[3].excluded = 1;
    s->tables[5].key = K(4);  // the key of table 4 as well
    // Field 40 is already in use before the collection, so it stays first in table 4's list. Table
    // 5 has the same key but starts empty, so it does not get 40.
    s->tables[4].usedFieldIds = {40};
    s->tables[4].usedFields.Insert(40);
    s->conditions[0].items = {Cond(Field(K(2), 21), 1, Int(1)), Cond(Field(K(0), 3), 1, Field(K(2), 22), 1),
                              Cond(Field(K(3), 31), 1, Int(1), 1), Cond(Field(K(4), 41), 1, Int(1), 1)};
    s->conditions[0].items[3].tokens = {fieldToken(K(2), 23), fieldToken(K(4), 42)};
    s->conditions[2].items = {Cond(Field(K(0), 4), 1, Int(1))};
    s->conditions[3].items = {Cond(Field(K(2), 21), 1, Field(K(0), 5))};
    s->conditions[4].items = {Cond(Field(K(0), 6), 1, Int(1))};
    SearchField& f = s->fields.emplace_back();
    // No table has the last token's key, so that token is dropped.
    f.formula = {fieldToken(K(0), 2), fieldToken(K(2), 24), fieldToken(K(9), 1)};
    s->tables[2].linkConditions = std::make_unique<SearchConditionList>();
    s->tables[2].linkConditions->items = {Cond(Field(K(2), 25), 1, Field(K(0), 8)), Cond(Field(K(4), 43), 1, Int(1), 1)};
    // The third number is a table index, not a key: 26 reaches table 2 even when its key is
    // 200006, and 44 goes to table 5 alone although table 4 shares its key.
    s->sortItems = {{26, 1, 2}, {3, 1, 0}, {44, 1, 5}};
    s->CollectTableUsedFields(rootIndex);
    // The condition lists give 3 4 5 6, the formula 2, the link condition of table 2 gives 8, and
    // the reference link of table 1 adds 1 last. The sort item names 3 again, which adds nothing.
    // Root index 0 leaves table 0 empty; -1 names no table.
    EXPECT_EQ(ids(s->tables[0]), rootIndex == 0 ? "" : "3 4 5 6 2 8 1 ") << rootIndex << " " << scale;
    EXPECT_EQ(ids(s->tables[1]), "");
    EXPECT_EQ(ids(s->tables[2]), "21 22 23 24 25 26 ");
    EXPECT_EQ(ids(s->tables[3]), "");
    EXPECT_EQ(ids(s->tables[4]), "40 41 42 43 ");
    EXPECT_EQ(ids(s->tables[5]), "41 42 43 44 ");
    // The collection moves the ids from the used list to the selected one and empties the source
    // together with its set. Equal counts of set and list show that no id was listed twice.
    for (const SearchTable& t : s->tables) {
      EXPECT_TRUE(t.usedFieldIds.empty());
      EXPECT_EQ(t.usedFields.Count(), 0);
      EXPECT_EQ(t.selectedFields.Count(), int32_t(t.selectedFieldIds.size()));
      for (int32_t id : t.selectedFieldIds) EXPECT_TRUE(t.selectedFields.Contains(id)) << id;
    }
  }
}

// A search's select buffers go back to its thread emptied, with the blocks of its tables' field
// id lists, for the next search of that thread; what is too large to keep is freed, and the
// thread keeps two sets.
TEST_F(SearchTest, SelectBuffersGoBackToTheThreadEmptied) {
  // The buffers are kept per thread, so a thread of its own starts without sets left behind by
  // other tests.
  std::thread([&] {
    int64_t whereRoom = 0;
    {
      auto s = NewSearch(5, 2);
      s->buffers = TakeSelectBuffers();
      s->buffers->where.AppendText("T1.A = ?");
      whereRoom = s->buffers->where.Capacity();
      // 40000 characters are more than is kept, so this builder comes back without room of its
      // own, while where returns with its capacity unchanged.
      s->buffers->from.Append(std::string(40000, 'x').data(), 40000);
      s->buffers->childStart = {0, 1, 1};
      s->buffers->keyedIds.push_back({7, -1});
      s->tables[0].selectedFieldIds = {7, 8};
      // This block is too large to keep. Only the short list of table 0 goes back, hence an
      // idListCount of 1.
      s->tables[1].usedFieldIds.reserve(100000);
    }
    std::unique_ptr<SelectBuffers> b = TakeSelectBuffers();
    EXPECT_EQ(b->where.Length(), 0);
    EXPECT_EQ(b->where.Capacity(), whereRoom);
    EXPECT_TRUE(b->from.IsShared());
    EXPECT_TRUE(b->childStart.empty());
    EXPECT_TRUE(b->keyedIds.empty());
    ASSERT_EQ(b->idListCount, 1);
    EXPECT_TRUE(b->idLists[0].empty());
    EXPECT_GE(b->idLists[0].capacity(), 2u);
    EXPECT_TRUE(TakeSelectBuffers()->where.IsShared());  // none left: a new set

    std::vector<std::unique_ptr<SqlSearch>> searches;
    // Each search takes its set while the earlier ones still hold theirs, so three separate sets
    // exist and come back together at the clear below.
    for (int i = 0; i < 3; ++i) {
      searches.push_back(NewSearch(5, 1));
      searches.back()->buffers = TakeSelectBuffers();
      searches.back()->buffers->where.AppendText("x");
    }
    searches.clear();
    int kept = 0;
    // A set that had been used still owns its room, so IsShared tells a kept set from a new one.
    // Sets taken here die with the expression and do not go back; only a search returns its
    // buffers.
    for (int i = 0; i < 3; ++i) kept += TakeSelectBuffers()->where.IsShared() ? 0 : 1;
    EXPECT_EQ(kept, 2);
  }).join();
}

TEST_F(SearchTest, BindValuesAndTexts) {
  auto s = NewSearch(1);
  s->AppendIntBindValue(1, true);
  s->AppendIntBindValue(5, false);
  s->AppendStringBindValue("x");
  ASSERT_EQ(s->bindValues.size(), 3u);
  // The second argument picks the type: true stores the number as a boolean, false as an integer.
  EXPECT_EQ(s->bindValues[0].type, SQLV_BOOL);
  EXPECT_EQ(s->bindValues[1].type, SQLV_INT);
  EXPECT_EQ(s->bindValues[2].type, SQLV_STRING);
  // The texts bring their own space on both sides, so callers can put them between operands as
  // they are.
  EXPECT_STREQ(ConditionOperatorText(11), " ???CUSTOM_SQL_EXPR??? ");
  EXPECT_STREQ(ConditionOperatorText(13), " NOT IN ");
  EXPECT_STREQ(LogicalOpText(2), " OR ");
}

// A formula keeps its tokens in order whether it holds one (in place) or many (on the heap),
// through growth, copies, moves and resizes; a token appended from the list itself survives
// the list's move to the heap.
TEST(FormulaTokensTest, BehavesAsAVectorOfTokens) {
  const auto token = [](int32_t fieldId, const char* text) {
    ExpressionToken t;
    t.fieldId = fieldId;
    t.text = text;
    return t;
  };
  const auto ids = [](const FormulaTokens& f) {
    std::vector<int32_t> out;
    for (const ExpressionToken& t : f) out.push_back(t.fieldId);
    return out;
  };
  FormulaTokens f;
  EXPECT_TRUE(f.empty());
  f.push_back(token(1, "a"));
  f.back().explicitNull = 1;
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(&f.front(), &f.back());

  FormulaTokens copy = f;  // a copy drops the mark, as a token's copy does
  EXPECT_EQ(copy[0].explicitNull, 0);
  FormulaTokens moved = std::move(f);
  // The moved-from list must report itself empty, since its inline token has been taken. Unlike
  // the copy above, the move keeps the explicitNull mark.
  EXPECT_TRUE(f.empty());
  EXPECT_EQ(moved[0].explicitNull, 1);
  EXPECT_STREQ(moved[0].text.Text(), "a");

  // The argument refers to the token stored inside the list, which this append moves to the heap.
  // It must be copied before its old place is given up; the copy loses the mark, as checked below.
  moved.push_back(moved.front());  // from the inline token
  moved.push_back(token(3, "c"));
  moved.emplace_back(moved[1]);  // from the heap block
  EXPECT_EQ(ids(moved), (std::vector<int32_t>{1, 1, 3, 1}));
  EXPECT_STREQ(moved[3].text.Text(), "a");
  EXPECT_EQ(moved[1].explicitNull, 0);

  copy = moved;
  // Shrinking drops the tokens for good: growing back to 3 gives default tokens with id 0, not the
  // earlier 1 and 3. The copy made before keeps all four.
  moved.resize(1);
  EXPECT_EQ(ids(moved), std::vector<int32_t>{1});
  moved.resize(3);
  EXPECT_EQ(ids(moved), (std::vector<int32_t>{1, 0, 0}));
  EXPECT_TRUE(moved[2].text.IsEmpty());
  EXPECT_EQ(ids(copy), (std::vector<int32_t>{1, 1, 3, 1}));

  copy.clear();
  EXPECT_TRUE(copy.empty());
  copy.resize(1);
  EXPECT_EQ(ids(copy), std::vector<int32_t>{0});
  copy = std::vector<ExpressionToken>{token(7, "x"), token(8, "y")};
  EXPECT_EQ(ids(copy), (std::vector<int32_t>{7, 8}));
  copy = {token(9, "z")};
  EXPECT_EQ(ids(copy), std::vector<int32_t>{9});
  copy = moved;
  EXPECT_EQ(ids(copy), (std::vector<int32_t>{1, 0, 0}));
  std::vector<ExpressionToken> plain(copy.begin(), copy.end());
  EXPECT_EQ(plain.size(), 3u);
}

// However a formula that held a token was emptied, the token a plain emplace_back then gives
// is a new one: nothing of the token that was there before shows through.
TEST(FormulaTokensTest, AnEmptiedFormulaAppendsANewToken) {
  // Each field set here differs from its default, so anything left over from this token would fail
  // one of the checks at the end.
  const auto filled = [] {
    FormulaTokens f;
    ExpressionToken& t = f.emplace_back();
    t.kind = 2;
    t.fieldId = 5;
    t.value = 1.5;
    t.text = "old";
    t.explicitNull = 1;
    return f;
  };
  // Each entry empties the list by another route, and none of them captures anything, so they fit
  // plain function pointers. The last one first grows to two tokens, so that the list is emptied
  // after leaving its inline place.
  const std::vector<void (*)(FormulaTokens&)> empty = {
      [](FormulaTokens& f) { FormulaTokens taken(std::move(f)); },
      [](FormulaTokens& f) {
        FormulaTokens taken;
        taken = std::move(f);
      },
      [](FormulaTokens& f) { f.clear(); },
      [](FormulaTokens& f) { f.resize(0); },
      [](FormulaTokens& f) { f = std::vector<ExpressionToken>(); },
      [](FormulaTokens& f) { f = FormulaTokens(); },
      [](FormulaTokens& f) {
        f.emplace_back();  // to the heap and back
        f.resize(0);
      },
  };
  for (size_t i = 0; i < empty.size(); ++i) {
    FormulaTokens f = filled();
    empty[i](f);
    ASSERT_TRUE(f.empty()) << i;
    // This append goes into a list that held a token before; it has to build a fresh token instead
    // of showing the old one again. The index in the messages tells which route failed.
    const ExpressionToken& t = f.emplace_back();
    EXPECT_EQ(f.size(), 1u) << i;
    EXPECT_EQ(t.kind, 0) << i;
    EXPECT_EQ(t.fieldId, 0) << i;
    EXPECT_EQ(t.value, 0) << i;
    EXPECT_TRUE(t.text.IsEmpty()) << i;
    EXPECT_EQ(t.explicitNull, 0) << i;
  }
}

}  // namespace
}  // namespace sqlgen
