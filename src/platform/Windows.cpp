// The platform on Windows, through the C runtime's descriptors and, for the
// console, the console's own calls.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CFile.h"
#include "Platform.h"

namespace timecalc {

namespace {

// The end-of-input key on a Windows console (Ctrl-Z).
constexpr char kConsoleEndOfInput = '\x1a';

// The C runtime hands out a descriptor's handle as an integer.
HANDLE handleOf(int descriptor) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,performance-no-int-to-ptr)
  return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

bool isConsole(int descriptor) {
  DWORD mode = 0;
  return GetConsoleMode(handleOf(descriptor), &mode) != 0;
}

bool statusOf(int descriptor, struct _stat64& status) { return _fstat64(descriptor, &status) == 0; }

Transfer transferOf(int result) {
  if (result < 0) {
    return {.count = 0, .error = platform::lastError()};
  }
  return {.count = static_cast<std::size_t>(result), .error = {}};
}

unsigned countOf(std::size_t size) { return static_cast<unsigned>(std::min(size, kMaxTransfer)); }

class WindowsSystem final : public platform::CFileSystem {
 public:
  Transfer read(int descriptor, char* buffer, std::size_t size) override {
    const int count = _read(descriptor, buffer, countOf(size));
    // On a console, a line that begins with Ctrl-Z is the end of the input,
    // as the system itself treats it (some consoles hand over the byte
    // instead).
    if (count > 0 && buffer[0] == kConsoleEndOfInput && isConsole(descriptor)) {
      return {};
    }
    return transferOf(count);
  }

  Transfer write(int descriptor, const char* text, std::size_t size) override {
    return transferOf(_write(descriptor, text, countOf(size)));
  }

  // Windows descriptors never refuse to wait, so nothing ever waits here.
  std::error_code wait(int /*descriptor*/, bool /*forOutput*/) override { return {}; }
  bool mustWait(std::error_code /*error*/) override { return false; }

  // A read of a regular file never waits. Of a console or a pipe, nothing is
  // known without reading.
  bool hasInputNow(int descriptor) override {
    struct _stat64 status {};
    return statusOf(descriptor, status) && (status.st_mode & _S_IFMT) == _S_IFREG;
  }
};

}  // namespace

System& defaultSystem() {
  static WindowsSystem system;
  return system;
}

namespace platform {

void prepareProcess() {
  // Answers are read as the bytes typed, as on every other platform: no CR LF
  // folding, and byte 0x1A from a file or a pipe is an ordinary byte.
  _setmode(kStandardInput, _O_BINARY);
}

// The C runtime's _isatty is true for any character device, NUL as well.
bool isTerminal(int descriptor) { return isConsole(descriptor); }

bool isPipe(int descriptor) {
  struct _stat64 status {};
  return statusOf(descriptor, status) && (status.st_mode & _S_IFMT) == _S_IFIFO;
}

bool isSameFile(int descriptor, int other) {
  HANDLE first = handleOf(descriptor);
  HANDLE second = handleOf(other);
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

// The console echoes the Enter that hands over a line beginning with Ctrl-Z.
bool endOfInputEndsLine(int descriptor) { return isConsole(descriptor); }

// A pipe's reader on Windows cannot be watched from here.
void letReaderCatchUp(int /*descriptor*/) {}

// Started by a double-click, the program has a console window of its own,
// which closes the moment the program ends. Started from a command prompt or
// a script, the console has other processes on it too.
bool windowClosesAtExit() {
  std::array<DWORD, 2> processes{};
  const bool consoleOfItsOwn =
      GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1;
  return consoleOfItsOwn && isConsole(kStandardInput) && isConsole(kStandardOutput) &&
         isConsole(kStandardError);
}

void dropTypedAhead() {
  if (isConsole(kStandardInput)) {
    static_cast<void>(FlushConsoleInputBuffer(handleOf(kStandardInput)));
  }
}

}  // namespace platform
}  // namespace timecalc
