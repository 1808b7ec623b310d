#include "platform/standard_output.h"

#include <fcntl.h>
#include <unistd.h>

namespace kavel::platform {

// POSIX streams never translate line ends.
void use_binary_standard_output() {}

bool standard_error_is_read() { return ::fcntl(STDERR_FILENO, F_GETFD) != -1; }

}  // namespace kavel::platform
