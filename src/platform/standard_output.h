#pragma once
// The process's standard output as a byte stream.

namespace kavel::platform {

// Makes the C runtime write standard output byte for byte: Windows would otherwise turn every line
// feed into a carriage return and a line feed. Nothing to do where the runtime never translates.
void use_binary_standard_output();

}  // namespace kavel::platform
