#pragma once
// Splitting a Windows command line into arguments the way Windows programs do (the rules of
// CommandLineToArgvW), so that another process's command line reads as that process saw it.

#include <string>
#include <string_view>
#include <vector>

namespace kavel::platform {

// The program name first: up to the first blank, or inside double quotes with backslashes taken
// literally. Then arguments separated by spaces and tabs, where double quotes group blanks, 2n
// backslashes before a quote give n backslashes and the quote groups, 2n+1 give n and a literal quote,
// other backslashes are literal, and two quotes in a row inside a quoted part give a literal quote and
// end the quoted part. An empty line gives no arguments.
std::vector<std::u16string> split_windows_command_line(std::u16string_view line);

}  // namespace kavel::platform
