// What every implementation of System does, the same suite for each: the
// platform's own (Linux, or Windows under Wine) and the tests' fake, which is
// held to the platforms' behaviour here. Each implementation is given its
// input all at once, as a file gives it, and its output is collected. What
// one cannot do is skipped for it, saying why. The fake saves through the
// platform it wraps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "Console.h"
#include "Failure.h"
#include "FakeSystem.h"
#include "System.h"
#include "TestSupport.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace timecalc {
namespace {

namespace fs = std::filesystem;

long processId() {
#ifdef _WIN32
  return static_cast<long>(_getpid());
#else
  return static_cast<long>(getpid());
#endif
}

// A number of this process's own: Wine gives the same process ids again from
// one run to the next, and a run that was killed leaves its files behind.
unsigned processToken() {
  static const unsigned token = std::random_device{}();
  return token;
}

// A file in the temporary folder that holds `content`, open for reading (or
// for writing too), removed with it.
class TempFile {
 public:
  TempFile(const std::string& name, std::string_view content, const char* mode)
      : path_(pathOf(name)) {
    std::ofstream(path_, std::ios::binary) << content;
    file_.reset(std::fopen(path_.string().c_str(), mode));
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    file_.reset();
    std::error_code ignored;
    fs::remove(path_, ignored);
  }

  [[nodiscard]] int descriptor() const {
#ifdef _WIN32
    return _fileno(file_.get());
#else
    return fileno(file_.get());
#endif
  }

  // What the file holds now.
  [[nodiscard]] std::string content() const {
    std::ifstream file(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
  }

  // A name in the temporary folder of this test, in this process: the tests
  // may run side by side.
  static fs::path pathOf(const std::string& name) {
    return fs::temp_directory_path() / uniqueName(name);
  }

 private:
  static std::string uniqueName(const std::string& name) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string unique = "timecalc-contract-" + std::to_string(processId()) + '-' +
                         std::to_string(processToken()) + '-' + test->test_suite_name() + '-' +
                         test->name() + '-' + name;
    std::replace(unique.begin(), unique.end(), '/', '-');
    return unique;
  }

  struct Closer {
    void operator()(std::FILE* file) const { static_cast<void>(std::fclose(file)); }
  };
  fs::path path_;
  std::unique_ptr<std::FILE, Closer> file_;
};

// The results file in the temporary folder, removed with it.
class SavedFile {
 public:
  SavedFile() = default;
  SavedFile(const SavedFile&) = delete;
  SavedFile& operator=(const SavedFile&) = delete;
  ~SavedFile() {
#ifdef _WIN32
    SetFileAttributesA(name_.c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
    std::error_code ignored;
    fs::remove(name_, ignored);
    fs::remove(otherName(), ignored);
  }

  [[nodiscard]] const std::string& name() const { return name_; }
  // Another name a test may give the file (a hard link), removed with it.
  [[nodiscard]] std::string otherName() const { return name_ + ".other"; }
  // What the file holds, under its name or another.
  [[nodiscard]] std::optional<std::string> saved(const std::string& under = {}) const {
    std::ifstream file(under.empty() ? name_ : under, std::ios::binary);
    if (!file) {
      return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // Until the end of the test, every save fails in the write: on Windows,
  // the older file is marked read-only; elsewhere, no file may grow beyond
  // 4 bytes.
  void refuse() {
#ifdef _WIN32
    SetFileAttributesA(name_.c_str(), FILE_ATTRIBUTE_READONLY);
#else
    limit_.emplace(4);
#endif
  }

 private:
  std::string name_ = TempFile::pathOf("results.txt").string();
#ifndef _WIN32
  std::optional<testing::FileSizeLimit> limit_;
#endif
};

// The platform's own calls, over files.
class Platform {
 public:
  explicit Platform(std::string_view input) : input_("input", input, "rb") {}
  static System& system() { return defaultSystem(); }
  [[nodiscard]] int input() const { return input_.descriptor(); }
  [[nodiscard]] int output() const { return output_.descriptor(); }
  [[nodiscard]] std::string written() const { return output_.content(); }
  // A descriptor open for reading only: every write fails.
  [[nodiscard]] int failingOutput() const { return readOnly_.descriptor(); }
  // A descriptor open for writing only: every read fails.
  [[nodiscard]] int failingInput() const { return writeOnly_.descriptor(); }
  SavedFile& file() { return file_; }
  // Console text has the platform's line ends, and a failure gives the
  // system's own reason: on Windows, Windows' own, not the C runtime's errno.
#ifdef _WIN32
  static constexpr std::string_view kLineEnd = "\r\n";
  static constexpr std::string_view kReasons = "Windows";
#else
  static constexpr std::string_view kLineEnd = "\n";
  static constexpr std::string_view kReasons = "generic";
#endif
  static constexpr bool kKnowsWhatIsThere = true;  // a file's input is all there
  static constexpr std::string_view kCannotFail{};
  static constexpr std::string_view kFileHasNames{};

 private:
  TempFile input_;
  TempFile output_{"output", "", "w+b"};
  TempFile readOnly_{"read-only", "", "rb"};
  TempFile writeOnly_{"write-only", "", "wb"};
  SavedFile file_;
};

// The tests' console in memory. It saves through the platform it wraps.
class Fake {
 public:
  explicit Fake(std::string_view input) : console_{std::string(input)} {}
  System& system() { return console_; }
  [[nodiscard]] static int input() { return kStandardInput; }
  [[nodiscard]] static int output() { return kStandardOutput; }
  [[nodiscard]] std::string written() const { return console_.written; }
  [[nodiscard]] int failingOutput() {
    console_.failing = true;
    return kStandardOutput;
  }
  [[nodiscard]] int failingInput() {
    console_.failingReads = true;
    return kStandardInput;
  }
  SavedFile& file() { return file_; }
  static constexpr std::string_view kLineEnd = "\n";
  static constexpr std::string_view kReasons = "generic";
  static constexpr bool kKnowsWhatIsThere = true;  // its input is all there
  static constexpr std::string_view kCannotFail{};
  static constexpr std::string_view kFileHasNames{};

 private:
  testing::MemoryConsole console_;
  SavedFile file_;
};

template <typename Implementation>
class SystemContract : public ::testing::Test {
 protected:
  // `text` as the implementation's console shows it.
  static std::string shown(std::string_view text) {
    std::string result;
    for (const char c : text) {
      if (c == '\n') {
        result += Implementation::kLineEnd;
      } else {
        result += c;
      }
    }
    return result;
  }
};

using Implementations = ::testing::Types<Platform, Fake>;
TYPED_TEST_SUITE(SystemContract, Implementations);

// In order, a read's worth at a time, to the end; and the end stays.
TYPED_TEST(SystemContract, ReadsTheInputInOrderToItsEnd) {
  const std::string answers = "12345\nu\n\n00000";
  TypeParam implementation(answers);
  System& system = implementation.system();
  std::string got;
  char buffer[4];
  for (int reads = 0; reads < 100; ++reads) {
    const std::optional<std::size_t> count =
        system.read(implementation.input(), buffer, sizeof buffer, ReadMode::kWaiting);
    ASSERT_TRUE(count.has_value()) << "a read that waits always gives a count";
    ASSERT_LE(*count, sizeof buffer);
    if (*count == 0) {
      break;
    }
    got.append(buffer, *count);
  }
  EXPECT_EQ(got, answers);
  EXPECT_EQ(system.read(implementation.input(), buffer, sizeof buffer, ReadMode::kWaiting), 0U);
  const std::optional<std::size_t> now =
      system.read(implementation.input(), buffer, sizeof buffer, ReadMode::kNow);
  if (TypeParam::kKnowsWhatIsThere) {
    EXPECT_EQ(now, 0U);
  } else {
    EXPECT_EQ(now, std::nullopt);
  }
}

// Input that is all there is read without waiting, and so is its end; where
// nothing is known without waiting, a read of what is there says so, and
// takes nothing away.
TYPED_TEST(SystemContract, ReadsWhatIsThereWithoutWaiting) {
  TypeParam implementation("12345\n");
  System& system = implementation.system();
  char buffer[16];
  if (!TypeParam::kKnowsWhatIsThere) {
    EXPECT_EQ(system.read(implementation.input(), buffer, sizeof buffer, ReadMode::kNow),
              std::nullopt);
    EXPECT_EQ(system.read(implementation.input(), buffer, sizeof buffer, ReadMode::kWaiting), 6U);
    EXPECT_EQ(std::string_view(buffer, 6), "12345\n");
    return;
  }
  EXPECT_EQ(system.read(implementation.input(), buffer, sizeof buffer, ReadMode::kNow), 6U);
  EXPECT_EQ(std::string_view(buffer, 6), "12345\n");
  EXPECT_EQ(system.read(implementation.input(), buffer, sizeof buffer, ReadMode::kNow), 0U);
}

// Every byte, a text larger than the console's buffer among them.
TYPED_TEST(SystemContract, WritesTheWholeText) {
  TypeParam implementation("");
  System& system = implementation.system();
  std::string large;
  for (int line = 0; large.size() <= kConsoleBufferBytes; ++line) {
    large += "Input time for course " + std::to_string(line) + ": 0:00.00\n";
  }
  const std::string texts[] = {"KOV!\n", "", "\nInput time for Vuzavovo Reru: ", large, "x"};
  std::string expected;
  for (const std::string& text : texts) {
    system.writeAll(implementation.output(), text);
    expected += TestFixture::shown(text);
  }
  EXPECT_EQ(implementation.written(), expected);
}

// The failure names the call and carries the system's own reason.
template <typename Call>
void expectFailure(Call call, std::string_view message, std::string_view reasons) {
  try {
    call();
    ADD_FAILURE() << "the call did not fail";
  } catch (const Failure& failure) {
    EXPECT_TRUE(failure.code()) << "no reason given";
    EXPECT_EQ(std::string_view(failure.code().category().name()), reasons) << failure.what();
    EXPECT_EQ(std::string_view(failure.what()).substr(0, message.size()), message)
        << failure.what();
  }
}

TYPED_TEST(SystemContract, AFailedWriteThrowsTheSystemsReason) {
  if (!TypeParam::kCannotFail.empty()) {
    GTEST_SKIP() << TypeParam::kCannotFail;
  }
  TypeParam implementation("");
  System& system = implementation.system();
  const int output = implementation.failingOutput();
  expectFailure([&] { system.writeAll(output, "0:00.00\n"); }, "Cannot write to ",
                TypeParam::kReasons);
}

TYPED_TEST(SystemContract, AFailedReadThrowsTheSystemsReason) {
  if (!TypeParam::kCannotFail.empty()) {
    GTEST_SKIP() << TypeParam::kCannotFail;
  }
  TypeParam implementation("");
  System& system = implementation.system();
  const int input = implementation.failingInput();
  char buffer[16];
  expectFailure(
      [&] { static_cast<void>(system.read(input, buffer, sizeof buffer, ReadMode::kWaiting)); },
      "Cannot read ", TypeParam::kReasons);
}

// The whole text, in place of the older file.
TYPED_TEST(SystemContract, SavesTheWholeTextInPlaceOfTheOlder) {
  TypeParam implementation("");
  System& system = implementation.system();
  const std::string list = "Vuzavovo Reru\t 0:00.00\r\n";
  system.replaceFile(implementation.file().name().c_str(), list + list);
  system.replaceFile(implementation.file().name().c_str(), list);
  EXPECT_EQ(implementation.file().saved(), list);
}

// A save that fails says why, and the older file stays as it was.
TYPED_TEST(SystemContract, AFailedSaveKeepsTheOlderFile) {
  TypeParam implementation("");
  System& system = implementation.system();
  const std::string older = "OLD RUN\r\n";
  system.replaceFile(implementation.file().name().c_str(), older);
  implementation.file().refuse();
  EXPECT_THROW(
      system.replaceFile(implementation.file().name().c_str(), "Vuzavovo Reru\t 0:00.00\r\n"),
      Failure);
  EXPECT_EQ(implementation.file().saved(), older);
}

// Another name of the file (a hard link) sees the new text, and a save that
// fails before it writes leaves the older text under both.
TYPED_TEST(SystemContract, EveryNameOfTheFileSeesTheNewText) {
  if (!TypeParam::kFileHasNames.empty()) {
    GTEST_SKIP() << TypeParam::kFileHasNames;
  }
  TypeParam implementation("");
  System& system = implementation.system();
  const std::string name = implementation.file().name();
  const std::string other = implementation.file().otherName();
  system.replaceFile(name.c_str(), "OLD RUN\r\n");
  fs::create_hard_link(name, other);
  const std::string list = "Vuzavovo Reru\t 0:00.00\r\n";
  system.replaceFile(name.c_str(), list);
  const std::optional<std::string> seen = implementation.file().saved(other);
  implementation.file().refuse();
  EXPECT_THROW(system.replaceFile(name.c_str(), list + list + list), Failure);
  EXPECT_EQ(implementation.file().saved(other), list);
  EXPECT_EQ(seen, list);
  EXPECT_EQ(implementation.file().saved(), list);
}

}  // namespace
}  // namespace timecalc
