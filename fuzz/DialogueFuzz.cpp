// Fuzzes the whole dialogue: arbitrary bytes as the player's input, a line
// at a time, then the end of the input. What it shows is read back to check
// that the times held always match the course asked for, and that every
// listing, total and results file agrees with the echoed times.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "EntryRules.h"
#include "Records.h"
#include "TimeCalc.h"

namespace {

// Aborting makes the fuzzer keep the input as a crashing case. At most 120 bytes of the offending
// text are shown, so a long transcript does not flood the report.
[[noreturn]] void violated(const std::string& what, std::string_view rest) {
  std::cerr << "property violated: " << what
            << " at: " << rest.substr(0, std::min<std::size_t>(rest.size(), 120)) << '\n';
  std::abort();
}

// Reads the transcript from the front.
struct Transcript {
  // A view into the caller's string, which must outlive it and stay unchanged while it is read.
  std::string_view rest;

  // Consumes the text only on a match; after false nothing has moved, so the caller can try
  // another reading.
  bool take(std::string_view text) {
    if (!rest.starts_with(text)) {
      return false;
    }
    rest.remove_prefix(text.size());
    return true;
  }
  void expect(std::string_view text, const char* what) {
    if (!take(text)) {
      violated(std::string("expected ") + what, rest);
    }
  }
  // Returns what precedes the first `end` and consumes both, so `end` itself is not in the result.
  std::string_view upTo(std::string_view end) {
    const std::size_t at = rest.find(end);
    if (at == std::string_view::npos) {
      violated("unterminated text", rest);
    }
    const std::string_view text = rest.substr(0, at);
    rest.remove_prefix(at + end.size());
    return text;
  }
};

int courseNamed(std::string_view name) {
  for (std::size_t i = 0; i < timecalc::courses.size(); ++i) {
    if (timecalc::courses[i] == name) {
      return static_cast<int>(i);
    }
  }
  violated("unknown course", name);
}

// Hundredths in a time shown as M:SS.hh.
int hundredthsOf(std::string_view time) {
  int minutes = 0;
  int seconds = 0;
  int hundredths = 0;
  char end = 0;
  const std::string text(time);
  // The trailing %c must find nothing, so a count of 3 rules out extra text. sscanf also accepts
  // loose forms such as 1:5.07, which is why the time is formatted again and compared.
  if (std::sscanf(text.c_str(), "%d:%2d.%2d%c", &minutes, &seconds, &hundredths, &end) != 3 ||
      timecalc::formatTime(minutes, seconds, hundredths) != time) {
    violated("malformed time", time);
  }
  // 1:23.45 gives (1 * 60 + 23) * 100 + 45 = 8345.
  return (minutes * 60 + seconds) * 100 + hundredths;
}

// The line end is a parameter because the screen uses LF and the results file CR LF. `times` may
// not be longer than the course list.
std::string summaryOf(const std::vector<std::string>& times, std::string_view lineEnd) {
  std::string summary;
  for (std::size_t i = 0; i < times.size(); ++i) {
    summary.append(timecalc::courses[i]).append("\t ").append(times[i]).append(lineEnd);
  }
  return summary;
}

constexpr std::string_view kPrompt = "\nInput time for ";
constexpr std::string_view kReviewPrompt = "\nType 'u' to undo or hit Enter to confirm: ";

}  // namespace

// Works in two passes: the dialogue first runs to its end while its output gathers in `text`, then
// that text is parsed on its own, with only `saved` and `inputEnded` carried over.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input's lines, as the console's reader gives them, then its end.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  timecalc::Dialogue dialogue;
  std::string text;   // everything shown
  std::string saved;  // the results file, as last saved
  bool ended = false;
  bool inputEnded = false;
  const auto take = [&](const timecalc::Steps& steps) {
    if (steps.empty()) {
      violated("no step", input);
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const timecalc::Step& step = steps[i];
      const bool last = i + 1 == steps.size();
      if (const auto* show = std::get_if<timecalc::Show>(&step)) {
        text += show->text;
      } else if (const auto* save = std::get_if<timecalc::Save>(&step)) {
        if (!save->failure.starts_with("Cannot open file `YourKOVRun.txt' in mode `")) {
          violated("a save's report", save->failure);
        }
        saved = save->bytes;
      } else if (const auto* end = std::get_if<timecalc::End>(&step)) {
        ended = true;
        // Tells the second pass whether the transcript may stop at a course prompt.
        inputEnded = !end->completed;
        if (inputEnded && end->failure != "Input ended before all 6 course times were entered") {
          violated("unexpected failure", end->failure);
        }
      }
      // Checks both directions: the last step must be a wait or the end, and no earlier step may
      // be one. Show then Await passes; Await then Show fails at the first step.
      if (last != (std::holds_alternative<timecalc::Await>(step) ||
                   std::holds_alternative<timecalc::End>(step))) {
        violated("steps that do not end with a wait or the end", text);
      }
    }
  };
  take(dialogue.start());
  while (!ended) {
    if (input.empty()) {
      take(dialogue.endOfInput());
      break;
    }
    const std::size_t lineEnd = input.find('\n');
    // The line keeps its line feed, so even an empty answer takes a byte and the loop advances:
    // "12345\nu" gives "12345\n", then "u".
    const std::string_view line =
        input.substr(0, lineEnd == std::string_view::npos ? input.size() : lineEnd + 1);
    input.remove_prefix(line.size());
    take(dialogue.answer(timecalc::removeLineTerminator(line)));
  }

  Transcript transcript{text};
  transcript.upTo("Enter 'u' to undo\n");
  std::vector<std::string> times;  // the times held, as the echoes and undos show them
  std::string lastReview;
  for (;;) {
    if (transcript.take(kPrompt)) {
      const int course = courseNamed(transcript.upTo(": "));
      // The number of times held is also the index of the next course: with two held, the prompt
      // must name courses[2].
      if (static_cast<std::size_t>(course) != times.size()) {
        violated("asked for a course other than the next one", transcript.rest);
      }
      while (transcript.take("INVALID ENTRY\n")) {
        transcript.expect(kPrompt, "the same prompt again");
        if (courseNamed(transcript.upTo(": ")) != course) {
          violated("another course after an invalid answer", transcript.rest);
        }
      }
      if (transcript.rest.empty()) {
        break;
      }
      // The prompt is only looked at here; the next turn consumes it and, with one time fewer
      // held, checks that it names the previous course.
      if (transcript.rest.starts_with(kPrompt)) {  // an undo
        if (times.empty()) {
          violated("undo at the first course", transcript.rest);
        }
        times.pop_back();
        continue;
      }
      times.emplace_back(transcript.upTo("\n"));
      // Called for its format check alone.
      static_cast<void>(hundredthsOf(times.back()));
      if (times.size() < timecalc::courses.size()) {
        continue;
      }
      // The review.
      transcript.expect("\n", "the review's empty line");
      lastReview = summaryOf(times, "\n");
      transcript.expect(lastReview, "the summary of the echoed times");
      transcript.expect(kReviewPrompt, "the review prompt");
      // An undo at the review drops the last time, so the last course must be asked again.
      if (transcript.rest.starts_with(kPrompt)) {
        times.pop_back();
        continue;
      }
      int total = 0;
      for (const std::string& time : times) {
        total += hundredthsOf(time);
      }
      // A minute is 6000 hundredths: 50070 gives 8 minutes, 500 % 60 = 20 seconds and 70
      // hundredths.
      const std::string totalText =
          "\nTotal time\t" + timecalc::formatTime(total / 6000, total / 100 % 60, total % 100);
      transcript.expect(totalText + "\nPress <Enter> to continue\n", "the carried total");
      if (!transcript.rest.empty() || inputEnded) {
        violated("more after the end", transcript.rest);
      }
      std::string crlfTotal = totalText;
      // Only the leading line feed is widened to CR LF; the file has no line end after the total
      // and no "Press <Enter>" line.
      crlfTotal.replace(0, 1, "\r\n");
      if (saved != summaryOf(times, "\r\n") + crlfTotal) {
        violated("results file", saved);
      }
      return 0;
    } else {
      violated("expected a course prompt", transcript.rest);
    }
  }
  // Reached only when the text stops right after a course prompt, which is right only if the input
  // ran out.
  if (!inputEnded) {
    violated("the transcript stopped without a reason", transcript.rest);
  }
  return 0;
}
