#include "platform/standard_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace kavel::platform {

// POSIX streams never translate line ends.
void use_binary_standard_output() {}

bool standard_error_is_read() { return ::fcntl(STDERR_FILENO, F_GETFD) != -1; }

// A write to a closed pipe then fails with EPIPE.
void fail_writes_to_closed_standard_output() { ::signal(SIGPIPE, SIG_IGN); }

bool has_standard_output() { return ::fcntl(STDOUT_FILENO, F_GETFD) != -1; }

}  // namespace kavel::platform
