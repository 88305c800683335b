/*
 * Checks the decoding of password files, the reading of db.conf sections with their inheritance
 * from the metadata connection, and the choice of the metadata connection and id generator from
 * such sections. Small helpers build the tagged bytes by hand, so the reader is tested against
 * independent input. The DbConf fixture writes the files into a folder of its own, fills the
 * global host::Settings with a recognisable metadata connection and collects log lines in gLog.
 * Settings, process arguments and the log callback are shared by the whole process, so the fixture
 * resets them around each test, and looping tests clear what they count.
 */
#include "agentlib/db_conf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "base/files.h"
#include "base/log.h"
#include "agentlib/process_inputs.h"
#include "platform/errors.h"
#include "tests/support/fifo.h"

using namespace adt::literal;
namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

// Tag, one length byte, value. The length is cut to eight bits, so a value of 256 bytes would
// claim length 0; use it for short values only.
Bytes Item(uint8_t tag, const Bytes& value) { return Bytes{char(tag), char(uint8_t(value.size()))} + value; }

// Shifting the integer form gives the lowest byte first whatever the byte order of the machine.
Bytes DoubleBytes(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(char(uint8_t(bits >> (8 * i))));
  return out;
}

// A password file as the format keeps it: the number, and the password (UTF-8) XOR-ed with
// the number's decimal text, behind the UTF-8 marker.
Bytes EncodePassword(double number, const char* keyText, const std::string& password) {
  // The key repeats along the password: with "12.5" and "filepass", the fifth character 'p' meets
  // '1' again. keyText must not be empty, since its size is the divisor.
  const std::string key = keyText;
  std::string scrambled = password;
  for (size_t i = 0; i < scrambled.size(); ++i) scrambled[i] = char(scrambled[i] ^ key[i % key.size()]);
  // The marker is added after scrambling and so stays readable. The number item is exactly 10
  // bytes (tag, length, eight of value), which the tests use to cut the two items apart with
  // substr.
  return Item(1, DoubleBytes(number)) + Item(2, "\x07\x0B" + scrambled);
}

class MemoryStream : public adt::InputStream {
 public:
  explicit MemoryStream(Bytes b) : bytes_(std::move(b)) {}
  int32_t Read(void* buffer, int32_t n) override {
    // A read near the end returns what is left and then 0. at_ never passes the size, so the
    // subtraction cannot wrap.
    int32_t k = int32_t(std::min<size_t>(size_t(n), bytes_.size() - at_));
    std::memcpy(buffer, bytes_.data() + at_, size_t(k));
    at_ += size_t(k);
    return k;
  }

 private:
  Bytes bytes_;
  size_t at_ = 0;
};

// The result passes through a C string, so a decoded password would be compared only up to its
// first zero byte.
std::string Decode(const Bytes& file) {
  MemoryStream s(file);
  return host::ReadPasswordFile(s).Text();
}

// Each entry is the level, a colon and the text, so a level 3 line starts with "3:".
std::vector<std::string> gLog;
void CaptureLog(int level, const char* text) { gLog.push_back(std::to_string(level) + ":" + text); }

class DbConf : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first, so that settings left by an earlier test in the same process do not leak into
    // this one.
    host::ResetAgentSettings();
    // The random number keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("qvx-dbconf-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    home_ = dir_.string();
    adt::CopyPath(host::Settings.HomePath, home_.c_str());
    // The connection that sections inherit from. Its values differ from those in kDbConf, so an
    // expected "meta" or "MS" shows that the value was inherited.
    host::Settings.MetabaseDBTypeName = "ORACLE";
    host::Settings.MetabaseDB = "metahost/orcl";
    host::Settings.MetabaseLogin = "meta";
    host::Settings.MetabasePassword = "metapw";
    host::Settings.MetabaseScheme = "MS";
    Write("db.conf", kDbConf);
    Write("pw.bin", EncodePassword(12.5, "12.5", "filepass"));
    // Item 1 holds four bytes where a double needs eight, so reading the file fails on the tag
    // size.
    Write("short.bin", Item(1, "1234") + Item(2, "x"));
    path_ = (dir_ / "db.conf").string();
    gLog.clear();
    adt::LogCallback = CaptureLog;
  }
  void TearDown() override {
    // Detached first, so nothing logged during the clean-up reaches gLog.
    adt::LogCallback = nullptr;
    host::SetProcessArguments(0, nullptr);
    host::ResetAgentSettings();
    // With an error code remove_all reports failure without throwing, so a folder that cannot be
    // removed does not fail the test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void Write(const char* name, const Bytes& bytes) {
    // Binary mode keeps password bytes that look like line ends unchanged on Windows.
    std::ofstream out(dir_ / name, std::ios::binary);
    out << bytes;
  }

  // Each section holds one rule of the reader. In [ Main ] the login loses its "# the user"
  // comment while the password keeps its "#". enable_audit is on for "00" and for a key without a
  // value, and off for "0".
  static constexpr const char* kDbConf =
      "# connections\n"
      "[ other0 ]\n"
      "db = before\n"
      "[\n"  // a stray "[" ahead of the wanted section ends nothing
      "[ Main ]\n"
      "db_type = PGSQL\n"
      "DB = pghost/main\n"
      "login = u1 # the user\n"
      "password = p# 1\n"
      "scheme = s1\n"
      "enable_audit = 00\n"
      "jdbc_url = jdbc:x\n"
      "jdbc_driver = org.D\n"
      "firebird_datapath = /fb\n"
      "data_log_scheme = DL\n"
      "value_log_scheme = VL\n"
      "oracle_dblink = LNK\n"
      "mtdscheme = M1\n"
      "mtdlogscheme = ML1\n"
      "unknown = 5\n"
      "[other]\n"
      "db_type = inherited\n"
      "[main\n"  // "[" without "]": no section line, the section goes on
      "login = after-stray\n"
      "password = pw2\n"
      "[pair]\n"
      "db_type = Inherited\n"
      "login = own\n"
      "[nodb]\n"
      "db_type = MSSQL\n"
      "[jdbconly]\n"
      "db_type = PGSQL\n"
      "jdbc_url = jdbc:postgresql://elsewhere/x\n"
      "[owndb]\n"
      "db_type = MSSQL\n"
      "db = elsewhere\n"
      "[lower]\n"
      "db_type = oracle\n"
      "db = x\n"
      "enable_audit = 0\n"
      "[audit-empty]\n"
      "enable_audit\n"
      "scheme = S\n"
      "[pwfile]\n"
      "login = f\n"
      "password = old\n"
      "password_file = pw.bin\n"
      "[pwmissing]\n"
      "login = f\n"
      "password = old\n"
      "password_file = missing.bin\n"
      "[pwshort]\n"
      "login = f\n"
      "password = old\n"
      "password_file = short.bin\n"
      "[pwtyped]\n"
      "login = f\n"
      "password = old\n"
      "password_file = Typo3dPw\n"
      "[empty]\n";

  fs::path dir_;
  // Also the home path in Settings, against which a relative password_file is resolved.
  std::string home_;
  std::string path_;
};

// The refused names are near misses: other case, a trailing blank, the empty text and a mere
// beginning of "H2". Each gives -1.
TEST(DBKind, NamesAreExactCaseWholeTexts) {
  const struct {
    const char* name;
    int32_t kind;
  } cases[] = {{"IB", 0},     {"INTERBASE", 0}, {"FIREBIRD_EMBED", 0}, {"ORACLE_ODBC", 2}, {"MSSQL", 3},
               {"ORACLE", 6}, {"NATIVE_ORACLE", 6}, {"ORATNS", 6},    {"PGSQL", 8},       {"MYSQL", 9},
               {"H2", 10},    {"oracle", -1},   {"H2 ", -1},          {"", -1},           {"H", -1}};
  for (const auto& c : cases) EXPECT_EQ(host::DBKindFromName(c.name), c.kind) << c.name;
}

TEST(PasswordFile, GoldenFileDecodes) {
  std::ifstream in(std::string(QVX_TEST_DATA) + "/host/password.bin", std::ios::binary);
  Bytes golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(Decode(golden), "Sekret-Пароль1");  // number 4711.25, key "4711.25", an unknown tag between
  const Bytes encoded = EncodePassword(4711.25, "4711.25", "Sekret-Пароль1");
  // The stored file equals the helper's output with an item of tag 7 inserted after the 10-byte
  // number item. This ties EncodePassword to the real format and shows that the reader passes over
  // a tag it does not know.
  EXPECT_EQ(golden, encoded.substr(0, 10) + Item(7, "abc") + encoded.substr(10));
}

// The key is the plain decimal text: the minus sign of -3.5 belongs to it, and 1e6 gives "1000000"
// without an exponent. In "a2b4" under "12345" the second and fourth bytes both scramble to 0.
TEST(PasswordFile, RoundTrips) {
  const struct {
    double number;
    const char* key;  // the number's decimal text
    std::string password;
  } cases[] = {
      {12345, "12345", "plain"},
      {0.125, "0.125", "x"},
      {-3.5, "-3.5", "минус"},
      {1e6, "1000000", std::string("a\xff\x01z", 4)},
      {7, "7", ""},
      // A password byte equal to its key byte scrambles to 0: the text goes on after it.
      {12345, "12345", "a2b4"},
  };
  for (const auto& c : cases) EXPECT_EQ(Decode(EncodePassword(c.number, c.key, c.password)), c.password) << c.key;
}

TEST(PasswordFile, ItemsInAnyOrderLaterOnesWin) {
  const Bytes scrambled = EncodePassword(5, "5", "abc");
  // No number: the key is "0".
  const std::string ab = {char('a' ^ '0'), char('b' ^ '0')};
  EXPECT_EQ(Decode(Item(2, "\x07\x0B" + ab)), "ab");
  // Text first, then two numbers: the last one keys the text.
  EXPECT_EQ(Decode(scrambled.substr(10) + Item(1, DoubleBytes(9)) + Item(1, DoubleBytes(5))), "abc");
  // A Windows-1251 text is taken in its UTF-8 form before unscrambling.
  const Bytes cp1251 = Item(1, DoubleBytes(0)) + Item(2, "Я"_w1251);
  // The letter is D0 AF in UTF-8, and number 0 gives the key "0" (hex 30), so the expected bytes
  // are E0 9F. Unscrambling the single Windows-1251 byte directly would give one byte, not two.
  const std::string ya = {char(0xD0 ^ '0'), char(0xAF ^ '0')};
  EXPECT_EQ(Decode(cp1251), ya);
  // Tag 0 ends the file.
  EXPECT_EQ(Decode(scrambled + Bytes(2, '\0') + Item(2, "zz")), "abc");
  EXPECT_EQ(Decode(""), "");
}

// The cases are a complete item of the wrong size, a number item cut to 6 of its 10 bytes, and a
// text item that claims nine bytes but has one.
TEST(PasswordFile, BadContentThrowsTheTaggedReaderErrors) {
  const struct {
    Bytes file;
    const char* message;
  } cases[] = {
      {Item(1, "1234"), "Invalid tag size(1) [need:8, but:4]"},
      {Item(1, DoubleBytes(1)).substr(0, 6), "Tag stream unexpected eof"},
      {Bytes{2, 9, 'a'}, "Tag stream unexpected eof"},
  };
  for (const auto& c : cases) {
    try {
      Decode(c.file);
      // Reached only when nothing was thrown; without it a reader that accepts the bad content
      // would pass.
      ADD_FAILURE() << c.message;
    } catch (const adt::TaggedReaderException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(DbConf, PasswordFileErrorsNameTheFile) {
  const std::string shortPath = (dir_ / "short.bin").string();
  try {
    host::ReadPasswordFile(shortPath.c_str());
    ADD_FAILURE();
  } catch (const adt::TaggedReaderException& e) {
    // The overload taking a path keeps the exception type and message and puts the quoted path in
    // front.
    EXPECT_EQ(std::string(e.what()), "\"" + shortPath + "\": Invalid tag size(1) [need:8, but:4]");
  }
  const std::string missing = (dir_ / "missing.bin").string();
  try {
    host::ReadPasswordFile(missing.c_str());
    ADD_FAILURE();
  } catch (const adt::IOException& e) {
    // rfind with position 0 is a starts-with test. Only the start is compared because the rest
    // depends on the system's error text.
    EXPECT_EQ(std::string(e.what()).rfind("\"" + missing + "\": ", 0), 0u) << e.what();
  }
}

// One row of expected results after Load. A kind of -1 stands for a type name that is empty or not
// recognised.
struct Expected {
  const char* section;
  bool found;
  int32_t kind;
  const char* db_type;
  const char* db;
  const char* login;
  const char* password;
  const char* scheme;
  bool audit;
};

// Only the word "inherited", in any case, brings in the metadata type; a section without db_type
// keeps it empty, as "audit-empty" shows. A section that is not found inherits nothing and leaves
// the fields empty.
TEST_F(DbConf, SectionsAreReadAndInherit) {
  const Expected cases[] = {
      // Own database and credentials; keys and section names in any case; password raw.
      {"main", true, 8, "PGSQL", "pghost/main", "u1", "p# 1", "s1", true},
      {"MAIN", true, 8, "PGSQL", "pghost/main", "u1", "p# 1", "s1", true},
      // Inherited type and database; the stray "[main" line does not cut the section short.
      {"other", true, 6, "ORACLE", "metahost/orcl", "after-stray", "pw2", "MS", false},
      // A login of its own: the metadata password does not come with it.
      {"pair", true, 6, "ORACLE", "metahost/orcl", "own", "", "MS", false},
      // No database, no credentials: the metadata database with the metadata pair.
      {"nodb", true, 3, "MSSQL", "metahost/orcl", "meta", "metapw", "MS", false},
      // A database of its own never receives the metadata credentials.
      {"owndb", true, 3, "MSSQL", "elsewhere", "", "", "MS", false},
      // Nor does a connection URL of its own.
      {"jdbconly", true, 8, "PGSQL", "metahost/orcl", "", "", "MS", false},
      // Type names are exact case.
      {"lower", true, -1, "oracle", "x", "", "", "MS", false},
      {"audit-empty", true, -1, "", "metahost/orcl", "meta", "metapw", "S", true},
      {"pwfile", true, -1, "", "metahost/orcl", "f", "filepass", "MS", false},
      {"empty", true, -1, "", "metahost/orcl", "meta", "metapw", "MS", false},
      {"absent", false, -1, "", "", "", "", "", false},
  };
  for (const auto& c : cases) {
    host::DbConfSection s;
    EXPECT_EQ(s.Load(path_.c_str(), c.section), c.found) << c.section;
    // The name keeps the spelling it was asked by: "MAIN" stays "MAIN" although the file has
    // "Main".
    EXPECT_STREQ(s.name.Text(), c.section);
    EXPECT_EQ(s.kind, c.kind) << c.section;
    EXPECT_STREQ(s.db_type.Text(), c.db_type) << c.section;
    EXPECT_STREQ(s.db.Text(), c.db) << c.section;
    EXPECT_STREQ(s.login.Text(), c.login) << c.section;
    EXPECT_STREQ(s.password.Text(), c.password) << c.section;
    EXPECT_STREQ(s.scheme.Text(), c.scheme) << c.section;
    EXPECT_EQ(s.enable_audit, c.audit) << c.section;
  }
  host::DbConfSection s;
  ASSERT_TRUE(s.Load(path_.c_str(), "main"));
  EXPECT_STREQ(s.jdbc_url.Text(), "jdbc:x");
  EXPECT_STREQ(s.jdbc_driver.Text(), "org.D");
  EXPECT_STREQ(s.firebird_datapath.Text(), "/fb");
  EXPECT_STREQ(s.data_log_scheme.Text(), "DL");
  EXPECT_STREQ(s.value_log_scheme.Text(), "VL");
  EXPECT_STREQ(s.oracle_dblink.Text(), "LNK");
  EXPECT_STREQ(s.mtdscheme.Text(), "M1");
  EXPECT_STREQ(s.mtdlogscheme.Text(), "ML1");
  // Holds for the rows above too, including "pwfile": a password file that is read successfully
  // leaves no log line.
  EXPECT_TRUE(gLog.empty());
}

// "owndb" gets no metadata credentials, yet with no metadata scheme to inherit its scheme still
// becomes the metadata login "meta".
TEST_F(DbConf, SchemeFallsBackToTheMetadataLogin) {
  host::Settings.MetabaseScheme = adt::String();
  host::DbConfSection s;
  ASSERT_TRUE(s.Load(path_.c_str(), "owndb"));
  EXPECT_STREQ(s.scheme.Text(), "meta");
}

// Load still succeeds, and the password from the section's own line stays in force. The logged
// path joins the home path and the file name with a backslash.
TEST_F(DbConf, UnreadablePasswordFilesAreLoggedAndKeepThePassword) {
  // The line names the file it is about, whether it cannot be opened or holds bad content.
  const struct {
    const char* section;
    std::string start;
  } cases[] = {
      {"pwmissing", "3:\"" + home_ + "\\missing.bin\": "},
      {"pwtyped", "3:\"" + home_ + "\\Typo3dPw\": "},
      {"pwshort", "3:\"" + home_ + "\\short.bin\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    // Cleared for each row, so the size check below counts the lines of this one load.
    gLog.clear();
    host::DbConfSection s;
    ASSERT_TRUE(s.Load(path_.c_str(), c.section));
    EXPECT_STREQ(s.password.Text(), "old");
    ASSERT_EQ(gLog.size(), 1u);
    EXPECT_EQ(gLog[0].rfind(c.start, 0), 0u) << gLog[0];
  }
}

// Only a regular file of password-file size is read: a pipe, a device or a folder is refused
// at once (a pipe without writer would hold the start for ever, /dev/urandom for most of a
// minute), and so is a file too large to be one. The line names the file.
TEST_F(DbConf, PasswordFilesThatAreNoSmallRegularFilesAreRefusedAtOnce) {
  const bool pipe = testfifo::Make(dir_ / "pipe.bin");
  // One byte over the limit, the smallest size that has to be refused.
  Write("large.bin", Bytes(size_t(host::kPasswordFileLimit) + 1, '\0'));
  fs::create_directories(dir_ / "folder");
  // The system's text of a code, without its line end.
  auto systemText = [](uint32_t code) {
    char text[512];
    const uint32_t n = plat::SystemMessage(code, false, text, sizeof text);
    return std::string(text, adt::SystemTextLength(text, n));
  };
  // Relative values are logged joined to the home path, while the absolute "/dev/urandom" is
  // logged as given.
  const std::string large = "3:\"" + home_ + "\\large.bin\": ";
  const struct {
    std::string value;
    std::string start;  // empty: any refusal
  } cases[] = {
      {"pipe.bin", "3:\"" + home_ + "\\pipe.bin\": " + systemText(plat::kErrorBadFileType)},
      {"/dev/urandom", "3:\"/dev/urandom\": " + systemText(plat::kErrorBadFileType)},
      {"folder", ""},  // refused as Windows refuses it
      {"large.bin", large + systemText(plat::kErrorFileTooLarge)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Rows whose pipe or device does not exist on this system are skipped, not failed.
    if (c.value == "pipe.bin" && !pipe) continue;
    if (c.value == "/dev/urandom" && !fs::is_character_file("/dev/urandom")) continue;
    gLog.clear();
    adt::String password("old");
    // Starts as true, so the check for false also fails if the call never ran.
    bool read = true;
    auto readIt = [&] {
      read = host::ReadPasswordFileSetting(adt::String(c.value.c_str()), home_.c_str(), password);
    };
    if (c.value == "pipe.bin")
      EXPECT_TRUE(testfifo::EndsAtOnce(dir_ / "pipe.bin", readIt));
    else
      readIt();
    EXPECT_FALSE(read);
    EXPECT_STREQ(password.Text(), "old");
    ASSERT_EQ(gLog.size(), 1u);
    EXPECT_EQ(gLog[0].rfind(c.start, 0), 0u) << gLog[0];
  }
}

TEST_F(DbConf, DecodedPasswordsReachNoLogLine) {
  // Verbose logging is on so that any extra lines it brings are checked too. "pwfile" yields the
  // decoded "filepass" and "nodb" the inherited "metapw", the two texts searched for below.
  host::Settings.verbose = 1;
  for (const char* section : {"main", "pwfile", "pwmissing", "pwshort", "pwtyped", "nodb"}) {
    host::DbConfSection s;
    s.Load(path_.c_str(), section);
  }
  for (const std::string& line : gLog) {
    EXPECT_EQ(line.find("filepass"), std::string::npos) << line;
    EXPECT_EQ(line.find("metapw"), std::string::npos) << line;
  }
}

// A missing file throws, whereas a missing section only makes Load return false.
TEST_F(DbConf, MissingFileThrowsNamingIt) {
  const std::string missing = (dir_ / "none.conf").string();
  host::DbConfSection s;
  try {
    s.Load(missing.c_str(), "main");
    ADD_FAILURE();
  } catch (const adt::IOException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("\"" + missing + "\": ", 0), 0u) << e.what();
  }
}

TEST_F(DbConf, MetadataConnectionComesFromTheNamedSection) {
  // qvx.conf itself is never created; only its folder matters, because db.conf is looked for
  // beside it.
  const std::string conf = (dir_ / "qvx.conf").string();
  adt::CopyPath(host::Settings.ConfFilePath, conf.c_str());
  // A kind left from the earlier connection. Loading must set it back to -1, or MetadataDBKind
  // would go on returning 6 for what is now a PGSQL connection.
  host::Settings.MetabaseDBKind = 6;
  host::Settings.MetabaseLogScheme = "old";
  host::Settings.MetabaseDBConf = "main";
  host::LoadMetadataDbConf();
  // Eight characters is the length of "qvx.conf". The stored path uses backslashes, hence the
  // replacement below.
  std::string expectedPath = conf.substr(0, conf.size() - 8) + "db.conf";
  for (char& c : expectedPath)
    if (c == '/') c = '\\';
  EXPECT_STREQ(host::Settings.DBConfFileName, expectedPath.c_str());
  EXPECT_EQ(host::Settings.MetabaseDBKind, -1);
  EXPECT_STREQ(host::Settings.MetabaseDBTypeName.Text(), "PGSQL");
  EXPECT_STREQ(host::Settings.MetabaseDB.Text(), "pghost/main");
  EXPECT_STREQ(host::Settings.MetabaseLogin.Text(), "u1");
  EXPECT_STREQ(host::Settings.MetabasePassword.Text(), "p# 1");
  // Taken from mtdscheme, not from the section's scheme, which is "s1".
  EXPECT_STREQ(host::Settings.MetabaseScheme.Text(), "M1");
  EXPECT_STREQ(host::Settings.MetabaseLogScheme.Text(), "ML1");
  EXPECT_EQ(host::MetadataDBKind(), 8);

  // Empty values replace too.
  host::Settings.MetabaseDBConf = "owndb";
  host::LoadMetadataDbConf();
  // "owndb" has neither mtdscheme nor mtdlogscheme, so the "M1" and "ML1" of the first load must
  // not survive the second.
  EXPECT_STREQ(host::Settings.MetabaseScheme.Text(), "");
  EXPECT_STREQ(host::Settings.MetabaseLogScheme.Text(), "");
}

TEST_F(DbConf, MissingMetadataSectionEndsStartUp) {
  const std::string conf = (dir_ / "qvx.conf").string();
  adt::CopyPath(host::Settings.ConfFilePath, conf.c_str());
  host::Settings.MetabaseDBConf = "absent";
  try {
    host::LoadMetadataDbConf();
    ADD_FAILURE();
  } catch (const adt::Exception& e) {
    EXPECT_EQ(std::string(e.what()), std::string("Не найдена конфигурация подключения метаданных "_w1251) + "\"absent\"");
  }
  // The failure leaves the earlier metadata connection untouched.
  EXPECT_STREQ(host::Settings.MetabaseDB.Text(), "metahost/orcl");
}

// SetUp gives neither a configuration path nor a section name, so only the file name is set and
// the connection stays as it was.
TEST_F(DbConf, WithoutConfigurationFileDbConfIsRelative) {
  host::LoadMetadataDbConf();
  EXPECT_STREQ(host::Settings.DBConfFileName, "db.conf");
  EXPECT_STREQ(host::Settings.MetabaseDB.Text(), "metahost/orcl");
}

// Only -1 means not yet computed; another value, even -7, is returned without looking at the name.
// An unknown name leaves -1 in place. For ORATNS the lookup also copies the database name into
// MetabaseDBTNS.
TEST(MetadataDBKindCache, ComputesOnceForKnownNames) {
  const struct {
    const char* type;
    int32_t cached;
    int32_t result;
    int32_t cachedAfter;
    const char* tns;
  } cases[] = {
      {"PGSQL", -1, 8, 8, ""},
      {"ORATNS", -1, 6, 6, "metahost/orcl"},
      {"PGSQL", 3, 3, 3, ""},  // a cached kind wins
      {"unknown", -1, -1, -1, ""},
      {"", -7, -7, -7, ""},
  };
  for (const auto& c : cases) {
    // Without this the TNS name set by the ORATNS row would show up in the rows after it.
    host::ResetAgentSettings();
    host::Settings.MetabaseDB = "metahost/orcl";
    host::Settings.MetabaseDBTypeName = c.type;
    host::Settings.MetabaseDBKind = c.cached;
    EXPECT_EQ(host::MetadataDBKind(), c.result) << c.type;
    EXPECT_EQ(host::Settings.MetabaseDBKind, c.cachedAfter) << c.type;
    EXPECT_STREQ(host::Settings.MetabaseDBTNS.Text(), c.tns) << c.type;
  }
  host::ResetAgentSettings();
}

TEST_F(DbConf, GeneratorIsChosenByTheSwitch) {
  // Set directly because this test does not call LoadMetadataDbConf, which would otherwise fill it
  // in.
  adt::CopyPath(host::Settings.DBConfFileName, path_.c_str());
  // Built anew for each use, since choosing a record changes it: its db_conf is resolved and then
  // emptied.
  auto generators = [] {
    std::vector<host::IdGeneratorSettings> g(4);
    g[0].number = 1;
    g[0].db = "A";
    g[0].function = "daily";
    g[1].number = 2;
    g[1].db_conf = "main";
    g[1].db = "replaced";
    g[2].function = "nightly";
    g[2].db_conf = "absent";
    g[2].login = "gone";
    g[3].function = "";
    return g;
  };
  // A record is matched by its number or its function, and without the switch the first one is
  // taken. "internal" selects none, and of two switches the first counts. The empty value finds
  // record 1, which comes before record 3.
  const struct {
    std::vector<const char*> args;
    int chosen;  // -1: none
  } cases[] = {
      {{"qvx64"}, 0},
      {{"qvx64", "--generator", "2"}, 1},
      {{"qvx64", "--GENERATOR", "nightly"}, 2},
      {{"qvx64", "--generator", "internal"}, -1},
      {{"qvx64", "--generator"}, 1},  // empty value: the first record without function
      {{"qvx64", "--generator", "1", "--generator", "2"}, 0},
  };
  for (const auto& c : cases) {
    host::Settings.IdGenerators = generators();
    host::SetProcessArguments(int(c.args.size()), c.args.data());
    host::IdGeneratorSettings* g = host::ChooseIdGenerator();
    if (c.chosen < 0) {
      EXPECT_EQ(g, nullptr);
      continue;
    }
    // Compares addresses: the result points into Settings.IdGenerators, so it must not be used
    // after that vector is assigned or resized.
    EXPECT_EQ(g, &host::Settings.IdGenerators[size_t(c.chosen)]) << c.args.size();
  }

  // The chosen record takes its db_conf section, found or not.
  host::Settings.IdGenerators = generators();
  const char* two[] = {"qvx64", "--generator", "2"};
  host::SetProcessArguments(3, two);
  host::IdGeneratorSettings* g = host::ChooseIdGenerator();
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->db_type.Text(), "PGSQL");
  EXPECT_STREQ(g->db.Text(), "pghost/main");
  EXPECT_STREQ(g->login.Text(), "u1");
  EXPECT_STREQ(g->password.Text(), "p# 1");
  // The section's name is emptied once its values are in the record.
  EXPECT_STREQ(g->db_conf.Text(), "");
  const char* nightly[] = {"qvx64", "--generator", "nightly"};
  host::SetProcessArguments(3, nightly);
  g = host::ChooseIdGenerator();
  ASSERT_NE(g, nullptr);
  // The section "absent" does not exist, yet the record's own login "gone" is still replaced by an
  // empty one.
  EXPECT_STREQ(g->login.Text(), "");
  EXPECT_STREQ(g->db_conf.Text(), "");
}

TEST_F(DbConf, UnknownGeneratorEndsStartUp) {
  host::Settings.IdGenerators.resize(1);
  host::Settings.IdGenerators[0].number = 1;
  // One value is read as a number and one as a function name; neither matches the only record,
  // which has number 1 and no function.
  for (const char* value : {"7", "weekly"}) {
    const char* args[] = {"qvx64", "--generator", value};
    host::SetProcessArguments(3, args);
    try {
      host::ChooseIdGenerator();
      ADD_FAILURE() << value;
    } catch (const adt::Exception& e) {
      EXPECT_EQ(std::string(e.what()), std::string("не найдены настройки генератора "_w1251) + "\"" + value + "\"");
    }
  }
  host::Settings.IdGenerators.clear();
  const char* none[] = {"qvx64"};
  host::SetProcessArguments(1, none);
  // With no records and no switch there is simply no generator, and nothing is thrown.
  EXPECT_EQ(host::ChooseIdGenerator(), nullptr);
}

}  // namespace
