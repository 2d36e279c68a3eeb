#include "Console.h"

#include <cstring>
#include <optional>
#include <utility>

namespace timecalc {

ConsoleInput::ConsoleInput(int descriptor, System& system)
    : descriptor_(descriptor), system_(system) {}

std::size_t ConsoleInput::read(char* buffer, std::size_t size, ReadMode mode) {
  if (ended_) {
    return 0;
  }
  const std::optional<std::size_t> count = system_.read(descriptor_, buffer, size, mode);
  if (!count) {
    return 0;
  }
  ended_ = *count == 0;
  return *count;
}

ConsoleOutput::ConsoleOutput(int descriptor, System& system)
    : descriptor_(descriptor), system_(system) {}

bool ConsoleOutput::atLineStart() const {
  return (buffered_ == 0 ? lastFlushed_ : (*buffer_)[buffered_ - 1]) == '\n';
}

void ConsoleOutput::write(std::string_view text) {
  if (text.empty()) {
    return;
  }
  if (text.size() > kConsoleBufferBytes - buffered_) {
    flush();
    if (text.size() >= kConsoleBufferBytes) {
      // Too big to buffer: straight out, after what came before it.
      system_.writeAll(descriptor_, text);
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

void writeUnbuffered(int descriptor, std::string_view text, System& system) {
  system.writeAll(descriptor, text);
}

}  // namespace timecalc
