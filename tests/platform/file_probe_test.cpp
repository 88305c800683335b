// Second names of files, the open-without-writers probe and the measurements (both backends).
#include "platform/file_probe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/measurements.h"

namespace plat {
namespace {

// Gives a test its own directory under the system's temporary one and removes it afterwards. Write
// and Read go through the standard streams, so the contents are checked by other means than the
// calls under test.
class PlatformFileProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() / ("qvx_probe_" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    // With an error code remove_all does not throw, so a failed cleanup does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // The platform calls get a backslash before the name on both backends; the stream helpers join
  // natively with root_ / name.
  std::string Path(const std::string& name) const { return root_.string() + "\\" + name; }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(root_ / name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(root_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path root_;
};

TEST_F(PlatformFileProbe, HardLinkSharesTheContentAndReportsWin32Codes) {
  Write("a.txt", "first");
  ASSERT_TRUE(MakeHardLink(Path("b.txt").c_str(), Path("a.txt").c_str())) << LastError();
  // The stream truncates the existing file instead of making a new one, so b.txt still names the
  // same file.
  Write("a.txt", "second");  // one file under two names
  EXPECT_EQ(Read("b.txt"), "second");

  // b.txt exists from the link made above. A missing source and a missing target folder must give
  // different codes.
  const struct {
    std::string newName, existing;
    uint32_t code;
  } failures[] = {
      {"b.txt", "a.txt", kErrorAlreadyExists},
      {"c.txt", "missing.txt", kErrorFileNotFound},
      {"no\\such\\c.txt", "a.txt", kErrorPathNotFound},
  };
  for (const auto& f : failures) {
    // Cleared so that the code of the previous row cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(MakeHardLink(Path(f.newName).c_str(), Path(f.existing).c_str())) << f.newName;
    EXPECT_EQ(LastError(), f.code) << f.newName;
  }
}

TEST_F(PlatformFileProbe, OpensWithoutWritersTellsAWriterApart) {
  Write("data.txt", "x");
  // Filled by the first probe, while nobody writes; it decides below whether a writer can be
  // detected on this file system at all.
  bool leased = false;
  EXPECT_TRUE(OpensWithoutWriters(Path("data.txt").c_str(), &leased));
  EXPECT_FALSE(OpensWithoutWriters(Path("missing.txt").c_str()));
  EXPECT_EQ(LastError(), kErrorFileNotFound);

  const Handle reader = OpenFile(Path("data.txt").c_str(), kAccessRead, kShareRead, Creation::kOpenExisting);
  ASSERT_NE(reader, kInvalidHandle);
  EXPECT_TRUE(OpensWithoutWriters(Path("data.txt").c_str()));  // readers do not count
  CloseFile(reader);

  // Shares reading and writing, so the writer's own share mode does not turn the probe away.
  const Handle writer = OpenFile(Path("data.txt").c_str(), kAccessWrite, kShareRead | kShareWrite,
                                 Creation::kOpenExisting);
  ASSERT_NE(writer, kInvalidHandle);
  // The skip returns from the test at once, so the writer is closed first.
  if (!leased) {
    CloseFile(writer);
    GTEST_SKIP() << "this file system refuses read leases: writers cannot be told here";
  }
  EXPECT_FALSE(OpensWithoutWriters(Path("data.txt").c_str()));
  CloseFile(writer);
  EXPECT_TRUE(OpensWithoutWriters(Path("data.txt").c_str()));
}

TEST(PlatformMeasurements, AnswerPlausibleValues) {
  uint64_t total = 0, available = 0;
  ASSERT_TRUE(SystemMemory(&total, &available));
  EXPECT_GT(total, 16u << 20);
  EXPECT_GT(available, 0u);
  EXPECT_LE(available, total);

  uint64_t privateBytes = 0, workingSet = 0, faults = 0;
  ASSERT_TRUE(ProcessMemory(&privateBytes, &workingSet, &faults));
  EXPECT_GT(workingSet, 0u);  // wine leaves the private bytes and the page faults 0
  EXPECT_GE(privateBytes + faults, 0u);

  uint64_t k0 = 0, u0 = 0, k1 = 0, u1 = 0, tk = 0, tu = 0, sk = 0, su = 0;
  ASSERT_TRUE(ProcessTimes(&k0, &u0));
  // volatile keeps the loop from being optimised away; its 300 million rounds must use enough
  // processor time to show in the counters.
  volatile uint64_t spin = 0;
  for (uint64_t i = 0; i < 300000000ull; ++i) spin = spin + i;
  // Read from the narrowest to the widest count: thread, process, system. The later reading then
  // covers the earlier one, apart from the tick allowed for below.
  ASSERT_TRUE(ThreadTimes(&tk, &tu));
  ASSERT_TRUE(ProcessTimes(&k1, &u1));
  ASSERT_TRUE(SystemTimes(&sk, &su));
  EXPECT_GT(u1 + k1, u0 + k0);  // 100 ns units
  EXPECT_LE(tu, u1 + 200000);  // the two counts may tick at different moments (20 ms)
  EXPECT_GE(sk + su, k1 + u1);
}

}  // namespace
}  // namespace plat
