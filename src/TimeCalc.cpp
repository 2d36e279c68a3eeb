#include "TimeCalc.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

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

constexpr int kCourseCount = static_cast<int>(courses.size());
// The line ends in the results file: one after each course and one before
// the total.
constexpr std::size_t kMostResultsLines = courses.size() + 1;

enum class ReviewOutcome { Undo, Confirm };

std::string coursePrompt(int courseIndex) {
  std::string prompt = "\nInput time for ";
  prompt += courses[static_cast<std::size_t>(courseIndex)];
  prompt += ": ";
  return prompt;
}

// The question for the course, after `before` (an echo).
Steps askCourse(int courseIndex, std::string before = {}) {
  return {Show{std::move(before) + coursePrompt(courseIndex)},
          Await{courseIndex > 0 ? Awaited::kCourse : Awaited::kFirstCourse}};
}

// The same question again, after an answer it could not take.
Steps askCourseAgain(int courseIndex) {
  Steps steps = askCourse(courseIndex, std::string(kInvalidEntry));
  std::get<Await>(steps.back()).again = true;
  return steps;
}

std::string timeOf(const CourseTime& time) {
  return formatTime(time.at("min"), time.at("sec"), time.at("hun"));
}

// The results file's bytes: the text as shown on the console, each line feed
// as CR LF, the same bytes on every platform.
std::string resultsFileOf(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() + kMostResultsLines);
  for (const char c : text) {
    if (c == '\n') {
      bytes += '\r';
    }
    bytes += c;
  }
  return bytes;
}

// A save that fails names the file and the mode it is written in: "w" for
// the list at the review, "a" for the total added to it at the finish.
Save saveOf(std::string_view text, char mode) {
  return {resultsFileOf(text),
          "Cannot open file `" + std::string(kResultsFileName) + "' in mode `" + mode + "'"};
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
// the last one, after `before` (the last course's echo).
//
// The whole list is shown before the file is replaced: a console that stops
// working before the list is out leaves an earlier results file as it was,
// and a file that cannot be saved leaves the list on the screen above the
// report. The file is saved before the question is asked.
Steps reviewRuns(const Runs& runs, std::string before) {
  const std::string listing = listingOf(runs);
  return {Show{std::move(before) + "\n" + listing}, saveOf(listing, 'w'),
          Show{std::string(kReviewPrompt)}, Await{Awaited::kReview}};
}

ReviewOutcome reviewOutcomeOf(std::string_view line) {
  return isUndoToken(line) ? ReviewOutcome::Undo : ReviewOutcome::Confirm;
}

// Shows the total, saves the results file again with the total after the
// list, and waits for Enter. The total is shown before it is saved.
Steps finishDialogue(const Runs& runs) {
  const Totals total = sumRuns(runs);
  const std::string totalText =
      "\nTotal time\t" + formatTime(total.minutes, total.seconds, total.hundredths);
  return {Show{totalText + "\n"}, saveOf(listingOf(runs) + totalText, 'a'),
          Show{std::string(kPressEnter)}, Await{Awaited::kPause}};
}

}  // namespace

Steps Dialogue::start() const { return askCourse(courseIndex_, std::string(kBanner)); }

Steps Dialogue::answer(std::string_view line) {
  switch (stage_) {
    case Stage::kCourse:
      return courseAnswer(line);
    case Stage::kReview:
      return reviewAnswer(line);
    case Stage::kPause:
      return end({});
    case Stage::kEnded:
      break;
  }
  return {ending_};
}

Steps Dialogue::endOfInput() {
  switch (stage_) {
    case Stage::kCourse:
      return end({.completed = false,
                  .failure = "Input ended before all " + std::to_string(kCourseCount) +
                             " course times were entered"});
    case Stage::kReview:
      return reviewAnswer("");
    case Stage::kPause:
      return end({});
    case Stage::kEnded:
      break;
  }
  return {ending_};
}

Steps Dialogue::courseAnswer(std::string_view line) {
  if (isUndoToken(line) && courseIndex_ > 0) {
    runs_.pop_back();
    --courseIndex_;
    return askCourse(courseIndex_);
  }
  if (!isValidEntry(line)) {
    return askCourseAgain(courseIndex_);
  }

  const EntryFields fields = splitEntry(line);
  CourseTime time;
  time.emplace("min", fields.min);
  time.emplace("sec", fields.sec);
  time.emplace("hun", fields.hun);
  std::string echo = timeOf(time) + '\n';
  runs_.push_back(std::move(time));
  ++courseIndex_;
  if (courseIndex_ < kCourseCount) {
    return askCourse(courseIndex_, std::move(echo));
  }
  stage_ = Stage::kReview;
  return reviewRuns(runs_, std::move(echo));
}

Steps Dialogue::reviewAnswer(std::string_view line) {
  if (reviewOutcomeOf(line) == ReviewOutcome::Undo) {
    runs_.pop_back();
    courseIndex_ = kCourseCount - 1;
    stage_ = Stage::kCourse;
    return askCourse(courseIndex_);
  }
  stage_ = Stage::kPause;
  return finishDialogue(runs_);
}

Steps Dialogue::end(End ending) {
  stage_ = Stage::kEnded;
  ending_ = std::move(ending);
  return {ending_};
}

}  // namespace timecalc
