// Where a report lands, for each arrangement of terminals, pipes and files
// that the end-to-end cases meet on real consoles; and the bytes a report
// writes, on a console in memory.
#include "Report.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Console.h"
#include "FakeSystem.h"
#include "TimeCalc.h"

namespace timecalc {
namespace {

// The three standard descriptors on one terminal, as a person starts it.
constexpr ConsoleFacts kTerminal{.inputIsTerminal = true,
                                 .outputIsTerminal = true,
                                 .errorIsTerminal = true,
                                 .inputIsOutput = true,
                                 .inputIsError = true,
                                 .errorIsOutput = true};

ConsoleFacts windowsConsole() {
  ConsoleFacts facts = kTerminal;
  facts.endOfInputEndsLine = true;
  return facts;
}

// Standard output piped on to the terminal, `TimeCalc | tee run.log`.
ConsoleFacts pipedOn() {
  ConsoleFacts facts = kTerminal;
  facts.outputIsTerminal = false;
  facts.outputIsPipe = true;
  facts.inputIsOutput = false;
  facts.errorIsOutput = false;
  return facts;
}

// Standard output to a file, the rest on the terminal: `TimeCalc > run.txt`,
// or on Windows `TimeCalc > NUL`.
ConsoleFacts outputToAFile() {
  ConsoleFacts facts = kTerminal;
  facts.outputIsTerminal = false;
  facts.inputIsOutput = false;
  facts.errorIsOutput = false;
  return facts;
}

// Standard error to a file, the rest on the terminal: `TimeCalc 2> errors`.
ConsoleFacts errorsToAFile() {
  ConsoleFacts facts = kTerminal;
  facts.errorIsTerminal = false;
  facts.inputIsError = false;
  facts.errorIsOutput = false;
  return facts;
}

// Answers from a file, output and errors to one file or one pipe:
// `TimeCalc < answers > log.txt 2>&1`.
constexpr ConsoleFacts kOneFileForBoth{.errorIsOutput = true};

// Answers from a file, output and errors to files or pipes of their own.
constexpr ConsoleFacts kFilesOfTheirOwn{};

TEST(PlaceReport, ForEveryArrangement) {
  const struct {
    std::string name;
    ConsoleFacts facts;
    bool midLine;
    bool inputEnded;
    ReportPlacement placement;
  } cases[] = {
      {"terminal, Ctrl-D at a prompt", kTerminal, true, true, {.reportOnNewLine = true}},
      {"terminal, after a whole line", kTerminal, false, false, {}},
      {"Windows console, Ctrl-Z then Enter at a prompt", windowsConsole(), true, true, {}},
      {"Windows console, a save that fails at a prompt",
       windowsConsole(),
       true,
       false,
       {.reportOnNewLine = true}},
      {"piped on to the terminal, at a prompt",
       pipedOn(),
       true,
       true,
       {.reportOnNewLine = true, .letReaderCatchUp = true}},
      {"piped on to the terminal, after a whole line",
       pipedOn(),
       false,
       false,
       {.letReaderCatchUp = true}},
      {"output to a file, at a prompt", outputToAFile(), true, true, {}},
      {"errors to a file, at a prompt", errorsToAFile(), true, true, {.endOutputLine = true}},
      {"errors to a file, Ctrl-Z then Enter on Windows",
       [] {
         ConsoleFacts facts = errorsToAFile();
         facts.endOfInputEndsLine = true;
         return facts;
       }(),
       true,
       true,
       {}},
      {"one file or pipe for output and errors, at a prompt",
       kOneFileForBoth,
       true,
       true,
       {.reportOnNewLine = true}},
      {"one file or pipe for both, after a whole line", kOneFileForBoth, false, true, {}},
      {"files or pipes of their own, at a prompt", kFilesOfTheirOwn, true, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ReportPlacement placement = placeReport(c.facts, c.midLine, c.inputEnded);
    EXPECT_EQ(placement.endOutputLine, c.placement.endOutputLine);
    EXPECT_EQ(placement.reportOnNewLine, c.placement.reportOnNewLine);
    EXPECT_EQ(placement.letReaderCatchUp, c.placement.letReaderCatchUp);
  }
}

TEST(TypedOnOutput, WhereTheTypingShowsWithTheOutput) {
  const struct {
    std::string name;
    ConsoleFacts facts;
    bool typedOnOutput;
  } cases[] = {
      {"terminal", kTerminal, true},
      {"piped on to the terminal", pipedOn(), true},
      {"output to a file", outputToAFile(), false},
      {"errors to a file", errorsToAFile(), true},
      {"answers from a file", kOneFileForBoth, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(typedOnOutput(c.facts), c.typedOnOutput) << c.name;
  }
}

// A console in memory that keeps what goes to standard error too, and
// counts the waits for the reader of its output.
class RecordingConsole : public testing::MemoryConsole {
 public:
  using MemoryConsole::MemoryConsole;
  void writeAll(int descriptor, std::string_view text) override {
    if (descriptor == kStandardError) {
      errors.append(text);
      return;
    }
    MemoryConsole::writeAll(descriptor, text);
  }
  void letReaderCatchUp() override { ++catchUps; }
  void dropTypedAhead() override { ++drops; }
  std::string errors;
  int catchUps = 0;
  int drops = 0;
};

// What a failure's report writes where, after a prompt that waits, with the
// console as the program has it then.
TEST(ReportFailure, WritesTheReportWhereAPersonReadsIt) {
  const std::string prompt = "\nInput time for Mount Mayhem: ";
  const struct {
    std::string name;
    std::string output;  // what standard output holds afterwards
    std::string errors;
    int catchUps;
    ConsoleFacts facts;
  } cases[] = {
      {"terminal", prompt, "\nTimeCalc: Cannot read standard input (I/O error)\n", 0, kTerminal},
      {"errors to a file", prompt + "\n", "TimeCalc: Cannot read standard input (I/O error)\n", 0,
       errorsToAFile()},
      {"piped on to the terminal", prompt, "\nTimeCalc: Cannot read standard input (I/O error)\n",
       1, pipedOn()},
      {"files of their own", prompt, "TimeCalc: Cannot read standard input (I/O error)\n", 0,
       kFilesOfTheirOwn},
      {"a console of its own, that closes with the program", prompt + std::string(kPressEnter),
       "\nTimeCalc: Cannot read standard input (I/O error)\n", 0,
       [] {
         ConsoleFacts facts = windowsConsole();
         facts.windowClosesAtExit = true;
         return facts;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingConsole console("\n");
    ConsoleInput input(kStandardInput, console);
    ConsoleOutput output(kStandardOutput, console);
    output.write(prompt);  // still in the buffer: the report keeps it
    EXPECT_EQ(reportFailure(console, {.facts = c.facts, .input = &input, .output = &output},
                            "Cannot read standard input (I/O error)"),
              1);
    EXPECT_EQ(console.written, c.output);
    EXPECT_EQ(console.errors, c.errors);
    EXPECT_EQ(console.catchUps, c.catchUps);
    EXPECT_EQ(console.drops, c.facts.windowClosesAtExit ? 1 : 0);
  }
}

// A message too long for the report's room is cut, and the line still ends.
TEST(ReportFailure, CutsAMessageTooLongForItsRoom) {
  RecordingConsole console;
  EXPECT_EQ(reportFailure(console, {.facts = kFilesOfTheirOwn}, std::string(1000, 'x')), 1);
  EXPECT_EQ(console.errors.size(), 512U);
  EXPECT_EQ(console.errors, "TimeCalc: " + std::string(512 - 11, 'x') + "\n");
}

}  // namespace
}  // namespace timecalc
