// A Windows parent for the tests: starts a program with standard handles
// that only a Windows parent can hand over, and exits with its status (which
// it also writes to the file that TIMECALC_PARENT_STATUS names, where set).
//
//   timecalc_parent INPUT OUTPUT ERROR PROGRAM
//
// INPUT is the program's standard input:
//   console   this process's own standard input
//   write-only:NAME
//             the file NAME, created anew and open for writing only: every
//             read of it fails
// OUTPUT is where the program's standard output goes:
//   console   this process's own standard output
//   pipe      a pipe that this process reads and copies to its own standard
//             output, as `TimeCalc | more` does
//   slow-pipe the same, but the pipe is in non-blocking mode and holds only a
//             few bytes, read a few at a time: a write takes part of what
//             it is given, or nothing
//   stuck-pipe
//             a pipe in non-blocking mode that holds a few bytes, which this
//             process never reads: once it is full, every write takes
//             nothing
//   file:NAME the file NAME, created anew
// ERROR is where its standard error goes:
//   console   this process's own standard error
//   output    the very handle that standard output is given, as a parent
//             that asks for stderr=STDOUT does
#include <windows.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "timecalc_parent: %s (error %lu)\n", what, GetLastError());
  return 125;
}

HANDLE inheritable(HANDLE handle) {
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

// Copies what arrives on `from` to this process's standard output, until
// every writer has closed it.
// `blockSize` bytes at most at a time, and a pause after each block when
// `slowly`.
void relay(HANDLE from, DWORD blockSize, bool slowly) {
  std::array<char, 4096> block{};
  DWORD count = 0;
  HANDLE to = GetStdHandle(STD_OUTPUT_HANDLE);
  while (ReadFile(from, block.data(), blockSize, &count, nullptr) != 0 && count > 0) {
    DWORD written = 0;
    WriteFile(to, block.data(), count, &written, nullptr);
    if (slowly) {
      Sleep(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: timecalc_parent console|write-only:NAME "
                 "console|pipe|slow-pipe|stuck-pipe|file:NAME console|output PROGRAM\n");
    return 125;
  }
  const std::string input = argv[1];
  const std::string output = argv[2];
  const std::string error = argv[3];
  const bool stuck = output == "stuck-pipe";
  const bool slow = output == "slow-pipe" || stuck;
  constexpr DWORD kSlowPipeBytes = 7;

  HANDLE pipeEnd = nullptr;  // the end this process reads
  HANDLE outputHandle = nullptr;
  if (output == "console") {
    outputHandle = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
  } else if (output == "pipe" || slow) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    if (CreatePipe(&pipeEnd, &outputHandle, &attributes, slow ? kSlowPipeBytes : 0) == 0) {
      return fail("cannot make a pipe");
    }
    SetHandleInformation(pipeEnd, HANDLE_FLAG_INHERIT, 0);
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (slow && SetNamedPipeHandleState(outputHandle, &mode, nullptr, nullptr) == 0) {
      return fail("cannot make the pipe non-blocking");
    }
  } else if (output.starts_with("file:")) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    outputHandle = CreateFileA(output.substr(5).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                               &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (outputHandle == INVALID_HANDLE_VALUE) {
      return fail("cannot create the output file");
    }
  } else {
    return fail("unknown OUTPUT");
  }
  HANDLE inputHandle = nullptr;
  if (input == "console") {
    inputHandle = inheritable(GetStdHandle(STD_INPUT_HANDLE));
  } else if (input.starts_with("write-only:")) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, TRUE};
    inputHandle = CreateFileA(input.substr(11).c_str(), GENERIC_WRITE, 0, &attributes,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (inputHandle == INVALID_HANDLE_VALUE) {
      return fail("cannot create the input file");
    }
  } else {
    return fail("unknown INPUT");
  }
  HANDLE errorHandle = nullptr;
  if (error == "console") {
    errorHandle = inheritable(GetStdHandle(STD_ERROR_HANDLE));
  } else if (error == "output") {
    errorHandle = outputHandle;
  } else {
    return fail("unknown ERROR");
  }

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inputHandle;
  startup.hStdOutput = outputHandle;
  startup.hStdError = errorHandle;
  std::string commandLine = std::string("\"") + argv[4] + "\"";
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                     &startup, &process) == 0) {
    return fail("cannot start the program");
  }
  CloseHandle(process.hThread);
  if (pipeEnd != nullptr) {
    CloseHandle(outputHandle);  // the program holds the only writing end now
    if (!stuck) {
      relay(pipeEnd, slow ? 3 : 4096, slow);
    }
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  // Also to a file, where TIMECALC_PARENT_STATUS names one: 32-bit Wine run
  // by QEMU on a busy machine may end this process with SIGKILL once it has
  // exited, and the status its own parent sees is then lost.
  if (const char* statusFile = std::getenv("TIMECALC_PARENT_STATUS")) {
    if (std::FILE* file = std::fopen(statusFile, "w")) {
      std::fprintf(file, "%lu\n", status);
      std::fclose(file);
    }
  }
  return static_cast<int>(status);
}
