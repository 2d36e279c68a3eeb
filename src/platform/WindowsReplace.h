// What the Windows platform lets its tests reach below System: the call that
// puts the new results file in the older one's place, so that a test can
// stage the failures that the system cannot be made to give.
#ifndef TIMECALC_PLATFORM_WINDOWSREPLACE_H
#define TIMECALC_PLATFORM_WINDOWSREPLACE_H

#include <windows.h>

namespace timecalc {

// ReplaceFileW with a backup name: the older file `replaced` goes to
// `backup`, the new file `replacement` takes its name. Nonzero on success;
// on failure zero, with the code in GetLastError, and the files as
// ReplaceFileW documents for that code.
using ReplaceCall = BOOL(WINAPI*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup);

// Makes the save call `call` in place of ReplaceFileW; nullptr puts
// ReplaceFileW back.
void setReplaceCall(ReplaceCall call);

}  // namespace timecalc

#endif  // TIMECALC_PLATFORM_WINDOWSREPLACE_H
