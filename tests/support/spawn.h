#pragma once
// Starting a child process in a Linux test: its arguments, working folder and environment as the test
// wants them, and its output where the test can read it.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace kavel::testing {

struct SpawnOptions {
  // Changes to this process's environment: "NAME=value" replaces NAME, "NAME=" leaves it out.
  std::vector<std::string> env;
  int stdout_fd = -1;                 // the child's standard output, when given
  std::filesystem::path stderr_log;   // appended to with the child's standard error, when given
};

// Starts `args` (the program first) in `cwd`; the child's id, or -1.
inline pid_t spawn_process(std::vector<std::string> args, const std::filesystem::path& cwd,
                           const SpawnOptions& options = {}) {
  const auto name_of = [](std::string_view var) { return var.substr(0, var.find('=') + 1); };
  std::vector<std::string> env;
  for (const std::string& ours : options.env) {
    if (ours.back() != '=') env.push_back(ours);
  }
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view var(*e);
    const bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                      [&](const std::string& ours) { return name_of(ours) == name_of(var); });
    if (!replaced) env.emplace_back(var);
  }
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  if (options.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdout_fd, STDOUT_FILENO);
  if (!options.stderr_log.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderr_log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace kavel::testing
