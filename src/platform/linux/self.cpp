#include "platform/self.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>


#include "platform/linux/os_error.h"
#include "platform/linux/proc_files.h"
#include "util/text.h"

extern char** environ;

namespace kavel::platform {

std::vector<std::string> program_arguments() {
  std::vector<std::string> out;
  linux_os::UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return out;
  std::string bytes;
  char buf[4096];
  ssize_t n = 0;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) bytes.append(buf, static_cast<std::size_t>(n));
  }
  // Each argument ends in a NUL.
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    out.push_back(text::decode_utf8_lossy(std::string_view(bytes).substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

Result<std::filesystem::path> executable_path() {
  // A program replaced while it runs (a rebuild, an update) is started again from the new file.
  const std::optional<std::string> path = read_executable_link("/proc/self/exe");
  if (!path) return linux_os::errno_error();
  return std::filesystem::path(*path);
}

Status start_copy_of_self(std::string_view argument) {
  auto path = executable_path();
  if (!path) return path.error();
  // Started by its own file name, never through /proc/self/exe, so that the new process is listed under
  // the program's name like any copy started by hand.
  std::string program = path->string();
  std::string arg(argument);
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (const int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ); rc != 0) {
    return linux_os::errno_error(rc);
  }
  return Status::success();
}

}  // namespace kavel::platform
