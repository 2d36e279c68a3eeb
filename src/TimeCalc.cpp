#include "TimeCalc.h"

#include <cassert>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "Console.h"
#include "EntryRules.h"
#include "Failure.h"
#include "Records.h"
#include "System.h"

namespace timecalc {

namespace {

constexpr std::string_view kBanner =
    "KOV! Bonus Circuit IGT Calculator by Vestrallion\n"
    "Input times in the format MSShh where M is minutes, SS is seconds and hh is hundredths\n"
    "Enter 'u' to undo\n";
constexpr std::string_view kInvalidEntry = "INVALID ENTRY\n";
constexpr std::string_view kReviewPrompt = "\nType 'u' to undo or hit Enter to confirm: ";

constexpr int kCourseCount = static_cast<int>(courses.size());
// The line ends in the results file: one after each course and one before
// the total.
constexpr std::size_t kMostResultsLines = courses.size() + 1;

enum class ReviewOutcome { Undo, Confirm };

// The console as the dialogue sees it: prints messages and reads answers,
// flushing the printed text before every wait for an answer.
class DialogueConsole {
 public:
  DialogueConsole(ConsoleInput& input, ConsoleOutput& output, bool typedOnOutput)
      : output_(output), reader_(input, [this] { flush(); }), typedOnOutput_(typedOnOutput) {}

  void print(std::string_view text) {
    if (std::exchange(answerLeftMidLine_, false) && !text.starts_with('\n')) {
      output_.write("\n");
    }
    output_.write(text);
  }

  void flush() { output_.flush(); }

  // Ends the line that the last answer, typed without a line end, left open
  // on the screen: nothing more is printed after it.
  void endAnswerLine() {
    if (std::exchange(answerLeftMidLine_, false)) {
      output_.write("\n");
    }
  }

  // The next answer line, or nothing at the end of the input.
  std::optional<std::string> readLine() {
    std::optional<std::string> line = reader_.readInputLine();
    answerLeftMidLine_ = typedOnOutput_ && line && !reader_.lastLineEndedWithLineFeed();
    return line;
  }

 private:
  ConsoleOutput& output_;
  InputReader reader_;
  bool typedOnOutput_;
  // The last answer was typed without a line end on the output's screen.
  bool answerLeftMidLine_ = false;
};

// Saves the results file's whole text: the text as shown on the console, each
// line feed as CR LF, the same bytes on every platform. A failure names the
// file and the mode it is written in: "w" for the list at the review, "a"
// for the total added to it at the finish.
void saveResults(System& system, std::string_view text, char mode) {
  std::string bytes;
  bytes.reserve(text.size() + kMostResultsLines);
  for (const char c : text) {
    if (c == '\n') {
      bytes += '\r';
    }
    bytes += c;
  }
  try {
    system.replaceFile(kResultsFileName, bytes);
  } catch (const Failure& failure) {
    throw failure.retold("Cannot open file `" + std::string(kResultsFileName) + "' in mode `" +
                         mode + "'");
  }
}

std::string coursePrompt(int courseIndex) {
  std::string prompt = "\nInput time for ";
  prompt += courses[static_cast<std::size_t>(courseIndex)];
  prompt += ": ";
  return prompt;
}

// An answer at a course prompt. The input ending there ends the dialogue: no
// later answer can arrive to complete the run.
std::string readCourseAnswer(DialogueConsole& console) {
  std::optional<std::string> line = console.readLine();
  if (!line) {
    throw Failure("Input ended before all " + std::to_string(kCourseCount) +
                  " course times were entered");
  }
  return std::move(*line);
}

std::string timeOf(const CourseTime& time) {
  return formatTime(time.at("min"), time.at("sec"), time.at("hun"));
}

// The six summary lines, as shown in the review and saved in the results file.
std::string listingOf(const Runs& runs) {
  std::string listing;
  for (std::size_t position = 0; position < runs.size(); ++position) {
    listing += courses[position];
    listing += "\t ";
    listing += timeOf(runs[position]);
    listing += '\n';
  }
  return listing;
}

// Lists the times, saves them as the results file and asks whether to undo
// the last one. The file is on disk before the question is asked.
//
// The whole list is out on the console before the file is replaced: a
// console that stops working before the list is shown leaves an earlier
// results file as it was, and a file that cannot be saved leaves the list on
// the screen above the report.
ReviewOutcome reviewRuns(DialogueConsole& console, const Runs& runs, System& system) {
  const std::string listing = listingOf(runs);
  console.print("\n");
  console.print(listing);
  console.flush();
  saveResults(system, listing, 'w');
  console.print(kReviewPrompt);
  system.awaiting(Awaited::kReview);
  const bool undo = isUndoToken(console.readLine().value_or(""));
  return undo ? ReviewOutcome::Undo : ReviewOutcome::Confirm;
}

// Shows the total, saves the results file again with the total after the
// list, and waits for Enter. The total is out on the console before it goes
// to the file.
void finishDialogue(DialogueConsole& console, const Runs& runs, System& system) {
  const Totals total = sumRuns(runs);
  const std::string totalText =
      "\nTotal time\t" + formatTime(total.minutes, total.seconds, total.hundredths);
  console.print(totalText);
  console.print("\n");
  console.flush();
  saveResults(system, listingOf(runs) + totalText, 'a');
  console.print(kPressEnter);
  system.awaiting(Awaited::kPause);
  static_cast<void>(console.readLine());
  console.endAnswerLine();
}

}  // namespace

void runDialogue(ConsoleInput& input, ConsoleOutput& output, const DialogueOptions& options) {
  DialogueConsole console(input, output, options.typedOnOutput);
  console.print(kBanner);
  // Out at once, even when every answer is already waiting: output that
  // cannot be written (a closed descriptor, which the results file would
  // otherwise take over) stops the program before any file is touched.
  console.flush();

  Runs runs;
  int courseIndex = 0;
  while (courseIndex <= kCourseCount) {
    assert(runs.size() == static_cast<std::size_t>(courseIndex));
    if (courseIndex == kCourseCount) {
      if (reviewRuns(console, runs, *options.system) == ReviewOutcome::Confirm) {
        break;
      }
      runs.pop_back();
      courseIndex = kCourseCount - 1;
    }

    const std::string prompt = coursePrompt(courseIndex);
    const std::string retry = std::string(kInvalidEntry) + prompt;
    const auto isAnswer = [courseIndex](std::string_view line) {
      return isValidEntry(line) || (isUndoToken(line) && courseIndex > 0);
    };
    console.print(prompt);
    options.system->awaiting(courseIndex > 0 ? Awaited::kCourse : Awaited::kFirstCourse);
    std::string line = readCourseAnswer(console);
    while (!isAnswer(line)) {
      console.print(retry);
      line = readCourseAnswer(console);
    }

    if (isUndoToken(line)) {
      runs.pop_back();
      --courseIndex;
      continue;
    }

    const EntryFields fields = splitEntry(line);
    CourseTime time;
    time.emplace("min", fields.min);
    time.emplace("sec", fields.sec);
    time.emplace("hun", fields.hun);
    console.print(timeOf(time) + '\n');
    runs.push_back(std::move(time));
    ++courseIndex;
  }

  finishDialogue(console, runs, *options.system);
  console.flush();
}

}  // namespace timecalc
