#pragma once
// The process's standard output as a byte stream.

namespace kavel::platform {

// Makes the C runtime write standard output byte for byte: Windows would otherwise turn every line
// feed into a carriage return and a line feed. Nothing to do where the runtime never translates.
void use_binary_standard_output();

// Whether anything reads this process's standard error: false for a windowed program started from the
// desktop, whose lines there would be lost.
bool standard_error_is_read();

}  // namespace kavel::platform
