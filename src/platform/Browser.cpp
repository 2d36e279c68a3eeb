// The program in a web page: the dialogue (TimeCalc.h), compiled to
// WebAssembly, driven by the page's script (platform/Browser.js). The page
// calls in with each answer; the program hands each step back at once, and
// never waits: there is no console, no file system and no main.
//
// The program is a bare WebAssembly module, with no runtime of Emscripten's:
// the page instantiates it with the browser's own WebAssembly API
// (platform/BrowserProgram.js), giving it the functions below, of the
// module "page". It starts a dialogue with timecalcStart, and hands over
// each answer with timecalcAnswer, whose bytes the program takes with
// takeAnswer.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <variant>

#include "EntryRules.h"
#include "TimeCalc.h"

// What the page gives the program.
extern "C" {
// Text to show: `size` bytes of UTF-8.
void pageShow(const char* text, std::size_t size)
    __attribute__((import_module("page"), import_name("show")));
// The whole results file to keep, `size` bytes. It gives 0, or the length
// of the page's reason to refuse the file, written to `reason` as UTF-8.
int pageSave(const char* bytes, std::size_t size, char* reason, int reasonSize)
    __attribute__((import_module("page"), import_name("save")));
// The answer awaited next ("firstCourse", "course", "review" or "pause");
// `again`, when the question is asked again after an answer it could not
// take.
void pageAwaiting(const char* answer, int again)
    __attribute__((import_module("page"), import_name("awaiting")));
// The end of the dialogue, with the report of a dialogue that could not be
// completed.
void pageEnd(int completed, const char* failure)
    __attribute__((import_module("page"), import_name("end")));
// Copies the first `size` bytes of the answer being handed over into
// `buffer`.
void pageTakeAnswer(char* buffer, std::size_t size)
    __attribute__((import_module("page"), import_name("takeAnswer")));
}

namespace {

const char* nameOf(timecalc::Awaited answer) {
  switch (answer) {
    case timecalc::Awaited::kFirstCourse:
      return "firstCourse";
    case timecalc::Awaited::kCourse:
      return "course";
    case timecalc::Awaited::kReview:
      return "review";
    case timecalc::Awaited::kPause:
      return "pause";
  }
  return "";
}

// Hands each step to the page, in order. A file the page refuses ends the
// dialogue, with the save's report and the page's reason.
void handOver(const timecalc::Steps& steps) {
  for (const timecalc::Step& step : steps) {
    if (const auto* show = std::get_if<timecalc::Show>(&step)) {
      pageShow(show->text.data(), show->text.size());
    } else if (const auto* save = std::get_if<timecalc::Save>(&step)) {
      std::array<char, 256> reason{};
      const int length = pageSave(save->bytes.data(), save->bytes.size(), reason.data(),
                                  static_cast<int>(reason.size()));
      if (length > 0) {
        const std::string report = save->failure + " (" +
                                   std::string(reason.data(), static_cast<std::size_t>(length)) +
                                   ')';
        pageEnd(0, report.c_str());
        return;
      }
    } else if (const auto* await = std::get_if<timecalc::Await>(&step)) {
      pageAwaiting(nameOf(await->answer), await->again ? 1 : 0);
    } else if (const auto* end = std::get_if<timecalc::End>(&step)) {
      pageEnd(end->completed ? 1 : 0, end->failure.c_str());
    }
  }
}

// The dialogue now running: one a page at a time.
timecalc::Dialogue& dialogue() {
  static timecalc::Dialogue running;
  return running;
}

}  // namespace

// A new dialogue, from its banner.
extern "C" EMSCRIPTEN_KEEPALIVE void timecalcStart() {
  dialogue() = timecalc::Dialogue();
  handOver(dialogue().start());
}

// The player's answer: `size` bytes, without a line end, which the program
// takes with takeAnswer. Of a longer line than any answer that counts, the
// first bytes are enough: a paste of any size takes no more memory.
extern "C" EMSCRIPTEN_KEEPALIVE void timecalcAnswer(std::size_t size) {
  std::string line(std::min(size, timecalc::kLongestKeptAnswer), '\0');
  pageTakeAnswer(line.data(), line.size());
  handOver(dialogue().answer(line));
}
