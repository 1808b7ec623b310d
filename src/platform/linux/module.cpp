#include "platform/module.h"

#include <dlfcn.h>

#include <string>

#include "util/paths.h"

namespace kavel::platform {

Result<void*> own_module_symbol(std::string_view file_name, const char* symbol) {
  auto path = beside_executable(file_name);
  if (!path) return path.error();
  // Local binding: the module's own copies of shared code never stand in for the executable's.
  void* module = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    return make_error("cannot load " + path_to_utf8(*path) + ": " + (why != nullptr ? why : "unknown reason"));
  }
  ::dlerror();
  void* address = ::dlsym(module, symbol);
  if (address == nullptr) {
    const char* why = ::dlerror();
    return make_error(path_to_utf8(*path) + " has no " + symbol + (why != nullptr ? std::string(": ") + why : ""));
  }
  return address;
}

}  // namespace kavel::platform
