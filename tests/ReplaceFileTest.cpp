// The results file's save on the platform the tests run on (Linux, or
// Windows under Wine): the whole text, or the older file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Failure.h"
#include "System.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace timecalc {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

constexpr const char* kName = "YourKOVRun.txt";

// Each test in a fresh directory of its own, the current one while it runs.
class ReplaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = fs::temp_directory_path() / (std::string("timecalc-save-") + test->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
    previous_ = fs::current_path();
    fs::current_path(scratch_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    std::error_code ignored;
    fs::permissions(scratch_ / kName, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(scratch_, ignored);
  }

  static void save(std::string_view bytes) { defaultSystem().replaceFile(kName, bytes); }

  // The report of a save that must fail.
  static std::string failedSave(std::string_view bytes) {
    try {
      save(bytes);
    } catch (const Failure& failure) {
      return failure.what();
    }
    return "";
  }

  static void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  static std::optional<std::string> read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // The names in the directory: a save leaves nothing of its own behind.
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(scratch_)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

 private:
  fs::path scratch_;
  fs::path previous_;
};

TEST_F(ReplaceFile, WritesExactlyTheBytesGiven) {
  const std::string texts[] = {
      "Vuzavovo Reru\t 0:00.00\r\n", "a\r\n\r\nTotal time\t0:00.00", "\0\n\r\x1a\xff"s, "",
      std::string(200000, 'x'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    save(text);
    EXPECT_EQ(read(kName), text);
    EXPECT_EQ(names(), std::vector<std::string>{kName});
  }
}

TEST_F(ReplaceFile, ReplacesAnOlderFileWhole) {
  write(kName, std::string(100000, 'o') + "Total time\t9:99.99");
  save("new\r\n");
  EXPECT_EQ(read(kName), "new\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{kName});
}

TEST_F(ReplaceFile, LeavesAFolderOfThatNameAlone) {
  fs::create_directory(kName);
  write(fs::path(kName) / "inside", "kept");
  EXPECT_TRUE(failedSave("new").starts_with("Cannot save YourKOVRun.txt ("));
  EXPECT_EQ(read(fs::path(kName) / "inside"), "kept");
  EXPECT_EQ(names(), std::vector<std::string>{kName});
}

TEST_F(ReplaceFile, LeavesAReadOnlyFileAlone) {
  write(kName, "OLD RUN\r\n");
  fs::permissions(kName, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
#ifndef _WIN32  // on Windows, the file's read-only mark is what counts
  if (std::ofstream(kName, std::ios::app)) {
    GTEST_SKIP() << "this user may write a read-only file (root)";
  }
#endif
  EXPECT_TRUE(failedSave("new").starts_with("Cannot save YourKOVRun.txt ("));
  EXPECT_EQ(read(kName), "OLD RUN\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{kName});
}

#ifndef _WIN32
TEST_F(ReplaceFile, ReplacesTheTargetOfALink) {
  fs::create_directory("elsewhere");
  write("elsewhere/run.txt", "OLD RUN\r\n");
  fs::create_symlink("elsewhere/run.txt", kName);
  save("new\r\n");
  EXPECT_TRUE(fs::is_symlink(kName));
  EXPECT_EQ(read("elsewhere/run.txt"), "new\r\n");
  EXPECT_EQ(names(), (std::vector<std::string>{kName, "elsewhere"}));
  // A link to a link, each relative to its own folder.
  fs::create_symlink("run.txt", "elsewhere/link");
  fs::remove(kName);
  fs::create_symlink("elsewhere/link", kName);
  save("newer\r\n");
  EXPECT_TRUE(fs::is_symlink(kName));
  EXPECT_TRUE(fs::is_symlink("elsewhere/link"));
  EXPECT_EQ(read("elsewhere/run.txt"), "newer\r\n");
  // A link that leads back to itself is reported, not followed forever.
  fs::remove(kName);
  fs::create_symlink(kName, kName);
  EXPECT_EQ(failedSave("new"), "Cannot save YourKOVRun.txt (Too many levels of symbolic links)");
}

TEST_F(ReplaceFile, NeverOpensAFifo) {
  ASSERT_EQ(::mkfifo(kName, 0666), 0);
  EXPECT_EQ(failedSave("new"), "Cannot save YourKOVRun.txt (not a regular file)");
  EXPECT_TRUE(fs::is_fifo(kName));
  EXPECT_EQ(names(), std::vector<std::string>{kName});
}

TEST_F(ReplaceFile, KeepsTheOlderFileWhenTheWriteFails) {
  // A file-size limit of 4 bytes: the new text does not fit.
  write(kName, "OLD RUN\r\n");
  struct rlimit previous {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  const auto previousAction = std::signal(SIGXFSZ, SIG_IGN);
  const struct rlimit small { .rlim_cur = 4, .rlim_max = previous.rlim_max };
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string report = failedSave("Vuzavovo Reru\t 0:00.00\r\n");
  static_cast<void>(::setrlimit(RLIMIT_FSIZE, &previous));
  static_cast<void>(std::signal(SIGXFSZ, previousAction));
  EXPECT_EQ(report, "Cannot save YourKOVRun.txt (File too large)");
  EXPECT_EQ(read(kName), "OLD RUN\r\n");
  EXPECT_EQ(names(), std::vector<std::string>{kName});
}

TEST_F(ReplaceFile, KeepsThePermissionsOfTheOlderFile) {
  write(kName, "OLD RUN\r\n");
  fs::permissions(kName, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  save("new\r\n");
  EXPECT_EQ(fs::status(kName).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}
#endif

}  // namespace
}  // namespace timecalc
