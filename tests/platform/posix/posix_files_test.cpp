// The POSIX backend: Windows-1251 names on a UTF-8 file system, NTFS listing order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/cp1251_literal.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace plat {
namespace {

// Keeps the directory as text only: tests add "/" for direct system calls and a backslash for the
// platform layer.
class PosixFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    dir_ = (std::filesystem::temp_directory_path() / ("qvx_posix_" + std::to_string(random()))).string();
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // Creates a file under its UTF-8 (or raw) name.
  void CreateNative(const std::string& name) {
    // Goes past the platform layer, so the bytes of the name reach the disk unconverted, even
    // invalid UTF-8.
    const int fd = ::open((dir_ + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
  // Returns the names unsorted, because their order is itself under test.
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    FindEntry entry;
    const Handle h = FindFirst((dir_ + "\\*").c_str(), &entry);
    if (h == kInvalidHandle) return names;
    do names.push_back(entry.name);
    while (FindNext(h, &entry));
    FindClose(h);
    return names;
  }

  std::string dir_;
};

TEST(PosixNativePath, ConvertsTheCodePageAndSeparators) {
  char out[256];
  // The suffix turns the literal into Windows-1251 bytes; the expected text below stays UTF-8, as
  // the source is.
  NativePath("C:\\Папка\\Отчёт №1 – €.txt"_w1251, out, sizeof out);
  EXPECT_STREQ(out, "C:/Папка/Отчёт №1 – €.txt");
  char small[6];
  NativePath("Папка"_w1251, small, sizeof small);  // 10 bytes of UTF-8 do not fit
  EXPECT_STREQ(small, "");
}

TEST_F(PosixFiles, ListsInNtfsOrder) {
  for (const char* name : {"b.txt", "Яма", "_u", "A.txt", "жук", "Z", "a1", "Ёж"}) CreateNative(name);
  // Compared by capital letters: a1 falls between A.txt and b.txt, and Z (0x5A) comes before _
  // (0x5F), which small letters would reverse. Ё (U+0401) precedes Ж (U+0416).
  const std::vector<std::string> expected = {
      ".", "..", "A.txt", "a1", "b.txt", "Z", "_u", "Ёж"_w1251, "жук"_w1251, "Яма"_w1251,
  };
  EXPECT_EQ(Listing(), expected);
}

TEST_F(PosixFiles, NamesOutsideTheCodePageAreListedWithQuestionMarks) {
  CreateNative("日本.txt");
  CreateNative("bad\xFF.bin");
  // One mark stands for a whole character, not for its three bytes, and one for the invalid byte
  // 0xFF. The order follows the converted names: "?" (0x3F) comes before B (0x42), while 日 itself
  // would come after.
  const std::vector<std::string> expected = {".", "..", "??.txt", "bad?.bin"};
  EXPECT_EQ(Listing(), expected);
}

TEST_F(PosixFiles, WindowsNamesReachTheDiskAsUtf8) {
  const std::string name = dir_ + "\\" + "Отчёт.txt"_w1251;
  const Handle h = OpenFile(name.c_str(), kAccessWrite, kShareNone, Creation::kCreateNew);
  ASSERT_NE(h, kInvalidHandle);
  CloseFile(h);
  struct stat st;
  // Asks the system directly for the UTF-8 name. Reopening through OpenFile would also succeed if
  // the name had been stored unconverted.
  EXPECT_EQ(::stat((dir_ + "/Отчёт.txt").c_str(), &st), 0);
}

TEST(PosixModule, ModuleFileNameIsTheExecutable) {
  char expected[4096];
  // readlink writes no terminating zero, so one byte is kept back for it.
  const ssize_t n = ::readlink("/proc/self/exe", expected, sizeof expected - 1);
  ASSERT_GT(n, 0);
  expected[n] = 0;
  char path[4096];
  EXPECT_EQ(ModuleFileName(path, sizeof path), uint32_t(n));
  EXPECT_STREQ(path, expected);  // an ASCII build path converts to itself
}

TEST(PosixErrors, ErrnoMapsToWin32Codes) {
  // The codes are written as numbers, independent of the layer's own constants. EEXIST becomes 80,
  // the "file exists" of an exclusive create.
  const struct {
    int e;
    uint32_t code;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EACCES, 5}, {EEXIST, 80}, {ENOSPC, 112}, {EBADF, 6}};
  for (const auto& c : cases) EXPECT_EQ(ErrnoToWin32(c.e), c.code) << c.e;
}

}  // namespace
}  // namespace plat
