#include "TimeCalc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "Console.h"
#include "Failure.h"
#include "FakeSystem.h"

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

// Runs the dialogue on the fake console, as the program runs it on the real
// one: what is still buffered at a failure is not shown.
void runOn(testing::MemoryConsole& console) {
  ConsoleInput input(kStandardInput, console);
  ConsoleOutput output(kStandardOutput, console);
  runDialogue(input, output, {.system = &console});
}

// The failure's report, or nothing when the dialogue ended normally.
std::string failureOf(testing::MemoryConsole& console) {
  try {
    runOn(console);
    return "";
  } catch (const Failure& failure) {
    return failure.what();
  }
}

std::string lastLine(const std::string& text) {
  const std::size_t start = text.rfind('\n', text.size() - 2);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

TEST_F(DialogueTest, FlushesEveryPromptBeforeWaitingForItsAnswer) {
  std::vector<std::string> waitedAfter;
  std::string* shown = nullptr;
  testing::MemoryConsole console(
      testing::MemoryConsole::Trickle{},
      {"u\n", "06000\n", "00000\n", "u\n", "00000\n", "12345\n", "00000\n", "00000\n", "00000\n",
       "00000\n", "U\n", "05999\n", "\n", "\n"},
      [&] { waitedAfter.push_back(lastLine(*shown)); });
  shown = &console.written;

  runOn(console);

  ASSERT_EQ(waitedAfter.size(), 14U);
  EXPECT_EQ(waitedAfter[0], "Input time for Vuzavovo Reru: ");
  EXPECT_EQ(waitedAfter[1], "Input time for Vuzavovo Reru: ");
  EXPECT_EQ(waitedAfter[3], "Input time for Mount Mayhem: ");
  EXPECT_EQ(waitedAfter[4], "Input time for Vuzavovo Reru: ");
  EXPECT_EQ(waitedAfter[10], "Type 'u' to undo or hit Enter to confirm: ");
  EXPECT_EQ(waitedAfter[11], "Input time for Wicked Woods: ");
  EXPECT_EQ(waitedAfter[12], "Type 'u' to undo or hit Enter to confirm: ");
  EXPECT_EQ(waitedAfter[13], "Press <Enter> to continue\n");
  EXPECT_EQ(lastLine(console.written), "Press <Enter> to continue\n");
}

TEST_F(DialogueTest, DoesNotFlushPerAnswerWhileInputIsWaiting) {
  const std::string run = "00000\n00000\n00000\n00000\n00000\n00000\n\n\n";
  // Few enough that what they print stays within one buffer: every write is
  // then a flush.
  std::string invalidAnswers;
  for (int i = 0; i < 1000; ++i) {
    invalidAnswers += "not a time\n";
  }
  const auto flushesFor = [](const std::string& answers) {
    testing::MemoryConsole console(answers);
    runOn(console);
    EXPECT_EQ(lastLine(console.written), "Press <Enter> to continue\n");
    return console.writes;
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
    testing::MemoryConsole console("00000\n00000\n00000\n00000\n00000\n01234\n\n\n");
    console.failAfterWrites = good;
    const std::string failure = failureOf(console);
    if (console.failing) {
      EXPECT_EQ(failure, "Cannot write to standard output (No space left on device)");
    }

    const std::string saved = readFile(kResultsFileName);
    std::string text;  // the file's text with LF line ends
    std::copy_if(saved.begin(), saved.end(), std::back_inserter(text),
                 [](char c) { return c != '\r'; });
    if (saved != earlier) {
      EXPECT_EQ(text.substr(0, listing.size()), listing) << "an earlier file replaced by less";
      std::istringstream lines(text);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(console.written.find(line + '\n'), std::string::npos)
            << "saved but not shown: " << line;
      }
    }
    if (!console.failing) {
      EXPECT_EQ(failure, "");
      EXPECT_EQ(text, listing + "\nTotal time\t0:12.34");
      break;
    }
  }
}

// A write that fails once, with the writes after it working again: the
// dialogue stops at that write, and the results file holds nothing that the
// console did not show.
TEST_F(DialogueTest, StopsAtAWriteThatFailsOnce) {
  const std::vector<std::string> answers{"00000\n", "00000\n", "00000\n", "00000\n",
                                         "00000\n", "01234\n", "\n",      "\n"};
  const int writes = [&] {
    testing::MemoryConsole console(testing::MemoryConsole::Trickle{}, answers);
    runOn(console);
    return console.writes;
  }();
  ASSERT_GT(writes, 10);
  for (int failing = 1; failing <= writes; ++failing) {
    SCOPED_TRACE("failing write: " + std::to_string(failing));
    std::filesystem::remove(kResultsFileName);
    testing::MemoryConsole console(testing::MemoryConsole::Trickle{}, answers);
    console.failingWrite = failing;
    EXPECT_EQ(failureOf(console), "Cannot write to standard output (Input/output error)");
    std::istringstream saved(readFile(kResultsFileName));
    for (std::string line; std::getline(saved, line, '\r');) {
      const std::string shown = line.starts_with('\n') ? line.substr(1) : line;
      EXPECT_NE(console.written.find(shown), std::string::npos) << "saved but not shown: " << shown;
    }
  }
}

// A save of the results file that fails, in the review or at the finish,
// ends the dialogue with the save's own report, after what the step showed
// and before it asks anything.
TEST_F(DialogueTest, StopsAtASaveThatFails) {
  class FailingSave : public testing::MemoryConsole {
   public:
    FailingSave(std::string input, int failingSave)
        : MemoryConsole(std::move(input)), failing_(failingSave) {}
    void replaceFile(const char* name, std::string_view bytes) override {
      if (++saves == failing_) {
        throw Failure(std::string("Cannot save ") + name,
                      testing::errorOf(std::errc::no_space_on_device));
      }
      MemoryConsole::replaceFile(name, bytes);
    }
    int saves = 0;

   private:
    int failing_;
  };
  const struct {
    int failing;
    std::string shownLast;
  } cases[] = {
      {1, "Wicked Woods\t 0:00.00\n"},
      {2, "\nTotal time\t0:00.00\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("failing save: " + std::to_string(c.failing));
    FailingSave console("00000\n00000\n00000\n00000\n00000\n00000\n\n\n", c.failing);
    EXPECT_EQ(failureOf(console), "Cannot save YourKOVRun.txt (No space left on device)");
    EXPECT_EQ(console.saves, c.failing);
    EXPECT_TRUE(console.written.ends_with(c.shownLast)) << console.written;
  }
}

// An answer typed without a line end (ended by Ctrl-D on a terminal) leaves
// its line open on the screen where the output goes: what the dialogue prints
// next starts a line of its own, and nothing else is added. Where the typing
// is not shown with the output, nothing is added at all.
TEST_F(DialogueTest, EndsTheLineOfAnAnswerTypedWithoutLineEnd) {
  const std::string sixTimes = "00000\n00000\n00000\n00000\n00000\n00000\n";
  const std::string total = "\nTotal time\t0:00.00\n";
  struct Case {
    const char* where;
    std::string input;
    std::string typedOnOutputEnd;  // the end of the output when typed on it
    std::string elsewhereEnd;      // and when not
  };
  const std::vector<Case> cases{
      {"at a course", "00000\n00507", "Mount Mayhem: \n0:05.07\n\nInput time for Inferno Isle: ",
       "Mount Mayhem: 0:05.07\n\nInput time for Inferno Isle: "},
      {"at the review", sixTimes + "x", "to confirm: " + total + std::string(kPressEnter),
       "to confirm: " + total + std::string(kPressEnter)},
      {"at the pause", sixTimes + "\nabc", total + std::string(kPressEnter) + "\n",
       total + std::string(kPressEnter)},
  };
  for (const Case& c : cases) {
    for (const bool typedOnOutput : {true, false}) {
      SCOPED_TRACE(std::string(c.where) + (typedOnOutput ? ", typed on the output" : ""));
      testing::MemoryConsole console(c.input);
      ConsoleInput input(kStandardInput, console);
      ConsoleOutput output(kStandardOutput, console);
      try {
        runDialogue(input, output, {.typedOnOutput = typedOnOutput, .system = &console});
      } catch (const Failure&) {  // the input ended before the last course
      }
      output.flush();  // as the report does
      const std::string& end = typedOnOutput ? c.typedOnOutputEnd : c.elsewhereEnd;
      EXPECT_TRUE(console.written.ends_with(end)) << console.written;
    }
  }
}

TEST_F(DialogueTest, ReportsTheEndOfInputBeforeTheLastCourse) {
  testing::MemoryConsole console("12345\n12345\n12345\n12345\n12345");
  ConsoleInput input(kStandardInput, console);
  ConsoleOutput output(kStandardOutput, console);
  try {
    runDialogue(input, output, {.system = &console});
    FAIL() << "the dialogue went on without input";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "Input ended before all 6 course times were entered");
    EXPECT_FALSE(failure.code()) << "no system call failed";
  }
  output.flush();
  EXPECT_EQ(lastLine(console.written), "Input time for Wicked Woods: ");
  EXPECT_FALSE(std::filesystem::exists(kResultsFileName));
}

TEST_F(DialogueTest, ReportsOutputThatCannotBeWritten) {
  testing::MemoryConsole console("00000\n00000\n00000\n00000\n00000\n00000\n\n\n");
  console.failing = true;
  try {
    runOn(console);
    FAIL() << "the failed write went unreported";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "Cannot write to standard output (No space left on device)");
    EXPECT_EQ(failure.code(), std::errc::no_space_on_device);
  }
  EXPECT_FALSE(std::filesystem::exists(kResultsFileName)) << "written with no console";
}

}  // namespace
}  // namespace timecalc
