#include "TimeCalc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestStreams.h"

namespace timecalc {
namespace {

// Runs each test in a fresh directory of its own, where the results file goes.
class DialogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = std::filesystem::temp_directory_path() /
               (std::string("timecalc-") + test->name() + "-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::remove_all(scratch_);
    std::filesystem::create_directories(scratch_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(scratch_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(scratch_);
  }

 private:
  std::filesystem::path scratch_;
  std::filesystem::path previous_;
};

void writeFile(const char* name, const std::string& content) {
  std::ofstream(name, std::ios::binary) << content;
}

std::string readFile(const char* name) {
  std::ifstream file(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

std::string lastLine(const std::string& text) {
  const std::size_t start = text.rfind('\n', text.size() - 2);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

TEST_F(DialogueTest, FlushesEveryPromptBeforeWaitingForItsAnswer) {
  testing::RecordingOutput output;
  std::vector<std::string> waitedAfter;
  testing::TrickleInput input({"u\n", "06000\n", "00000\n", "u\n", "00000\n", "12345\n", "00000\n",
                               "00000\n", "00000\n", "00000\n", "U\n", "05999\n", "\n", "\n"},
                              [&] {
                                EXPECT_EQ(output.pending, "")
                                    << "unflushed before wait " << waitedAfter.size();
                                waitedAfter.push_back(lastLine(output.flushed));
                              });
  std::istream in(&input);
  std::ostream out(&output);

  runDialogue(in, out);

  EXPECT_EQ(output.pending, "");
  ASSERT_EQ(waitedAfter.size(), 14U);
  EXPECT_EQ(waitedAfter[0], "Input time for Vuzavovo Reru: ");
  EXPECT_EQ(waitedAfter[1], "Input time for Vuzavovo Reru: ");
  EXPECT_EQ(waitedAfter[3], "Input time for Mount Mayhem: ");
  EXPECT_EQ(waitedAfter[4], "Input time for Vuzavovo Reru: ");
  EXPECT_EQ(waitedAfter[10], "Type 'u' to undo or hit Enter to confirm: ");
  EXPECT_EQ(waitedAfter[11], "Input time for Wicked Woods: ");
  EXPECT_EQ(waitedAfter[12], "Type 'u' to undo or hit Enter to confirm: ");
  EXPECT_EQ(waitedAfter[13], "Press <Enter> to continue\n");
}

TEST_F(DialogueTest, DoesNotFlushPerAnswerWhileInputIsWaiting) {
  const std::string run = "00000\n00000\n00000\n00000\n00000\n00000\n\n\n";
  std::string invalidAnswers;
  for (int i = 0; i < 10000; ++i) {
    invalidAnswers += "not a time\n";
  }
  const auto flushesFor = [](const std::string& answers) {
    std::istringstream in(answers);
    testing::RecordingOutput output;
    std::ostream out(&output);
    runDialogue(in, out);
    EXPECT_EQ(lastLine(output.flushed), "Press <Enter> to continue\n");
    return output.flushes;
  };

  EXPECT_EQ(flushesFor(invalidAnswers + run), flushesFor(run));
}

// Wherever the console stops taking output, the results file holds nothing
// that the console has not shown: an earlier file survives a review that was
// never seen.
TEST_F(DialogueTest, ResultsFileNeverGetsAheadOfTheConsole) {
  const std::string earlier = "OLD RUN\r\n";
  const std::string listing =
      "Vuzavovo Reru\t 0:00.00\nMount Mayhem\t 0:00.00\nInferno Isle\t 0:00.00\n"
      "Sunset Sands\t 0:00.00\nMetro Madness\t 0:00.00\nWicked Woods\t 0:12.34\n";
  for (int good = 1;; ++good) {
    SCOPED_TRACE("flushes that succeed: " + std::to_string(good));
    writeFile(kResultsFileName, earlier);
    std::istringstream in("00000\n00000\n00000\n00000\n00000\n01234\n\n\n");
    testing::RecordingOutput output;
    output.failAfterFlushes = good;
    std::ostream out(&output);
    try {
      runDialogue(in, out);
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "Cannot write to standard output");
    }

    const std::string saved = readFile(kResultsFileName);
    std::string text;  // the file's text with LF line ends
    std::copy_if(saved.begin(), saved.end(), std::back_inserter(text),
                 [](char c) { return c != '\r'; });
    if (saved != earlier) {
      EXPECT_EQ(text.substr(0, listing.size()), listing) << "an earlier file replaced by less";
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(output.flushed.find(line + '\n'), std::string::npos)
            << "saved but not shown: " << line;
      }
    }
    if (!output.failing) {
      EXPECT_EQ(text, listing + "\nTotal time\t0:12.34");
      break;
    }
  }
}

// A write that fails once, with the writes after it working again: the
// dialogue stops at that write, and the results file holds nothing that the
// console did not show.
TEST_F(DialogueTest, StopsAtAWriteThatFailsOnce) {
  const std::string answers = "00000\n00000\n00000\n00000\n00000\n01234\n\n\n";
  const int writes = [&] {
    std::istringstream in(answers);
    testing::RecordingOutput output;
    std::ostream out(&output);
    runDialogue(in, out);
    return output.writes;
  }();
  ASSERT_GT(writes, 10);
  for (int failing = 1; failing <= writes; ++failing) {
    SCOPED_TRACE("failing write: " + std::to_string(failing));
    std::filesystem::remove(kResultsFileName);
    std::istringstream in(answers);
    testing::RecordingOutput output;
    output.failingWrite = failing;
    std::ostream out(&output);
    EXPECT_THROW(runDialogue(in, out), std::runtime_error);
    std::istringstream saved(readFile(kResultsFileName));
    for (std::string line; std::getline(saved, line, '\r');) {
      const std::string shown = line.starts_with('\n') ? line.substr(1) : line;
      EXPECT_NE(output.flushed.find(shown), std::string::npos) << "saved but not shown: " << shown;
    }
  }
}

// A failure that only the close of the results file reveals (a deferred
// write error, as on a network drive) is reported, in the review and at the
// finish.
TEST_F(DialogueTest, ReportsAFailedCloseOfTheResultsFile) {
  // Closes each file; the close numbered `failing` then reports an error.
  class FailingClose : public testing::SystemCallsWrapper {
   public:
    explicit FailingClose(int failing) : failing_(failing) {}
    int closeFile(std::FILE* file) override {
      static_cast<void>(std::fclose(file));
      if (++closes != failing_) {
        return 0;
      }
      errno = EIO;
      return EOF;
    }
    int closes = 0;

   private:
    int failing_;
  };
  for (const int failing : {1, 2}) {
    SCOPED_TRACE("failing close: " + std::to_string(failing));
    FailingClose calls(failing);
    std::istringstream in("00000\n00000\n00000\n00000\n00000\n00000\n\n\n");
    std::ostringstream out;
    try {
      runDialogue(in, out, {.calls = &calls});
      ADD_FAILURE() << "the failed close went unreported";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "Cannot write to file `YourKOVRun.txt' (Input/output error)");
    }
    EXPECT_EQ(calls.closes, failing) << "closed again, or not at all";
  }
}

TEST_F(DialogueTest, ReportsTheEndOfInputBeforeTheLastCourse) {
  std::istringstream in("12345\n12345\n12345\n12345\n12345");
  std::ostringstream out;
  try {
    runDialogue(in, out);
    FAIL() << "the dialogue went on without input";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "Input ended before all 6 course times were entered");
  }
  EXPECT_EQ(lastLine(out.str()), "Input time for Wicked Woods: ");
  EXPECT_FALSE(std::filesystem::exists(kResultsFileName));
}

TEST_F(DialogueTest, ReportsOutputThatCannotBeWritten) {
  std::istringstream in("00000\n00000\n00000\n00000\n00000\n00000\n\n\n");
  testing::RecordingOutput output;
  output.failing = true;
  std::ostream out(&output);
  EXPECT_THROW(
      {
        try {
          runDialogue(in, out);
        } catch (const std::runtime_error& failure) {
          EXPECT_STREQ(failure.what(), "Cannot write to standard output");
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
}  // namespace timecalc
