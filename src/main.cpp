// TimeCalc's entry: wires the real console to the dialogue and turns any
// failure into a report on standard error and exit status 1.
#include <array>
#include <csignal>
#include <exception>
#include <istream>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "ConsoleStreams.h"
#include "TimeCalc.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;
constexpr int kStandardError = 2;

// Writes the report to standard error, straight out: a program that failed
// may have little left to spare.
void reportFailure(timecalc::DescriptorOutput& console, std::string_view message) {
  // Keep what was printed; if that fails too, only the report is left.
  static_cast<void>(console.pubsync());
  std::string report = "TimeCalc: ";
  report += message;
  report += '\n';
  if (!console.atLineStart()) {
    // A prompt waits mid-line. Where the report lands on a terminal that
    // shows the prompt (standard output is that terminal, or is piped on to
    // it as by `| tee`), the report starts a line of its own; otherwise what
    // follows the program on its terminal does.
    using timecalc::isPipe;
    using timecalc::isTerminal;
    if (isTerminal(kStandardError) && (isTerminal(kStandardOutput) || isPipe(kStandardOutput))) {
      report.insert(report.begin(), '\n');
    } else if (isTerminal(kStandardOutput)) {
      static_cast<void>(console.sputc('\n'));
      static_cast<void>(console.pubsync());
    }
  }
  static_cast<void>(timecalc::writeUnbuffered(kStandardError, report));
}

#ifdef _WIN32
bool isConsole(int descriptor) {
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), &mode) != 0;
}
#endif

// Started by a double-click, the program has a console window of its own,
// which closes the moment the program ends: after a failure, the report would
// vanish unread. There, it waits for Enter (or the end of the input) first.
// Started from a command prompt or a script, or with its input or output
// redirected, it ends at once.
void keepReportOnScreen([[maybe_unused]] timecalc::DescriptorInput& input) {
#ifdef _WIN32
  std::array<DWORD, 2> processes{};
  const bool consoleOfItsOwn =
      GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1;
  if (!consoleOfItsOwn || !isConsole(kStandardInput) || !isConsole(kStandardOutput) ||
      !isConsole(kStandardError) || input.ended()) {
    return;
  }
  if (!timecalc::writeUnbuffered(kStandardOutput, "Press <Enter> to continue\n")) {
    return;
  }
  try {
    using Traits = std::streambuf::traits_type;
    for (auto c = input.sbumpc(); !Traits::eq_int_type(c, Traits::eof()) && c != '\n';
         c = input.sbumpc()) {
    }
  } catch (const std::exception&) {
    // The console cannot be read: nothing to wait for.
  }
#endif
}

}  // namespace

int main() {
#ifdef _WIN32
  // Answers are read as the bytes typed, as on every other platform: no CR LF
  // folding, and byte 0x1A is an ordinary byte rather than the end of input.
  _setmode(kStandardInput, _O_BINARY);
#endif
  // A reader that went away, or a file-size limit reached, is a failed write
  // like any other and is reported, not a silent death.
#ifdef SIGPIPE
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
#endif
#ifdef SIGXFSZ
  static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
#endif
  // Output leaves in blocks, flushed by the dialogue before each wait for
  // input.
  timecalc::DescriptorInput inputBuffer(kStandardInput);
  timecalc::DescriptorOutput outputBuffer(kStandardOutput);
  try {
    std::istream input(&inputBuffer);
    std::ostream output(&outputBuffer);
    timecalc::runDialogue(input, output);
    return 0;
  } catch (const std::exception& failure) {
    reportFailure(outputBuffer, failure.what());
  } catch (...) {
    reportFailure(outputBuffer, "unexpected failure");
  }
  keepReportOnScreen(inputBuffer);
  return 1;
}
