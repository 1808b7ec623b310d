#include "platform/module.h"

#include <string>

#include "platform/self.h"
#include "util/paths.h"

namespace kavel::platform {

Result<std::filesystem::path> beside_executable(std::string_view file_name) {
  auto exe = executable_path();
  if (!exe) return make_error("the program's own folder cannot be found: " + exe.message());
  return exe->parent_path() / path_from_utf8(file_name);
}

}  // namespace kavel::platform
