#include "Console.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "EntryRules.h"
#include "Failure.h"
#include "TimeCalc.h"

namespace timecalc {

namespace {

// The console as the dialogue's driver sees it: shows text and reads
// answers, flushing the shown text before every wait for an answer.
class DialogueConsole {
 public:
  DialogueConsole(ConsoleInput& input, ConsoleOutput& output, bool typedOnOutput)
      : output_(output), reader_(input, [this] { flush(); }), typedOnOutput_(typedOnOutput) {}

  void show(std::string_view text) {
    if (std::exchange(answerLeftMidLine_, false) && !text.starts_with('\n')) {
      output_.write("\n");
    }
    output_.write(text);
  }

  void flush() { output_.flush(); }

  // Ends the line that the last answer, typed without a line end, left open
  // on the screen: nothing more is shown after it.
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

}  // namespace

ConsoleInput::ConsoleInput(int descriptor, System& system)
    : descriptor_(descriptor), system_(system) {}

std::size_t ConsoleInput::read(char* buffer, std::size_t size, ReadMode mode) {
  if (ended_) {
    return 0;
  }
  const std::optional<std::size_t> count = system_.read(descriptor_, buffer, size, mode);
  // No count means that nothing is there yet, so the input stays open. Only a count of 0 marks it
  // as ended.
  if (!count) {
    return 0;
  }
  ended_ = *count == 0;
  return *count;
}

ConsoleOutput::ConsoleOutput(int descriptor, System& system)
    : descriptor_(descriptor), system_(system) {}

bool ConsoleOutput::atLineStart() const {
  // An empty buffer cannot tell what came last, so lastFlushed_ remembers the final byte that went
  // out.
  return (buffered_ == 0 ? lastFlushed_ : (*buffer_)[buffered_ - 1]) == '\n';
}

void ConsoleOutput::write(std::string_view text) {
  if (text.empty()) {
    return;
  }
  // Text that fits exactly stays buffered. With 65000 bytes held, 536 are free, so 600 more cause
  // a flush and are then copied into the empty buffer.
  if (text.size() > kConsoleBufferBytes - buffered_) {
    flush();
    if (text.size() >= kConsoleBufferBytes) {
      // Too big to buffer: straight out, after what came before it.
      system_.writeAll(descriptor_, text);
      // Reached only if the write did not throw, so it describes a byte that really went out.
      lastFlushed_ = text.back();
      return;
    }
  }
  std::memcpy(buffer_->data() + buffered_, text.data(), text.size());
  buffered_ += text.size();
}

void ConsoleOutput::flush() {
  if (buffered_ == 0) {
    return;
  }
  const char last = (*buffer_)[buffered_ - 1];
  // Whatever happens, the buffer is handed over once: after a failure, part
  // of it may be out, and writing it again would repeat that part.
  const std::size_t size = std::exchange(buffered_, 0);
  system_.writeAll(descriptor_, std::string_view(buffer_->data(), size));
  lastFlushed_ = last;
}

// Bypasses any ConsoleOutput on the same descriptor: text still buffered there comes out later
// unless it is flushed first.
void writeUnbuffered(int descriptor, std::string_view text, System& system) {
  system.writeAll(descriptor, text);
}

InputReader::InputReader(ConsoleInput& source, std::function<void()> beforeWait)
    : source_(source), beforeWait_(std::move(beforeWait)) {}

std::optional<std::string> InputReader::readInputLine() {
  // Nothing left to read, and nothing more to come.
  if (next_ == end_ && source_.ended()) {
    return std::nullopt;
  }
  std::string line;
  std::size_t length = 0;  // of the whole line, of which line keeps the start
  lastLineEndedWithLineFeed_ = false;
  for (;;) {
    // At the end of the input, whatever has been gathered so far is the last line.
    if (next_ == end_ && !refill()) {
      break;
    }
    // Made anew each round, because a refill replaces the text that it points into.
    const std::string_view unread(text() + next_, end_ - next_);
    const std::size_t lineFeed = unread.find('\n');
    const std::string_view part =
        unread.substr(0, lineFeed == std::string_view::npos ? unread.size() : lineFeed + 1);
    // Only the start is kept, but length counts everything. A 70-byte line arriving as 60 and 10
    // bytes keeps 60 + 4, with length at 70.
    if (length < kMaxKeptLineBytes) {
      line.append(part.substr(0, kMaxKeptLineBytes - length));
    }
    length += part.size();
    next_ += part.size();
    if (lineFeed != std::string_view::npos) {
      lastLineEndedWithLineFeed_ = true;
      break;
    }
  }
  // Not even a line feed was read, so this is the end. An empty line has length 1 and comes back
  // as an empty string instead.
  if (length == 0) {
    return std::nullopt;
  }
  if (length > kMaxKeptLineBytes) {
    // The terminator, if any, was beyond the kept bytes; the line is far too
    // long to be an answer either way.
    return line;
  }
  line.erase(removeLineTerminator(line).size());
  return line;
}

// Overwrites the buffer, so it may be called only when everything in it has been consumed.
bool InputReader::refill() {
  // A read may hold nothing of the text yet: only a byte order mark, or half
  // a code unit.
  for (;;) {
    next_ = 0;
    if (readsUtf16()) {
      decoded_.clear();
      const std::size_t count = read(buffer_->data(), kConsoleBufferBytes);
      // A count of 0 tells the decoder to give up on a half character. The U+FFFD that this yields
      // is still delivered, and the following call reports the end.
      decodeUtf16({buffer_->data(), count}, count == 0);
      end_ = decoded_.size();
      if (count == 0 && end_ == 0) {
        return false;
      }
    } else {
      end_ = read(buffer_->data(), kConsoleBufferBytes);
      if (end_ == 0) {
        return false;
      }
      if (encoding_ == Encoding::NotYetKnown) {
        takeByteOrderMark();
      }
    }
    if (next_ < end_) {
      return true;
    }
  }
}

std::size_t InputReader::read(char* buffer, std::size_t size) {
  std::size_t count = source_.readNow(buffer, size);
  // 0 can also mean that the input has ended. The hook runs then too, and the waiting read returns
  // 0 at once.
  if (count == 0) {
    beforeWait_();
    count = source_.readWaiting(buffer, size);
  }
  return count;
}

void InputReader::takeByteOrderMark() {
  constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
  constexpr std::string_view kUtf16LittleEndianMark = "\xFF\xFE";
  constexpr std::string_view kUtf16BigEndianMark = "\xFE\xFF";
  const auto couldStillBe = [this](std::string_view mark) {
    // Only an incomplete mark asks for more: a lone EF reads on, while "u" matches no mark and is
    // settled without waiting for further input.
    return end_ < mark.size() && mark.starts_with(std::string_view(buffer_->data(), end_));
  };
  while (couldStillBe(kUtf8Mark) || couldStillBe(kUtf16LittleEndianMark) ||
         couldStillBe(kUtf16BigEndianMark)) {
    const std::size_t more = read(buffer_->data() + end_, kConsoleBufferBytes - end_);
    // The input ended inside a possible mark, so those bytes count as ordinary text.
    if (more == 0) {
      break;
    }
    end_ += more;
  }
  const std::string_view start(buffer_->data(), end_);
  encoding_ = Encoding::Bytes;
  if (start.starts_with(kUtf8Mark)) {
    next_ = kUtf8Mark.size();
  } else if (start.starts_with(kUtf16LittleEndianMark) || start.starts_with(kUtf16BigEndianMark)) {
    // Must be set before decoding, which takes its byte order from here. It also switches text()
    // to decoded_, so end_ has to be measured again.
    encoding_ = start.starts_with(kUtf16LittleEndianMark) ? Encoding::Utf16LittleEndian
                                                          : Encoding::Utf16BigEndian;
    decoded_.clear();
    decodeUtf16(start.substr(kUtf16LittleEndianMark.size()));
    end_ = decoded_.size();
  }
}

void InputReader::decodeUtf16(std::string_view bytes, bool atEnd) {
  constexpr char32_t kReplacement = 0xFFFD;
  for (const char byte : bytes) {
    if (pendingByte_ < 0) {
      // Without the unsigned cast, bytes from 0x80 up could turn negative and look like the -1
      // that means no byte is pending.
      pendingByte_ = static_cast<unsigned char>(byte);
      continue;
    }
    const auto first = static_cast<char16_t>(std::exchange(pendingByte_, -1));
    const auto second = static_cast<char16_t>(static_cast<unsigned char>(byte));
    // Little-endian 75 00 and big-endian 00 75 both give 0x0075, the letter u.
    const auto unit = static_cast<char16_t>(
        encoding_ == Encoding::Utf16LittleEndian ? first | (second << 8U) : (first << 8U) | second);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (pendingHigh_ != 0) {
      const char16_t before = std::exchange(pendingHigh_, 0);
      if (low) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        appendCharacter(0x10000 + ((char32_t{before} - 0xD800) << 10U) + (unit - 0xDC00U));
        continue;
      }
      // The first half had no partner. The current unit is still handled below, so it is not lost.
      appendCharacter(kReplacement);
    }
    if (high) {
      pendingHigh_ = unit;
    } else {
      appendCharacter(low ? kReplacement : char32_t{unit});
    }
  }
  // One replacement stands for everything unfinished, even if both a half pair and a single byte
  // are pending.
  if (atEnd && (pendingByte_ >= 0 || pendingHigh_ != 0)) {
    pendingByte_ = -1;
    pendingHigh_ = 0;
    appendCharacter(kReplacement);
  }
}

void InputReader::appendCharacter(char32_t character) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (character < 0x80) {
    decoded_ += byte(character);
  } else if (character < 0x800) {
    decoded_ += byte(0xC0U | (character >> 6U));
    decoded_ += byte(0x80U | (character & 0x3FU));
  } else if (character < 0x10000) {
    // U+2028 becomes E2 80 A8, one of the line terminators that readInputLine removes.
    decoded_ += byte(0xE0U | (character >> 12U));
    decoded_ += byte(0x80U | ((character >> 6U) & 0x3FU));
    decoded_ += byte(0x80U | (character & 0x3FU));
  } else {
    // U+1F600 becomes F0 9F 98 80.
    decoded_ += byte(0xF0U | (character >> 18U));
    decoded_ += byte(0x80U | ((character >> 12U) & 0x3FU));
    decoded_ += byte(0x80U | ((character >> 6U) & 0x3FU));
    decoded_ += byte(0x80U | (character & 0x3FU));
  }
}

void runDialogue(ConsoleInput& input, ConsoleOutput& output, const DialogueOptions& options) {
  DialogueConsole console(input, output, options.typedOnOutput);
  Dialogue dialogue;
  Steps steps = dialogue.start();
  // The opening is out at once, even when every answer is already waiting:
  // output that cannot be written (a closed descriptor, which the results
  // file would otherwise take over) stops the program before any file is
  // touched.
  bool opening = true;
  for (;;) {
    for (const Step& step : steps) {
      if (const auto* show = std::get_if<Show>(&step)) {
        console.show(show->text);
      } else if (const auto* save = std::get_if<Save>(&step)) {
        // What the file will hold is on the screen first.
        console.flush();
        try {
          options.system->replaceFile(kResultsFileName, save->bytes);
        } catch (const Failure& failure) {
          throw failure.retold(save->failure);
        }
      } else if (const auto* end = std::get_if<End>(&step)) {
        if (!end->completed) {
          throw Failure(end->failure);
        }
        console.endAnswerLine();
        console.flush();
        return;
      }
    }
    if (std::exchange(opening, false)) {
      console.flush();
    }
    std::optional<std::string> line = console.readLine();
    steps = line ? dialogue.answer(*line) : dialogue.endOfInput();
  }
}

}  // namespace timecalc
