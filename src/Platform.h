// What TimeCalc needs of the system it runs on: reading and writing its
// standard descriptors, telling what they are, and what a failed run leaves
// on the screen. One source file a platform implements it (platform/Posix.cpp,
// platform/Windows.cpp, platform/Browser.cpp); the build picks the file, and
// no other file holds anything of one platform.
#ifndef TIMECALC_PLATFORM_H
#define TIMECALC_PLATFORM_H

#include <cstddef>

namespace timecalc {

class DescriptorInput;

namespace platform {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Sets up the process before the dialogue: answers are read as the bytes
// typed, and a reader that went away or a file-size limit is a failed write
// to report, not a silent death.
void prepareProcess();

// As read(2) and write(2): a count, 0 at the end of the input, or -1 with
// errno. A count over what one call takes is cut down.
long read(int descriptor, char* buffer, std::size_t size);
long write(int descriptor, const char* text, std::size_t size);

// Waits until the descriptor is ready to be read (or written): 0, or -1 with
// errno. Ready includes failed and ended; the next call says which.
int wait(int descriptor, bool forOutput);

// True when `error`, from a read or write, means "not now" (a descriptor in
// non-blocking mode) rather than a failure.
[[nodiscard]] bool mustWait(int error);

// True when a read would not wait: there is input, the end, or an error.
// False where that cannot be known without reading.
[[nodiscard]] bool hasInputNow(int descriptor);

// True when the descriptor is a terminal (on Windows, a character device such
// as the console).
[[nodiscard]] bool isTerminal(int descriptor);

// True when the descriptor is a pipe or a socket: text written to it may well
// end up on a terminal (`TimeCalc | tee run.log`).
[[nodiscard]] bool isPipe(int descriptor);

// True when both descriptors are the very same file, pipe or terminal.
[[nodiscard]] bool isSameFile(int descriptor, int other);

// Waits, for well under a second at most, until a reader has taken what was
// written to the pipe `descriptor`, and gives it a moment to pass it on: a
// report written straight to the terminal then comes after the text it
// refers to. Returns at once where the descriptor is no pipe.
void letReaderCatchUp(int descriptor);

// After a failure has been reported: where the program's window would close
// with it (on Windows, a console of its own, as after a double-click), shows
// "Press <Enter> to continue" and waits for a key pressed after it.
// Elsewhere nothing.
void keepReportOnScreen(DescriptorInput& input);

}  // namespace platform
}  // namespace timecalc

#endif  // TIMECALC_PLATFORM_H
