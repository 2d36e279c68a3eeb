// TimeCalc's entry: wires the real console to the dialogue and turns any
// failure into a report on standard error and exit status 1.
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

#include "TimeCalc.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

void reportFailure(const char* message) {
  std::cout.flush();  // keep what was printed; if this fails too, only the report is left
  std::cerr << "TimeCalc: " << message << '\n';
}

}  // namespace

int main() {
#ifdef _WIN32
  // Answers are read as the bytes typed, as on every other platform: no CR LF
  // folding, and byte 0x1A is an ordinary byte rather than the end of input.
  _setmode(_fileno(stdin), _O_BINARY);
#endif
#ifdef SIGPIPE
  // A reader that went away is a failed write like any other, not a silent death.
  static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
#endif
  try {
    // Own buffers on the standard streams: output leaves in blocks, flushed by
    // the dialogue before each wait for input.
    std::ios_base::sync_with_stdio(false);
    timecalc::runDialogue(std::cin, std::cout);
    return 0;
  } catch (const std::exception& failure) {
    reportFailure(failure.what());
  } catch (...) {
    reportFailure("unexpected failure");
  }
  return 1;
}
