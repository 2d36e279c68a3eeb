// A failure's report: written to standard error on a line of its own where
// a person reads it, after the text it refers to, and kept on a window that
// would close with it. Where it lands is worked out from the console's facts
// alone, so that every arrangement of terminals, pipes and files can be
// checked without them.
#ifndef TIMECALC_REPORT_H
#define TIMECALC_REPORT_H

#include <string_view>

#include "Console.h"
#include "System.h"

namespace timecalc {

// True when what is typed shows where the dialogue's text goes: on the
// terminal standard output is, or on the one that a pipe's reader passes the
// text on to (`| tee`), taken to be the one standard error is on.
[[nodiscard]] bool typedOnOutput(const ConsoleFacts& facts);

// What to do before a report is written.
struct ReportPlacement {
  // Write a line feed to standard output, on its terminal, to end the line
  // that the prompt waits on. The report itself goes to another place, and
  // without it the shell's prompt would follow the program's on that line.
  bool endOutputLine = false;
  // Begin the report with a line feed, because it would otherwise land on
  // the line that the prompt waits on.
  bool reportOnNewLine = false;
  // Wait for the reader of the piped output to pass it on to the terminal
  // first.
  bool letReaderCatchUp = false;

  friend bool operator==(const ReportPlacement&, const ReportPlacement&) = default;
};

// Where the report goes, when the output that was written last ends
// mid-line (`outputMidLine`: a prompt waits), and the input has ended or
// not.
[[nodiscard]] ReportPlacement placeReport(const ConsoleFacts& facts, bool outputMidLine,
                                          bool inputEnded);

// The console the dialogue runs on, as far as it was made when a failure
// ended the dialogue.
struct ConsoleInUse {
  ConsoleFacts facts;
  ConsoleInput* input = nullptr;
  ConsoleOutput* output = nullptr;
};

// Reports the failure: keeps what the console's output holds, writes
// "TimeCalc: " and the message to standard error, placed by placeReport,
// and, where the program's window would close with it (a console of its
// own, as after a double-click), waits for Enter pressed after the question
// "Press <Enter> to continue". Takes no memory of its own: the program may
// have failed for want of it. Gives the exit status, 1.
int reportFailure(System& system, const ConsoleInUse& console, std::string_view message);

}  // namespace timecalc

#endif  // TIMECALC_REPORT_H
