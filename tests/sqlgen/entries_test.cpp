// Table entries over table structures and recursive WITH entries; the column-name set.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "base/cp1251_literal.h"
#include "sqlgen/entries.h"
#include "sqlgen/messages.h"
#include "sqlgen/search.h"
#include "tests/sqlgen/fakes.h"

namespace sqlgen {
namespace {

using test::Content;
using test::FakeHost;
using test::FakeMetadata;
using test::Thrown;

// The set starts with fixed numbers of buckets, grows only when an insertion passes the threshold,
// and keeps each text once. Insert returns false for a text already held, which callers can use to
// tell a fresh name from a taken one.
TEST(StringHashSetTest, GrowsAtItsThresholdAndKeepsTextsUnique) {
  StringHashSet set;
  EXPECT_EQ(set.BucketCount(), 31);
  EXPECT_EQ(set.GrowThreshold(), 83);
  // R0 to R82 bring the count to exactly 83, the threshold, and the buckets stay at 31. R83, the
  // 84th text, is the one that moves them to 59, so the limit itself still fits.
  for (int i = 0; i < 83; ++i) {
    adt::StringBuilder b;
    b.AppendChar('R').AppendInt(i);
    EXPECT_TRUE(set.Insert(adt::String(b)));
  }
  EXPECT_EQ(set.BucketCount(), 31);
  EXPECT_FALSE(set.Insert("R5"));
  EXPECT_TRUE(set.Insert("R83"));
  EXPECT_EQ(set.BucketCount(), 59);
  EXPECT_EQ(set.GrowThreshold(), 118);
  // Texts from before and after the growth must both be found, since their bucket depends on the
  // bucket count.
  EXPECT_TRUE(set.Contains("R0"));
  EXPECT_TRUE(set.Contains("R83"));
  // Each step shifts the hash so far by three bits and XORs in the next character: 97 << 3 is 776,
  // and 776 ^ 98 gives 874.
  EXPECT_EQ(StringHashSet::Hash("ab"), ((uint32_t('a') << 3) ^ uint32_t('b')));
  set.Clear();
  EXPECT_EQ(set.Count(), 0);
  EXPECT_FALSE(set.Contains("R0"));
}

// Three small tables shared by the tests: 12 has a text key and gaps in its field ids, 13 supplies
// a foreign column for recursive entries, and 14 has no physical name.
class EntriesTest : public ::testing::Test {
 protected:
  EntriesTest() : list_(meta_) {
    Content c;
    c.Text(23, "BASE").Int(27, 1).Text(42, "CODE");
    c.Int(10, 1).Text(11, "CODE").Int(12, 3).Text(19, "Код"_w1251);
    // This field's name has the form of the names generated for added columns, so a recursive
    // entry over table 12 has to skip R0.
    c.Int(10, 2).Text(11, "R0").Int(12, 1);
    c.Int(10, 5).Text(11, "PARENT").Int(12, 1);
    meta_.Put(12, c, "База"_w1251);
    meta_.Put(13, Content().Int(10, 7).Text(11, "OTHER").Int(12, 4));
    meta_.Put(14, Content().Int(27, 2));
  }
  // Declared before list_, whose constructor takes it: members are initialised in declaration
  // order.
  FakeMetadata meta_;
  FakeHost host_;
  TableNodeInterpretatorList list_;
};

TEST_F(EntriesTest, TableEntry) {
  SqlTableEntry e(list_.FindOrLoad(12));
  EXPECT_EQ(e.TableNodeId(), 12);
  EXPECT_STREQ(e.PhysicalName(), "BASE");
  EXPECT_EQ(e.SchemaName(), nullptr);
  EXPECT_EQ(e.KeyKind(), 1);
  // Id -1 asks for the key, not for a field with that id; it holds here although no field of table
  // 12 is numbered -1.
  EXPECT_TRUE(e.HasField(-1));
  EXPECT_TRUE(e.HasField(5));
  EXPECT_FALSE(e.HasField(6));
  EXPECT_FALSE(e.HasSimpleKey());  // a text key
  // An output argument: KeyColumnName returns the name and stores the key's type here, 3 for the
  // text key and later 2 for table 14.
  int32_t keyType = 0;
  EXPECT_STREQ(e.KeyColumnName(keyType, 3), "CODE");
  EXPECT_EQ(keyType, 3);
  // With true the caption is returned; with false, as in the tests below, the column's own name.
  EXPECT_STREQ(e.ColumnName(1, true, 3, nullptr), "Код"_w1251);
  // The two lookups report an unknown field in different formats, and only ColumnName adds the
  // caller's context text.
  EXPECT_EQ(Thrown([&] { e.ColumnName(9, false, 3, "ctx"); }), "Поле не найдено [таблица: BASE, поле: 9] [поиск: 3; ctx]"_w1251);
  EXPECT_EQ(Thrown([&] { e.RequireField(9, 3); }), "Поле не найдено , таблица BASE, поле 9 [поиск: 3]"_w1251);
  EXPECT_EQ(e.RequireField(2, 3).id, 2);
  EXPECT_FALSE(e.IsVirtual());
  adt::StringBuilder from;
  e.AppendFromName(from, "pre.", 3);
  EXPECT_STREQ(from.Data(), "pre.BASE");
  std::unique_ptr<SqlEntry> copy = e.Clone();
  // The clone points to the same table structure, so that structure must outlive both entries.
  EXPECT_EQ(copy->Interpretator(), e.Interpretator());

  // Table 14 has no physical name, which makes it virtual: its key still gets the name ID, but
  // writing it into a FROM throws.
  SqlTableEntry virt(list_.FindOrLoad(14));
  EXPECT_TRUE(virt.IsVirtual());
  EXPECT_STREQ(virt.KeyColumnName(keyType, 3), "ID");
  EXPECT_EQ(keyType, 2);
  EXPECT_EQ(Thrown([&] {
              adt::StringBuilder b;
              virt.AppendFromName(b, nullptr, 3);
            }),
            "В таблице [14] не настроено физичексое имя [поиск: 3]"_w1251);
}

// The fields of a wide table are found through an index by id: the first field with an id,
// ids beyond the index and ids no field has come out as the table structure's own walk finds
// them, also after the structure's fields changed.
TEST_F(EntriesTest, WideTableFieldsAsTheWalkFindsThem) {
  Content c;
  c.Text(23, "WIDE");
  // Ids 2 and 7 occur twice, and the first occurrence must win: 7 is F3, not F4, and 2 is F1, not
  // F19. The lone 500 leaves a wide gap of ids without a field.
  const int32_t ids[] = {1, 2, 3, 7, 7, 0, 500, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 2};
  for (size_t i = 0; i < std::size(ids); ++i)
    c.Int(10, ids[i]).Text(11, ("F" + std::to_string(i)).c_str()).Int(12, 1);
  meta_.Put(40, c);
  TableNodeInterpretator* t = list_.FindOrLoad(40);
  ASSERT_GE(t->fields.size(), 16u);
  SqlTableEntry e(t);
  auto check = [&] {
    // The range runs below zero and past 500, so ids outside the stored ones are asked for too.
    for (int32_t id = -3; id < 600; ++id) {
      // Pointers are compared, so the entry must return the very element the walk finds, not an
      // equal field or a later duplicate.
      EXPECT_EQ(e.FieldRecord(id), t->FindField(id)) << id;
      // HasField(-1) answers for the key, so it may differ from a search for a field with id -1.
      if (id != -1) {
        EXPECT_EQ(e.HasField(id), t->FindField(id) != nullptr) << id;
      }
      if (const TableField* f = t->FindField(id)) {
        EXPECT_STREQ(e.ColumnName(id, false, 1, nullptr), f->name.Text());
      }
    }
  };
  check();
  TableField added;
  added.id = 21;
  added.name = adt::String("ADDED");
  // The entry has already answered lookups, and push_back may move the fields in memory. The
  // second check passes only if the entry notices the change and returns no pointer to the old
  // storage.
  t->fields.push_back(added);
  check();
  EXPECT_STREQ(e.ColumnName(21, false, 1, nullptr), "ADDED");
}

TEST_F(EntriesTest, KeyErrorsNameTheSearch) {
  Content c;
  // Two fields carry the key marker, so no single column can stand for the key: KeyColumnName
  // throws, while HasField(-1) just answers false.
  c.Int(27, 1).Int(10, 1).Text(11, "A").Marker(55).Int(10, 2).Text(11, "B").Marker(55);
  meta_.Put(15, c, "Т"_w1251);
  SqlTableEntry e(list_.FindOrLoad(15));
  int32_t keyType = 0;
  EXPECT_EQ(Thrown([&] { e.KeyColumnName(keyType, 4); }),
            "Не поддерживаются операции с составным первичным ключом таблица Т [15] [поиск: 4]"_w1251);
  EXPECT_FALSE(e.HasField(-1));
}

TEST_F(EntriesTest, RecursiveEntriesAreNumberedAndNamed) {
  SqlSearch top(&host_, &list_);
  SqlSearch child(&host_, &list_);
  // Numbers are drawn from the counter of the topmost search, reached through parent. The entry
  // made for child takes 1 and the one made for top takes 2, so their names cannot collide within
  // one statement.
  child.parent = &top;
  SqlRecursiveWithEntry first(&child, list_.FindOrLoad(12));
  SqlRecursiveWithEntry second(&top, list_.FindOrLoad(12));
  EXPECT_STREQ(first.PhysicalName(), "RecursionEntry_12_1");
  EXPECT_STREQ(second.Name().Text(), "RecursionEntry_12_2");
  std::unique_ptr<SqlEntry> copy = first.Clone();
  EXPECT_STREQ(copy->PhysicalName(), "RecursionEntry_12_1");
  EXPECT_EQ(top.withEntryCounter, 3);  // the copy drew a number of its own
  EXPECT_EQ(copy->SchemaName(), nullptr);
  EXPECT_FALSE(copy->IsVirtual());
}

TEST_F(EntriesTest, RecursiveColumns) {
  SqlSearch s(&host_, &list_);
  SqlRecursiveWithEntry d(&s, list_.FindOrLoad(12));
  SearchTable base;
  base.key = 5;
  base.entry = std::make_unique<SqlTableEntry>(list_.FindOrLoad(12));
  SearchTable other;
  other.key = 3;
  other.entry = std::make_unique<SqlTableEntry>(list_.FindOrLoad(13));

  EXPECT_EQ(d.AddColumn(base, 5, 5, 1), 5);  // a base field read under the CTE key is itself
  // The new id is 6, following 5, the largest id of the base fields. Asking again for the same
  // source field returns the same id instead of adding a column.
  const int32_t c1 = d.AddColumn(other, 7, 5, 1);
  EXPECT_EQ(c1, 6);
  EXPECT_STREQ(d.ColumnName(c1, false, 1, nullptr), "R1");  // R0 is a base field's name
  EXPECT_EQ(d.AddColumn(other, 7, 5, 1), c1);
  const int32_t key = d.AddColumn(other, -1, 5, 1);
  EXPECT_EQ(d.FieldRecord(key)->dataType, 3);  // the base key is text
  EXPECT_STREQ(d.ColumnName(key, false, 1, nullptr), "R2");
  EXPECT_EQ(Thrown([&] { d.AddColumn(other, 99, 5, 1); }), "Поле не найдено , таблица , поле 99 [поиск: 1]"_w1251);

  // After two calls the level column still bears R3, the next name after R1 and R2.
  d.AddLevelColumn();
  d.AddLevelColumn();
  ASSERT_NE(d.LevelColumn(), nullptr);
  EXPECT_EQ(d.LevelColumn()->sourceTableKey, -10);
  EXPECT_EQ(d.LevelColumn()->dataType, 1);
  EXPECT_STREQ(d.SystemFieldName(d.LevelColumn()->id, 1), "R3");

  std::vector<SearchTable> tables;
  // SearchTable owns its entry through a unique_ptr, so it is moved, and every AddColumn that
  // reads other has to come before this.
  tables.push_back(std::move(other));
  d.AddPathColumn(tables, {SearchSortItem{7, 1, 0}});
  ASSERT_NE(d.PathColumn(), nullptr);
  EXPECT_EQ(d.PathColumn()->pathMark, 1);
  EXPECT_EQ(d.PathColumn()->dataType, 4);
  EXPECT_EQ(Thrown([&] { d.SystemFieldName(c1, 8); }), "Не найдено системное поле [поиск: 8]"_w1251);
  EXPECT_EQ(Thrown([&] { d.RequireField(99, 8); }), "Поле не найдено[ таблица RecursionEntry_12_1, поле 99, поиск 8]"_w1251);

  // The clone keeps the column ids, so formulas naming them stay valid, but its level column is an
  // object of its own and does not depend on the life of d.
  std::unique_ptr<SqlEntry> copy = d.Clone();
  auto* u = static_cast<SqlRecursiveWithEntry*>(copy.get());
  EXPECT_NE(u->LevelColumn(), d.LevelColumn());
  EXPECT_EQ(u->LevelColumn()->id, d.LevelColumn()->id);
  EXPECT_EQ(u->PathColumn()->id, d.PathColumn()->id);
  EXPECT_TRUE(u->HasField(c1));
  EXPECT_TRUE(u->HasField(-1));  // kind 1 with exactly one key column
}

TEST_F(EntriesTest, BaseFieldsCopiedOnFirstAsk) {
  SqlSearch s(&host_, &list_);
  SqlRecursiveWithEntry d(&s, list_.FindOrLoad(12));
  // Must be checked before HasField, which is what fills the fields and the name set from the base
  // table.
  EXPECT_TRUE(d.Fields().empty());
  EXPECT_TRUE(d.HasField(5));
  EXPECT_EQ(d.Fields().size(), 3u);
  EXPECT_TRUE(d.Names().Contains("PARENT"));
  EXPECT_STREQ(d.ColumnName(5, false, 1, nullptr), "PARENT");
}

TEST_F(EntriesTest, MemberColumns) {
  SqlSearch s(&host_, &list_);
  s.dialect = DialectByKind(8);
  SqlRecursiveWithEntry d(&s, list_.FindOrLoad(12));
  SearchTable other;
  other.key = 3;
  other.entry = std::make_unique<SqlTableEntry>(list_.FindOrLoad(13));
  // The columns are added in the order copied, level, path; the checks below find them at indexes
  // 2, 3 and 4, after the member's own two fields.
  const int32_t copied = d.AddColumn(other, 7, 5, 1);
  d.AddLevelColumn();
  std::vector<SearchTable> tables;
  tables.push_back(std::move(other));
  d.AddPathColumn(tables, {SearchSortItem{7, 1, 0}});
  const int32_t level = d.LevelColumn()->id;
  const int32_t path = d.PathColumn()->id;

  const std::vector<SearchSortItem> sort = {{5, 1, 0}, {2, 1, 1}, {2, 0, 0}};
  // Builds a member with formulas for fields 5 and 2 and lets the entry append its columns. It
  // captures s by reference, so a dialect set later applies to the next call.
  auto member = [&](int32_t role) {
    auto m = std::make_unique<SqlSearch>(&host_, &list_);
    SearchField& a = m->fields.emplace_back();
    a.fieldId = 5;
    a.option = 4;
    a.formula.resize(2);
    a.formula[0].fieldId = 50;
    a.formula[1].fieldId = 51;
    SearchField& b = m->fields.emplace_back();
    b.fieldId = 2;
    b.formula.resize(1);
    b.formula[0].fieldId = 20;
    d.AppendMemberColumns(role, *m, s, sort);
    return m;
  };
  auto anchor = member(SqlRecursiveWithEntry::kAnchorMember);
  ASSERT_EQ(anchor->fields.size(), 5u);
  EXPECT_EQ(anchor->fields[0].option, 0);
  const SearchField& c = anchor->fields[2];
  EXPECT_EQ(c.fieldId, copied);
  EXPECT_EQ(c.formulaSource, 0);
  EXPECT_EQ(c.keep, 1);
  ASSERT_EQ(c.formula.size(), 1u);
  // The anchor reads the copied column from its source, field 7 of the table with key 3.
  EXPECT_EQ(c.formula[0].tableKey, 3);
  EXPECT_EQ(c.formula[0].fieldId, 7);
  const SearchField& l = anchor->fields[3];
  EXPECT_EQ(l.fieldId, level);
  ASSERT_EQ(l.formula.size(), 1u);
  EXPECT_EQ(l.formula[0].kind, 2);
  EXPECT_EQ(l.formula[0].valueKind, kConstInt);  // an integer in both members, as the engines type it
  EXPECT_EQ(l.formula[0].intValue, 1);
  const SearchField& p = anchor->fields[4];
  EXPECT_EQ(p.fieldId, path);
  EXPECT_EQ(p.pathMark, 1);
  // The path joins the member's own formulas for the sort fields: two pieces for field 5, a comma,
  // one for field 2. Field 2 appears twice in the sort but enters once. Only the formula of
  // several pieces is bracketed, which keeps it together beside the comma.
  ASSERT_EQ(p.formula.size(), 4u);  // (50 51) , 20: a search without a base table has no row key to add
  EXPECT_EQ(p.formula[0].braceCount, 1);
  EXPECT_EQ(p.formula[1].braceCount, -1);
  EXPECT_STREQ(p.formula[2].text.Text(), ",");
  EXPECT_EQ(p.formula[3].fieldId, 20);
  EXPECT_EQ(p.formula[3].braceCount, 0);

  auto recursive = member(SqlRecursiveWithEntry::kRecursiveMember);
  const SearchField& next = recursive->fields[3];
  ASSERT_EQ(next.formula.size(), 3u);
  EXPECT_EQ(next.formula[1].kind, 1);
  EXPECT_EQ(next.formula[1].code, 1);
  // The recursive member derives its level from the one already in the entry, addressed by table
  // key -10, where the anchor starts from the constant 1.
  EXPECT_EQ(next.formula[2].tableKey, -10);
  EXPECT_EQ(next.formula[2].fieldId, level);

  auto outer = member(SqlRecursiveWithEntry::kOuterSelect);
  EXPECT_EQ(outer->fields[3].formula[0].tableKey, -10);
  s.dialect = DialectByKind(6);
  auto plain = member(SqlRecursiveWithEntry::kAnchorMember);
  EXPECT_EQ(plain->fields[4].formula.size(), 4u);  // no row_number() without recursive WITH
  s.dialect = DialectByKind(10);
  auto text = member(SqlRecursiveWithEntry::kAnchorMember);
  EXPECT_EQ(text->fields[4].formula.size(), 4u);  // nor with a text path (H2)
}

}  // namespace
}  // namespace sqlgen
