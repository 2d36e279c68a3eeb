#include "TimeCalc.h"

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ios>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "ConsoleStreams.h"
#include "EntryRules.h"
#include "Records.h"

namespace timecalc {

namespace {

constexpr std::string_view kBanner =
    "KOV! Bonus Circuit IGT Calculator by Vestrallion\n"
    "Input times in the format MSShh where M is minutes, SS is seconds and hh is hundredths\n"
    "Enter 'u' to undo\n";
constexpr std::string_view kInvalidEntry = "INVALID ENTRY\n";
constexpr std::string_view kReviewPrompt = "\nType 'u' to undo or hit Enter to confirm: ";
constexpr std::string_view kPressEnter = "Press <Enter> to continue\n";

constexpr int kCourseCount = static_cast<int>(courses.size());

enum class ReviewOutcome { Undo, Confirm };

// The message, followed in brackets by the system's text for the error number
// when there is one.
std::string withReason(std::string message, int error) {
  if (error != 0) {
    message += " (";
    message += std::strerror(error);  // NOLINT(concurrency-mt-unsafe): one thread
    message += ')';
  }
  return message;
}

// The console: prints messages and reads answers, flushing the printed text
// before every wait for an answer. Every failure is thrown.
class Console {
 public:
  Console(std::istream& input, std::ostream& output, bool typedOnOutput)
      : output_(bufferOf(output)),
        reader_(bufferOf(input), [this] { flush(); }),
        typedOnOutput_(typedOnOutput) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  ~Console() = default;

  void print(std::string_view text) {
    if (std::exchange(answerLeftMidLine_, false) && !text.starts_with('\n')) {
      put("\n");
    }
    put(text);
  }

  void flush() {
    errno = 0;
    if (output_.pubsync() != 0) {
      failWrite();
    }
  }

  // The next answer line, or nothing at the end of the input.
  std::optional<std::string> readLine() {
    try {
      std::optional<std::string> line = reader_.readInputLine();
      answerLeftMidLine_ = typedOnOutput_ && line && !reader_.lastLineEndedWithLineFeed();
      return line;
    } catch (const std::ios_base::failure& failure) {
      throw std::runtime_error(withReason("Cannot read standard input", failure.code().value()));
    }
  }

 private:
  void put(std::string_view text) {
    errno = 0;
    const auto size = static_cast<std::streamsize>(text.size());
    if (output_.sputn(text.data(), size) != size) {
      failWrite();
    }
  }

  // The stream's buffer, used directly: the dialogue checks every result
  // itself and needs none of the stream's formatting.
  static std::streambuf& bufferOf(std::ios& stream) {
    if (stream.rdbuf() == nullptr) {
      throw std::runtime_error("No console to run the dialogue on");
    }
    return *stream.rdbuf();
  }

  [[noreturn]] static void failWrite() {
    throw std::runtime_error(withReason("Cannot write to standard output", errno));
  }

  std::streambuf& output_;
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
  ResultsFile(const char* mode, SystemCalls& calls)
      : calls_(calls), file_(std::fopen(kResultsFileName, std::string(mode).append("b").c_str())) {
    if (file_ == nullptr) {
      throw std::runtime_error(withReason(
          std::string("Cannot open file `") + kResultsFileName + "' in mode `" + mode + "'",
          errno));
    }
  }
  ResultsFile(const ResultsFile&) = delete;
  ResultsFile& operator=(const ResultsFile&) = delete;
  ~ResultsFile() {
    if (file_ != nullptr) {
      static_cast<void>(calls_.closeFile(file_));  // a failure is already being reported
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

  void flush() {
    errno = 0;
    if (std::fflush(file_) != 0) {
      failWrite();
    }
  }

  void close() {
    std::FILE* file = std::exchange(file_, nullptr);
    errno = 0;
    if (calls_.closeFile(file) != 0) {
      failWrite();
    }
  }

 private:
  void put(std::string_view bytes) {
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
      failWrite();
    }
  }

  [[noreturn]] static void failWrite() {
    throw std::runtime_error(
        withReason(std::string("Cannot write to file `") + kResultsFileName + "'", errno));
  }

  SystemCalls& calls_;
  std::FILE* file_;
};

std::string coursePrompt(int courseIndex) {
  std::string prompt = "\nInput time for ";
  prompt += courses[static_cast<std::size_t>(courseIndex)];
  prompt += ": ";
  return prompt;
}

// An answer at a course prompt. The input ending there ends the dialogue: no
// later answer can arrive to complete the run.
std::string readCourseAnswer(Console& console) {
  std::optional<std::string> line = console.readLine();
  if (!line) {
    throw std::runtime_error("Input ended before all " + std::to_string(kCourseCount) +
                             " course times were entered");
  }
  return std::move(*line);
}

std::string timeOf(const CourseTime& run) {
  return formatTime(run.at("min"), run.at("sec"), run.at("hun"));
}

// Lists the times, saves them to a new results file and asks whether to undo
// the last one. The file is on disk before the question is asked.
//
// The whole list is out on the console before the file is replaced: a
// console that stops working before the list is shown leaves an earlier
// results file as it was, and a file that cannot be created leaves the list
// on the screen above the report.
ReviewOutcome reviewRuns(Console& console, const Runs& runs, SystemCalls& calls) {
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
  ResultsFile file("w", calls);
  file.write(listing);
  file.flush();
  console.print(kReviewPrompt);
  const bool undo = isUndoToken(console.readLine().value_or(""));
  file.close();
  return undo ? ReviewOutcome::Undo : ReviewOutcome::Confirm;
}

// Shows the total, appends it to the results file and waits for Enter. The
// total is out on the console before it goes to the file.
void finishDialogue(Console& console, const Runs& runs, SystemCalls& calls) {
  const Totals total = sumRuns(runs);
  const std::string totalText =
      "\nTotal time\t" + formatTime(total.minutes, total.seconds, total.hundredths);
  console.print(totalText);
  console.print("\n");
  console.flush();
  ResultsFile file("a", calls);
  file.write(totalText);
  file.flush();
  console.print(kPressEnter);
  static_cast<void>(console.readLine());
  file.close();
}

}  // namespace

void runDialogue(std::istream& input, std::ostream& output, const DialogueOptions& options) {
  Console console(input, output, options.typedOnOutput);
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
      if (reviewRuns(console, runs, *options.calls) == ReviewOutcome::Confirm) {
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
    CourseTime run;
    run.emplace("min", fields.min);
    run.emplace("sec", fields.sec);
    run.emplace("hun", fields.hun);
    console.print(timeOf(run) + '\n');
    runs.push_back(std::move(run));
    ++courseIndex;
  }

  finishDialogue(console, runs, *options.calls);
  console.flush();
}

}  // namespace timecalc
