// The platform in a web page: the program compiled to WebAssembly, its
// console the page's transcript and answer field (browser/TimeCalc.html).
//
// A read of standard input waits for the player's next answer: the page
// hands over one line at a time, with its line feed, and the program waits
// (Asyncify) until there is one. Everything written goes to the transcript,
// standard error marked as an error. There is one console, and it is a
// terminal: it shows what is typed, and a report starts a line of its own.
#include <emscripten.h>

#include <algorithm>
#include <climits>

#include "Platform.h"

namespace {

// Copies up to `size` bytes of the player's next answer into `buffer`, the
// rest of a long answer kept for the next read. 0 when the page has ended the
// input.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables,modernize-use-trailing-return-type)
EM_ASYNC_JS(int, timecalcReadAnswer, (char* buffer, int size), {
  if (!Module.unreadAnswer || Module.unreadAnswer.length == 0) {
    Module.unreadAnswer = await Module.nextAnswer();
  }
  const count = Math.min(size, Module.unreadAnswer.length);
  HEAPU8.set(Module.unreadAnswer.subarray(0, count), buffer);
  Module.unreadAnswer = Module.unreadAnswer.subarray(count);
  return count;
});

// Hands the bytes to the page's transcript.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables,modernize-use-trailing-return-type)
EM_JS(void, timecalcShow, (int descriptor, const char* text, int size),
      { Module.show(descriptor, HEAPU8.slice(text, text + size)); });

// The largest count handed over at once.
constexpr std::size_t kMaxTransfer = 1U << 30U;

int countOf(std::size_t size) { return static_cast<int>(std::min(size, kMaxTransfer)); }

}  // namespace

namespace timecalc::platform {

void prepareProcess() {}

long read(int descriptor, char* buffer, std::size_t size) {
  return descriptor == kStandardInput ? timecalcReadAnswer(buffer, countOf(size)) : 0;
}

long write(int descriptor, const char* text, std::size_t size) {
  timecalcShow(descriptor, text, countOf(size));
  return countOf(size);
}

int wait(int /*descriptor*/, bool /*forOutput*/) { return 0; }
bool mustWait(int /*error*/) { return false; }

// Nothing is known of the next answer without waiting for it: the program
// flushes its output before every read, so each answer is shown after its
// prompt.
bool hasInputNow(int /*descriptor*/) { return false; }

bool isTerminal(int descriptor) {
  return descriptor >= kStandardInput && descriptor <= kStandardError;
}
bool isPipe(int /*descriptor*/) { return false; }
bool isSameFile(int descriptor, int other) { return isTerminal(descriptor) && isTerminal(other); }

void letReaderCatchUp(int /*descriptor*/) {}

// The page says itself that the program has stopped, and keeps the report.
void keepReportOnScreen(DescriptorInput& /*input*/) {}

}  // namespace timecalc::platform
