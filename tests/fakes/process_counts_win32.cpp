/*
 * Counts this process's threads from a Toolhelp snapshot of every thread in the system, keeping
 * those this process owns, and its handles from GetProcessHandleCount.
 */
#include <windows.h>
#include <tlhelp32.h>

#include "fakes/process_counts.h"

namespace kavel::fakes {

ProcessCounts own_process_counts() {
  ProcessCounts counts;
  const DWORD self = ::GetCurrentProcessId();
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot, &entry); more; more = ::Thread32Next(snapshot, &entry)) {
      if (entry.th32OwnerProcessID == self) ++counts.threads;
    }
    ::CloseHandle(snapshot);
  }
  // Counted after the snapshot handle is closed, so that handle is left out; a failure leaves
  // handles at 0.
  DWORD handles = 0;
  if (::GetProcessHandleCount(::GetCurrentProcess(), &handles)) counts.handles = handles;
  return counts;
}

}  // namespace kavel::fakes
