// The dialogue of TimeCalc: asks for the six course times, lets the player
// undo, lists the times for review, saves them to the results file and shows
// and saves the carried total.
//
// The dialogue does no input or output of its own. It is handed one answer
// at a time (or the end of the input) and gives back what to do about it, in
// order: text to show, the results file to save, the answer it waits for
// next, or its end. A driver does the rest: the console's (Console.h) and
// the page's script each run a short loop around it.
#ifndef TIMECALC_TIMECALC_H
#define TIMECALC_TIMECALC_H

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Records.h"

namespace timecalc {

// The last question, shown before the program ends: after the total, and
// after a failure where the program's window would close with the report.
inline constexpr std::string_view kPressEnter = "Press <Enter> to continue\n";

// The results file, saved in the current directory: YourKOVRun.txt. The build
// gives the name, to the page's text as well.
inline constexpr const char* kResultsFileName = TIMECALC_RESULTS_FILE_NAME;

// Show this text. It may end mid-line: a prompt waits there.
struct Show {
  std::string text;

  friend bool operator==(const Show&, const Show&) = default;
};

// Replace the results file with exactly these bytes, and once they are on
// the disk, go on. A save that fails ends the dialogue: its report is
// `failure`, then the system's reason in brackets.
struct Save {
  std::string bytes;
  std::string failure;

  friend bool operator==(const Save&, const Save&) = default;
};

// The answer the dialogue waits for next.
enum class Awaited {
  kFirstCourse,  // the first course's time: u undoes nothing there
  kCourse,       // a later course's time, or u for the course before
  kReview,       // Enter to confirm the review, or u for the last course
  kPause,        // Enter at the last pause, after the total
};

// Wait for the next answer line, or the end of the input.
struct Await {
  Awaited answer = Awaited::kFirstCourse;
  // The same question again: the answer before was no time (or u where
  // nothing can be undone), and was met with INVALID ENTRY.
  bool again = false;

  friend bool operator==(const Await&, const Await&) = default;
};

// The dialogue is over: nothing more is shown, saved or asked.
struct End {
  // Completed, or the input ended while a course time was still missing:
  // no later answer can arrive to complete the run. `failure` says so in
  // the player's words, for the report.
  bool completed = true;
  std::string failure;

  friend bool operator==(const End&, const End&) = default;
};

using Step = std::variant<Show, Save, Await, End>;
using Steps = std::vector<Step>;

// One dialogue, from its banner to its last pause. Every batch of steps it
// gives ends with an Await or an End; after an End, it gives the End again.
class Dialogue {
 public:
  // The banner and the first question.
  [[nodiscard]] Steps start() const;

  // The player's answer line, its line end removed.
  [[nodiscard]] Steps answer(std::string_view line);

  // The input has ended: no answer will come. At a course question that
  // ends the dialogue unfinished; at the review it confirms, and at the
  // last pause it ends the dialogue.
  [[nodiscard]] Steps endOfInput();

  // The times entered so far.
  [[nodiscard]] const Runs& runs() const { return runs_; }

 private:
  enum class Stage { kCourse, kReview, kPause, kEnded };

  [[nodiscard]] Steps courseAnswer(std::string_view line);
  [[nodiscard]] Steps reviewAnswer(std::string_view line);
  [[nodiscard]] Steps end(End ending);

  Runs runs_;
  // The course asked for, 0 to 5, or 6 at the review: runs_ holds exactly
  // that many times.
  int courseIndex_ = 0;
  Stage stage_ = Stage::kCourse;
  End ending_;
};

}  // namespace timecalc

#endif  // TIMECALC_TIMECALC_H
