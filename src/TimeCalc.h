// The console dialogue of TimeCalc: asks for the six course times, lets the
// player undo, lists the times for review, saves them to the results file and
// shows and saves the carried total.
#ifndef TIMECALC_TIMECALC_H
#define TIMECALC_TIMECALC_H

#include <string_view>

#include "Console.h"
#include "System.h"

namespace timecalc {

// The last question, shown before the program ends: after the total, and
// after a failure where the program's window would close with the report.
inline constexpr std::string_view kPressEnter = "Press <Enter> to continue\n";

// The results file, saved in the current directory: YourKOVRun.txt. The build
// gives the name, to the page's text as well.
inline constexpr const char* kResultsFileName = TIMECALC_RESULTS_FILE_NAME;

// How the dialogue meets the system it runs on.
struct DialogueOptions {
  // What is typed shows on the output's screen, as on a terminal: an answer
  // that arrived without a line end then leaves the cursor after it, and the
  // reply starts a line of its own.
  bool typedOnOutput = false;
  // The system calls that keep the results file.
  System* system = &defaultSystem();
};

// Runs one whole dialogue: answers are read from `input`, every message goes
// to `output`, and the results file is written in the current directory.
// Output is flushed before each wait for input, before each write to the
// results file, and at the end.
//
// Throws a Failure, with a message for the player, when the dialogue cannot
// go on: the input ends while a course time is still missing, reading the
// input or writing the output fails, or the results file cannot be opened or
// written. What was printed and written before stays as it is.
void runDialogue(ConsoleInput& input, ConsoleOutput& output, const DialogueOptions& options = {});

}  // namespace timecalc

#endif  // TIMECALC_TIMECALC_H
