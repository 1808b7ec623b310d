#pragma once
// This process as the system sees it: its arguments, its executable, starting a fresh copy of it, and
// ending it at once.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace kavel::platform {

// The command line split into arguments, the program first, as UTF-8 (invalid parts replaced).
std::vector<std::string> program_arguments();

// The full path of the running executable.
Result<std::filesystem::path> executable_path();

// Starts the running executable again as a new process with exactly one argument besides the program
// name, sharing this process's standard input, output and error, without waiting for it.
Status start_copy_of_self(std::string_view argument);

// Flushes standard output and error and ends the process with `code` at once, without running
// destructors: other threads may still be using what they would tear down.
[[noreturn]] void exit_now(int code);

}  // namespace kavel::platform
