// TimeCalc's entry: wires the real console to the dialogue and turns any
// failure into a report on standard error and exit status 1.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string_view>

#include "Console.h"
#include "EntryRules.h"
#include "Report.h"
#include "System.h"
#include "TimeCalc.h"

namespace {

using timecalc::kStandardError;
using timecalc::kStandardInput;
using timecalc::kStandardOutput;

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
void reportFailure(const timecalc::ConsoleFacts& facts, timecalc::ConsoleOutput* output,
                   bool inputEnded, std::string_view message) {
  // Keep what was printed; if that fails too, only the report is left.
  const bool midLine =
      output != nullptr && succeeded([output] { output->flush(); }) && !output->atLineStart();
  const timecalc::ReportPlacement placement = timecalc::placeReport(facts, midLine, inputEnded);
  if (placement.endOutputLine && output != nullptr) {
    static_cast<void>(succeeded([output] {
      output->write("\n");
      output->flush();
    }));
  }
  const Report report(message, placement.reportOnNewLine);
  if (placement.letReaderCatchUp) {
    timecalc::defaultSystem().letReaderCatchUp();
  }
  static_cast<void>(
      succeeded([&report] { timecalc::writeUnbuffered(kStandardError, report.text()); }));
}

// Where the program's window would close with the report unread (a console
// of its own, as after a double-click), waits for Enter (or the end of the
// input), pressed after the question is shown: keys typed ahead are dropped.
// The console is read afresh: the end of the input typed there earlier does
// not end what is typed now.
void keepReportOnScreen(const timecalc::ConsoleFacts& facts) {
  if (!facts.windowClosesAtExit) {
    return;
  }
  timecalc::defaultSystem().dropTypedAhead();
  static_cast<void>(succeeded([] {
    timecalc::writeUnbuffered(kStandardOutput, timecalc::kPressEnter);
    timecalc::ConsoleInput console(kStandardInput);
    static_cast<void>(timecalc::InputReader(console, [] {}).readInputLine());
  }));
}

// The console the dialogue runs on, once it is made: the last resort below
// reaches it here.
struct ConsoleInUse {
  timecalc::ConsoleFacts facts;
  timecalc::ConsoleInput* input = nullptr;
  timecalc::ConsoleOutput* output = nullptr;
};
ConsoleInUse consoleInUse;  // NOLINT(*-avoid-non-const-global-variables)

// Reports the failure, keeping what the console holds, and gives the exit
// status.
int fail(std::string_view message) {
  reportFailure(consoleInUse.facts, consoleInUse.output,
                consoleInUse.input != nullptr && consoleInUse.input->ended(), message);
  keepReportOnScreen(consoleInUse.facts);
  return 1;
}

// The last resort, where a failure could not even be thrown: with no memory
// left for the exception itself, the C++ runtime ends the program here.
[[noreturn]] void failWithoutException() {
  std::_Exit(fail(std::current_exception() == nullptr ? "Not enough memory to go on"
                                                      : "unexpected failure"));
}

}  // namespace

int main() {
  std::set_terminate(failWithoutException);
  timecalc::System& system = timecalc::defaultSystem();
  system.prepareProcess();
  consoleInUse.facts = system.consoleFacts();
  std::optional<timecalc::ConsoleInput> input;
  std::optional<timecalc::ConsoleOutput> output;
  try {
    // Output leaves in blocks, flushed by the dialogue before each wait for
    // input.
    consoleInUse.input = &input.emplace(kStandardInput);
    consoleInUse.output = &output.emplace(kStandardOutput);
    timecalc::runDialogue(*input, *output,
                          {.typedOnOutput = timecalc::typedOnOutput(consoleInUse.facts)});
    return 0;
  } catch (const std::bad_alloc&) {
    return fail("Not enough memory to go on");
  } catch (const std::exception& failure) {
    return fail(failure.what());
  } catch (...) {
    return fail("unexpected failure");
  }
}
