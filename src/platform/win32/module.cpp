#include "platform/module.h"

#include <windows.h>

#include "platform/win32/os_error.h"
#include "util/paths.h"

namespace kavel::platform {

Result<void*> own_module_symbol(std::string_view file_name, const char* symbol) {
  auto path = beside_executable(file_name);
  if (!path) return path.error();
  // The module's own dependencies are looked for beside it first, never in the current folder.
  HMODULE module = ::LoadLibraryExW(path->c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return make_error("cannot load " + path_to_utf8(*path) + ": " + win32::last_error().message);
  FARPROC address = ::GetProcAddress(module, symbol);
  if (address == nullptr) {
    return make_error(path_to_utf8(*path) + " has no " + symbol + ": " + win32::last_error().message);
  }
  return reinterpret_cast<void*>(address);
}

}  // namespace kavel::platform
