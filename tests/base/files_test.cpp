/*
 * Exercises file access, folder listing, path building and the stream base classes. The file tests
 * share a fixture that makes a fresh folder for each test and has helpers that open a File of
 * their own, so a test can check on disk what another File wrote. Failures are turned into strings
 * by OpenError and IoError and compared with expected texts. The path tests work on buffers in
 * memory, and the stream tests run the base classes' default methods through small recording
 * subclasses.
 */
#include "base/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/cp1251_literal.h"
#include "base/exceptions.h"
#include "platform/errors.h"

namespace adt {
namespace {

std::string SystemText(uint32_t code) {
  char text[1024];
  const uint32_t n = plat::SystemMessage(code, false, text, sizeof text);
  return std::string(text, n);
}

// A fresh folder under the system's temporary folder, removed afterwards.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() / ("qvx_files_" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(root_);
    dir_ = root_.string();
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string Path(const char* name) const { return dir_ + "\\" + name; }
  void WriteFile(const std::string& path, const std::string& content) {
    File f(path.c_str(), kFileWrite | kCreateAlways);
    f.Write(content.data(), int32_t(content.size()));
  }
  std::string ReadAll(const std::string& path) {
    File f(path.c_str(), kFileRead);
    std::string out(size_t(f.Size()), '\0');
    EXPECT_EQ(f.Read(out.data(), int32_t(out.size())), int32_t(out.size()));
    return out;
  }

  std::filesystem::path root_;
  std::string dir_;
};

std::string OpenError(const std::string& name, uint32_t mode) {
  try {
    File f(name.c_str(), mode);
  } catch (const IOException& e) {
    return e.what();
  }
  return "(opened)";
}

TEST_F(FilesTest, OpenFailuresNameTheFileAndTheSystemText) {
  const struct {
    std::string name;
    uint32_t mode;
    uint32_t code;
  } cases[] = {
      {Path("missing.txt"), kFileRead, plat::kErrorFileNotFound},
      {Path("no_such_folder\\a.txt"), kFileRead, plat::kErrorPathNotFound},
      {Path("existing.txt"), kFileWrite | kCreateNew, plat::kErrorFileExists},
  };
  // Must exist before the loop, since the third case expects kCreateNew to fail on a file already
  // there.
  WriteFile(Path("existing.txt"), "x");
  for (const auto& c : cases)
    EXPECT_EQ(OpenError(c.name, c.mode), "\"" + c.name + "\": " + SystemText(c.code)) << c.name;
}

TEST_F(FilesTest, WritesReadsAndMovesThroughAFile) {
  const std::string name = Path("data.bin");
  File f(name.c_str(), kFileReadWrite | kCreateNew);
  EXPECT_TRUE(f.IsOpen());
  EXPECT_STREQ(f.Name().Text(), name.c_str());
  f.Write("hello world", 11);
  EXPECT_EQ(f.Size(), 11);
  EXPECT_EQ(f.Available(), 0u);

  char buffer[16] = {};
  f.Seek(6);
  EXPECT_EQ(f.Available(), 5u);
  EXPECT_EQ(f.Read(buffer, 16), 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_EQ(f.Read(buffer, 16), 0);  // at the end

  f.Seek(5);
  // The cast gives 0xFFFFFFFE, which Skip must take as -2: from 5 back to 3, the second 'l'.
  // Reading it leaves the position at 4, and the skip of 2 below lands on 6, the 'w'.
  f.Skip(uint32_t(-2));  // a signed move back
  EXPECT_EQ(f.Read(buffer, 1), 1);
  EXPECT_EQ(buffer[0], 'l');
  f.Skip(2);
  EXPECT_EQ(f.Read(buffer, 1), 1);
  EXPECT_EQ(buffer[0], 'w');

  // The position is 7 here, so without this step the parts would overwrite "orl".
  f.SeekToEnd();
  const part parts[] = {{1, "!"}, {0, ""}, {2, "?!"}};
  f.WriteParts(parts, 3);
  f.Flush();
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(ReadAll(name), "hello world!?!");
}

// The two open modes keep the content and write from the start, so three bytes replace "old" and "
// text" stays. kCreateAlways empties the file first, leaving just "z". On a missing file
// kOpenAlways creates an empty one.
TEST_F(FilesTest, CreationModes) {
  const std::string name = Path("modes.txt");
  WriteFile(name, "old text");
  { File f(name.c_str(), kFileWrite | kOpenExisting); f.Write("new", 3); }
  EXPECT_EQ(ReadAll(name), "new text");
  { File f(name.c_str(), kFileWrite | kOpenAlways); f.Write("NEW", 3); }
  EXPECT_EQ(ReadAll(name), "NEW text");
  { File f(name.c_str(), kFileWrite | kCreateAlways); f.Write("z", 1); }
  EXPECT_EQ(ReadAll(name), "z");
  const std::string fresh = Path("fresh.txt");
  { File f(fresh.c_str(), kFileWrite | kOpenAlways); }
  EXPECT_EQ(ReadAll(fresh), "");
}

// Without an open file, size, skip and flush do nothing or give 0, and Seek accepts 0; seeking to
// 1 or reading throws.
TEST_F(FilesTest, AClosedFileSeeksOnlyToZero) {
  File f;
  EXPECT_FALSE(f.IsOpen());
  EXPECT_NO_THROW(f.Seek(0));
  try {
    f.Seek(1);
    FAIL() << "no exception";
  } catch (const IOException& e) {
    EXPECT_STREQ(e.what(), "Файл не открыт");
  }
  EXPECT_EQ(f.Size(), 0);
  EXPECT_EQ(f.Available(), 0u);
  EXPECT_NO_THROW(f.Skip(10));
  EXPECT_NO_THROW(f.SeekToEnd());
  EXPECT_NO_THROW(f.Flush());
  char c;
  EXPECT_THROW(f.Read(&c, 1), IOException);
}

TEST_F(FilesTest, FailedCallsThrowWithoutAName) {
  const std::string name = Path("readonly.txt");
  WriteFile(name, "abc");
  File f(name.c_str(), kFileRead);
  try {
    f.Write("x", 1);
    FAIL() << "no exception";
  } catch (const IOException& e) {
    const std::string message = e.what();
    EXPECT_EQ(message.rfind("\"\": ", 0), 0u) << message;
    EXPECT_GT(message.size(), 4u) << "the system text is missing";
  }
  // The file stays usable.
  char buffer[3];
  EXPECT_EQ(f.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(FilesTest, AvailableBeyondFourGigabytes) {
  const std::string name = Path("large.bin");
  File f(name.c_str(), kFileReadWrite | kCreateNew);
  // 5 GiB does not fit in 32 bits, so Available must report its largest value instead of the low
  // bits, which would give 1 GiB.
  const uint64_t size = 5ull << 30;
  f.Seek(size - 1);  // a sparse file: only the last byte is written
  f.Write("x", 1);
  EXPECT_EQ(f.Size(), int64_t(size));
  f.Seek(0);
  EXPECT_EQ(f.Available(), 0xFFFFFFFFu);
  f.Seek(size - 10);
  EXPECT_EQ(f.Available(), 10u);
  f.Seek(size + 5);  // behind the end
  // Five bytes past the end also give the maximum, so that value does not prove that data follows.
  EXPECT_EQ(f.Available(), 0xFFFFFFFFu);
}

TEST_F(FilesTest, AReaderWithoutSharingBitsJoinsAWriter) {
  const std::string name = Path("shared.log");
  File writer(name.c_str(), kFileWrite | kShareRead | kCreateAlways);
  writer.Write("line", 4);
  // Sharing only reading is refused while a writer holds the file (Windows only).
  const ScopedHandle plain(OpenFileHandle(name.c_str(), kFileRead | kShareRead));
  // OpenFileHandle reports failure by its return value, without an exception. The error code is
  // checked only if the open was refused, because other systems may let it through.
  if (plain.Get() == plat::kInvalidHandle) {
    EXPECT_EQ(plat::LastError(), plat::kErrorSharingViolation);
  }
  // The second attempt shares writing too.
  File reader(name.c_str(), kFileRead);
  char buffer[4];
  EXPECT_EQ(reader.Read(buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "line");
}

TEST_F(FilesTest, CyrillicNamesRoundTrip) {
  const char* name = "Отчёт №1 (копия).txt"_w1251;
  WriteFile(Path(name), "данные");
  std::vector<std::string> listed;
  // The constructor already stands on the first entry, so kind is tested before Next. The name is
  // copied into the list before f moves on.
  for (FindFile f(dir_.c_str()); f.kind != FindFile::kEnd; f.Next()) listed.push_back(f.name);
  EXPECT_EQ(listed, std::vector<std::string>{name});
  EXPECT_EQ(ReadAll(Path(listed.at(0).c_str())), "данные");
}

TEST_F(FilesTest, ListingReportsFoldersAndFilesWithoutDots) {
  std::filesystem::create_directory(root_ / "sub");
  WriteFile(Path("file.txt"), "1");
  for (const std::string& dir : {dir_, dir_ + "\\"}) {
    FindFile f(dir.c_str());
    EXPECT_STREQ(f.dir, dir.c_str());
    std::vector<std::pair<std::string, int>> seen;
    while (f.kind != FindFile::kEnd) {
      seen.emplace_back(f.name, f.kind);
      f.Next();
    }
    std::sort(seen.begin(), seen.end());
    const std::vector<std::pair<std::string, int>> expected = {{"file.txt", FindFile::kFile},
                                                               {"sub", FindFile::kDirectory}};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(f.valid);
    f.Next();  // past the end stays at the end
    EXPECT_EQ(f.kind, FindFile::kEnd);
    EXPECT_STREQ(f.name, "");
  }
}

TEST_F(FilesTest, ListingOfEmptyOrMissingFolders) {
  std::filesystem::create_directory(root_ / "empty");
  // A missing folder looks like an empty one: the listing is at its end at once and nothing is
  // thrown.
  for (const std::string& dir : {Path("empty"), Path("missing")}) {
    FindFile f(dir.c_str());
    EXPECT_EQ(f.kind, FindFile::kEnd) << dir;
    EXPECT_STREQ(f.name, "");
  }
  FindFile missing(Path("missing").c_str());
  EXPECT_FALSE(missing.valid);
}

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// The message of the IOException that f throws, or "" when it throws none.
template <typename F>
std::string IoError(F&& f) {
  try {
    f();
  } catch (const IOException& e) {
    return e.what();
  }
  return "";
}

std::string TooLong(const std::string& path) {
  return std::string("Путь длиннее 260 символов: \""_w1251) + path + "\"";
}

// A cut path names another file: a path that does not fit is refused and the buffer kept.
TEST(Paths, CopyPathRefusesWhatDoesNotFit) {
  char path[kMaxPath + 1];
  std::memset(path, 'x', sizeof path);
  CopyPath(path, nullptr);
  EXPECT_STREQ(path, "");
  CopyPath(path, "C:\\dir");
  EXPECT_STREQ(path, "C:\\dir");
  CopyPath(path, Repeat('a', 260).c_str());
  EXPECT_EQ(std::string(path), Repeat('a', 260));
  CopyPath(path, "C:\\dir");
  const std::string long261 = Repeat('a', 261);
  EXPECT_EQ(IoError([&] { CopyPath(path, long261.c_str()); }), TooLong(long261));
  EXPECT_STREQ(path, "C:\\dir");
}

TEST(Paths, AddTrailingBackslashAndAppendPath) {
  // Lengths decide the long cases: 251 + 1 + 8 = 260 fits, 255 + 1 + 8 = 264 does not. With 259
  // the separator alone still fits; at 260 a null name adds nothing and is no error.
  const struct {
    std::string path;
    const char* name;
    std::string expected;  // empty: refused
  } cases[] = {
      {"", "a.txt", "a.txt"},
      {"C:\\dir", "a.txt", "C:\\dir\\a.txt"},
      {"C:\\dir\\", "a.txt", "C:\\dir\\a.txt"},
      {"C:\\dir", nullptr, "C:\\dir\\"},
      {"C:\\dir", "", "C:\\dir\\"},
      {Repeat('p', 251), "abcdefgh", Repeat('p', 251) + "\\abcdefgh"},  // 260 exactly
      {Repeat('p', 255), "abcdefgh", ""},
      {Repeat('p', 259), "name", ""},
      {Repeat('p', 259), nullptr, Repeat('p', 259) + "\\"},
      {Repeat('p', 260), "name", ""},
      {Repeat('p', 260), nullptr, Repeat('p', 260)},
  };
  for (const auto& c : cases) {
    char path[kMaxPath + 1];
    CopyPath(path, c.path.c_str());
    const std::string error = IoError([&] { AppendPath(path, c.name); });
    if (c.expected.empty()) {
      // The message shows the whole path that was wanted, separator included, while the buffer
      // keeps the old one. back() needs a non-empty path and the sum a non-null name, which holds
      // for the refused cases.
      const std::string separator = c.path.back() == '\\' ? "" : "\\";
      EXPECT_EQ(error, TooLong(c.path + separator + c.name)) << c.path.size();
      EXPECT_EQ(std::string(path), c.path) << c.path.size();
    } else {
      EXPECT_EQ(error, "") << c.path.size();
      EXPECT_EQ(std::string(path), c.expected) << c.path.size();
    }
  }
  char path[kMaxPath + 1] = "";
  // An empty path gets no backslash, which would turn a relative name into one at the root.
  AddTrailingBackslash(path);
  EXPECT_STREQ(path, "");
}

TEST(Paths, StripFileName) {
  char drive[] = "C:/dir/sub/file.txt";
  // The returned pointer marks the cut separator, here index 10, and the slashes before it become
  // backslashes. It also tells the two later results apart: both texts end up empty, but a bare
  // name gives null and a file at the root gives the start.
  EXPECT_EQ(StripFileName(drive), drive + 10);
  EXPECT_STREQ(drive, "C:\\dir\\sub");
  char bare[] = "file.txt";
  EXPECT_EQ(StripFileName(bare), nullptr);
  EXPECT_STREQ(bare, "");
  char root[] = "\\file";
  EXPECT_EQ(StripFileName(root), root);
  EXPECT_STREQ(root, "");
}

// A source of `size` bytes that records how much each Read asked for.
class RecordingInput : public InputStream {
 public:
  RecordingInput(uint32_t size, int32_t maxRead) : left_(size), maxRead_(maxRead) {}
  int32_t Read(void* buffer, int32_t n) override {
    asked.push_back(n);
    // Gives at most maxRead_ bytes, and 0 once the source is used up. The size must fit in int32_t
    // for the cast to hold.
    const int32_t got = std::min({n, maxRead_, int32_t(left_)});
    std::memset(buffer, 0, size_t(got));
    left_ -= uint32_t(got);
    return got;
  }
  std::vector<int32_t> asked;

 private:
  uint32_t left_;
  int32_t maxRead_;
};

TEST(Streams, DefaultSkipReadsThroughAKilobyteBuffer) {
  RecordingInput whole(5000, 5000);
  whole.Skip(1500);
  EXPECT_EQ(whole.asked, (std::vector<int32_t>{1024, 476}));

  RecordingInput shortReads(5000, 300);
  shortReads.Skip(1500);
  // Each read brings 300, so 1500, 1200, 900, 600 and 300 are still wanted in turn, and the first
  // two are capped at 1024.
  EXPECT_EQ(shortReads.asked, (std::vector<int32_t>{1024, 1024, 900, 600, 300}));

  RecordingInput tooShort(100, 5000);
  tooShort.Skip(1500);
  // The second read returns 0, which ends the skip without an exception although 1400 bytes are
  // missing.
  EXPECT_EQ(tooShort.asked, (std::vector<int32_t>{1024, 1024}));
}

class RecordingOutput : public OutputStream {
 public:
  void Write(const void* buffer, int32_t n) override { writes.emplace_back(static_cast<const char*>(buffer), size_t(n)); }
  std::vector<std::string> writes;
};

TEST(Streams, DefaultWritePartsWritesEachPartInOrder) {
  RecordingOutput out;
  const part parts[] = {{3, "abc"}, {0, ""}, {2, "de"}};
  out.WriteParts(parts, 3);
  // The empty part still reaches Write, as a call with length 0.
  EXPECT_EQ(out.writes, (std::vector<std::string>{"abc", "", "de"}));
}

}  // namespace
}  // namespace adt
