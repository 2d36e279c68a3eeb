// What every implementation of System does, the same suite for each: the
// platform's own (Linux, or Windows under Wine) and the tests' fake, which is
// held to the platform's behaviour here. Each implementation is given its
// input all at once, as a file gives it, and its output is collected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "Console.h"
#include "Failure.h"
#include "FakeSystem.h"
#include "System.h"

#ifdef _WIN32
#include <process.h>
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

// A file in the temporary folder that holds `content`, open for reading (or
// for writing too), removed with it.
class TempFile {
 public:
  TempFile(const std::string& name, std::string_view content, const char* mode)
      : path_(fs::temp_directory_path() / uniqueName(name)) {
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

 private:
  // Of this test, in this process: the tests may run side by side.
  static std::string uniqueName(const std::string& name) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string unique = "timecalc-contract-" + std::to_string(processId()) + '-' +
                         test->test_suite_name() + '-' + test->name() + '-' + name;
    std::replace(unique.begin(), unique.end(), '/', '-');
    return unique;
  }

  struct Closer {
    void operator()(std::FILE* file) const { static_cast<void>(std::fclose(file)); }
  };
  fs::path path_;
  std::unique_ptr<std::FILE, Closer> file_;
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
  // Console text has the platform's line ends, and a failure gives the
  // system's own reason: on Windows, Windows' own, not the C runtime's errno.
#ifdef _WIN32
  static constexpr std::string_view kLineEnd = "\r\n";
  static constexpr std::string_view kReasons = "Windows";
#else
  static constexpr std::string_view kLineEnd = "\n";
  static constexpr std::string_view kReasons = "generic";
#endif

 private:
  TempFile input_;
  TempFile output_{"output", "", "w+b"};
  TempFile readOnly_{"read-only", "", "rb"};
  TempFile writeOnly_{"write-only", "", "wb"};
};

// The tests' console in memory.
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
  static constexpr std::string_view kLineEnd = "\n";
  static constexpr std::string_view kReasons = "generic";

 private:
  testing::MemoryConsole console_;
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
  EXPECT_EQ(system.read(implementation.input(), buffer, sizeof buffer, ReadMode::kNow), 0U);
}

// Input that is all there is read without waiting, and so is its end.
TYPED_TEST(SystemContract, ReadsWhatIsThereWithoutWaiting) {
  TypeParam implementation("12345\n");
  System& system = implementation.system();
  char buffer[16];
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
  TypeParam implementation("");
  System& system = implementation.system();
  const int output = implementation.failingOutput();
  expectFailure([&] { system.writeAll(output, "0:00.00\n"); }, "Cannot write to ",
                TypeParam::kReasons);
}

TYPED_TEST(SystemContract, AFailedReadThrowsTheSystemsReason) {
  TypeParam implementation("");
  System& system = implementation.system();
  const int input = implementation.failingInput();
  char buffer[16];
  expectFailure(
      [&] { static_cast<void>(system.read(input, buffer, sizeof buffer, ReadMode::kWaiting)); },
      "Cannot read ", TypeParam::kReasons);
}

}  // namespace
}  // namespace timecalc
