#include "TimeCalc.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace timecalc {

// How a failing expectation shows a step.
void PrintTo(const Step& step, std::ostream* out) {
  struct {
    std::ostream* out;
    void operator()(const Show& show) const { *out << "Show \"" << show.text << '"'; }
    void operator()(const Save& save) const {
      *out << "Save \"" << save.bytes << "\" or \"" << save.failure << '"';
    }
    void operator()(const Await& await) const {
      *out << "Await " << static_cast<int>(await.answer) << (await.again ? " again" : "");
    }
    void operator()(const End& end) const {
      *out << "End " << (end.completed ? "completed" : "unfinished: " + end.failure);
    }
  } printer{out};
  std::visit(printer, step);
}

namespace {

constexpr std::string_view kBanner =
    "KOV! Bonus Circuit IGT Calculator by Vestrallion\n"
    "Input times in the format MSShh where M is minutes, SS is seconds and hh is hundredths\n"
    "Enter 'u' to undo\n";
constexpr std::string_view kReviewPrompt = "\nType 'u' to undo or hit Enter to confirm: ";
constexpr const char* kSaveListFailure = "Cannot open file `YourKOVRun.txt' in mode `w'";
constexpr const char* kSaveTotalFailure = "Cannot open file `YourKOVRun.txt' in mode `a'";

std::string prompt(std::string_view course) {
  return "\nInput time for " + std::string(course) + ": ";
}

Await awaiting(Awaited answer) { return Await{answer}; }

// The same question again, after an answer it could not take.
Await awaitingAgain(Awaited answer) { return Await{answer, true}; }

// The dialogue after these answers (the opening not included).
Dialogue after(const std::vector<std::string>& answers) {
  Dialogue dialogue;
  for (const std::string& answer : answers) {
    static_cast<void>(dialogue.answer(answer));
  }
  return dialogue;
}

std::vector<std::string> sixTimes() {
  std::vector<std::string> times(6, "00000");
  return times;
}

// Each answer and the steps it gives, from the opening to the end: the
// banner, undo at each stage, invalid answers, a review undone and shown
// again, the total and the last pause.
TEST(Dialogue, GivesEachAnswersStepsInOrder) {
  const std::string firstList =
      "Vuzavovo Reru\t 0:05.07\nMount Mayhem\t 1:00.00\nInferno Isle\t 0:00.00\n"
      "Sunset Sands\t 9:59.99\nMetro Madness\t 0:30.50\nWicked Woods\t 0:00.01\n";
  const std::string secondList =
      "Vuzavovo Reru\t 0:05.07\nMount Mayhem\t 1:00.00\nInferno Isle\t 0:00.00\n"
      "Sunset Sands\t 9:59.99\nMetro Madness\t 0:30.50\nWicked Woods\t 2:03.45\n";
  const std::string firstFile =
      "Vuzavovo Reru\t 0:05.07\r\nMount Mayhem\t 1:00.00\r\nInferno Isle\t 0:00.00\r\n"
      "Sunset Sands\t 9:59.99\r\nMetro Madness\t 0:30.50\r\nWicked Woods\t 0:00.01\r\n";
  const std::string secondFile =
      "Vuzavovo Reru\t 0:05.07\r\nMount Mayhem\t 1:00.00\r\nInferno Isle\t 0:00.00\r\n"
      "Sunset Sands\t 9:59.99\r\nMetro Madness\t 0:30.50\r\nWicked Woods\t 2:03.45\r\n";
  const struct {
    std::string answer;
    Steps steps;
  } exchanges[] = {
      {"u",
       {Show{"INVALID ENTRY\n" + prompt("Vuzavovo Reru")}, awaitingAgain(Awaited::kFirstCourse)}},
      {"00507", {Show{"0:05.07\n" + prompt("Mount Mayhem")}, awaiting(Awaited::kCourse)}},
      {"U", {Show{prompt("Vuzavovo Reru")}, awaiting(Awaited::kFirstCourse)}},
      {"00507", {Show{"0:05.07\n" + prompt("Mount Mayhem")}, awaiting(Awaited::kCourse)}},
      {"10000", {Show{"1:00.00\n" + prompt("Inferno Isle")}, awaiting(Awaited::kCourse)}},
      {" 00000",
       {Show{"INVALID ENTRY\n" + prompt("Inferno Isle")}, awaitingAgain(Awaited::kCourse)}},
      {"06000",
       {Show{"INVALID ENTRY\n" + prompt("Inferno Isle")}, awaitingAgain(Awaited::kCourse)}},
      {"", {Show{"INVALID ENTRY\n" + prompt("Inferno Isle")}, awaitingAgain(Awaited::kCourse)}},
      {"00000", {Show{"0:00.00\n" + prompt("Sunset Sands")}, awaiting(Awaited::kCourse)}},
      {"95999", {Show{"9:59.99\n" + prompt("Metro Madness")}, awaiting(Awaited::kCourse)}},
      {"03050", {Show{"0:30.50\n" + prompt("Wicked Woods")}, awaiting(Awaited::kCourse)}},
      {"00001",
       {Show{"0:00.01\n\n" + firstList}, Save{firstFile, kSaveListFailure},
        Show{std::string(kReviewPrompt)}, awaiting(Awaited::kReview)}},
      {"u", {Show{prompt("Wicked Woods")}, awaiting(Awaited::kCourse)}},
      {"20345",
       {Show{"2:03.45\n\n" + secondList}, Save{secondFile, kSaveListFailure},
        Show{std::string(kReviewPrompt)}, awaiting(Awaited::kReview)}},
      {"no",
       {Show{"\nTotal time\t13:39.01\n"},
        Save{secondFile + "\r\nTotal time\t13:39.01", kSaveTotalFailure},
        Show{"Press <Enter> to continue\n"}, awaiting(Awaited::kPause)}},
      {"u", {End{}}},
      {"00000", {End{}}},
  };

  Dialogue dialogue;
  EXPECT_EQ(dialogue.start(), (Steps{Show{std::string(kBanner) + prompt("Vuzavovo Reru")},
                                     awaiting(Awaited::kFirstCourse)}));
  int number = 0;
  for (const auto& exchange : exchanges) {
    SCOPED_TRACE("answer " + std::to_string(++number) + ": \"" + exchange.answer + '"');
    EXPECT_EQ(dialogue.answer(exchange.answer), exchange.steps);
  }
}

// The total's save holds the whole file: the list, an empty line and the
// total, with no line end after it; after a review undone and done again,
// the six current lines only.
TEST(Dialogue, SavesTheWholeResultsFileWithTheTotal) {
  std::vector<std::string> answers{"00507", "10000", "00000", "95999", "03050", "00001"};
  Dialogue dialogue = after(answers);
  const Steps confirmed = dialogue.answer("");
  ASSERT_EQ(confirmed.size(), 4U);
  EXPECT_EQ(std::get<Save>(confirmed[1]).bytes,
            "Vuzavovo Reru\t 0:05.07\r\nMount Mayhem\t 1:00.00\r\nInferno Isle\t 0:00.00\r\n"
            "Sunset Sands\t 9:59.99\r\nMetro Madness\t 0:30.50\r\nWicked Woods\t 0:00.01\r\n"
            "\r\nTotal time\t11:35.57");

  answers.emplace_back("u");
  answers.emplace_back("00002");
  const Steps relisted = after(answers).answer("");
  EXPECT_TRUE(
      std::get<Save>(relisted[1])
          .bytes.ends_with(
              "Metro Madness\t 0:30.50\r\nWicked Woods\t 0:00.02\r\n\r\nTotal time\t11:35.58"));
}

// The totals carry hundredths into seconds and seconds into minutes.
TEST(Dialogue, ShowsTheCarriedTotal) {
  const struct {
    std::string time;  // the same time for each course
    std::string total;
  } cases[] = {
      {"00000", "0:00.00"},
      {"00050", "0:03.00"},
      {"95999", "59:59.94"},
      {"20001", "12:00.06"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    const Steps finish = after(std::vector<std::string>(6, c.time)).answer("");
    EXPECT_EQ(finish.front(), Step{Show{"\nTotal time\t" + c.total + "\n"}});
  }
}

// Any answer at the review but u or U confirms it; u or U reopens the last
// course.
TEST(Dialogue, ConfirmsTheReviewOnAnyAnswerButTheUndoLetter) {
  for (const std::string answer : {"", "no", "uu", " u", "u ", "00000", "\xff", "\xc3\xbc"}) {
    SCOPED_TRACE("\"" + answer + '"');
    const Steps steps = after(sixTimes()).answer(answer);
    EXPECT_EQ(steps.back(), Step{awaiting(Awaited::kPause)});
  }
  for (const std::string answer : {"u", "U"}) {
    Dialogue dialogue = after(sixTimes());
    EXPECT_EQ(dialogue.answer(answer),
              (Steps{Show{prompt("Wicked Woods")}, awaiting(Awaited::kCourse)}));
    EXPECT_EQ(dialogue.runs().size(), 5U);
  }
}

// Undo goes back one course at a time, down to the first, where the undo
// letter is an invalid answer.
TEST(Dialogue, UndoesOneCourseAtATime) {
  Dialogue dialogue = after({"00000", "00000"});
  EXPECT_EQ(dialogue.answer("u").front(), Step{Show{prompt("Mount Mayhem")}});
  EXPECT_EQ(dialogue.runs().size(), 1U);
  EXPECT_EQ(dialogue.answer("U").front(), Step{Show{prompt("Vuzavovo Reru")}});
  EXPECT_TRUE(dialogue.runs().empty());
  EXPECT_EQ(dialogue.answer("u").front(), Step{Show{"INVALID ENTRY\n" + prompt("Vuzavovo Reru")}});
  EXPECT_TRUE(dialogue.runs().empty());
}

// The end of the input, at each stage: the dialogue ends unfinished at a
// course, confirms the review, and ends at the last pause; once ended, it
// stays ended.
TEST(Dialogue, TakesTheEndOfTheInputAtEachStage) {
  const End unfinished{.completed = false,
                       .failure = "Input ended before all 6 course times were entered"};
  const struct {
    const char* stage;
    std::vector<std::string> answers;
    Step last;
  } cases[] = {
      {"the first course", {}, unfinished},
      {"the last course", {"00000", "00000", "00000", "00000", "00000"}, unfinished},
      {"the review", sixTimes(), awaiting(Awaited::kPause)},
      {"the last pause", {"00000", "00000", "00000", "00000", "00000", "00000", ""}, End{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    Dialogue dialogue = after(c.answers);
    const Steps steps = dialogue.endOfInput();
    EXPECT_EQ(steps.back(), c.last);
    if (std::holds_alternative<End>(c.last)) {
      EXPECT_EQ(steps.size(), 1U) << "nothing shown or saved at the end";
      EXPECT_EQ(dialogue.answer("00000"), Steps{c.last});
      EXPECT_EQ(dialogue.endOfInput(), Steps{c.last});
    }
  }
}

// Every batch of steps ends with the answer awaited next, or the end: the
// page labels its field by it, turns Undo off where u undoes nothing, and
// says what a question asked again takes.
TEST(Dialogue, SaysWhichAnswerItAwaits) {
  const std::vector<std::string> answers{"12345", "x",     "u",     "00000", "00000", "00000",
                                         "00000", "00000", "00000", "u",     "00000", ""};
  const std::vector<Await> expected{
      awaiting(Awaited::kCourse), awaitingAgain(Awaited::kCourse), awaiting(Awaited::kFirstCourse),
      awaiting(Awaited::kCourse), awaiting(Awaited::kCourse),      awaiting(Awaited::kCourse),
      awaiting(Awaited::kCourse), awaiting(Awaited::kCourse),      awaiting(Awaited::kReview),
      awaiting(Awaited::kCourse), awaiting(Awaited::kReview),      awaiting(Awaited::kPause)};
  Dialogue dialogue;
  EXPECT_EQ(dialogue.start().back(), Step{awaiting(Awaited::kFirstCourse)});
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE("answer " + std::to_string(i + 1));
    EXPECT_EQ(dialogue.answer(answers[i]).back(), Step{expected[i]});
  }
}

}  // namespace
}  // namespace timecalc
