#include "host/integrity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "base/files.h"
#include "agentlib/process_inputs.h"
#include "tests/support/fifo.h"

// Set by the build where the build machine's programs can run (not under wine).
#ifndef QVX_INTEGRITY_TOOL
#define QVX_INTEGRITY_TOOL ""
#endif
#ifndef QVX_XXHSUM
#define QVX_XXHSUM ""
#endif

using namespace adt::literal;
namespace fs = std::filesystem;

namespace {

using Bytes = std::string;

// XXH64 (seed 0) values given by `xxhsum -H1` for the fixture files below.
constexpr uint64_t kHashHello = 0xe4c191d091bd8853;   // "hello\n"
constexpr uint64_t kHashEmpty = 0xef46db3751d8e999;   // no bytes
constexpr uint64_t kHashBig = 0x31b9f28ccf3da1e4;     // BigContent()
constexpr uint64_t kHashX = 0x5c80c09683041123;       // "x"
constexpr uint64_t kHashAbc = 0x44bc2cf5ad770999;     // "abc"
constexpr uint64_t kHashZeroByte = 0xe934a84adb052768;  // one 0 byte
constexpr uint64_t kBigSize = 3 * 1048576 + 5;        // crosses the 1 MiB blocks

std::string BigContent() {
  std::string s(kBigSize, '\0');
  for (uint64_t i = 0; i < kBigSize; ++i) s[i] = char((i * 31 + 7) % 251);
  return s;
}

void PutLe(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char(uint8_t(value >> (8 * i))));
}

Bytes Item(uint8_t tag, const Bytes& value) {
  Bytes out;
  out.push_back(char(tag));
  out.push_back(char(uint8_t(value.size())));
  return out + value;
}

Bytes U64(uint64_t v) {
  Bytes out;
  PutLe(out, v, 8);
  return out;
}

Bytes Entry(const Bytes& name, uint64_t hash, uint64_t size) {
  return Item(1, name) + Item(2, U64(hash)) + Item(3, U64(size));
}

// A whole list file around a payload: its checksum, its length, the payload.
Bytes ListFile(const Bytes& payload) {
  Bytes out;
  PutLe(out, host::Xxh64OfBuffer(payload.data(), payload.size()), 8);
  PutLe(out, payload.size(), 4);
  return out + payload;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

fs::path FromUtf8(const char* text) {
  std::string s(text);
  return fs::path(std::u8string(s.begin(), s.end()));
}

// A fresh folder holding an "installed" qvx64.exe and its fixture files.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qvx-integrity-" + std::to_string(std::random_device{}()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    WriteAll(dir_ / "qvx64.exe", "MZ");
    WriteAll(dir_ / "a.txt", "hello\n");
    WriteAll(dir_ / "empty.bin", "");
    WriteAll(dir_ / "sub" / "big.bin", BigContent());
    exe_ = (dir_ / "qvx64.exe").string();
    host::VexaCrcFile crc(exe_.c_str());
    char list[adt::kMaxPath + 1];
    crc.ListFilePath(list);
    list_ = list;
    folder_ = crc.Folder().Text();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  Bytes GoodPayload() const {
    return Entry("a.txt", kHashHello, 6) + Entry("empty.bin", kHashEmpty, 0) + Entry("sub\\big.bin", kHashBig, kBigSize);
  }
  void WriteList(const Bytes& fileBytes) { WriteAll(dir_ / "qvx64.win64", fileBytes); }

  // "" when the check passes, else what() of its exception.
  std::string Check() {
    try {
      host::CheckAgentIntegrity(exe_.c_str());
      return "";
    } catch (const adt::DetailedException& e) {
      return e.what();
    }
  }

  fs::path dir_;
  std::string exe_;
  std::string list_;    // the list file's path as the check names it
  std::string folder_;  // the executable's folder with "\" separators and a trailing "\"
};

const std::string kHead = std::string("Нарушена целостность агента"_w1251) + "\n";

TEST(Integrity, Xxh64OfBufferMatchesXxhsum) {
  EXPECT_EQ(host::Xxh64OfBuffer("", 0), kHashEmpty);
  EXPECT_EQ(host::Xxh64OfBuffer("abc", 3), kHashAbc);
  EXPECT_EQ(host::Xxh64OfBuffer("\0", 1), kHashZeroByte);
  const std::string big = BigContent();
  EXPECT_EQ(host::Xxh64OfBuffer(big.data(), big.size()), kHashBig);
}

TEST(Integrity, ListFileIsNamedAfterTheExecutable) {
  const struct {
    const char* exe;
    const char* folder;
    const char* list;
  } cases[] = {
      {"C:\\agent\\qvx64.exe", "C:\\agent\\", "C:\\agent\\qvx64.win64"},
      {"C:/agent/bin/qvx64.exe", "C:\\agent\\bin\\", "C:\\agent\\bin\\qvx64.win64"},
      {"C:\\a.b\\qvx64", "C:\\a.b\\", "C:\\a.b\\qvx64.win64"},
      {"C:\\agent\\qvx.64.exe", "C:\\agent\\", "C:\\agent\\qvx.64.win64"},
      {"qvx64.exe", "", "qvx64.win64"},
  };
  for (const auto& c : cases) {
    host::VexaCrcFile crc(c.exe);
    char list[adt::kMaxPath + 1];
    crc.ListFilePath(list);
    EXPECT_STREQ(crc.Folder().Text(), c.folder) << c.exe;
    EXPECT_STREQ(list, c.list) << c.exe;
  }
  // A path over 260 characters is refused, never cut.
  std::string longExe = "C:\\" + std::string(250, 'd') + "\\qvx64.exe";
  EXPECT_THROW(host::VexaCrcFile crc(longExe.c_str()), adt::IOException);
  // The executable's path fits, but its list's name would not: refused, naming the whole path.
  const std::string folder = "C:\\" + std::string(246, 'd') + "\\";
  host::VexaCrcFile nearLimit((folder + "qvx64.exe").c_str());
  char list[adt::kMaxPath + 1];
  try {
    nearLimit.ListFilePath(list);
    ADD_FAILURE() << "a cut list name: " << list;
  } catch (const adt::IOException& e) {
    EXPECT_NE(std::string(e.what()).find(folder + "qvx64.win64\""), std::string::npos) << e.what();
  }
}

TEST_F(Install, IntactInstallationPasses) {
  WriteList(ListFile(GoodPayload()));
  EXPECT_EQ(Check(), "");
}

TEST_F(Install, ListFaultsNameTheListFile) {
  const Bytes good = ListFile(GoodPayload());
  Bytes badLength = good;
  badLength[8] = char(badLength[8] + 1);
  Bytes badChecksum = good;
  badChecksum[0] = char(badChecksum[0] ^ 1);
  Bytes badTagSize = ListFile(Item(1, "a.txt") + Item(2, "1234"));
  const struct {
    const char* what;
    Bytes file;
    std::string message;
  } cases[] = {
      {"12 bytes", good.substr(0, 12), "Invalid crc dat file\n" + list_},
      {"length field differs", badLength, "Invalid crc dat file\n" + list_},
      {"payload changed", badChecksum, "Invalid crc file\n" + list_},
      {"tag 2 of 4 bytes", badTagSize, "Invalid tag size(2) [need:8, but:4]\n" + list_},
      {"fault after entries that passed", ListFile(GoodPayload() + Item(2, "1234")),
       "Invalid tag size(2) [need:8, but:4]\n" + list_},
  };
  for (const auto& c : cases) {
    WriteList(c.file);
    EXPECT_EQ(Check().rfind(kHead + c.message + "\nCallstack:", 0), 0u) << c.what << ": " << Check();
  }
}

// Entries are checked as the list is read, one at a time: a bad first entry is refused before
// the rest of the list is parsed (here a fault further on), so a list of millions of entries
// never has them all in memory.
TEST_F(Install, EntriesAreCheckedAsTheListIsRead) {
  const Bytes fault = Item(2, "1234");
  const struct {
    const char* what;
    Bytes payload;
    std::string message;
  } cases[] = {
      {"first entry has no name", Entry("", kHashEmpty, 0) + GoodPayload() + fault, "Invalid crc (file name)\nCallstack:"},
      {"second entry changed", Entry("a.txt", kHashHello, 6) + Entry("empty.bin", kHashEmpty, 1) + Item(1, "c") + fault,
       "Invalid crc (file size)\nempty.bin\nCallstack:"},
  };
  for (const auto& c : cases) {
    WriteList(ListFile(c.payload));
    EXPECT_EQ(Check().rfind(kHead + c.message, 0), 0u) << c.what << ": " << Check();
  }
}

// Runs the check on a thread and tells whether it ended within 20 s (a loaded machine
// included); when it did not, the file is emptied so that a reader still in it ends.
bool CheckEndsAtOnce(const std::function<std::string()>& check, const fs::path& file, std::string& message) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    message = check();
    done.store(true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool quick = done.load();
  if (!quick) fs::resize_file(file, 0);
  worker.join();
  return quick;
}

// The listed size is compared with the open file's size before a byte is read: a sparse file
// of 1 TiB listed with size 1 is refused at once (reading it would take many minutes). Where
// files are smaller (wine), 16 GiB.
TEST_F(Install, SizeIsComparedBeforeTheFileIsRead) {
  const fs::path huge = dir_ / "huge.bin";
  WriteAll(huge, "x");
  std::error_code ec;
  fs::resize_file(huge, uint64_t(1) << 40, ec);
  if (ec) fs::resize_file(huge, uint64_t(1) << 34, ec);
  if (ec) GTEST_SKIP() << "no large sparse file here: " << ec.message();
  WriteList(ListFile(Entry("a.txt", kHashHello, 6) + Entry("huge.bin", kHashX, 1)));
  std::string message;
  EXPECT_TRUE(CheckEndsAtOnce([&] { return Check(); }, huge, message));
  EXPECT_EQ(message.rfind(kHead + "Invalid crc (file size)\nhuge.bin\nCallstack:", 0), 0u) << message;
  fs::remove(huge);
}

TEST_F(Install, SmallestListHasNoEntries) {
  Bytes file;
  PutLe(file, kHashZeroByte, 8);
  PutLe(file, 1, 4);
  file.push_back('\0');
  WriteList(file);
  EXPECT_EQ(Check(), "");
}

TEST_F(Install, ValuesBeforeTheFirstEntryAndUnknownTagsAreSkipped) {
  WriteList(ListFile(Item(2, U64(1)) + Item(3, U64(2)) + Item(9, "zz") + GoodPayload()));
  EXPECT_EQ(Check(), "");
}

TEST_F(Install, ChangedFilesFailWithTheirName) {
  const struct {
    const char* what;
    const char* file;
    Bytes content;
    const char* message;
  } cases[] = {
      {"same size, other bytes", "a.txt", "hellO\n", "Invalid crc\na.txt\nCallstack:"},
      {"grew by one byte", "a.txt", "hello\n!", "Invalid crc (file size)\na.txt\nCallstack:"},
      {"emptied", "sub/big.bin", "", "Invalid crc (file size)\nsub\\big.bin\nCallstack:"},
      {"one byte changed in the last block", "sub/big.bin", "", "Invalid crc\nsub\\big.bin\nCallstack:"},
  };
  WriteList(ListFile(GoodPayload()));
  for (const auto& c : cases) {
    Bytes content = c.content;
    if (std::string(c.what).find("last block") != std::string::npos) {
      content = BigContent();
      content[kBigSize - 2] = char(content[kBigSize - 2] ^ 0x40);
    }
    const fs::path path = dir_ / FromUtf8(c.file);
    const Bytes original = ReadAll(path);
    WriteAll(path, content);
    EXPECT_EQ(Check().rfind(kHead + c.message, 0), 0u) << c.what << ": " << Check();
    WriteAll(path, original);
    EXPECT_EQ(Check(), "") << c.what;
  }
}

TEST_F(Install, MissingListedFileNamesItsPath) {
  WriteList(ListFile(GoodPayload() + Entry("gone.bin", kHashEmpty, 0)));
  const std::string path = folder_ + "gone.bin";
  const std::string message = Check();
  EXPECT_EQ(message.rfind(kHead + "\"" + path + "\": ", 0), 0u) << message;
  EXPECT_NE(message.find("\n" + path + "\nCallstack:"), std::string::npos) << message;
}

// Nothing outside the installation folder and nothing but a regular file is ever read: an
// entry naming a device would never end the check.
TEST_F(Install, EntriesLeavingTheFolderOrNoFilesFailUnread) {
  const struct {
    Bytes name;
    const char* message;
  } cases[] = {
      {"C:\\Windows\\win.ini", "Invalid crc (file name)"},
      {"C:win.ini", "Invalid crc (file name)"},
      {"a.txt:stream", "Invalid crc (file name)"},
      {"\\\\srv\\share\\x", "Invalid crc (file name)"},
      {"/dev/urandom", "Invalid crc (file name)"},
      {"..\\..\\..\\..\\..\\..\\dev\\urandom", "Invalid crc (file name)"},
      {"sub/../../a.txt", "Invalid crc (file name)"},
      {"sub\\.. \\a.txt", "Invalid crc (file name)"},
      {"", "Invalid crc (file name)"},
      {"sub", "Invalid crc (not a file)"},
      {"sub\\", "Invalid crc (not a file)"},
  };
  for (const auto& c : cases) {
    WriteList(ListFile(Entry("a.txt", kHashHello, 6) + Entry(c.name, kHashEmpty, 0)));
    const std::string named = c.name.empty() ? "" : "\n" + c.name;  // an empty detail adds no line
    EXPECT_EQ(Check().rfind(kHead + c.message + named + "\nCallstack:", 0), 0u) << c.name << ": " << Check();
  }
  // Steps of dots inside a name are fine.
  WriteAll(dir_ / "sub" / "..a", "x");
  WriteList(ListFile(Entry("sub\\.\\..a", kHashX, 1)));
  EXPECT_EQ(Check(), "");
  // A link to a device inside the folder, where the system makes one.
  std::error_code ec;
  fs::create_symlink("/dev/urandom", dir_ / "random.bin", ec);
  if (!ec) {
    WriteList(ListFile(Entry("random.bin", kHashEmpty, 0)));
    EXPECT_EQ(Check().rfind(kHead + "Invalid crc (not a file)\nrandom.bin\nCallstack:", 0), 0u) << Check();
  }
}

// A name from the list is written with its control bytes as \xNN wherever the check names it,
// so that a list cannot add lines of its own to the log.
TEST_F(Install, NamesFromTheListCannotForgeLogLines) {
  const std::string forged = "2026/12/18 00:00:00:000 [1,1] SEC forged log line";
  const struct {
    Bytes name;
    std::string shown;  // what the message holds of it
  } cases[] = {
      {"lib\\a\r\n" + forged, "lib\\a\\x0D\\x0A" + forged},      // a file that is missing
      {"C:\x1B[2J\x07\x7F" + forged, "C:\\x1B[2J\\x07\\x7F" + forged},  // a name refused unread
  };
  for (const auto& c : cases) {
    WriteList(ListFile(Entry("a.txt", kHashHello, 6) + Entry(c.name, kHashEmpty, 0)));
    const std::string message = Check();
    EXPECT_NE(message.find(c.shown), std::string::npos) << message;
    EXPECT_EQ(message.find('\r'), std::string::npos) << message;
    EXPECT_EQ(message.find("\n" + forged), std::string::npos) << message;
    for (const char b : message)
      EXPECT_TRUE(uint8_t(b) >= 0x20 ? b != 0x7F : b == '\n' || b == '\t') << int(b) << " in " << message;
  }
}

// A link is judged by where it leads: one that leaves the installation fails like a ".." step,
// even to a regular file whose size and checksum the list gives; one that stays inside passes.
TEST_F(Install, LinkLeadingOutOfTheFolderFailsLikeAParentStep) {
  const fs::path outside = dir_.string() + "-outside";
  fs::create_directories(outside);
  WriteAll(outside / "a.txt", "hello\n");
  std::error_code ec;
  fs::create_symlink(outside / "a.txt", dir_ / "out.txt", ec);
  if (ec) {
    fs::remove_all(outside, ec);
    GTEST_SKIP() << "no links here";
  }
  fs::create_directory_symlink(outside, dir_ / "outdir", ec);
  fs::create_symlink(dir_ / "a.txt", dir_ / "in.txt", ec);
  const struct {
    const char* name;
    const char* message;  // null: passes
  } cases[] = {
      {"out.txt", "Invalid crc (file name)"},
      {"outdir\\a.txt", "Invalid crc (file name)"},
      {"in.txt", nullptr},
  };
  for (const auto& c : cases) {
    WriteList(ListFile(GoodPayload() + Entry(c.name, kHashHello, 6)));
    if (c.message)
      EXPECT_EQ(Check().rfind(kHead + c.message + "\n" + c.name + "\nCallstack:", 0), 0u) << c.name << ": " << Check();
    else
      EXPECT_EQ(Check(), "") << c.name;
  }
  fs::remove_all(outside, ec);
}

// A list that is a named pipe is refused at once with the open's error, never waited on.
TEST_F(Install, ListThatIsAPipeIsRefusedAtOnce) {
  if (!testfifo::Make(dir_ / "qvx64.win64")) GTEST_SKIP() << "no named pipes here";
  std::string message;
  EXPECT_TRUE(testfifo::EndsAtOnce(dir_ / "qvx64.win64", [&] { message = Check(); }));
  EXPECT_EQ(message.rfind(kHead + "\"" + list_ + "\": The file type being saved or retrieved has been blocked.", 0), 0u)
      << message;
}

TEST_F(Install, MissingListFails) {
  const std::string message = Check();
  EXPECT_EQ(message.rfind(kHead + "\"" + list_ + "\": ", 0), 0u) << message;
  EXPECT_NE(message.find("\n" + list_ + "\nCallstack:"), std::string::npos) << message;
}

TEST_F(Install, Utf8NameIsOpenedByItsWindows1251Form) {
  // Created through the agent's own narrow file calls, as the check opens it.
  const std::string name = "Привет.txt"_w1251;
  {
    adt::File f((folder_ + name).c_str(), adt::kFileWrite | adt::kCreateAlways);
    f.Write("x", 1);
  }
  WriteList(ListFile(GoodPayload() + Entry("\x07\x0B" "Привет.txt", kHashX, 1)));
  EXPECT_EQ(Check(), "");
  WriteList(ListFile(GoodPayload() + Entry("\x07\x0B" "Привет.txt", kHashX ^ 1, 1)));
  EXPECT_EQ(Check().rfind(kHead + "Invalid crc\n" + name + "\nCallstack:", 0), 0u) << Check();
}

// Without a path the check looks beside the running module (injected here, then the real one).
TEST_F(Install, ChecksTheRunningModule) {
  WriteList(ListFile(GoodPayload()));
  host::SetExecutablePath(exe_.c_str());
  EXPECT_NO_THROW(host::CheckAgentIntegrity());
  WriteAll(dir_ / "a.txt", "hellO\n");
  EXPECT_THROW(host::CheckAgentIntegrity(), adt::DetailedException);
  host::SetExecutablePath(nullptr);
  try {
    host::CheckAgentIntegrity();  // this test program ships no list
    ADD_FAILURE();
  } catch (const adt::DetailedException& e) {
    EXPECT_NE(std::string(e.what()).find("host_integrity_test.win64\nCallstack:"), std::string::npos) << e.what();
  }
}

// ------------------------------------------------------------------------------------------
// The list tool, run on the build machine.

std::string RunCommand(const std::string& command) {
  const std::string out = (fs::temp_directory_path() / ("qvx-integrity-out-" + std::to_string(std::random_device{}()))).string();
  int rc = std::system((command + " > '" + out + "' 2>&1").c_str());
  std::string text = ReadAll(out);
  fs::remove(out);
  return rc == 0 ? text : "exit " + std::to_string(rc) + ": " + text;
}

// The list of the fixture written by the tool, byte for byte: entries sorted by name, the
// non-ASCII name behind the UTF-8 marker, each value as `xxhsum -H1` gives it.
TEST_F(Install, ToolWritesTheGoldenList) {
  if (!*QVX_INTEGRITY_TOOL) GTEST_SKIP() << "the tool runs on the build machine";
  WriteAll(dir_ / FromUtf8("Привет.txt"), "x");
  fs::remove(dir_ / "qvx64.exe");  // not part of the golden set
  const std::string output = RunCommand(std::string(QVX_INTEGRITY_TOOL) + " '" + dir_.string() + "' qvx64.exe");
  ASSERT_NE(output.find(": 4 files"), std::string::npos) << output;

  const Bytes payload = Entry("\x07\x0B" "Привет.txt", kHashX, 1) + Entry("a.txt", kHashHello, 6) +
                        Entry("empty.bin", kHashEmpty, 0) + Entry("sub\\big.bin", kHashBig, kBigSize);
  Bytes golden;
  PutLe(golden, 0x4ed92dadf6d9ba06, 8);  // xxhsum -H1 of the payload
  PutLe(golden, payload.size(), 4);
  golden += payload;
  EXPECT_EQ(ReadAll(dir_ / "qvx64.win64"), golden);

  // The check accepts it; a tampered file is caught.
  WriteAll(dir_ / "qvx64.exe", "MZ");
  EXPECT_EQ(Check(), "");
  WriteAll(dir_ / "a.txt", "hellO\n");
  EXPECT_EQ(Check().rfind(kHead + "Invalid crc\na.txt\nCallstack:", 0), 0u) << Check();
}

// Every entry the tool writes for a larger set agrees with `xxhsum -H1`, run now.
TEST_F(Install, ToolAgreesWithXxhsum) {
  if (!*QVX_INTEGRITY_TOOL || !*QVX_XXHSUM) GTEST_SKIP() << "the tool and xxhsum run on the build machine";
  for (int i = 0; i < 20; ++i) {
    std::string content(size_t(i) * 7919 + (i % 3 == 0 ? 1048576 : 0), '\0');
    for (size_t k = 0; k < content.size(); ++k) content[k] = char((k * (i + 3)) >> 3);
    WriteAll(dir_ / "data" / ("f" + std::to_string(i) + ".bin"), content);
  }
  ASSERT_NE(RunCommand(std::string(QVX_INTEGRITY_TOOL) + " '" + dir_.string() + "' qvx64.exe").find(" files"),
            std::string::npos);

  std::map<std::string, std::string> expected;  // relative name with "\" -> hash text
  std::istringstream lines(RunCommand("(cd '" + dir_.string() + "' && find . -type f ! -name qvx64.win64 -print0 | xargs -0 " +
                               QVX_XXHSUM + " -H1 2>/dev/null)"));
  for (std::string line; std::getline(lines, line);) {
    std::string hash = line.substr(0, 16), name = line.substr(18 + 2);  // "hash  ./name"
    for (char& c : name)
      if (c == '/') c = '\\';
    expected[name] = hash;
  }
  ASSERT_EQ(expected.size(), 24u);

  const Bytes list = ReadAll(dir_ / "qvx64.win64");
  std::map<std::string, std::string> listed;
  std::string name;
  for (size_t p = 12; p < list.size();) {
    const uint8_t tag = uint8_t(list[p]), size = uint8_t(list[p + 1]);
    const Bytes value = list.substr(p + 2, size);
    if (tag == 1) name = value;
    if (tag == 2) {
      char hex[17];
      uint64_t v = 0;
      for (int i = 7; i >= 0; --i) v = v << 8 | uint8_t(value[size_t(i)]);
      std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v));
      listed[name] = hex;
    }
    p += 2 + size;
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(Check(), "");
}

}  // namespace
