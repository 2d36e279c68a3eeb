// TimeCalc's entry: wires the real console to the dialogue and turns any
// failure into a report on standard error and exit status 1.
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string_view>

#include "Console.h"
#include "Report.h"
#include "System.h"

namespace {

using timecalc::kStandardInput;
using timecalc::kStandardOutput;

// The console the dialogue runs on, once it is made: the last resort below
// reaches it here.
timecalc::ConsoleInUse consoleInUse;  // NOLINT(*-avoid-non-const-global-variables)

// Reports the failure, keeping what the console holds, and gives the exit
// status.
int fail(std::string_view message) {
  return timecalc::reportFailure(timecalc::defaultSystem(), consoleInUse, message);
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
