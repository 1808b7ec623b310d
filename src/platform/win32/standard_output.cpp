#include "platform/standard_output.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace kavel::platform {

void use_binary_standard_output() {
  std::fflush(stdout);
  (void)_setmode(_fileno(stdout), _O_BINARY);  // fails only without a standard output, which then discards
}

bool standard_error_is_read() {
  // Started from the desktop, a windowed program has no standard handles at all; a handle of unknown type is
  // a stale one that leads nowhere.
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace kavel::platform
