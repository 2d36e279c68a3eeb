// The platform in a web page: the program compiled to WebAssembly, its
// console the page's transcript and answer field, its results file kept by
// the page (platform/Browser.html).
//
// A read of standard input waits for the player's next answer: the page
// hands over one line at a time, with its line feed, and the program waits
// (Asyncify) until there is one. Everything written goes to the transcript,
// standard error marked as an error. There is one console, and it is a
// terminal: it shows what is typed, and a report starts a line of its own.
//
// There is no file system: the page keeps the results file's text.
#include <emscripten.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "Failure.h"
#include "System.h"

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

// Hands the results file's whole text to the page, which keeps it in place of
// the one before. 0, or the length of the page's reason to refuse it, written
// to `reason` as UTF-8.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables,modernize-use-trailing-return-type)
EM_JS(int, timecalcReplaceFile, (const char* bytes, int size, char* reason, int reasonSize), {
  const refused = Module.replaceFile(HEAPU8.slice(bytes, bytes + size));
  if (!refused) {
    return 0;
  }
  const room = HEAPU8.subarray(reason, reason + reasonSize);
  return new TextEncoder().encodeInto(String(refused), room).written;
});

// Tells the page which answer the dialogue waits for next: 0 the first
// course's time, 1 a later course's, 2 the review's, 3 the last pause's.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables,modernize-use-trailing-return-type)
EM_JS(void, timecalcAwaiting, (int answer), { Module.awaiting(answer); });

}  // namespace

namespace timecalc {

namespace {

int countOf(std::size_t size) { return static_cast<int>(std::min(size, kMaxTransfer)); }

// This class is in the program's namespace on purpose: the build makes the
// calls on the way to a read of the next answer able to wait, and it picks
// them by that namespace (Browser.asyncify).
class BrowserSystem final : public System {
 public:
  // Nothing is known of the next answer without waiting for it: the program
  // flushes its output before every read, so each answer is shown after its
  // prompt.
  std::optional<std::size_t> read(int descriptor, char* buffer, std::size_t size,
                                  ReadMode mode) override {
    if (mode == ReadMode::kNow) {
      return std::nullopt;
    }
    if (descriptor != kStandardInput) {
      return 0;
    }
    return static_cast<std::size_t>(timecalcReadAnswer(buffer, countOf(size)));
  }

  void writeAll(int descriptor, std::string_view text) override {
    while (!text.empty()) {
      const int count = countOf(text.size());
      timecalcShow(descriptor, text.data(), count);
      text.remove_prefix(static_cast<std::size_t>(count));
    }
  }

  void replaceFile(const char* name, std::string_view bytes) override {
    std::array<char, 256> reason{};
    const int length = timecalcReplaceFile(bytes.data(), countOf(bytes.size()), reason.data(),
                                           static_cast<int>(reason.size()));
    if (length > 0) {
      throw saveFailure(name, std::string(reason.data(), static_cast<std::size_t>(length)));
    }
  }

  void prepareProcess() override {}

  // One console, and a terminal: it shows what is typed, and a report
  // starts a line of its own. The page says itself that the program has
  // stopped, and keeps the report.
  ConsoleFacts consoleFacts() override {
    return {
        .inputIsTerminal = true,
        .outputIsTerminal = true,
        .errorIsTerminal = true,
        .outputIsPipe = false,
        .inputIsOutput = true,
        .inputIsError = true,
        .errorIsOutput = true,
        .endOfInputEndsLine = false,
        .windowClosesAtExit = false,
    };
  }

  void letReaderCatchUp() override {}
  void dropTypedAhead() override {}

  // The page labels its field, and turns its Undo button on or off.
  void awaiting(Awaited answer) override { timecalcAwaiting(static_cast<int>(answer)); }
};

}  // namespace

System& defaultSystem() {
  static BrowserSystem system;
  return system;
}

}  // namespace timecalc
