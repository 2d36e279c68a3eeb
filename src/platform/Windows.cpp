// The platform on Windows, through the C runtime's descriptors and, for the
// console, the console's own calls.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <streambuf>

#include "ConsoleStreams.h"
#include "Platform.h"

namespace timecalc::platform {

namespace {

// The largest count handed to one system call.
constexpr std::size_t kMaxTransfer = 1U << 30U;

// The end-of-input key on a Windows console (Ctrl-Z).
constexpr char kConsoleEndOfInput = '\x1a';

HANDLE handleOf(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

bool isConsole(int descriptor) {
  DWORD mode = 0;
  return GetConsoleMode(handleOf(descriptor), &mode) != 0;
}

bool statusOf(int descriptor, struct _stat64& status) { return _fstat64(descriptor, &status) == 0; }

}  // namespace

void prepareProcess() {
  // Answers are read as the bytes typed, as on every other platform: no CR LF
  // folding, and byte 0x1A from a file or a pipe is an ordinary byte.
  _setmode(kStandardInput, _O_BINARY);
}

long read(int descriptor, char* buffer, std::size_t size) {
  const int count = _read(descriptor, buffer, static_cast<unsigned>(std::min(size, kMaxTransfer)));
  // On a console, a line that begins with Ctrl-Z is the end of the input, as
  // the system itself treats it (some consoles hand over the byte instead).
  if (count > 0 && buffer[0] == kConsoleEndOfInput && isConsole(descriptor)) {
    return 0;
  }
  return count;
}

long write(int descriptor, const char* text, std::size_t size) {
  return _write(descriptor, text, static_cast<unsigned>(std::min(size, kMaxTransfer)));
}

// Windows descriptors never refuse to wait, so nothing ever waits here.
int wait(int /*descriptor*/, bool /*forOutput*/) { return 0; }
bool mustWait(int /*error*/) { return false; }

// A read of a regular file never waits. Of a console or a pipe, nothing is
// known without reading.
bool hasInputNow(int descriptor) {
  struct _stat64 status {};
  return statusOf(descriptor, status) && (status.st_mode & _S_IFMT) == _S_IFREG;
}

bool isTerminal(int descriptor) { return _isatty(descriptor) != 0; }

bool isPipe(int descriptor) {
  struct _stat64 status {};
  return statusOf(descriptor, status) && (status.st_mode & _S_IFMT) == _S_IFIFO;
}

bool isSameFile(int descriptor, int other) {
  const HANDLE first = handleOf(descriptor);
  const HANDLE second = handleOf(other);
  if (first == INVALID_HANDLE_VALUE || second == INVALID_HANDLE_VALUE) {
    return false;
  }
  if (first == second || (isConsole(descriptor) && isConsole(other))) {
    return true;
  }
  // The identity of the file or pipe: Windows 8 and later (and Wine) give
  // it for both; older systems, for files on disk.
  FILE_ID_INFO one{};
  FILE_ID_INFO two{};
  if (GetFileInformationByHandleEx(first, FileIdInfo, &one, sizeof one) != 0 &&
      GetFileInformationByHandleEx(second, FileIdInfo, &two, sizeof two) != 0) {
    return one.VolumeSerialNumber == two.VolumeSerialNumber &&
           std::memcmp(&one.FileId, &two.FileId, sizeof one.FileId) == 0;
  }
  BY_HANDLE_FILE_INFORMATION oldOne{};
  BY_HANDLE_FILE_INFORMATION oldTwo{};
  return GetFileInformationByHandle(first, &oldOne) != 0 &&
         GetFileInformationByHandle(second, &oldTwo) != 0 &&
         oldOne.dwVolumeSerialNumber == oldTwo.dwVolumeSerialNumber &&
         oldOne.nFileIndexHigh == oldTwo.nFileIndexHigh &&
         oldOne.nFileIndexLow == oldTwo.nFileIndexLow;
}

// A pipe's reader on Windows cannot be watched from here.
void letReaderCatchUp(int /*descriptor*/) {}

// Started by a double-click, the program has a console window of its own,
// which closes the moment the program ends: after a failure, the report would
// vanish unread. There, it waits for Enter (or the end of the input) first,
// pressed after the question is shown: keys typed ahead are dropped. Started
// from a command prompt or a script, or with its input or output redirected,
// it ends at once.
void keepReportOnScreen(DescriptorInput& input) {
  std::array<DWORD, 2> processes{};
  const bool consoleOfItsOwn =
      GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1;
  if (!consoleOfItsOwn || !isConsole(kStandardInput) || !isConsole(kStandardOutput) ||
      !isConsole(kStandardError) || input.ended()) {
    return;
  }
  input.discardBuffered();
  static_cast<void>(FlushConsoleInputBuffer(handleOf(kStandardInput)));
  if (!writeUnbuffered(kStandardOutput, "Press <Enter> to continue\n")) {
    return;
  }
  try {
    using Traits = std::streambuf::traits_type;
    for (auto c = input.sbumpc(); !Traits::eq_int_type(c, Traits::eof()) && c != '\n';
         c = input.sbumpc()) {
    }
  } catch (const std::exception&) {
    // The console cannot be read: nothing to wait for.
  }
}

}  // namespace timecalc::platform
