// What TimeCalc asks of the system it runs on: reading its standard input,
// writing its standard output and error, saving the results file, and what
// the top level needs to place a report. Each platform implements this in one
// source file (platform/Posix.cpp, platform/Windows.cpp,
// platform/Browser.cpp), which the build picks.
//
// Each call does the whole of its job or throws a Failure (Failure.h) at the
// call that failed, with the system's own reason. Interrupted calls, partial
// writes and descriptors in non-blocking mode are the platform's business.
#ifndef TIMECALC_SYSTEM_H
#define TIMECALC_SYSTEM_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "Failure.h"

namespace timecalc {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// The failures the calls below throw, in the player's words, the same on
// every platform.
inline std::string nameOfDescriptor(int descriptor) {
  switch (descriptor) {
    case kStandardInput:
      return "standard input";
    case kStandardOutput:
      return "standard output";
    case kStandardError:
      return "standard error";
    default:
      return "descriptor " + std::to_string(descriptor);
  }
}

inline Failure readFailure(int descriptor, std::error_code reason) {
  return Failure("Cannot read " + nameOfDescriptor(descriptor), reason);
}

inline Failure writeFailure(int descriptor, std::error_code reason) {
  return Failure("Cannot write to " + nameOfDescriptor(descriptor), reason);
}

// For the results file; the reason is the system's, or in the program's own
// words. The dialogue tells the player which of its saves failed, in its own
// message, with this reason (Failure::retold).
template <typename Reason>
Failure saveFailure(std::string_view name, Reason reason) {
  return Failure("Cannot save " + std::string(name), reason);
}

// The most that one system call moves: a larger count is cut down to it.
inline constexpr std::size_t kMaxTransfer = std::size_t{1} << 30U;

// How a read of the input may take its time.
enum class ReadMode {
  kNow,      // only what is there already: never waits
  kWaiting,  // whatever arrives first, waiting for it
};

// What the top level needs to know of the console to place a report, and to
// tell whether what is typed shows where the dialogue's text goes. The
// platform gathers it once, at the start.
struct ConsoleFacts {
  // A terminal (on Windows, the console; not the NUL device, which the C
  // runtime counts as one too).
  bool inputIsTerminal = false;
  bool outputIsTerminal = false;
  bool errorIsTerminal = false;
  // Standard output is a pipe or a socket: text written to it may well end
  // up on a terminal (`TimeCalc | tee run.log`).
  bool outputIsPipe = false;
  // Two descriptors are the very same file, pipe or terminal.
  bool inputIsOutput = false;
  bool inputIsError = false;
  bool errorIsOutput = false;
  // The key that ends the input on the input's terminal also ends the line
  // it was typed on (Windows' console: Ctrl-Z, then Enter, shown as typed).
  // On a POSIX terminal, Ctrl-D leaves the line as it was.
  bool endOfInputEndsLine = false;
  // The program's window closes the moment it ends, with whatever it showed
  // (on Windows, a console of its own, as after a double-click, with all
  // three standard descriptors on it).
  bool windowClosesAtExit = false;
};

// The calls the console, the results file and the top level make.
// defaultSystem() gives the platform's own; a test hands over a fake of its
// own instead (tests/FakeSystem.h), to stage what no real descriptor or file
// can.
class System {
 public:
  System() = default;
  System(const System&) = delete;
  System& operator=(const System&) = delete;
  virtual ~System() = default;

  // Reads what the descriptor has, straight into `buffer`: never more than
  // one read's worth, and never waiting to fill the buffer. A count of bytes,
  // or 0 at the end of the input, or nothing when `mode` is kNow and no input
  // is there yet. A descriptor in non-blocking mode is waited on (kWaiting)
  // until it has input; its flags, shared with the parent, stay as they are.
  // A failed read throws readFailure (above).
  [[nodiscard]] virtual std::optional<std::size_t> read(int descriptor, char* buffer,
                                                        std::size_t size, ReadMode mode) = 0;

  // Writes every byte of `text`, however few the descriptor takes at a time,
  // waiting while one in non-blocking mode is full, or throws writeFailure
  // (above). After a failure, part of the text may be out.
  virtual void writeAll(int descriptor, std::string_view text) = 0;

  // Replaces what the file `name` in the current directory holds with
  // exactly `bytes`, and keeps what the file is: its other names, a
  // symbolic link of that name (followed by the system, under its own
  // rules), its owner, permissions, attributes and ACLs. Where a new file
  // can be all that, the text goes to a new file beside it, flushed to the
  // disk and put in the older one's place, so that the file is the older
  // one or the new one, whole, whatever happens; elsewhere it is written in
  // place, with room for it made first, so that a failure before the first
  // byte is written leaves the older file as it was. A folder, a FIFO or a
  // device of that name is never opened or waited on, a file that may not
  // be written is left alone, and so is the file the program's own output
  // goes to. No new file is left behind, also where a signal or the
  // console's Ctrl-C arrives during the save: the process then ends once
  // the save is over. A failure throws saveFailure (above) with the
  // system's own reason.
  virtual void replaceFile(const char* name, std::string_view bytes) = 0;

  // Sets the process up before the dialogue: answers are read as the bytes
  // typed, and a reader that went away or a file-size limit is a failed
  // write to report, not a silent death.
  virtual void prepareProcess() = 0;

  // The console as it is now (see ConsoleFacts).
  [[nodiscard]] virtual ConsoleFacts consoleFacts() = 0;

  // Waits, for well under a second at most, until a reader has taken what
  // was written to standard output, where that is a pipe, and gives it a
  // moment to pass it on: a report written straight to the terminal then
  // comes after the text it refers to.
  virtual void letReaderCatchUp() = 0;

  // Drops what was typed on the console and not yet read: keys pressed
  // before a question was shown. Nothing where there is no such console.
  virtual void dropTypedAhead() = 0;
};

// The platform's own calls, for the life of the program. Its platform file
// defines it.
[[nodiscard]] System& defaultSystem();

}  // namespace timecalc

#endif  // TIMECALC_SYSTEM_H
