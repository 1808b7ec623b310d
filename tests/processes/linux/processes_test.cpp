#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <linux/sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "../found_agents.h"
#include "monitor/proc_scan.h"
#include "platform/processes.h"

extern char** environ;

namespace kavel::platform {
namespace {

namespace fs = std::filesystem;
using monitor::ProcScan;
using V = std::vector<std::string>;

// Copies of the stand-in agent under agents' names in a folder of their own, and the children started
// from them; every child still running is ended when the test ends.
class Children {
 public:
  Children() {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    root_ = fs::temp_directory_path() / ("kavel-processes-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    for (const char* name : {"claude", "codex", "opencode", "alacritty"}) {
      fs::copy_file(self.parent_path() / KAVEL_STAND_IN_AGENT, program(name));
    }
  }
  ~Children() {
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path program(std::string_view name) const { return root_ / "bin" / name; }
  fs::path folder(std::string_view name) const {
    fs::create_directories(root_ / name);
    return root_ / name;
  }

  // Starts a copy with this argument list (the program path first) in `cwd`, as `as_user` when given,
  // with this process's environment but for DISPLAY (`display`, or none); returns once the new program
  // runs.
  ProcessId start(std::string_view name, V args, const fs::path& cwd, const passwd* as_user = nullptr,
                  std::optional<std::string> display = {}) {
    return start_as(0, name, std::move(args), cwd, as_user, std::move(display));
  }

  // The same under the given process id (none: the next one), or 0 when the system does not let this
  // process choose the id or the id is taken.
  ProcessId start_as(pid_t wanted, std::string_view name, V args, const fs::path& cwd,
                     const passwd* as_user = nullptr, std::optional<std::string> display = {}) {
    const std::string exe = program(name).string();
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    V env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!std::string_view(*e).starts_with("DISPLAY=")) env.emplace_back(*e);
    }
    if (display) env.push_back("DISPLAY=" + *display);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    pid_t pid = 0;
    if (wanted == 0) {
      pid = ::fork();
    } else {
      clone_args clone{};
      clone.exit_signal = SIGCHLD;
      clone.set_tid = reinterpret_cast<std::uintptr_t>(&wanted);
      clone.set_tid_size = 1;
      pid = static_cast<pid_t>(::syscall(SYS_clone3, &clone, sizeof clone));
      if (pid < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return 0;
      }
    }
    if (pid == 0) {
      if (as_user != nullptr &&
          (::setgroups(0, nullptr) != 0 || ::setgid(as_user->pw_gid) != 0 || ::setuid(as_user->pw_uid) != 0)) {
        ::_exit(126);
      }
      if (::chdir(cwd.c_str()) == 0) ::execve(exe.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(ready[1]);
    char byte;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }  // end of file once exec has closed the pipe
    ::close(ready[0]);
    started_.push_back(pid);
    return static_cast<ProcessId>(pid);
  }

  // Waits for a child ended by someone else; its signal number.
  int reap(ProcessId pid) {
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, 0);
    started_.erase(std::remove(started_.begin(), started_.end(), static_cast<pid_t>(pid)), started_.end());
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  fs::path root_;
  std::vector<pid_t> started_;
};

TEST(ProcessTable, ReadsTheDisplayAChildWasStartedFor) {
  Children children;
  const fs::path work = children.folder("work");
  const ProcessId on_second = children.start("alacritty", {}, work, nullptr, ":7.0");
  const ProcessId on_forwarded = children.start("alacritty", {}, work, nullptr, "localhost:10.0");
  const ProcessId without = children.start("alacritty", {}, work);
  ProcessTable table;
  table.refresh({.desktops = true});
  for (const auto& [pid, desktop] : {std::pair{on_second, ":7"}, {on_forwarded, "localhost:10"}, {without, ""}}) {
    ASSERT_NE(table.find(pid), nullptr);
    EXPECT_EQ(table.find(pid)->desktop, desktop);
  }
  table.refresh({});
  EXPECT_EQ(table.find(on_second)->desktop, std::nullopt);
}

TEST(ProcessTable, ReadsAChildsNameArgumentsParentImageAndSession) {
  Children children;
  const fs::path work = children.folder("work app");
  const ProcessId pid = children.start("claude", {"--name", "Fix login", "caf\xFF", ""}, work);

  ProcessTable table;
  table.refresh({.arguments = true, .image_paths = true, .logon_sessions = true});
  const ProcessRecord* p = table.find(pid);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "claude");
  EXPECT_EQ(p->arguments, (V{children.program("claude").string(), "--name", "Fix login", "caf\xEF\xBF\xBD", ""}));
  EXPECT_EQ(p->parent, current_process_id());
  EXPECT_EQ(p->image_path, children.program("claude"));
  EXPECT_EQ(p->logon_session, current_logon_session());
  EXPECT_EQ(read_working_folder(pid), work.string());
  ASSERT_NE(table.find(current_process_id()), nullptr);

  table.refresh({});
  ASSERT_NE(table.find(pid), nullptr);
  EXPECT_TRUE(table.find(pid)->arguments.empty());
  EXPECT_FALSE(table.find(pid)->image_path);
}

// A refresh that looks into the processes a name may make agents reads nothing more of any other: no
// argument list, no owner.
TEST(ProcessTable, OnlyTheProcessesTheQueryNamesAreLookedInto) {
  Children children;
  const fs::path work = children.folder("work");
  const ProcessId agent = children.start("claude", {"--name", "Fix"}, work);
  const ProcessId other = children.start("alacritty", {"--name", "Fix"}, work);
  ProcessTable table;
  table.refresh({.arguments = true, .owners = true, .look_into = monitor::could_be_agent});
  ASSERT_NE(table.find(agent), nullptr);
  ASSERT_NE(table.find(other), nullptr);
  EXPECT_EQ(table.find(agent)->arguments, (V{children.program("claude").string(), "--name", "Fix"}));
  EXPECT_EQ(table.find(other)->name, "alacritty");
  EXPECT_EQ(table.find(other)->parent, current_process_id());
  EXPECT_TRUE(table.find(other)->arguments.empty());
}

// The start as the kernel counts it, in clock ticks since boot: a child started now started at about the
// system's uptime, and not before this test did. Read only when asked for.
TEST(ProcessTable, ReadsWhenAProcessStartedWhenAsked) {
  Children children;
  const ProcessId pid = children.start("claude", {}, children.folder("w"));
  ProcessTable table;
  table.refresh({.start_times = true});
  const ProcessRecord* child = table.find(pid);
  const ProcessRecord* own = table.find(current_process_id());
  ASSERT_NE(child, nullptr);
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(child->start && child->start->boot_ticks);
  ASSERT_TRUE(own->start && own->start->boot_ticks);
  EXPECT_GE(*child->start->boot_ticks, *own->start->boot_ticks);
  EXPECT_FALSE(child->start->unix_ms);
  double uptime = 0;
  std::ifstream("/proc/uptime") >> uptime;
  const double started = static_cast<double>(*child->start->boot_ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  EXPECT_LE(started, uptime + 1);
  EXPECT_GE(started, uptime - 60);

  table.refresh({});
  EXPECT_FALSE(table.find(pid)->start);
}

// A terminal program gives the shell of each tab a pseudo-terminal of its own as its controlling terminal;
// whatever the program starts for itself shares the program's own.
TEST(ProcessTable, ReadsEachProcesssControllingTerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  struct stat device {};
  ASSERT_EQ(::stat(slave.c_str(), &device), 0);
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  const pid_t in_tab = ::fork();
  // Each child goes with the test, whatever stops it.
  if (in_tab == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int tty = ::setsid() < 0 ? -1 : ::open(slave.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(126);
    ::close(ready[1]);
    while (true) ::pause();
  }
  ::close(ready[1]);
  char byte;
  while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
  }  // end of file once the child has its terminal
  ::close(ready[0]);
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    while (true) ::pause();
  }

  ProcessTable table;
  table.refresh({.terminals = true});
  const ProcessRecord* tab = table.find(static_cast<ProcessId>(in_tab));
  const ProcessRecord* own = table.find(static_cast<ProcessId>(helper));
  const ProcessRecord* self = table.find(current_process_id());
  ASSERT_TRUE(tab != nullptr && own != nullptr && self != nullptr);
  EXPECT_EQ(tab->controlling_terminal, static_cast<std::uint64_t>(device.st_rdev));
  ASSERT_TRUE(own->controlling_terminal.has_value());
  EXPECT_EQ(own->controlling_terminal, self->controlling_terminal);
  EXPECT_NE(own->controlling_terminal, tab->controlling_terminal);
  table.refresh({});
  EXPECT_EQ(table.find(static_cast<ProcessId>(in_tab))->controlling_terminal, std::nullopt);

  for (const pid_t pid : {in_tab, helper}) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ::close(master);
}

TEST(ProcessTable, AnEndedProcessIsGone) {
  Children children;
  const ProcessId pid = children.start("codex", {}, children.folder("w"));
  ASSERT_TRUE(end_process(pid).ok());
  EXPECT_EQ(children.reap(pid), SIGKILL);

  ProcessTable table;
  table.refresh({.arguments = true});
  EXPECT_EQ(table.find(pid), nullptr);
  EXPECT_FALSE(read_working_folder(pid));
  EXPECT_FALSE(end_process(pid).ok());
}

TEST(ProcessTable, AnExitedButUnreapedProcessIsGone) {
  Children children;
  const ProcessId pid = children.start("claude", {}, children.folder("z"));
  ASSERT_TRUE(end_process(pid).ok());
  // Not reaped yet: the process stays in /proc as a zombie, still under its name.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  ProcessTable table;
  table.refresh({.arguments = true});
  EXPECT_EQ(table.find(pid), nullptr);
  children.reap(pid);
}

// A table refreshed tick after tick takes a process's arguments from the last refresh while it is the
// same process running the same program; what it then holds must be what a table refreshed only now
// reads.
const V* arguments_of(const ProcessTable& table, ProcessId pid) {
  const ProcessRecord* p = table.find(pid);
  return p != nullptr ? &p->arguments : nullptr;
}

// Refreshes `fresh` anew until it shows `pid` with these arguments (a child execs on its own time).
bool wait_for_arguments(ProcessId pid, const V& args) {
  for (int i = 0; i < 200; ++i) {
    ProcessTable fresh;
    fresh.refresh({.arguments = true});
    if (const V* now = arguments_of(fresh, pid); now != nullptr && *now == args) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Waits until the process has its own handler for `signal` (its status file's SigCgt mask): a signal sent
// before then would end it instead.
bool wait_until_it_catches(ProcessId pid, int signal) {
  const std::uint64_t bit = std::uint64_t{1} << (signal - 1);
  for (int i = 0; i < 600; ++i) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigCgt:") && (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(KeptProcessTable, AProcessThatExecsTheSameProgramWithOtherArgumentsIsReadAgain) {
  Children children;
  const fs::path work = children.folder("work");
  const std::string exe = children.program("claude").string();
  const ProcessId pid = children.start("claude", {"--exec-on-signal", "--name", "Second", "--permission-mode", "plan"}, work);

  ProcessTable kept;
  for (int i = 0; i < 3; ++i) {
    const monitor::ProcScan scan = monitor::scan_processes(kept);
    ASSERT_NE(arguments_of(kept, pid), nullptr);
    EXPECT_EQ(*arguments_of(kept, pid), (V{exe, "--exec-on-signal", "--name", "Second", "--permission-mode", "plan"}));
    EXPECT_EQ(scan.name_by_pid.at(pid), "Second");
    EXPECT_EQ(scan.mode_by_pid.at(pid), "plan");
  }
  // Same process, same program file, same name: only what exec sets anew tells the change.
  ASSERT_TRUE(wait_until_it_catches(pid, SIGUSR1)) << "the child never set up its signal";
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGUSR1), 0);
  const V after{exe, "--name", "Second", "--permission-mode", "plan"};
  ASSERT_TRUE(wait_for_arguments(pid, after));
  const monitor::ProcScan scan = monitor::scan_processes(kept);
  ASSERT_NE(arguments_of(kept, pid), nullptr);
  EXPECT_EQ(*arguments_of(kept, pid), after);
  EXPECT_EQ(kept.find(pid)->name, "claude");
  EXPECT_EQ(scan.name_by_pid.at(pid), "Second");
}

TEST(KeptProcessTable, AnIdTakenByANewProcessIsReadAgain) {
  Children children;
  const fs::path work = children.folder("work");
  const std::string exe = children.program("claude").string();
  const ProcessId first = children.start("claude", {"--name", "First"}, work);
  ProcessTable kept;
  EXPECT_EQ(monitor::scan_processes(kept).name_by_pid.at(first), "First");
  ASSERT_TRUE(end_process(first).ok());
  children.reap(first);

  // The same program, under the same name, with an argument list of the same length.
  const ProcessId second = children.start_as(static_cast<pid_t>(first), "claude", {"--name", "Other"}, work);
  if (second == 0) GTEST_SKIP() << "this process may not choose a new process's id: " << std::strerror(errno);
  ASSERT_EQ(second, first);
  const monitor::ProcScan scan = monitor::scan_processes(kept);
  ASSERT_NE(arguments_of(kept, second), nullptr);
  EXPECT_EQ(*arguments_of(kept, second), (V{exe, "--name", "Other"}));
  EXPECT_EQ(scan.name_by_pid.at(second), "Other");
}

TEST(KeptProcessTable, KeptAndFreshTablesAgreeOverManyRefreshes) {
  Children children;
  const fs::path work = children.folder("work");
  const ProcessId stays = children.start("codex", {"--model", "o3"}, work);
  ProcessTable kept;
  std::vector<ProcessId> started;
  // Past a 20th refresh, which reads every process again; processes start and end meanwhile.
  for (std::uint64_t i = 0; i < kProcessRereadEvery + 3; ++i) {
    started.push_back(children.start("opencode", {"run", std::string(i, 'x')}, work));
    if (i % 3 == 2) {
      ASSERT_TRUE(end_process(started.front()).ok());
      children.reap(started.front());
      started.erase(started.begin());
    }
    kept.refresh({.arguments = true, .owners = true});
    ProcessTable fresh;
    fresh.refresh({.arguments = true, .owners = true});
    for (ProcessId pid : started) {
      ASSERT_NE(kept.find(pid), nullptr);
      ASSERT_NE(fresh.find(pid), nullptr);
      EXPECT_EQ(*kept.find(pid), *fresh.find(pid));
    }
    ASSERT_NE(kept.find(stays), nullptr);
    EXPECT_EQ(*kept.find(stays), *fresh.find(stays));
  }
}

TEST(ScanProcesses, FindsTheAgentsAmongRealProcesses) {
  Children children;
  StartedAgents a;
  a.app = children.folder("app");
  a.other = children.folder("other");
  a.transcript = "/home/ana/.claude/projects/-home-ana-app/0b7c-Fix.jsonl";  // never opened, only compared
  a.named = children.start(
      "claude", {"--resume", a.transcript, "--name", "\"Fix login\"", "--permission-mode", "plan"}, a.app);
  a.unnamed = children.start("claude", {"--permission-mode", "acceptEdits"}, a.other);
  a.codex = children.start("codex", {}, a.app);
  a.worker = children.start("opencode", {"--type=worker"}, a.app);
  a.terminal =
      children.start("alacritty", {"--spawn", children.program("claude").string(), "--name", "Hosted"}, a.other);

  ProcessTable table;
  ProcScan scan;
  const ProcessId hosted = scan_until_hosted(table, scan, a.terminal);
  ASSERT_NE(hosted, 0u);
  ASSERT_TRUE(end_process(hosted).ok());
  expect_found(scan, a, hosted);
}

// Only this user's processes decide which sessions are live: another account's process naming one of our
// transcripts, with a title and a mode, is not taken for our agent.
TEST(ScanProcesses, AnotherUsersAgentIsNotOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr || nobody->pw_uid == 0) GTEST_SKIP() << "no unprivileged user to run as";
  Children children;
  const fs::path app = children.folder("app");
  const std::string transcript = "/root/.claude/projects/-root-app/0b7c.jsonl";
  const V args = {"--resume", transcript, "--name", "Not mine", "--permission-mode", "bypassPermissions"};
  const ProcessId theirs = children.start("claude", args, app, nobody);
  const ProcessId theirs_by_folder = children.start("codex", {}, app, nobody);
  const ProcessId ours = children.start("opencode", {}, app);

  ProcessTable table;
  table.refresh({.owners = true});
  ASSERT_NE(table.find(theirs), nullptr) << "the other user's process did not start";
  EXPECT_TRUE(table.find(theirs)->foreign);
  EXPECT_FALSE(table.find(ours)->foreign);
  EXPECT_FALSE(table.find(current_process_id())->foreign);

  // Other tests' agents may run meanwhile: only these processes are looked for.
  const ProcScan scan = monitor::scan_processes(table);
  EXPECT_EQ(entry_of(scan.claude_by_path, theirs), nullptr);
  EXPECT_EQ(entry_of(scan.claude_by_folder, theirs), nullptr);
  EXPECT_EQ(entry_of(scan.codex_by_folder, theirs_by_folder), nullptr);
  EXPECT_FALSE(scan.name_by_pid.contains(theirs));
  EXPECT_FALSE(scan.mode_by_pid.contains(theirs));
  EXPECT_NE(entry_of(scan.opencode_by_folder, ours), nullptr);
}

}  // namespace
}  // namespace kavel::platform
