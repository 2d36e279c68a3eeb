#include "Report.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>
#include <string_view>

#include "Console.h"
#include "System.h"
#include "TimeCalc.h"

namespace timecalc {

namespace {

// The report, made without taking any memory: the program may have failed
// for want of it.
class Report {
 public:
  Report(std::string_view message, bool onNewLine) {
    append(onNewLine ? "\nTimeCalc: " : "TimeCalc: ");
    // Room is kept for the line feed at the end.
    append(message.substr(0, text_.size() - 1 - length_));
    append("\n");
  }

  [[nodiscard]] std::string_view text() const { return {text_.data(), length_}; }

 private:
  void append(std::string_view part) {
    std::copy(part.begin(), part.end(), text_.begin() + static_cast<std::ptrdiff_t>(length_));
    length_ += part.size();
  }

  std::array<char, 512> text_{};
  std::size_t length_ = 0;
};

// Runs `step`; false when it failed. After a failure, what is left to do is
// done as far as it goes.
template <typename Step>
bool succeeded(Step step) {
  try {
    step();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Writes the report to standard error, straight out, so that it stands on a
// line of its own where a person reads it, after what the program printed.
void writeReport(System& system, const ConsoleFacts& facts, ConsoleOutput* output, bool inputEnded,
                 std::string_view message) {
  // Keep what was printed; if that fails too, only the report is left.
  const bool midLine =
      output != nullptr && succeeded([output] { output->flush(); }) && !output->atLineStart();
  const ReportPlacement placement = placeReport(facts, midLine, inputEnded);
  if (placement.endOutputLine && output != nullptr) {
    static_cast<void>(succeeded([output] {
      output->write("\n");
      output->flush();
    }));
  }
  const Report report(message, placement.reportOnNewLine);
  if (placement.letReaderCatchUp) {
    system.letReaderCatchUp();
  }
  static_cast<void>(succeeded([&] { writeUnbuffered(kStandardError, report.text(), system); }));
}

// Where the program's window would close with the report unread (a console
// of its own, as after a double-click), waits for Enter (or the end of the
// input), pressed after the question is shown: keys typed ahead are dropped.
// The console is read afresh: the end of the input typed there earlier does
// not end what is typed now.
void keepReportOnScreen(System& system, const ConsoleFacts& facts) {
  if (!facts.windowClosesAtExit) {
    return;
  }
  system.dropTypedAhead();
  static_cast<void>(succeeded([&system] {
    writeUnbuffered(kStandardOutput, kPressEnter, system);
    ConsoleInput console(kStandardInput, system);
    static_cast<void>(InputReader(console, [] {}).readInputLine());
  }));
}

}  // namespace

bool typedOnOutput(const ConsoleFacts& facts) {
  return facts.inputIsTerminal &&
         (facts.inputIsOutput || (facts.outputIsPipe && facts.inputIsError));
}

ReportPlacement placeReport(const ConsoleFacts& facts, bool outputMidLine, bool inputEnded) {
  // On a terminal, the prompt waits mid-line unless the key that ended the
  // input ended the line there as well.
  const bool midLineOnScreen = outputMidLine && !(inputEnded && facts.endOfInputEndsLine);
  // The report starts a line of its own where it would land on the line the
  // prompt waits on: where standard error is a terminal that shows the
  // output (directly, or through a pipe's reader such as `| tee`), or else
  // the very file standard output is. In every other case the report has a
  // line to itself already; what follows the program on the output's
  // terminal then needs that line ended (endOutputLine).
  const bool reportOnNewLine =
      facts.errorIsTerminal ? midLineOnScreen && (facts.outputIsTerminal || facts.outputIsPipe)
                            : outputMidLine && facts.errorIsOutput;
  return {
      .endOutputLine = midLineOnScreen && !reportOnNewLine && facts.outputIsTerminal,
      .reportOnNewLine = reportOnNewLine,
      // The output is still on its way to the terminal through its reader.
      .letReaderCatchUp = facts.errorIsTerminal && facts.outputIsPipe,
  };
}

int reportFailure(System& system, const ConsoleInUse& console, std::string_view message) {
  writeReport(system, console.facts, console.output,
              console.input != nullptr && console.input->ended(), message);
  keepReportOnScreen(system, console.facts);
  return 1;
}

}  // namespace timecalc
