// The program in a web page: the dialogue (TimeCalc.h), compiled to
// WebAssembly, driven by the page's script (platform/Browser.js). The page
// calls in with each answer; the program hands each step back at once, and
// never waits: there is no console, no file system and no main.
//
// The page gives the functions below to the program's runtime, on its
// Module: show(bytes) for text to show, save(bytes) for the whole results
// file to keep (it gives nothing, or its reason to refuse the file),
// awaiting(name, again) for the answer awaited next ("firstCourse",
// "course", "review" or "pause"; again, when the question is asked again
// after an answer it could not take), and end(completed, failure) at the
// end, with the report of a dialogue that could not be completed. It starts
// a dialogue with _timecalcStart, and hands over each answer with
// _timecalcAnswer, whose bytes the program takes from Module.answer.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <variant>

#include "EntryRules.h"
#include "TimeCalc.h"

namespace {

// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables,modernize-use-trailing-return-type)
EM_JS(void, timecalcShow, (const char* text, std::size_t size),
      { Module.show(HEAPU8.slice(text, text + size)); });

// 0, or the length of the page's reason to refuse the file, written to
// `reason` as UTF-8.
EM_JS(int, timecalcSave, (const char* bytes, std::size_t size, char* reason, int reasonSize), {
  const refused = Module.save(HEAPU8.slice(bytes, bytes + size));
  if (!refused) {
    return 0;
  }
  return new TextEncoder()
      .encodeInto(String(refused), HEAPU8.subarray(reason, reason + reasonSize))
      .written;
});

EM_JS(void, timecalcAwaiting, (const char* answer, int again),
      { Module.awaiting(UTF8ToString(answer), Boolean(again)); });

EM_JS(void, timecalcEnd, (int completed, const char* failure),
      { Module.end(Boolean(completed), UTF8ToString(failure)); });

// Copies the first `size` bytes of the answer the page handed over
// (Module.answer, its bytes) into `buffer`.
EM_JS(void, timecalcTakeAnswer, (char* buffer, std::size_t size),
      { HEAPU8.set(Module.answer.subarray(0, size), buffer); });
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables,modernize-use-trailing-return-type)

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
      timecalcShow(show->text.data(), show->text.size());
    } else if (const auto* save = std::get_if<timecalc::Save>(&step)) {
      std::array<char, 256> reason{};
      const int length = timecalcSave(save->bytes.data(), save->bytes.size(), reason.data(),
                                      static_cast<int>(reason.size()));
      if (length > 0) {
        const std::string report = save->failure + " (" +
                                   std::string(reason.data(), static_cast<std::size_t>(length)) +
                                   ')';
        timecalcEnd(0, report.c_str());
        return;
      }
    } else if (const auto* await = std::get_if<timecalc::Await>(&step)) {
      timecalcAwaiting(nameOf(await->answer), await->again ? 1 : 0);
    } else if (const auto* end = std::get_if<timecalc::End>(&step)) {
      timecalcEnd(end->completed ? 1 : 0, end->failure.c_str());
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

// The player's answer: `size` bytes, without a line end, in Module.answer.
// Of a longer line than any answer that counts, the first bytes are enough:
// a paste of any size takes no more memory.
extern "C" EMSCRIPTEN_KEEPALIVE void timecalcAnswer(std::size_t size) {
  std::string line(std::min(size, timecalc::kLongestKeptAnswer), '\0');
  timecalcTakeAnswer(line.data(), line.size());
  handOver(dialogue().answer(line));
}
