// The dialogue on the console (Console.h's runDialogue): what it shows,
// flushes, saves and reports, on a console in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <ostream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "Console.h"
#include "Failure.h"
#include "FakeSystem.h"
#include "TestSupport.h"
#include "TimeCalc.h"

namespace timecalc {
namespace {

// Runs each test in a fresh folder of its own, where the results file goes.
class ConsoleDialogueTest : public ::testing::Test {
 private:
  testing::ScopedFolder folder_;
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

TEST_F(ConsoleDialogueTest, FlushesEveryPromptBeforeWaitingForItsAnswer) {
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

TEST_F(ConsoleDialogueTest, DoesNotFlushPerAnswerWhileInputIsWaiting) {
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

// Each save comes after what it holds is out on the console, and the file
// is on the disk before the question after it waits for an answer.
TEST_F(ConsoleDialogueTest, ShowsWhatItSavesFirstAndSavesBeforeAsking) {
  class SaveWatch : public testing::MemoryConsole {
   public:
    using MemoryConsole::MemoryConsole;
    void replaceFile(const char* name, std::string_view bytes) override {
      shownAtSave.push_back(lastLine(written));
      MemoryConsole::replaceFile(name, bytes);
    }
    std::vector<std::string> shownAtSave;
  };
  std::vector<std::string> fileAtWait;
  SaveWatch console(testing::MemoryConsole::Trickle{},
                    {"00000\n", "00000\n", "00000\n", "00000\n", "00000\n", "01234\n", "\n", "\n"},
                    [&] { fileAtWait.push_back(readFile(kResultsFileName)); });
  runOn(console);
  EXPECT_EQ(console.shownAtSave,
            (std::vector<std::string>{"Wicked Woods\t 0:12.34\n", "Total time\t0:12.34\n"}));
  ASSERT_EQ(fileAtWait.size(), 8U);
  EXPECT_TRUE(fileAtWait[6].ends_with("Wicked Woods\t 0:12.34\r\n")) << fileAtWait[6];
  EXPECT_TRUE(fileAtWait[7].ends_with("\r\nTotal time\t0:12.34")) << fileAtWait[7];
}

// A save of the results file that fails, in the review or at the finish,
// ends the dialogue with a report that names the file, the mode the step
// writes it in and the save's own reason, after what the step showed and
// before it asks anything.
TEST_F(ConsoleDialogueTest, StopsAtASaveThatFails) {
  class FailingSave : public testing::MemoryConsole {
   public:
    FailingSave(std::string input, int failingSave, bool ownWords)
        : MemoryConsole(std::move(input)), failing_(failingSave), ownWords_(ownWords) {}
    void replaceFile(const char* name, std::string_view bytes) override {
      if (++saves == failing_) {
        if (ownWords_) {
          throw saveFailure(name, std::string("not a regular file"));
        }
        throw saveFailure(name, testing::errorOf(std::errc::no_space_on_device));
      }
      MemoryConsole::replaceFile(name, bytes);
    }
    int saves = 0;

   private:
    int failing_;
    bool ownWords_;
  };
  const struct {
    int failing;
    bool ownWords;
    std::string report;
    std::string shownLast;
  } cases[] = {
      {1, false, "Cannot open file `YourKOVRun.txt' in mode `w' (No space left on device)",
       "Wicked Woods\t 0:00.00\n"},
      {2, false, "Cannot open file `YourKOVRun.txt' in mode `a' (No space left on device)",
       "\nTotal time\t0:00.00\n"},
      {1, true, "Cannot open file `YourKOVRun.txt' in mode `w' (not a regular file)",
       "Wicked Woods\t 0:00.00\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report);
    FailingSave console("00000\n00000\n00000\n00000\n00000\n00000\n\n\n", c.failing, c.ownWords);
    EXPECT_EQ(failureOf(console), c.report);
    EXPECT_EQ(console.saves, c.failing);
    EXPECT_TRUE(console.written.ends_with(c.shownLast)) << console.written;
  }
}

// An answer typed without a line end (ended by Ctrl-D on a terminal) leaves
// its line open on the screen where the output goes: what the dialogue prints
// next starts a line of its own, and nothing else is added. Where the typing
// is not shown with the output, nothing is added at all.
TEST_F(ConsoleDialogueTest, EndsTheLineOfAnAnswerTypedWithoutLineEnd) {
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

TEST_F(ConsoleDialogueTest, ReportsTheEndOfInputBeforeTheLastCourse) {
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

// How the console fails to take output: every write, every write from the
// n-th on, or the n-th alone (the writes after it work again); with all of
// the input there at once, or answered one prompt at a time.
struct WriteFailure {
  const char* name;
  enum { kEvery, kFromTheNth, kTheNthAlone } how;
  bool trickle;
  const char* report;
};

void PrintTo(const WriteFailure& failure, std::ostream* out) { *out << failure.name; }

class WriteFailureTest : public ConsoleDialogueTest,
                         public ::testing::WithParamInterface<WriteFailure> {
 protected:
  // The console, failing from its nth write (none, for 0).
  [[nodiscard]] static std::unique_ptr<testing::MemoryConsole> consoleFor(int nth) {
    const std::vector<std::string> answers{"00000\n", "00000\n", "00000\n", "00000\n",
                                           "00000\n", "01234\n", "\n",      "\n"};
    auto console = GetParam().trickle ? std::make_unique<testing::MemoryConsole>(
                                            testing::MemoryConsole::Trickle{}, answers)
                                      : std::make_unique<testing::MemoryConsole>(std::accumulate(
                                            answers.begin(), answers.end(), std::string()));
    if (nth == 0) {
      return console;
    }
    switch (GetParam().how) {
      case WriteFailure::kEvery:
        console->failing = true;
        break;
      case WriteFailure::kFromTheNth:
        console->failAfterWrites = nth - 1;
        break;
      case WriteFailure::kTheNthAlone:
        console->failingWrite = nth;
        break;
    }
    return console;
  }
};

// Wherever the console fails, the dialogue stops at that write with its
// report, and the results file holds nothing that the console has not
// shown: an earlier file survives a review that was never seen.
TEST_P(WriteFailureTest, StopsThereAndSavesNothingUnshown) {
  const std::string earlier = "OLD RUN\r\n";
  const std::string listing =
      "Vuzavovo Reru\t 0:00.00\nMount Mayhem\t 0:00.00\nInferno Isle\t 0:00.00\n"
      "Sunset Sands\t 0:00.00\nMetro Madness\t 0:00.00\nWicked Woods\t 0:12.34\n";
  const int writes = [] {
    const auto console = consoleFor(0);
    runOn(*console);
    return console->writes;
  }();
  // Answered one by one: a write before each of the eight waits and each of
  // the two saves.
  ASSERT_GE(writes, GetParam().trickle ? 10 : 2);
  const int last = GetParam().how == WriteFailure::kEvery ? 1 : writes;
  for (int nth = 1; nth <= last; ++nth) {
    SCOPED_TRACE("the write that fails first: " + std::to_string(nth));
    writeFile(kResultsFileName, earlier);
    const auto console = consoleFor(nth);
    EXPECT_EQ(failureOf(*console), GetParam().report);
    const std::string saved = readFile(kResultsFileName);
    if (saved == earlier) {
      continue;
    }
    std::string text;  // the file's text with LF line ends
    std::copy_if(saved.begin(), saved.end(), std::back_inserter(text),
                 [](char c) { return c != '\r'; });
    EXPECT_EQ(text.substr(0, listing.size()), listing) << "an earlier file replaced by less";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_NE(console->written.find(line + '\n'), std::string::npos)
          << "saved but not shown: " << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Console, WriteFailureTest,
    ::testing::Values(WriteFailure{"EveryWrite", WriteFailure::kEvery, false,
                                   "Cannot write to standard output (No space left on device)"},
                      WriteFailure{"FromTheNthOn", WriteFailure::kFromTheNth, false,
                                   "Cannot write to standard output (No space left on device)"},
                      WriteFailure{"FromTheNthOnAnsweredOneByOne", WriteFailure::kFromTheNth, true,
                                   "Cannot write to standard output (No space left on device)"},
                      WriteFailure{"TheNthAloneAnsweredOneByOne", WriteFailure::kTheNthAlone, true,
                                   "Cannot write to standard output (Input/output error)"}),
    [](const ::testing::TestParamInfo<WriteFailure>& failure) { return failure.param.name; });

}  // namespace
}  // namespace timecalc
