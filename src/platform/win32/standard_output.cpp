#include "platform/standard_output.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace kavel::platform {
namespace {

// Started from the desktop, a windowed program has no standard handles at all; a handle of unknown type is
// a stale one that leads nowhere.
bool leads_somewhere(HANDLE h) {
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void use_binary_standard_output() {
  std::fflush(stdout);
  (void)_setmode(_fileno(stdout), _O_BINARY);  // fails only without a standard output, which then discards
}

bool standard_error_is_read() { return leads_somewhere(::GetStdHandle(STD_ERROR_HANDLE)); }

// A write to a pipe whose reader has gone fails with ERROR_NO_DATA; no signal is raised.
void fail_writes_to_closed_standard_output() {}

bool has_standard_output() { return leads_somewhere(::GetStdHandle(STD_OUTPUT_HANDLE)); }

}  // namespace kavel::platform
