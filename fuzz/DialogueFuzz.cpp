// Fuzzes the whole dialogue: arbitrary bytes as the player's input, run
// in-process with the results file in a scratch directory. The transcript is
// read back to check that the times held always match the course asked for,
// and that every listing, total and results file agrees with the echoed times.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Console.h"
#include "Failure.h"
#include "FakeSystem.h"
#include "Records.h"
#include "TimeCalc.h"

namespace {

// Aborting, not returning, is what makes the fuzzer keep the input as a crash. At most 120 bytes
// of the remaining text are printed, as a transcript can be long.
[[noreturn]] void violated(const std::string& what, std::string_view rest) {
  std::cerr << "property violated: " << what
            << " at: " << rest.substr(0, std::min<std::size_t>(rest.size(), 120)) << '\n';
  std::abort();
}

// Reads the transcript from the front.
struct Transcript {
  // A view into text that the caller owns. It shrinks from the front as pieces are accepted, so
  // the text must outlive it unchanged.
  std::string_view rest;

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
  // Returns what comes before the marker and consumes the marker too. A missing marker counts as a
  // violation, so callers need no check of their own.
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

// Gives the position in the courses table, which the caller compares with the number of times
// held.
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
  // A fourth conversion means trailing text, so exactly three must succeed. sscanf also lets
  // through leading blanks and signs; formatting the fields again and comparing rejects those.
  if (std::sscanf(text.c_str(), "%d:%2d.%2d%c", &minutes, &seconds, &hundredths, &end) != 3 ||
      timecalc::formatTime(minutes, seconds, hundredths) != time) {
    violated("malformed time", time);
  }
  // For example, 1:23.45 gives (60 + 23) * 100 + 45 = 8345.
  return (minutes * 60 + seconds) * 100 + hundredths;
}

// Pairs times with courses by position, so it must not get more times than there are courses. The
// line ending is a parameter because the screen uses LF and the results file CR LF.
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

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // Static, so that the exit handler can use it without a capture. The random suffix keeps fuzzers
  // that run side by side out of each other's results file.
  static const std::filesystem::path scratch =
      std::filesystem::temp_directory_path() /
      ("timecalc-fuzz-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(scratch);
  std::filesystem::current_path(scratch);
  // Registered after scratch is constructed, so it runs before scratch is destroyed.
  std::atexit([] {
    std::error_code ignored;
    // Step out first, since some systems refuse to remove the current directory. Errors are
    // ignored because an exception here would end the process abnormally.
    std::filesystem::current_path(scratch.parent_path(), ignored);
    std::filesystem::remove_all(scratch, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A results file left by the previous input could otherwise pass for this one's.
  std::filesystem::remove(timecalc::kResultsFileName);
  timecalc::testing::MemoryConsole console(std::string(reinterpret_cast<const char*>(data), size));
  timecalc::ConsoleInput input(timecalc::kStandardInput, console);
  timecalc::ConsoleOutput output(timecalc::kStandardOutput, console);
  bool inputEnded = false;
  try {
    timecalc::runDialogue(input, output, {.system = &console});
  } catch (const timecalc::Failure& failure) {
    // Arbitrary input may run out too early, but no other Failure is acceptable.
    if (std::string_view(failure.what()) != "Input ended before all 6 course times were entered") {
      violated("unexpected failure", failure.what());
    }
    inputEnded = true;
    // Text still buffered when the failure was thrown would be missing from the transcript.
    output.flush();
  }

  const std::string& text = console.written;
  Transcript transcript{text};
  transcript.upTo("Enter 'u' to undo\n");
  std::vector<std::string> times;  // the times held, as the echoes and undos show them
  std::string lastReview;
  // Each round starts at a course prompt and either adds a time, drops one or finishes the check.
  for (;;) {
    if (transcript.take(kPrompt)) {
      const int course = courseNamed(transcript.upTo(": "));
      // The number of times held is also the index of the course due next, after an undo as well.
      if (static_cast<std::size_t>(course) != times.size()) {
        violated("asked for a course other than the next one", transcript.rest);
      }
      while (transcript.take("INVALID ENTRY\n")) {
        transcript.expect(kPrompt, "the same prompt again");
        if (courseNamed(transcript.upTo(": ")) != course) {
          violated("another course after an invalid answer", transcript.rest);
        }
      }
      // Nothing after a prompt means that the input ended there; the check below the loop confirms
      // it.
      if (transcript.rest.empty()) {
        break;
      }
      // An undo has no echo, so a second prompt follows directly. With three times held, undoing
      // leaves two, and the next round then insists on the course at index 2.
      if (transcript.rest.starts_with(kPrompt)) {  // an undo
        if (times.empty()) {
          violated("undo at the first course", transcript.rest);
        }
        times.pop_back();
        continue;
      }
      times.emplace_back(transcript.upTo("\n"));
      // Called only for its format check; the value is not needed yet.
      static_cast<void>(hundredthsOf(times.back()));
      if (times.size() < timecalc::courses.size()) {
        continue;
      }
      // The review.
      transcript.expect("\n", "the review's empty line");
      lastReview = summaryOf(times, "\n");
      transcript.expect(lastReview, "the summary of the echoed times");
      transcript.expect(kReviewPrompt, "the review prompt");
      // An undo at the review drops the last time, so the last course must be asked for again.
      if (transcript.rest.starts_with(kPrompt)) {
        times.pop_back();
        continue;
      }
      int total = 0;
      for (const std::string& time : times) {
        total += hundredthsOf(time);
      }
      // There are 6000 hundredths in a minute: 38345 splits into 6 minutes, 383 % 60 = 23 seconds
      // and 45 hundredths.
      const std::string totalText =
          "\nTotal time\t" + timecalc::formatTime(total / 6000, total / 100 % 60, total % 100);
      transcript.expect(totalText + "\nPress <Enter> to continue\n", "the carried total");
      // A finished dialogue must print nothing more, and must not also have reported that its
      // input ended early.
      if (!transcript.rest.empty() || inputEnded) {
        violated("more after the end", transcript.rest);
      }
      // Binary mode keeps CR LF as stored, so the line endings are compared too.
      std::ifstream file(timecalc::kResultsFileName, std::ios::binary);
      const std::string saved{std::istreambuf_iterator<char>(file), {}};
      std::string crlfTotal = totalText;
      // The only line feed in totalText is its first character, so the file is expected to end
      // without a line ending.
      crlfTotal.replace(0, 1, "\r\n");
      if (saved != summaryOf(times, "\r\n") + crlfTotal) {
        violated("results file", saved);
      }
      return 0;
    } else {
      violated("expected a course prompt", transcript.rest);
    }
  }
  // The loop is left only at an unanswered prompt, which is right only if the dialogue threw its
  // end-of-input failure.
  if (!inputEnded) {
    violated("the transcript stopped without a reason", transcript.rest);
  }
  return 0;
}
