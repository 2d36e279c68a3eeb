#include "TimeCalc.h"

#include <cassert>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "ConsoleStreams.h"
#include "EntryRules.h"
#include "Failure.h"
#include "Platform.h"
#include "Records.h"

namespace timecalc {

namespace {

constexpr std::string_view kBanner =
    "KOV! Bonus Circuit IGT Calculator by Vestrallion\n"
    "Input times in the format MSShh where M is minutes, SS is seconds and hh is hundredths\n"
    "Enter 'u' to undo\n";
constexpr std::string_view kInvalidEntry = "INVALID ENTRY\n";
constexpr std::string_view kReviewPrompt = "\nType 'u' to undo or hit Enter to confirm: ";

constexpr int kCourseCount = static_cast<int>(courses.size());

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

// The results file, open for one step of the dialogue. It is written in
// binary with CR LF line ends, the same bytes on every platform. Close it
// explicitly: only then are a failed flush and close reported; the destructor
// closes silently, for the paths on which a failure is already on its way.
class ResultsFile {
 public:
  // `mode` is "w" (create or empty) or "a" (append).
  ResultsFile(std::string_view mode, System& system) : system_(system) {
    const OpenedFile opened =
        system_.openFile(kResultsFileName, std::string(mode).append("b").c_str());
    if (opened.file == nullptr) {
      throw Failure(std::string("Cannot open file `") + kResultsFileName + "' in mode `" +
                        std::string(mode) + "'",
                    opened.error);
    }
    file_ = opened.file;
  }
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;
  ~ResultsFile() {
    if (file_ != nullptr) {
      static_cast<void>(system_.closeFile(file_));  // a failure is already being reported
    }
  }

  // Writes the text, each line feed as CR LF.
  void write(std::string_view text) {
    for (std::size_t lineFeed = text.find('\n'); lineFeed != std::string_view::npos;
         lineFeed = text.find('\n')) {
      put(text.substr(0, lineFeed));
      put("\r\n");
      text.remove_prefix(lineFeed + 1);
    }
    put(text);
  }

  void flush() { check(system_.flushFile(file_)); }

  void close() { check(system_.closeFile(std::exchange(file_, nullptr))); }

 private:
  void put(std::string_view bytes) {
    if (!bytes.empty()) {
      check(system_.writeFile(file_, bytes));
    }
  }

  static void check(std::error_code error) {
    if (error) {
      throw Failure(std::string("Cannot write to file `") + kResultsFileName + "'", error);
    }
  }

  System& system_;
  std::FILE* file_ = nullptr;
};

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

// Lists the times, saves them to a new results file and asks whether to undo
// the last one. The file is on disk before the question is asked.
//
// The whole list is out on the console before the file is replaced: a
// console that stops working before the list is shown leaves an earlier
// results file as it was, and a file that cannot be created leaves the list
// on the screen above the report.
ReviewOutcome reviewRuns(DialogueConsole& console, const Runs& runs, System& system) {
  std::string listing;
  for (std::size_t position = 0; position < runs.size(); ++position) {
    listing += courses[position];
    listing += "\t ";
    listing += timeOf(runs[position]);
    listing += '\n';
  }
  console.print("\n");
  console.print(listing);
  console.flush();
  ResultsFile file("w", system);
  file.write(listing);
  file.flush();
  console.print(kReviewPrompt);
  const bool undo = isUndoToken(console.readLine().value_or(""));
  file.close();
  return undo ? ReviewOutcome::Undo : ReviewOutcome::Confirm;
}

// Shows the total, appends it to the results file and waits for Enter. The
// total is out on the console before it goes to the file.
void finishDialogue(DialogueConsole& console, const Runs& runs, System& system) {
  const Totals total = sumRuns(runs);
  const std::string totalText =
      "\nTotal time\t" + formatTime(total.minutes, total.seconds, total.hundredths);
  console.print(totalText);
  console.print("\n");
  console.flush();
  ResultsFile file("a", system);
  file.write(totalText);
  file.flush();
  console.print(kPressEnter);
  static_cast<void>(console.readLine());
  console.endAnswerLine();
  file.close();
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
