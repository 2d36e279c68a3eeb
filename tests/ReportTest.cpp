// Where a report lands, for each arrangement of terminals, pipes and files
// that the end-to-end cases meet on real consoles.
#include "Report.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace timecalc
