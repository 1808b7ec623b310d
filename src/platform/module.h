#pragma once
// Shared libraries of the program's own, kept beside its executable and loaded only when a part of the
// program that needs them starts, so that what runs before (the diagnostics dump, the start-up checks)
// never pays for binding them. A module once loaded stays for the life of the process.

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace kavel::platform {

// The folder of the running executable joined with `file_name`.
Result<std::filesystem::path> beside_executable(std::string_view file_name);

// Loads the module `file_name` from the executable's folder (once; later calls find it loaded) and gives
// the address of its exported `symbol`. Fails with a line that names the module's path and the
// system's reason.
Result<void*> own_module_symbol(std::string_view file_name, const char* symbol);

}  // namespace kavel::platform
