/*
 * Holds the platform layer's file, listing, module name, path and clock calls to Win32 behaviour.
 * The file tests share a fixture with a fresh temporary directory, which they fill through
 * OpenFile and list through FindFirst, FindNext and FindClose. A failing call is judged by its
 * return value first and by LastError right after, before another call can replace the code. The
 * module, path and time tests need no directory.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/time.h"

namespace plat {
namespace {

// root_ serves the standard library calls; dir_ is the same directory as text, to which Path adds
// a backslash and the name.
class PlatformFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() / ("qvx_plat_" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(root_);
    dir_ = root_.string();
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
  // Creating a name that exists fails here. The assertion ends only this helper, and the calling
  // test goes on with the failure recorded.
  void Create(const std::string& name) {
    const Handle h = OpenFile(Path(name).c_str(), kAccessWrite, kShareNone, Creation::kCreateNew);
    ASSERT_NE(h, kInvalidHandle) << name;
    CloseFile(h);
  }
  // The entries matching a pattern, sorted here because Windows lists in the file system's order.
  std::vector<std::pair<std::string, bool>> List(const std::string& pattern) {
    std::vector<std::pair<std::string, bool>> out;
    FindEntry entry;
    // An invalid handle gives an empty list, so a pattern without matches and a failed search look
    // alike to the caller.
    const Handle h = FindFirst(Path(pattern).c_str(), &entry);
    if (h == kInvalidHandle) return out;
    // FindFirst has already filled the entry, so it is stored before the first FindNext.
    do out.emplace_back(entry.name, entry.directory);
    while (FindNext(h, &entry));
    // FindNext returns false at the end and on errors alike; only the code tells a complete
    // listing. It is read before FindClose, which might change it.
    EXPECT_EQ(LastError(), kErrorNoMoreFiles);
    FindClose(h);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::filesystem::path root_;
  std::string dir_;
};

TEST_F(PlatformFiles, FailuresLeaveTheWin32Code) {
  Create("exists.txt");
  std::filesystem::create_directory(root_ / "folder");
  // A missing last component is "file not found", a missing folder before it "path not found",
  // even for kCreateAlways, which makes no folders. Opening a folder as a file is refused as
  // access denied.
  const struct {
    std::string name;
    uint32_t access;
    Creation creation;
    uint32_t code;
  } cases[] = {
      {"missing.txt", kAccessRead, Creation::kOpenExisting, kErrorFileNotFound},
      {"nowhere\\a.txt", kAccessRead, Creation::kOpenExisting, kErrorPathNotFound},
      {"nowhere\\a.txt", kAccessWrite, Creation::kCreateAlways, kErrorPathNotFound},
      {"exists.txt", kAccessWrite, Creation::kCreateNew, kErrorFileExists},
      {"folder", kAccessRead, Creation::kOpenExisting, kErrorAccessDenied},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_EQ(OpenFile(Path(c.name).c_str(), c.access, kShareRead, c.creation), kInvalidHandle) << c.name;
    EXPECT_EQ(LastError(), c.code) << c.name;
  }
  FindEntry entry;
  // Searches draw the same line: no match in an existing folder against a folder that is missing.
  EXPECT_EQ(FindFirst(Path("*.none").c_str(), &entry), kInvalidHandle);
  EXPECT_EQ(LastError(), kErrorFileNotFound);
  EXPECT_EQ(FindFirst(Path("nowhere\\*").c_str(), &entry), kInvalidHandle);
  EXPECT_EQ(LastError(), kErrorPathNotFound);
}

TEST_F(PlatformFiles, ReadWriteSeekAndSize) {
  // Reading and writing share this one handle and its position, which stands at 10 after the
  // write.
  const Handle h = OpenFile(Path("data").c_str(), kAccessRead | kAccessWrite, kShareNone, Creation::kCreateAlways);
  ASSERT_NE(h, kInvalidHandle);
  uint32_t done = 0;
  EXPECT_TRUE(WriteFile(h, "0123456789", 10, &done));
  EXPECT_EQ(done, 10u);
  int64_t size = 0;
  EXPECT_TRUE(FileSize(h, &size));
  EXPECT_EQ(size, 10);
  uint64_t position = 0;
  // From the end 10 - 3 = 7, then from there 7 - 2 = 5. Reading 8 bytes at 5 finds only five,
  // "56789", and still succeeds.
  EXPECT_TRUE(SeekFile(h, -3, SeekFrom::kEnd, &position));
  EXPECT_EQ(position, 7u);
  EXPECT_TRUE(SeekFile(h, -2, SeekFrom::kCurrent, &position));
  EXPECT_EQ(position, 5u);
  char buffer[8];
  EXPECT_TRUE(ReadFile(h, buffer, 8, &done));
  EXPECT_EQ(std::string(buffer, done), "56789");
  // Reading at the end is a success with zero bytes, so callers must look at the count to stop.
  EXPECT_TRUE(ReadFile(h, buffer, 8, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(SeekFile(h, -1, SeekFrom::kBegin, &position));
  FlushFile(h);
  CloseFile(h);
}

TEST_F(PlatformFiles, PatternsMatchTheLastComponentIgnoringCase) {
  for (const char* name : {"Alpha.txt", "beta.TXT", "gamma.log", "ab"}) Create(name);
  std::filesystem::create_directory(root_ / "Sub.txt");
  using Entries = std::vector<std::pair<std::string, bool>>;
  // List sorts by byte value, capitals before small letters, hence Sub.txt before beta.TXT.
  // Folders match patterns like files do.
  EXPECT_EQ(List("*.txt"), (Entries{{"Alpha.txt", false}, {"Sub.txt", true}, {"beta.TXT", false}}));
  EXPECT_EQ(List("A?PHA.*"), (Entries{{"Alpha.txt", false}}));
  EXPECT_EQ(List("?b"), (Entries{{"ab", false}}));
  EXPECT_EQ(List("a?"), (Entries{{"ab", false}}));
  EXPECT_EQ(List("GAMMA.LOG"), (Entries{{"gamma.log", false}}));
  EXPECT_EQ(List("*"), (Entries{{".", true},
                                {"..", true},
                                {"Alpha.txt", false},
                                {"Sub.txt", true},
                                {"ab", false},
                                {"beta.TXT", false},
                                {"gamma.log", false}}));
  // "*.*" also takes names without a dot, such as ab: four files, one folder and the two dot
  // entries make 7.
  EXPECT_EQ(List("*.*").size(), 7u);
}

TEST(PlatformModule, ModuleFileNameNamesThisTest) {
  char path[1024];
  const uint32_t n = ModuleFileName(path, sizeof path);
  ASSERT_GT(n, 0u);
  // The returned length leaves out the terminating zero.
  EXPECT_EQ(std::string(path).size(), n);
  EXPECT_NE(std::string(path).find("platform_files_test"), std::string::npos) << path;
  char small[8];
  // A path that does not fit gives 0, not a shortened name.
  EXPECT_EQ(ModuleFileName(small, sizeof small), 0u);
}

TEST(PlatformNativePath, PlainNamesStayAndLongOnesGiveNothing) {
  char out[64];
  NativePath("name.txt", out, sizeof out);
  EXPECT_STREQ(out, "name.txt");
  char tiny[4];
  // The name needs 9 bytes with its zero and 4 are there. The result is empty, since a cut path
  // could name another file.
  NativePath("name.txt", tiny, sizeof tiny);
  EXPECT_STREQ(tiny, "");
}

TEST(PlatformTime, LocalTimeAndTicks) {
  LocalTime t;
  GetLocalTime(&t);
  EXPECT_GE(t.year, 2020);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
  EXPECT_TRUE(t.second >= 0 && t.second <= 59);
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999);
  const TickCount64Function tick = LookupTickCount64();
  ASSERT_NE(tick, nullptr);
  const uint64_t a = tick();
  // Taken between two 64-bit readings, so it can be compared with the first.
  const uint32_t low = TickCount32();
  const uint64_t b = tick();
  EXPECT_LE(a, b);
  // The unsigned difference survives a wrap of the 32-bit count: 1 - 0xFFFFFFFF gives 2. Up to a
  // second may pass between the readings.
  EXPECT_LE(uint32_t(low - uint32_t(a)), 1000u);
}

}  // namespace
}  // namespace plat
