// The metadata bridge over a fake metadata source: node connections (db.conf, the metadata
// database's own, Oracle names, redirects), table structures, key kinds, links, the cache.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/files.h"
#include "base/log.h"
#include "sqlgen/dialect.h"
#include "sqlgen/messages.h"
#include "sqlgen/metadata.h"
#include "tests/sqlgen/fakes.h"

namespace fs = std::filesystem;

namespace sqlgen {
namespace {

using test::Content;
using test::FakeMetadata;
using test::Thrown;
using namespace std::string_literals;

std::vector<std::string> logged;
void CaptureLog(int level, const char* text) { logged.push_back(std::to_string(level) + " " + text); }

class MetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("qvx-sqlgen-" + std::to_string(rd()));
    fs::create_directories(dir_);
    const std::string path = (dir_ / "db.conf").string();
    std::ofstream(path) << "[ora]\n"
                           "db_type = ORACLE\n"
                           "db = tns1\n"
                           "login = oralogin\n"
                           "password = orapw\n"
                           "scheme = app\n"
                           "oracle_dblink = remote\n"
                           "enable_audit = 1\n"
                           "[pg]\n"
                           "db_type = PGSQL\n"
                           "db = pghost\n"
                           "login = pg\n"
                           "password = pgpw\n"
                           "oracle_dblink = dropped\n";
    adt::CopyPath(settings_.DBConfFileName, path.c_str());
    settings_.MetabaseDBTypeName = "PGSQL";
    settings_.MetabaseDB = "metahost/meta";
    settings_.MetabaseLogin = "metauser";
    settings_.MetabasePassword = "metapw";
    logged.clear();
    adt::LogCallback = &CaptureLog;
  }
  void TearDown() override {
    adt::LogCallback = nullptr;
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string Load(double node, NodeConnection& c) {
    return Thrown([&] { LoadNodeConnection(meta_, c, node, settings_); });
  }

  fs::path dir_;
  host::AgentSettings settings_;
  FakeMetadata meta_;
};

TEST_F(MetadataTest, EmptyConnectionIsTheMetadataDatabase) {
  meta_.Put(1, Content());
  NodeConnection c;
  ASSERT_EQ(Load(1, c), "");
  EXPECT_EQ(c.kind, 8);
  EXPECT_STREQ(c.database.Text(), "metahost/meta");
  EXPECT_STREQ(c.login.Text(), "metauser");
  EXPECT_STREQ(c.password.Text(), "metapw");
  EXPECT_STREQ(c.scheme.Text(), "metauser");  // no metadata scheme: the login
  settings_.MetabaseScheme = "meta_s";
  meta_.Put(2, Content().Int(1, 4).Text(2, "own").Text(3, "ownpw"));
  ASSERT_EQ(Load(2, c), "");
  EXPECT_STREQ(c.login.Text(), "own");
  EXPECT_STREQ(c.password.Text(), "ownpw");
  EXPECT_STREQ(c.scheme.Text(), "meta_s");
  EXPECT_EQ(c.embeddedFirebird, 0);
  settings_.MetabaseDBTypeName = "FIREBIRD_EMBED";
  settings_.MetabaseDBKind = -1;
  ASSERT_EQ(Load(1, c), "");
  EXPECT_EQ(c.kind, 0);
  EXPECT_EQ(c.embeddedFirebird, 1);
  EXPECT_TRUE(c.scheme.IsEmpty());
}

TEST_F(MetadataTest, ConnectionRecordFields) {
  meta_.Put(5, Content()
                   .Int(1, 6)
                   .Text(2, "u")
                   .Text(3, "p")
                   .Text(4, "first")
                   .Marker(5)
                   .Text(6, "dl")
                   .Text(7, "app")
                   .Text(8, "remote")
                   .Marker(9)
                   .Text(10, "second")
                   .Text(11, "/fb")
                   .Marker(12)
                   .Text(13, "skipped")
                   .Int(99, 1));
  NodeConnection c;
  ASSERT_EQ(Load(5, c), "");
  EXPECT_EQ(c.nodeId, 5);
  EXPECT_EQ(c.kind, 6);
  EXPECT_STREQ(c.login.Text(), "u");
  EXPECT_STREQ(c.database.Text(), "second");
  EXPECT_STREQ(c.firebirdDataPath.Text(), "/fb");
  EXPECT_STREQ(c.dataLogScheme.Text(), "dl");
  EXPECT_STREQ(c.scheme.Text(), "APP");           // Oracle names are upper case
  EXPECT_STREQ(c.oracleDbLink.Text(), "REMOTE");
  EXPECT_EQ(c.auditEnabled + c.extraFlag + c.embeddedFirebird, 3);
  EXPECT_EQ(c.redirectNodeId, 0);

  meta_.Put(6, Content().Int(1, 8).Text(7, "pgs").Text(8, "remote"));
  ASSERT_EQ(Load(6, c), "");
  EXPECT_STREQ(c.scheme.Text(), "pgs");
  EXPECT_TRUE(c.oracleDbLink.IsEmpty());  // no database links outside Oracle
  meta_.Put(7, Content().Int(1, 0).Text(7, "fbs"));
  ASSERT_EQ(Load(7, c), "");
  EXPECT_TRUE(c.scheme.IsEmpty());
}

TEST_F(MetadataTest, DbConfSectionReplacesTheRecord) {
  meta_.Put(1, Content().Int(1, 3).Text(2, "recorduser").Text(3, "recordpw").Text(17, "ora"));
  NodeConnection c;
  ASSERT_EQ(Load(1, c), "");
  EXPECT_EQ(c.kind, 6);
  EXPECT_STREQ(c.database.Text(), "tns1");
  EXPECT_STREQ(c.login.Text(), "oralogin");
  EXPECT_STREQ(c.password.Text(), "orapw");
  EXPECT_STREQ(c.scheme.Text(), "APP");
  EXPECT_STREQ(c.oracleDbLink.Text(), "REMOTE");
  EXPECT_EQ(c.auditEnabled, 1);
  EXPECT_EQ(&DialectForNode(meta_, 1, settings_), &DialectByKind(6));
}

// A section that db.conf lacks is an error that names it, not a silent generic dialect.
TEST_F(MetadataTest, MissingDbConfSectionIsAnError) {
  meta_.Put(1, Content().Int(1, 8).Text(17, "absent"));
  NodeConnection c;
  const std::string expected = std::string(msg::kDbConfSectionMissing) + "absent" + msg::kDbConfSectionOfNode + "1)";
  EXPECT_EQ(Load(1, c), expected);
  EXPECT_EQ(Thrown([&] { DialectForNode(meta_, 1, settings_); }), expected);
}

// A redirected record is read on its own: the first record's db.conf section does not stay.
TEST_F(MetadataTest, RedirectReadsTheTargetOnItsOwn) {
  meta_.Put(1, Content().Int(1, 3).Text(17, "ora").Node(20, 2));
  meta_.Put(2, Content().Int(1, 8));
  EXPECT_EQ(&DialectForNode(meta_, 1, settings_), &DialectByKind(8));
  NodeConnection c;
  ASSERT_EQ(Load(1, c), "");
  EXPECT_EQ(c.redirectNodeId, 2);
  ASSERT_EQ(Load(2, c), "");
  EXPECT_TRUE(c.dbConfSection.IsEmpty());
  EXPECT_EQ(c.kind, 8);
}

TEST_F(MetadataTest, RedirectIsFollowedOnce) {
  meta_.Put(1, Content().Int(1, 0).Node(20, 2));
  meta_.Put(2, Content().Int(1, 10).Node(20, 3));
  meta_.Put(3, Content().Int(1, 3));
  EXPECT_EQ(&DialectForNode(meta_, 1, settings_), &DialectByKind(10));
  meta_.Put(4, Content().Int(1, 9));
  EXPECT_EQ(&DialectForNode(meta_, 4, settings_), &DialectByKind(7));
}

TEST_F(MetadataTest, ConnectionErrors) {
  meta_.Put(2, Content(), "", 1);
  meta_.Put(3, Content().Marker(20).Int(1, 1));  // 20 must be followed by 151
  meta_.Put(4, Content().Double(1, 8));           // kind must be 4 bytes
  NodeConnection c;
  EXPECT_EQ(Load(1.5, c), "Ошибка получения подключения к базе(узел 1.5)"_w1251);
  EXPECT_EQ(Load(2, c), "Ошибка получения подключения к базе(узел 2 в корзине)"_w1251);
  EXPECT_EQ(Load(3, c).rfind("Invalid tag", 0), 0u) << Load(3, c);
  EXPECT_EQ(Load(4, c).rfind("Invalid tag size", 0), 0u) << Load(4, c);
}

TEST(WipeSecretTest, OverwritesOnlyUnsharedBytes) {
  adt::String shared = "secret";
  shared.MakeUnique();
  adt::String other = shared;
  EXPECT_FALSE(WipeSecret(other));  // still held by `shared`
  EXPECT_STREQ(shared.Text(), "secret");
  EXPECT_TRUE(other.IsEmpty());
  adt::String own;
  own.Assign("pw", 2);
  EXPECT_TRUE(WipeSecret(own));
  EXPECT_TRUE(own.IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// Table structures

Content& Field(Content& c, int32_t id, const char* name, int32_t type) { return c.Int(10, id).Text(11, name).Int(12, type); }

TEST_F(MetadataTest, TableFieldsAndFlags) {
  Content c;
  c.Text(11, "no field yet").Int(12, 5);  // field tags before the first field are read past
  c.Text(23, "ORDERS").Node(20, 7);
  Field(c, 1, "NUM", 1).Text(19, "Номер"_w1251).Text(13, "t13").Int(14, 14).Int(39, 39).Int(40, 1).Node(16, 42);
  c.Marker(24).Marker(26).Marker(56).Marker(64).Marker(65).Int(58, 58).Int(68, 68).Int(72, 72);
  Field(c, 2, "NAME", 3).Marker(56);
  c.Marker(29).Marker(30).Marker(48).Int(60, 9);
  meta_.Put(10, c, "Заказы"_w1251);
  meta_.Put(7, Content().Int(1, 8).Marker(9));
  TableNodeInterpretator t(meta_);
  t.Load(10, settings_);
  EXPECT_STREQ(t.displayName.Text(), "Заказы"_w1251);
  ASSERT_EQ(t.fields.size(), 2u);
  const TableField& f = t.fields[0];
  EXPECT_EQ(f.id, 1);
  EXPECT_STREQ(f.altName.Text(), "Номер"_w1251);
  EXPECT_EQ(f.refNodeId, 42);
  EXPECT_EQ(f.attr14 + f.attr39 + f.virtualFlag + f.attr58 + f.attr68 + f.attr72, 14 + 39 + 1 + 58 + 68 + 72);
  EXPECT_EQ(f.flag24 + f.flag26 + f.marked + f.flag64 + f.flag65, 5);
  EXPECT_EQ(t.markedFieldCount, 2);
  EXPECT_EQ(t.tag29Flag + t.tag30Flag, 0);
  EXPECT_EQ(t.tag48Flag, 1);
  EXPECT_EQ(t.tag60Value, 9);
  EXPECT_EQ(t.connectionNodeId, 7);
  EXPECT_EQ(t.connectionExtraFlag, 1);
  EXPECT_STREQ(t.sqlName.Text(), "ORDERS");
  EXPECT_STREQ(t.ColumnName(1, true), "Номер"_w1251);
  EXPECT_STREQ(t.ColumnName(1, false), "NUM");
  EXPECT_STREQ(t.ColumnName(2, true), "NAME");
  EXPECT_STREQ(t.ColumnName(-1, false), "ID");
  EXPECT_EQ(Thrown([&] { t.ColumnName(3, false); }), "Поле не найдено [таблица: ORDERS, поле: 3]"_w1251);
}

// The texts of the field records: an empty text, a text whose first byte is 0 (empty as a
// string: the alternative name gives way to the name), a repeated item (the later one wins) and
// texts of every length around the short header's limit, all after the content buffer is gone.
TEST_F(MetadataTest, FieldTextsKeepTheirBytes) {
  const std::string long1(254, 'x'), long2(255, 'y'), long3(5000, 'z');
  Content c;
  c.Text(23, "T");
  Field(c, 1, "", 1).Text(19, "ALT");
  Field(c, 2, "A", 1).Text(11, "BB").Text(13, "t13");
  Field(c, 3, long1.c_str(), 3).Text(19, long2.c_str());
  Field(c, 4, long3.c_str(), 3);
  std::vector<uint8_t> bytes = c.Bytes();
  const uint8_t zeroFirst[] = {19, 2, 0, 'q'};  // field 4's alternative name: 0, 'q'
  bytes.insert(bytes.end(), std::begin(zeroFirst), std::end(zeroFirst));
  TableNodeInterpretator t(meta_);
  t.Read(bytes.data(), bytes.size(), settings_);
  ASSERT_EQ(t.fields.size(), 4u);
  EXPECT_TRUE(t.fields[0].name.IsEmpty());
  EXPECT_EQ(t.fields[0].name.Length(), 0);
  EXPECT_STREQ(t.ColumnName(1, true), "ALT");
  EXPECT_STREQ(t.ColumnName(1, false), "");
  EXPECT_STREQ(t.ColumnName(2, false), "BB");
  EXPECT_EQ(t.fields[1].name.Length(), 2);
  EXPECT_STREQ(t.fields[1].text13.Text(), "t13");
  EXPECT_EQ(t.ColumnName(3, false), long1);
  EXPECT_EQ(t.ColumnName(3, true), long2);
  EXPECT_EQ(t.ColumnName(4, false), long3);
  EXPECT_EQ(t.fields[3].altName.Length(), 2);
  EXPECT_TRUE(t.fields[3].altName.IsEmpty());
  EXPECT_EQ(t.ColumnName(4, true), long3);
  const adt::String copy(t.fields[2].name);
  EXPECT_EQ(std::string(copy.Text(), size_t(copy.Length())), long1);
}

// A text item longer than what follows it ends the read with the reader's error, whether the
// stream ends in its value or in its header, with a short header or a long one.
TEST_F(MetadataTest, CutFieldTextsAreReaderErrors) {
  Content c;
  Field(c, 1, "NUM", 1);
  const std::vector<std::vector<uint8_t>> tails = {
      {11, 40, 'a', 'b', 'c'},                     // 40 bytes announced, 3 there
      {0xFF, 11, 0xA0, 0x86, 0x01, 0x00, 'a'},     // long header, 100000 announced
      {0xFF, 19, 0x10, 0x00, 0x00, 0x00},          // long header, no value
      {13, 5},                                     // short header, no value
  };
  for (const std::vector<uint8_t>& tail : tails) {
    std::vector<uint8_t> bytes = c.Bytes();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    TableNodeInterpretator t(meta_);
    EXPECT_EQ(Thrown([&] { t.Read(bytes.data(), bytes.size(), settings_); }), "Tag stream unexpected eof")
        << int(tail[0]) << " " << int(tail[1]);
  }
}

// The texts of a request's tables (names, key columns, field texts of every length, beyond what
// one block of the request holds) are kept with the request: a table loaded later leaves the
// texts of the earlier ones as they were.
TEST_F(MetadataTest, RequestTablesKeepTheirTexts) {
  const std::string long1(254, 'x'), long2(255, 'y'), long3(5000, 'z'), name(5000, 'n');
  auto field = [](int f) { return "FIELD_" + std::to_string(f) + std::string(size_t(f % 70), 'f'); };
  Content big;
  big.Text(23, name.c_str()).Int(27, 2).Text(42, "KEY");
  Field(big, 1, "", 1).Text(19, "ALT");
  Field(big, 2, "A", 1).Text(11, "BB").Text(13, "t13");
  Field(big, 3, long1.c_str(), 3).Text(19, long2.c_str());
  Field(big, 4, long3.c_str(), 3);
  for (int f = 5; f < 300; ++f) Field(big, f, field(f).c_str(), 3);
  meta_.Put(10, big);
  meta_.Put(8, Content().Int(1, 8).Text(7, "pub"));
  meta_.Put(11, Content().Text(23, "SMALL").Node(20, 8).Int(10, 1).Text(11, "S"));
  TableNodeInterpretatorList list(meta_, settings_);
  TableNodeInterpretator* t = list.FindOrLoad(10);
  TableNodeInterpretator* small = list.FindOrLoad(11);
  EXPECT_EQ(std::string(t->sqlName.Text(), size_t(t->sqlName.Length())), name);
  EXPECT_STREQ(t->keyColumn.Text(), "KEY");
  EXPECT_STREQ(t->ColumnName(-1, false), "ID");
  ASSERT_EQ(t->fields.size(), 299u);
  EXPECT_TRUE(t->fields[0].name.IsEmpty());
  EXPECT_STREQ(t->ColumnName(1, true), "ALT");
  EXPECT_STREQ(t->ColumnName(2, false), "BB");
  EXPECT_STREQ(t->fields[1].text13.Text(), "t13");
  EXPECT_EQ(t->ColumnName(3, false), long1);
  EXPECT_EQ(t->ColumnName(3, true), long2);
  EXPECT_EQ(t->ColumnName(4, false), long3);
  for (int f = 5; f < 300; ++f) {
    EXPECT_EQ(t->ColumnName(f, false), field(f));
    EXPECT_EQ(t->fields[size_t(f - 1)].name.Length(), int32_t(field(f).size()));
  }
  EXPECT_STREQ(small->sqlName.Text(), "pub.SMALL");
  EXPECT_EQ(small->sqlName.Length(), 9);
  EXPECT_STREQ(small->ColumnName(1, false), "S");
  EXPECT_STREQ(list.FindOrLoad(11)->fields[0].name.Text(), "S");
}

// Cut texts of a request's table end its load with the reader's error, the name item as well
// as the field texts; the tables loaded before keep their texts.
TEST_F(MetadataTest, CutTextsOfRequestTablesAreReaderErrors) {
  meta_.Put(10, Content().Text(23, "KEPT").Int(10, 1).Text(11, "KEPT_FIELD"));
  Content c;
  c.Text(23, "T");
  Field(c, 1, "NUM", 1);
  const std::vector<std::vector<uint8_t>> tails = {
      {11, 40, 'a', 'b', 'c'},                  // 40 bytes announced, 3 there
      {0xFF, 11, 0xA0, 0x86, 0x01, 0x00, 'a'},  // long header, 100000 announced
      {0xFF, 19, 0x10, 0x00, 0x00, 0x00},       // long header, no value
      {0xFF, 23, 0x00, 0x01, 0x00, 0x00, 'b'},  // the name: long header, 256 announced
      {23, 9, 'n'},                             // the name, cut
      {42, 2},                                  // the key column, no value
  };
  TableNodeInterpretatorList list(meta_, settings_);
  const TableNodeInterpretator* kept = list.FindOrLoad(10);
  for (const std::vector<uint8_t>& tail : tails) {
    std::vector<uint8_t> bytes = c.Bytes();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    meta_.nodes[20].content = bytes;
    EXPECT_EQ(Thrown([&] { list.FindOrLoad(20); }), "Tag stream unexpected eof") << int(tail[0]) << " " << int(tail[1]);
  }
  EXPECT_STREQ(kept->sqlName.Text(), "KEPT");
  EXPECT_STREQ(kept->fields[0].name.Text(), "KEPT_FIELD");
  EXPECT_EQ(list.Count(), 1u);
}

// A request over many large tables: their texts fill several blocks of the request and all stay
// readable until the request ends; a table that failed to load leaves the others alone.
TEST_F(MetadataTest, ListKeepsTheTextsOfManyTables) {
  constexpr int kTables = 40, kFields = 30;
  auto column = [](int table, int field) {
    return "COLUMN_" + std::to_string(table) + "_" + std::to_string(field) + std::string(size_t(40 + field), 'c');
  };
  for (int i = 0; i < kTables; ++i) {
    Content c;
    c.Text(23, ("T" + std::to_string(i)).c_str());
    for (int f = 1; f <= kFields; ++f) Field(c, f, column(i, f).c_str(), 3).Text(19, ("ALT" + std::to_string(f)).c_str());
    meta_.Put(100 + i, c, ("Table " + std::to_string(i)).c_str());
  }
  TableNodeInterpretatorList list(meta_, settings_);
  std::vector<TableNodeInterpretator*> loaded;
  for (int i = 0; i < kTables; ++i) {
    loaded.push_back(list.FindOrLoad(100 + i));
    EXPECT_EQ(list.FindTableNodeInterpretator(99), nullptr);
  }
  EXPECT_EQ(list.Count(), size_t(kTables));
  for (int i = 0; i < kTables; ++i) {
    TableNodeInterpretator* t = list.FindOrLoad(100 + i);
    ASSERT_EQ(t, loaded[size_t(i)]);
    EXPECT_EQ(t->displayName.Text(), "Table " + std::to_string(i));
    ASSERT_EQ(t->fields.size(), size_t(kFields));
    for (int f = 1; f <= kFields; ++f) {
      EXPECT_EQ(t->ColumnName(f, false), column(i, f));
      EXPECT_EQ(t->ColumnName(f, true), "ALT" + std::to_string(f));
    }
  }
}

// The texts of a request's tables fill blocks of the request's arena one after the other: a
// text that would reach the last byte of its block (which its closing 0 would pass) goes to the
// next block. The first name's length moves where the texts fall, so that one of them meets the
// block's end exactly; read straight from the bytes and by the general reader (a leading item in
// the long form), two tables one after the other keep every text.
TEST_F(MetadataTest, TextsMeetingTheEndOfTheirBlockKeepTheirBytes) {
  auto column = [](int32_t f) { return std::to_string(100 + f) + std::string(197, char('a' + f % 26)); };
  for (bool general : {false, true}) {
    for (size_t first = 1; first <= 240; ++first) {
      SCOPED_TRACE(std::to_string(general) + " / " + std::to_string(first));
      Content c;
      c.Text(23, "T");
      Field(c, 1, std::string(first, 'a').c_str(), 3);
      for (int32_t f = 2; f <= 30; ++f) Field(c, f, column(f).c_str(), 3);
      std::vector<uint8_t> bytes = c.Bytes();
      if (general) bytes.insert(bytes.begin(), {0xFF, 27, 4, 0, 0, 0, 0, 0, 0, 0});
      meta_.nodes[10].content = bytes;
      meta_.nodes[11].content = bytes;
      TableNodeInterpretatorList list(meta_, settings_);
      const TableNodeInterpretator* tables[] = {list.FindOrLoad(10), list.FindOrLoad(11)};
      for (const TableNodeInterpretator* t : tables) {
        EXPECT_STREQ(t->sqlName.Text(), "T");
        ASSERT_EQ(t->fields.size(), 30u);
        EXPECT_EQ(t->ColumnName(1, false), std::string(first, 'a'));
        for (int32_t f = 2; f <= 30; ++f) EXPECT_EQ(t->ColumnName(f, false), column(f));
      }
    }
  }
}

// The records of a structure read in a request's arena take no more room than they need: what
// the arena gives next lies right behind the last record (and its red zone, with the
// sanitizer), and a record added later moves the records to new room without touching what
// comes behind them.
TEST_F(MetadataTest, StructureRecordsKeepOnlyTheirRoomInTheArena) {
  Content three;
  three.Text(23, "T");
  for (int32_t f = 1; f <= 3; ++f) Field(three, f, ("F" + std::to_string(f)).c_str(), 3).Node(16, 50 + f);
  const std::vector<uint8_t> noFields = Content().Text(23, "EMPTY").Int(27, 2).Bytes();
  for (const std::vector<uint8_t>& bytes : {three.Bytes(), noFields, std::vector<uint8_t>()}) {
    RequestArena arena;
    arena.Allocate(16);  // as in a request, where the structure itself comes first
    TableNodeInterpretator t(meta_, nullptr, &arena);
    t.Read(bytes.data(), bytes.size(), settings_);
    EXPECT_EQ(t.fields.capacity(), t.fields.size());
    auto* next = static_cast<char*>(arena.Allocate(1));
    if (!t.fields.empty()) {
      EXPECT_EQ(next, reinterpret_cast<char*>(t.fields.data() + t.fields.size()) + kArenaRedZone);
      std::memset(next, 0x5A, 1);
      TableField added;
      added.id = 9;
      added.name = FieldText(adt::String("ADDED"));
      t.fields.push_back(added);
      ASSERT_EQ(t.fields.size(), 4u);
      EXPECT_EQ(uint8_t(*next), 0x5A);
      for (int32_t f = 1; f <= 3; ++f) {
        EXPECT_EQ(t.ColumnName(f, false), "F" + std::to_string(f));
        EXPECT_EQ(t.fields[size_t(f - 1)].refNodeId, 50 + f);
      }
      EXPECT_STREQ(t.ColumnName(9, false), "ADDED");
    }
  }
  // A text held by a record written after the reading is released with the records.
  const adt::String held("HELD");
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    RequestArena arena;
    arena.Allocate(16);
    {
      TableNodeInterpretator t(meta_, nullptr, &arena);
      const std::vector<uint8_t> bytes = three.Bytes();
      t.Read(bytes.data(), bytes.size(), settings_);
      TableField& f = how == 0 ? t.fields[1] : how == 1 ? t.fields.back() : *(t.fields.begin() + 1);
      f.text13 = FieldText(held);
      EXPECT_EQ(held.RefCount(), 2);
    }
    EXPECT_EQ(held.RefCount(), 1);
  }
}

// Contents of every shape read the same whether the structure keeps its texts itself, or in a
// request's arena with room for everything at once, or in an arena nearly full; a content cut
// anywhere fails with the same error in all three.
TEST_F(MetadataTest, StructuresReadTheSameInEveryKindOfRoom) {
  std::mt19937 rng(20261217);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  auto text = [&] {
    const int lengths[] = {0, 1, 7, 239, 240, 241, 300};
    return std::string(size_t(lengths[pick(7)]), char('a' + pick(26)));
  };
  using Snapshot = std::vector<std::string>;
  auto snapshot = [](const TableNodeInterpretator& t) {
    Snapshot s{std::string(t.sqlName.Text(), size_t(t.sqlName.Length())), t.keyColumn.Text(),
               std::to_string(t.keyKind) + "/" + std::to_string(t.keyFieldCount) + "/" + std::to_string(t.markedFieldCount)};
    for (const TableField& f : t.fields)
      s.push_back(std::to_string(f.id) + "|" + std::string(f.name.Text(), size_t(f.name.Length())) + "|" + f.text13.Text() +
                  "|" + f.altName.Text() + "|" + std::to_string(f.dataType) + "|" + std::to_string(f.refNodeId) + "|" +
                  std::to_string(int(f.isKey)) + std::to_string(int(f.marked)) + std::to_string(int(f.hasLink)));
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    Content c;
    if (pick(2)) c.Int(27, pick(3));
    const int fields = pick(4) == 0 ? 0 : pick(40);
    for (int f = 0; f < fields; ++f) {
      c.Int(10, pick(8));
      if (pick(4)) c.Text(11, text().c_str());
      if (pick(3) == 0) c.Text(13, text().c_str());
      if (pick(3) == 0) c.Text(19, text().c_str());
      if (pick(2)) c.Int(12, pick(12) - 1);
      if (pick(3) == 0) c.Node(16, pick(100));
      if (pick(4) == 0) c.Marker(uint8_t(55 + pick(2)));
      if (pick(5) == 0) c.Nested(63, Content().Node(1, pick(3)).Int(2, pick(3)));
    }
    if (pick(2)) c.Text(23, text().c_str());
    if (pick(3) == 0) c.Text(42, text().c_str());
    std::vector<uint8_t> bytes = c.Bytes();
    if (pick(3) == 0 && !bytes.empty()) bytes.resize(size_t(pick(int(bytes.size()))));
    SCOPED_TRACE(round);

    std::optional<Snapshot> expected;
    const std::string expectedError = Thrown([&] {
      TableNodeInterpretator own(meta_);
      own.Read(bytes.data(), bytes.size(), settings_);
      expected = snapshot(own);
    });
    for (bool nearlyFull : {false, true}) {
      RequestArena arena;
      arena.Allocate(16);
      if (nearlyFull) arena.Allocate(arena.Room() - std::min(arena.Room(), size_t(pick(int(bytes.size()) * 4 + 64))));
      // Two structures one after the other: the second leaves the first as it was.
      std::optional<Snapshot> read[2];
      TableNodeInterpretator first(meta_, nullptr, &arena), second(meta_, nullptr, &arena);
      const std::string error = Thrown([&] {
        first.Read(bytes.data(), bytes.size(), settings_);
        second.Read(bytes.data(), bytes.size(), settings_);
        read[0] = snapshot(first);
        read[1] = snapshot(second);
        EXPECT_EQ(first.fields.capacity(), first.fields.size());
      });
      EXPECT_EQ(error, expectedError) << nearlyFull;
      EXPECT_EQ(read[0], expected) << nearlyFull;
      EXPECT_EQ(read[1], expected) << nearlyFull;
    }
  }
}

// A content reads the same, and fails with the same error, whether its items are read straight
// from the bytes or all by the general reader (which a leading item in the long form sends the
// whole content to): items of every tag, in short and long forms, with values of the usual and
// of other sizes, node ids and nested lists behind their markers or missing, end marks, cuts.
TEST_F(MetadataTest, ContentsReadTheSameStraightAndThroughTheGeneralReader) {
  meta_.Put(7, Content().Int(1, 6).Text(7, "app").Text(8, "remote"));
  std::mt19937 rng(20261218);
  auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
  using Bytes = std::vector<uint8_t>;
  auto item = [&](uint8_t tag, const Bytes& value) {
    Bytes out;
    if (value.size() > 240 || pick(12) == 0) {
      out = {0xFF, tag, uint8_t(value.size()), uint8_t(value.size() >> 8), 0, 0};
    } else {
      out = {tag, uint8_t(value.size())};
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
  };
  auto number = [&](int size) {  // mostly 4 bytes
    Bytes v(static_cast<size_t>(size), 0);
    for (uint8_t& b : v) b = uint8_t(pick(3) == 0 ? pick(256) : pick(4));
    return v;
  };
  auto anySize = [&] { return pick(5) == 0 ? pick(9) : 4; };
  auto text = [&] {
    const int lengths[] = {0, 1, 5, 240, 241, 300};
    return Bytes(size_t(lengths[pick(6)]), uint8_t('a' + pick(26)));
  };
  auto nodeId = [&] {  // the item 151 behind a marker: usual, missing, of another size or tag
    double id = double(pick(3) == 0 ? 7 : pick(50));
    Bytes v(8);
    std::memcpy(v.data(), &id, 8);
    switch (pick(8)) {
      case 0: return Bytes();
      case 1: return item(151, Bytes(v.begin(), v.begin() + 4));
      case 2: return item(152, v);
      default: return item(151, v);
    }
  };
  auto nested = [&](const Bytes& inner) {  // the list behind a marker, sometimes missing
    if (pick(10) == 0) return Bytes();
    return item(pick(12) == 0 ? 201 : 202, inner);
  };
  auto list = [&](std::initializer_list<uint8_t> tags) {
    Bytes inner;
    for (int i = pick(5); i > 0; --i) {
      const uint8_t tag = *(tags.begin() + pick(int(tags.size())));
      Bytes one = tag == 1 && pick(2) ? item(1, {}) : item(tag, number(anySize()));
      if (tag == 1 && one.size() == 2) {
        const Bytes id = nodeId();
        one.insert(one.end(), id.begin(), id.end());
      }
      inner.insert(inner.end(), one.begin(), one.end());
    }
    return inner;
  };
  const uint8_t intTags[] = {10, 12, 14, 39, 40, 58, 67, 68, 72, 27, 43, 60, 22};
  const uint8_t textTags[] = {11, 13, 19, 23, 42};
  const uint8_t flagTags[] = {24, 26, 55, 56, 64, 65, 29, 30, 34, 48, 99, 151, 202};
  const uint8_t nestedTags[] = {45, 61, 62, 47, 63};

  using Snapshot = std::vector<std::string>;
  auto snapshot = [](const TableNodeInterpretator& t) {
    auto str = [](const FieldText& f) { return std::string(f.Text(), size_t(f.Length())); };
    Snapshot s{str(t.sqlName), str(t.keyColumn), t.scheme.Text(), t.dbLink.Text()};
    std::string table;
    for (double v : {double(t.keyKind), double(t.textKey), double(t.keyFieldCount), double(t.markedFieldCount),
                     t.connectionNodeId, double(t.tag60Value), double(t.tag30Flag), double(t.tag29Flag),
                     double(t.tag48Flag), double(t.connectionExtraFlag), double(t.hasValidityPeriods),
                     double(t.hasRoleFields), double(t.role2FieldId)})
      table += std::to_string(v) + "/";
    s.push_back(table);
    s.push_back(std::string(t.tag61Blob.begin(), t.tag61Blob.end()) + "|" + std::string(t.linkBlob.begin(), t.linkBlob.end()));
    for (const ValidityPeriod& p : t.periods)
      s.push_back("period " + std::to_string(p.periodTableNodeId) + "/" + std::to_string(p.joinFieldId) + "/" +
                  std::to_string(p.beginFieldId) + "/" + std::to_string(p.endFieldId));
    for (const FieldGroup& g : t.fieldGroups) {
      std::string ids;
      for (int32_t id : g.fieldIds) ids += std::to_string(id) + ",";
      s.push_back("group " + std::to_string(g.id) + "/" + g.name.Text() + "/" + g.text2.Text() + "/" + g.text6.Text() + "/" +
                  std::to_string(g.value8) + "/" + std::to_string(g.flag4 + 2 * g.flag7 + 4 * g.flag9) + "/" + ids);
    }
    for (const TableField& f : t.fields) {
      std::string line = str(f.name) + "|" + str(f.text13) + "|" + str(f.altName) + "|";
      for (double v : {double(f.id), double(f.dataType), double(f.virtualFlag), double(f.attr14), double(f.attr39),
                       f.refNodeId, double(f.flag24), double(f.flag26), double(f.isKey), double(f.marked),
                       double(f.flag64), double(f.flag65), double(f.hasLink), f.linkedTableNodeId,
                       double(f.linkedFieldId), double(f.role), double(f.attr68), double(f.attr58), double(f.attr72)})
        line += std::to_string(v) + "/";
      s.push_back(line);
    }
    return s;
  };

  for (int round = 0; round < 2000; ++round) {
    Bytes bytes;
    for (int i = pick(60); i > 0; --i) {
      Bytes one;
      switch (pick(10)) {
        case 0: case 1: case 2: {
          const uint8_t tag = intTags[pick(13)];
          one = item(tag, number(tag == 22 ? (pick(5) ? 1 : 2) : anySize()));
          break;
        }
        case 3: case 4: one = item(textTags[pick(5)], text()); break;
        case 5: one = item(flagTags[pick(13)], number(pick(3))); break;
        case 6: {
          one = item(pick(2) ? 16 : 20, number(pick(3)));
          const Bytes id = nodeId();
          one.insert(one.end(), id.begin(), id.end());
          break;
        }
        case 7: {
          const uint8_t tag = nestedTags[pick(5)];
          one = item(tag, {});
          const Bytes inner = tag == 62   ? list({1})
                              : tag == 47 ? list({1, 2, 3, 4, 5, 6, 7, 8, 9})
                              : tag == 63 ? list({1, 2})
                                          : number(pick(20));
          Bytes wrapped = inner;
          if (tag == 62) {  // each period is a list of its own
            wrapped.clear();
            for (int p = pick(3); p > 0; --p) {
              const Bytes period = item(202, list({1, 2, 3, 4}));
              const Bytes head = item(1, {});
              wrapped.insert(wrapped.end(), head.begin(), head.end());
              wrapped.insert(wrapped.end(), period.begin(), period.end());
            }
          }
          const Bytes n = nested(wrapped);
          one.insert(one.end(), n.begin(), n.end());
          break;
        }
        case 8:
          if (pick(20) == 0) one = {0, uint8_t(pick(3))};  // the end mark
          break;
        default: {  // a field record in its usual form
          one = item(10, number(4));
          const Bytes name = item(11, text()), type = item(12, number(4));
          one.insert(one.end(), name.begin(), name.end());
          one.insert(one.end(), type.begin(), type.end());
          break;
        }
      }
      bytes.insert(bytes.end(), one.begin(), one.end());
    }
    if (pick(4) == 0 && !bytes.empty()) bytes.resize(size_t(pick(int(bytes.size()))));
    Bytes general = {0xFF, 99, 0, 0, 0, 0};
    general.insert(general.end(), bytes.begin(), bytes.end());
    SCOPED_TRACE(round);

    std::optional<Snapshot> read[2];
    std::string error[2];
    for (int how = 0; how < 2; ++how) {
      const Bytes& content = how == 0 ? bytes : general;
      RequestArena arena;
      SharedConnection connection;
      TableNodeInterpretator t(meta_, &connection, &arena);
      error[how] = Thrown([&] {
        t.Read(content.data(), content.size(), settings_);
        read[how] = snapshot(t);
      });
    }
    EXPECT_EQ(error[0], error[1]);
    EXPECT_EQ(read[0], read[1]);
  }
}

// A record copied out of a structure, or made with texts of its own, reads the same texts; a
// held text stays while a copy holds it.
TEST(FieldTextTest, CopiesAndHeldTexts) {
  TableField own;
  {
    adt::String name("R0");
    own.name = name;
    own.altName = adt::String();
    EXPECT_EQ(name.RefCount(), 2);
  }
  TableField copy = own;
  own = TableField();
  EXPECT_STREQ(copy.name.Text(), "R0");
  EXPECT_EQ(copy.name.Length(), 2);
  EXPECT_TRUE(copy.altName.IsEmpty());
  const adt::String shared(copy.name);
  EXPECT_EQ(shared.RefCount(), 2);  // the held block, not a new one
  copy.name = copy.name;
  EXPECT_STREQ(copy.name.Text(), "R0");
  static const char borrowed[] = "BORROWED";
  copy.name = FieldText(borrowed, 8);
  EXPECT_EQ(copy.name.Text(), borrowed);
  EXPECT_EQ(shared.RefCount(), 1);
  const adt::String made(copy.name);
  EXPECT_STREQ(made.Text(), "BORROWED");
  EXPECT_EQ(made.Length(), 8);
}

TEST_F(MetadataTest, QualifiedNames) {
  meta_.Put(7, Content().Int(1, 6).Text(7, "app").Text(8, "remote"));
  meta_.Put(8, Content().Int(1, 8).Text(7, "pub").Text(8, "remote"));
  struct Case {
    const char* name;
    double connection;
    int32_t keyKind;
    const char* sqlName;
    const char* scheme;
    const char* dbLink;
  } cases[] = {
      {"ORDERS", 7, 0, "APP.ORDERS@REMOTE", "APP", "REMOTE"},
      {"X.ORDERS", 7, 0, "X.ORDERS@REMOTE", "", "REMOTE"},
      {"ORDERS@L", 7, 0, "APP.ORDERS@L", "APP", ""},
      {"ORDERS", 7, 2, "ORDERS", "APP", "REMOTE"},
      {"ORDERS", 8, 0, "pub.ORDERS", "pub", ""},
  };
  for (const Case& k : cases) {
    meta_.Put(10, Content().Text(23, k.name).Node(20, k.connection).Int(27, k.keyKind));
    TableNodeInterpretator t(meta_);
    t.Load(10, settings_);
    EXPECT_STREQ(t.sqlName.Text(), k.sqlName) << k.name;
    EXPECT_STREQ(t.scheme.Text(), k.scheme) << k.name;
    EXPECT_STREQ(t.dbLink.Text(), k.dbLink) << k.name;
  }
}

// The last name item is the table's name, qualified or not; a content without one leaves the
// name as it was.
TEST_F(MetadataTest, TableNameIsTheLastNameItem) {
  meta_.Put(8, Content().Int(1, 8).Text(7, "pub"));
  const struct {
    Content content;
    const char* sqlName;
  } cases[] = {
      {Content().Text(23, "A").Node(20, 8).Text(23, "B"), "pub.B"},
      {Content().Node(20, 8).Text(23, "A").Text(23, ""), ""},
      {Content().Text(23, "T").Int(10, 1).Text(11, "F"), "T"},
      {Content().Node(20, 8).Int(10, 1).Text(11, "F"), ""},
  };
  for (const auto& k : cases) {
    meta_.Put(10, k.content);
    TableNodeInterpretatorList list(meta_, settings_);
    TableNodeInterpretator* t = list.FindOrLoad(10);
    EXPECT_STREQ(t->sqlName.Text(), k.sqlName);
    EXPECT_EQ(t->sqlName.Length(), int32_t(std::strlen(k.sqlName)));
  }
  TableNodeInterpretator t(meta_);
  const std::vector<uint8_t> named = Content().Text(23, "ORDERS").Node(20, 8).Bytes();
  const std::vector<uint8_t> unnamed = Content().Node(20, 8).Int(10, 1).Text(11, "F").Bytes();
  t.Read(named.data(), named.size(), settings_);
  t.Read(unnamed.data(), unnamed.size(), settings_);
  EXPECT_STREQ(t.sqlName.Text(), "pub.ORDERS");
  EXPECT_STREQ(t.fields[0].name.Text(), "F");
}

TEST_F(MetadataTest, KeyKinds) {
  const std::string table = std::string(msg::kTableWord) + "Т1"_w1251 + " [10]";
  {
    Content c;
    c.Int(27, 1).Text(42, "CODE");
    Field(c, 1, "CODE", 3);
    Field(c, 2, "N", 1);
    meta_.Put(10, c, "Т1"_w1251);
    TableNodeInterpretator t(meta_);
    t.Load(10, settings_);
    EXPECT_EQ(t.keyFieldCount, 1);
    EXPECT_EQ(t.textKey, 1);
    EXPECT_STREQ(t.ColumnName(-1, false), "CODE");
  }
  {
    Content c;
    c.Byte(22, 1).Text(42, "NONE").Int(43, 0);
    Field(c, 1, "A", 1).Marker(55);
    meta_.Put(10, c, "Т1"_w1251);
    TableNodeInterpretator t(meta_);
    t.Load(10, settings_);
    EXPECT_EQ(t.keyKind, 1);
    EXPECT_EQ(t.keyFieldCount, 1);
    EXPECT_EQ(t.textKey, 0);  // numeric
    EXPECT_STREQ(t.keyColumn.Text(), "A");
  }
  {
    Content c;
    c.Int(27, 1);
    Field(c, 1, "A", 1).Marker(55);
    Field(c, 2, "B", 1).Marker(55);
    meta_.Put(10, c, "Т1"_w1251);
    TableNodeInterpretator t(meta_);
    t.Load(10, settings_);
    EXPECT_EQ(t.keyFieldCount, 2);
    EXPECT_TRUE(t.keyColumn.IsEmpty());
    EXPECT_EQ(Thrown([&] { t.ColumnName(-1, false); }), msg::kCompositeKey + table);
  }
  {
    Content c;
    meta_.Put(10, Field(c.Int(27, 1), 1, "A", 1), "Т1"_w1251);
    TableNodeInterpretator t(meta_);
    t.Load(10, settings_);
    EXPECT_EQ(t.keyFieldCount, 0);
    EXPECT_EQ(Thrown([&] { t.ColumnName(-1, false); }), msg::kNoPrimaryKey + table);
  }
  for (int32_t kind : {0, 2}) {
    meta_.Put(10, Content().Int(27, kind));
    TableNodeInterpretator t(meta_);
    t.Load(10, settings_);
    EXPECT_STREQ(t.ColumnName(-1, false), "ID");
  }
  meta_.Put(10, Content().Int(27, 5).Text(42, "K"));
  TableNodeInterpretator other(meta_);
  other.Load(10, settings_);
  EXPECT_EQ(other.keyFieldCount, 0);
  EXPECT_STREQ(other.ColumnName(-1, false), "K");
}

// A structure read again keeps the key column of the earlier content when the later one, with
// texts of its own, names no key.
TEST_F(MetadataTest, KeyColumnOutlivesTheNextContent) {
  Content keyed, plain;
  keyed.Int(27, 1);
  Field(keyed, 1, "CODE", 1).Marker(55);
  plain.Int(27, 0);
  Field(plain, 2, "OTHER_FIELD_NAME", 1);
  const std::vector<uint8_t> first = keyed.Bytes(), second = plain.Bytes();
  TableNodeInterpretator t(meta_);
  t.Read(first.data(), first.size(), settings_);
  t.Read(second.data(), second.size(), settings_);
  EXPECT_STREQ(t.keyColumn.Text(), "CODE");
  EXPECT_EQ(t.keyColumn.Length(), 4);
}

TEST_F(MetadataTest, StructureErrors) {
  meta_.Put(11, Content(), "В корзине"_w1251, 1);
  meta_.Put(12, Content().Byte(22, 1).Byte(22, 1).Int(22, 1));
  TableNodeInterpretator t(meta_);
  EXPECT_EQ(Thrown([&] { t.Load(10, settings_); }), "Ошибка получения структуры таблица  [10]"_w1251);
  EXPECT_EQ(Thrown([&] { t.Load(11, settings_); }), "Ошибка получения структуры(таблица в корзине) таблица  [11]"_w1251);
  EXPECT_EQ(Thrown([&] { t.Load(12, settings_); }).rfind("Invalid tag size", 0), 0u);
}

TEST_F(MetadataTest, RolesPeriodsAndFieldGroups) {
  Content c;
  Field(c, 1, "A", 1).Int(67, 2);
  Field(c, 2, "B", 3).Int(67, 1);               // a text field keeps no role
  Field(c, 3, "C", 4).Int(67, 1).Marker(55);    // nor does a key field
  Content link;
  link.Node(1, 20).Int(2, 5);
  c.Nested(63, link);
  Content period;
  period.Node(1, 30).Int(2, 3).Int(3, 4).Int(4, 5);
  Content periods;
  periods.Nested(1, period).Int(7, 0);
  c.Nested(62, periods);
  Content groups;
  groups.Int(5, 1).Int(1, 7).Text(5, "g").Int(3, 1).Int(3, 2).Marker(4).Int(8, 8);
  c.Nested(47, groups);
  meta_.Put(10, c);
  TableNodeInterpretator t(meta_);
  t.Load(10, settings_);
  EXPECT_EQ(t.fields[0].role, 2);
  EXPECT_EQ(t.fields[1].role, 0);
  EXPECT_EQ(t.fields[2].role, 0);
  EXPECT_EQ(t.hasRoleFields, 1);
  EXPECT_EQ(t.role2FieldId, 1);
  EXPECT_EQ(t.fields[2].hasLink, 1);
  EXPECT_EQ(t.fields[2].linkedTableNodeId, 20);
  ASSERT_EQ(t.periods.size(), 1u);
  EXPECT_EQ(t.periods[0].periodTableNodeId, 30);
  EXPECT_EQ(t.periods[0].endFieldId, 5);
  EXPECT_EQ(t.hasValidityPeriods, 1);
  ASSERT_EQ(t.fieldGroups.size(), 1u);
  EXPECT_EQ(t.fieldGroups[0].id, 7);
  EXPECT_STREQ(t.fieldGroups[0].name.Text(), "g");
  EXPECT_EQ(t.fieldGroups[0].fieldIds, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(t.fieldGroups[0].value8, 8);

  Content unlinked;
  Field(unlinked, 1, "A", 1).Nested(63, Content().Node(1, 20).Int(2, 0));
  unlinked.Nested(62, periods);
  meta_.Put(11, unlinked);
  TableNodeInterpretator u(meta_);
  u.Load(11, settings_);
  EXPECT_EQ(u.fields[0].hasLink, 0);
  EXPECT_EQ(u.hasValidityPeriods, 0);
}

TEST_F(MetadataTest, LinksAreParsedOnce) {
  Content linked;
  Field(linked, 1, "L1", 1).Node(16, 77);
  Field(linked, 2, "L2", 3);
  linked.Text(23, "LINKED");
  meta_.Put(20, linked);
  meta_.Put(21, Content(), "", 1);  // in the recycle bin: no items
  Content links;
  links.Int(10, 1);  // before any link: read past
  links.Int(1, 5).Text(2, "to20").Node(3, 20).Marker(5).Int(10, 1).Int(11, 9).Int(10, 2).Text(17, "v").Int(10, 3).Int(15, 4);
  links.Int(1, 6).Node(3, 21).Marker(6).Int(10, 1).Int(15, 4);
  Content c;
  c.Nested(45, links);
  meta_.Put(10, c);
  TableNodeInterpretator t(meta_);
  t.Load(10, settings_);
  const std::vector<TableLink>& first = t.ParseLinks();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].id, 5);
  EXPECT_STREQ(first[0].name.Text(), "to20");
  EXPECT_STREQ(first[0].linkedSqlName.Text(), "LINKED");
  EXPECT_EQ(first[0].flag5, 1);
  ASSERT_EQ(first[0].items.size(), 2u);
  EXPECT_EQ(first[0].items[0].refNodeId, 77);
  EXPECT_EQ(first[0].items[0].mode, 2);
  EXPECT_EQ(first[0].items[0].sourceFieldId, 9);
  EXPECT_EQ(first[0].items[1].mode, 1);
  EXPECT_STREQ(first[0].items[1].textValue.Text(), "v");
  EXPECT_TRUE(first[1].items.empty());
  EXPECT_EQ(first[1].flag6, 1);
  const int fetches = meta_.fetches[20];
  EXPECT_EQ(&t.ParseLinks(), &first);
  EXPECT_EQ(t.ParseLinks().size(), 2u);
  EXPECT_EQ(meta_.fetches[20], fetches);
}

TEST_F(MetadataTest, ListLoadsEachTableOnce) {
  meta_.Put(10, Content().Text(23, "T"));
  TableNodeInterpretatorList list(meta_, settings_);
  TableNodeInterpretator* a = list.FindOrLoad(10);
  EXPECT_EQ(list.FindOrLoad(10), a);
  EXPECT_EQ(list.FindTableNodeInterpretator(10), a);
  EXPECT_EQ(meta_.fetches[10], 1);
  EXPECT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.FindTableNodeInterpretator(std::nan("")), nullptr);
}

// Node ids of every shape are found again after many more were loaded; 0 and -0 are one node.
TEST_F(MetadataTest, ListFindsEveryLoadedNode) {
  std::vector<double> ids = {0.0, 1.0, -1.0, 0.5, 1e15, -2.25, 4503599627370497.0, 1e-300};
  for (int i = 0; i < 300; ++i) ids.push_back(1000 + i * 64);  // ids alike but in their low bits
  for (double id : ids) meta_.Put(id, Content().Text(23, "T"));

  TableNodeInterpretatorList list(meta_, settings_);
  std::vector<TableNodeInterpretator*> loaded;
  for (double id : ids) loaded.push_back(list.FindOrLoad(id));
  for (size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(list.FindOrLoad(ids[i]), loaded[i]) << ids[i];
    EXPECT_EQ(list.FindTableNodeInterpretator(ids[i]), loaded[i]) << ids[i];
    EXPECT_EQ(meta_.fetches[ids[i]], 1) << ids[i];
  }
  EXPECT_EQ(list.FindOrLoad(-0.0), loaded[0]);
  EXPECT_EQ(list.Count(), ids.size());
}

// Field records copied out of a request's table structure are the copy's own: they stay after
// the request's tables are gone.
TEST_F(MetadataTest, CopiedFieldRecordsOutliveTheRequest) {
  Content c;
  for (int32_t f = 1; f <= 40; ++f) Field(c, f, "F", 1);
  meta_.Put(10, c);
  TableFieldList assigned;
  std::optional<TableFieldList> constructed;
  {
    TableNodeInterpretatorList list(meta_, settings_);
    const TableFieldList& fields = list.FindOrLoad(10)->fields;
    assigned = fields;
    constructed.emplace(fields);
  }
  for (const TableFieldList* copy : {&assigned, &*constructed}) {
    ASSERT_EQ(copy->size(), 40u);
    for (int32_t f = 1; f <= 40; ++f) EXPECT_EQ((*copy)[size_t(f - 1)].id, f);
  }
}

// The tables of one request read each connection record once, whatever order they come in; a
// new request reads it again.
TEST_F(MetadataTest, ListReadsEachConnectionOncePerRequest) {
  meta_.Put(7, Content().Int(1, 6).Text(7, "app").Text(3, "secret"));
  meta_.Put(8, Content().Int(1, 8).Text(7, "pub"));
  const struct {
    double node;
    double connection;
    const char* name;
  } tables[] = {{10, 7, "APP.A"}, {11, 7, "APP.B"}, {12, 8, "pub.C"}, {13, 7, "APP.D"}};
  for (const auto& t : tables)
    meta_.Put(t.node, Content().Text(23, t.name + 4).Node(20, t.connection));
  for (int request = 1; request <= 2; ++request) {
    TableNodeInterpretatorList list(meta_, settings_);
    for (const auto& t : tables) EXPECT_STREQ(list.FindOrLoad(t.node)->sqlName.Text(), t.name);
    EXPECT_EQ(meta_.fetches[8], request);
    EXPECT_LE(meta_.fetches[7], 2 * request);  // again after the other connection at most
  }
}

TEST_F(MetadataTest, MissingTableIsLoggedAndAnsweredByNull) {
  TableNodeInterpretatorList list(meta_, settings_);
  EXPECT_EQ(list.FindTableNodeInterpretator(99), nullptr);
  ASSERT_FALSE(logged.empty());
  const std::string expected = "3 "s + "Ошибка получения структуры таблица  [99]"_w1251;
  EXPECT_EQ(logged[0].rfind(expected, 0), 0u) << logged[0];
  EXPECT_NE(logged[0].find("\tat "), std::string::npos);
  EXPECT_EQ(Thrown([&] { list.FindOrLoad(99); }), "Ошибка получения структуры таблица  [99]"_w1251);
  EXPECT_EQ(list.Count(), 0u);
}

TEST_F(MetadataTest, DialectForTable) {
  meta_.Put(7, Content().Int(1, 10));
  meta_.Put(10, Content().Text(23, "T").Node(20, 7));
  EXPECT_EQ(&DialectForTable(meta_, 10, settings_), &DialectByKind(10));
}

}  // namespace
}  // namespace sqlgen
