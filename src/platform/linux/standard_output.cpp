#include "platform/standard_output.h"

namespace kavel::platform {

// POSIX streams never translate line ends.
void use_binary_standard_output() {}

}  // namespace kavel::platform
