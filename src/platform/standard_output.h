#pragma once
// The process's standard output as a byte stream.

namespace kavel::platform {

// Makes the C runtime write standard output byte for byte: Windows would otherwise turn every line
// feed into a carriage return and a line feed. Nothing to do where the runtime never translates.
void use_binary_standard_output();

// Whether anything reads this process's standard error: false for a windowed program started from the
// desktop, whose lines there would be lost.
bool standard_error_is_read();

// Makes writes to a standard output whose reader has gone (`--scan | head -1`) fail, so the program can
// end with an error code of its own, instead of being ended by a signal. Nothing to do where such a
// write only fails.
void fail_writes_to_closed_standard_output();

// Whether the process was given a standard output at all (a windowed program started from the desktop
// has none, and what it writes there is simply discarded).
bool has_standard_output();

}  // namespace kavel::platform
