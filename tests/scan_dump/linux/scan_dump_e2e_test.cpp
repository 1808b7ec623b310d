// The dump of the real program on this machine: a profile of its own with fixture transcripts and a
// fake daemon, and copies of a stand-in program running under the agents' names with crafted argument
// lists and working folders. The scan sees every process of the machine, so the process lines of other
// programs may come in between; the sessions come from this profile alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_daemon.h"
#include "ipc/pty_exchange.h"
#include "ipc/test_support.h"
#include "main/scan_dump.h"
#include "monitor/path_keys.h"
#include "platform/processes.h"
#include "scan_dump/dump_lines.h"
#include "support/claude_transcripts.h"
#include "support/spawn.h"
#include "support/temp_folder.h"
#include "util/time.h"

namespace kavel::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Processes started for one test; each is ended, and the direct ones reaped, when the test ends.
class Started {
 public:
  ~Started() {
    for (pid_t pid : hosted_) ::kill(pid, SIGKILL);
    for (pid_t pid : direct_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Runs `args` (the program first) in `cwd` with `env` changing this process's environment; gives
  // its id, or -1.
  pid_t spawn(const Lines& args, const fs::path& cwd, const Lines& env = {}, int stdout_fd = -1) {
    const pid_t pid = testing::spawn_process(args, cwd, {.env = env, .stdout_fd = stdout_fd, .stderr_log = {}});
    if (pid != -1) direct_.push_back(pid);
    return pid;
  }

  // The process that `parent` starts (a terminal starting the agent it hosts), once it runs `name`.
  platform::ProcessId hosted_by(pid_t parent, const std::string& name) {
    for (int i = 0; i < 200; ++i) {
      for (const platform::ProcessRecord& p : platform::list_processes({})) {
        if (p.parent == static_cast<platform::ProcessId>(parent) && p.name == name) {
          hosted_.push_back(static_cast<pid_t>(p.pid));
          return p.pid;
        }
      }
      std::this_thread::sleep_for(25ms);
    }
    return 0;
  }

  // Waits for a direct child; its exit code, or -1 when it did not exit normally.
  int wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    direct_.erase(std::remove(direct_.begin(), direct_.end(), pid), direct_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  std::vector<pid_t> direct_;
  std::vector<pid_t> hosted_;
};

[[maybe_unused]] std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

using kavel::testing::conversation;
using kavel::testing::write_file;

TEST(ScanDumpEndToEnd, TheProgramPrintsWhatRunsOnTheMachine) {
  const ipc::TempProfile temp;  // short paths: socket names have a length limit
  const fs::path root = fs::canonical(temp.root());
  const fs::path profile = root / "home";
  const fs::path bin = root / "bin";
  fs::create_directories(bin);
  const fs::path stand_in =
      fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "processes" / KAVEL_STAND_IN_AGENT;
  for (const char* name : {"claude", "codex", "opencode", "alacritty"}) fs::copy_file(stand_in, bin / name);
  const fs::path app = root / "work app";
  const fs::path api = root / "api";
  const fs::path web = root / "web";
  for (const fs::path& f : {app, api, web}) fs::create_directories(f);

  // Whole seconds: the files' times are set from it and the program's ages are counted in whole seconds.
  const SystemTime now = std::chrono::floor<std::chrono::seconds>(Clock::now());

  // A Claude Code session known only by its folder, in a terminal; an older transcript of the same
  // folder stays not live.
  const fs::path project = profile / ".claude" / "projects" / monitor::project_folder_name(app.string());
  write_file(project / "aa11bb22-0000-4000-8000-000000000001.jsonl", conversation(now - 95s), now - 95s);
  write_file(project / "0ff1ce00-0000-4000-8000-000000000009.jsonl", conversation(now - 2h), now - 2h);

  // A session the daemon runs, named on its process's command line.
  fakes::FakeDaemon daemon(profile, root / "run");
  daemon.add_job({.short_id = "3f2a9c1b", .mode = PermissionMode::plan});
  const std::string daemon_transcript = daemon.session_id("3f2a9c1b");
  write_file(daemon_transcript, conversation(now - 200s, "plan"), now - 200s);
  write_file(profile / ".claude" / "sessions" / "3f2a9c1b.json",
             "{\"sessionId\":\"" + daemon.uuid("3f2a9c1b") + "\",\"status\":\"idle\"}", now - 200s);

  // A Codex session of the folder where a Codex process runs without naming one.
  const fs::path codex_file = profile / ".codex" / "sessions" / "2025" / "01" / "01" / "rollout-1.jsonl";
  write_file(codex_file, "{\"type\":\"session_meta\",\"payload\":{\"id\":\"t-1\",\"cwd\":\"" + api.string() + "\"}}\n",
             now - 300s);

  Started started;
  const pid_t terminal = started.spawn({(bin / "alacritty").string(), "--spawn", (bin / "claude").string(),
                                        "--permission-mode", "plan", "--name", "\"Fix login\""},
                                       app);
  ASSERT_GT(terminal, 0);
  const platform::ProcessId hosted = started.hosted_by(terminal, "claude");
  ASSERT_NE(hosted, 0u);
  const pid_t second_terminal = started.spawn(
      {(bin / "alacritty").string(), "--spawn", (bin / "claude").string(), "--resume", daemon_transcript}, api);
  ASSERT_GT(second_terminal, 0);
  const platform::ProcessId by_path = started.hosted_by(second_terminal, "claude");
  ASSERT_NE(by_path, 0u);
  const pid_t codex = started.spawn({(bin / "codex").string()}, api);
  const pid_t opencode = started.spawn({(bin / "opencode").string(), "run"}, web);
  const pid_t worker = started.spawn({(bin / "opencode").string(), "--type=worker"}, web);
  for (pid_t p : {codex, opencode, worker}) ASSERT_GT(p, 0);

  std::string out;
#ifdef KAVEL_PROGRAM
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const pid_t program = started.spawn({KAVEL_PROGRAM, "--respawn=2", "--scan"}, root,
                                      {"HOME=" + profile.string(), "USERPROFILE=" + profile.string()}, pipe_fds[1]);
  ::close(pipe_fds[1]);
  ASSERT_GT(program, 0);
  out = read_all(pipe_fds[0]);
  ::close(pipe_fds[0]);
  EXPECT_EQ(started.wait(program), 0);
#else
  std::ostringstream dumped;
  EXPECT_EQ(run_scan_dump(dumped, profile), 0);
  out = dumped.str();
#endif

  const Lines lines = split_lines(out);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("== "); }), 4);
  const Lines processes = section(lines, "== process discovery ==");
  const auto has = [&](const std::string& line) { return std::count(processes.begin(), processes.end(), line) == 1; };
  EXPECT_TRUE(has("Claude Code: pid=" + std::to_string(by_path) + " path=" + daemon_transcript)) << out;
  EXPECT_TRUE(has("Claude Code: pid=" + std::to_string(hosted) + " path=nil cwd=" + app.string())) << out;
  EXPECT_TRUE(has("Codex: pid=" + std::to_string(codex) + " path=nil cwd=" + api.string())) << out;
  EXPECT_TRUE(has("OpenCode: pid=" + std::to_string(opencode) + " path=nil cwd=" + web.string())) << out;
  for (const std::string& l : processes) {
    EXPECT_EQ(l.find("pid=" + std::to_string(worker) + " "), std::string::npos) << l;
  }

  const Lines want_sessions{
      "Claude Code [app] live=true busy=false awaitingInput=true mode=\"plan\" mtime=95s kids=0 "
      "taskTitle=\"Fix login\" tool=- terminal=\"Alacritty\"",
      "    route: daemonBacked=false short=aa11bb22 setMode=refused (no screen to read the current mode "
      "from) reachable=[]",
      "    note: This session runs in its own terminal, where this app cannot read which permission mode it "
      "is in, and changing a mode it cannot read could land it somewhere nobody asked for. Press "
      "Shift+Tab in that terminal instead.",
      "Claude Code [work] live=true busy=false awaitingInput=true mode=\"plan\" mtime=200s kids=0 "
      "taskTitle=\"\" tool=- terminal=\"Alacritty\"",
      "    route: daemonBacked=true short=3f2a9c1b transcriptMode=\"plan\" knownMode=\"plan\" "
      "observedMode=\"plan\" readMs=N idle=true setMode=daemon pty reachable=[\"default\", "
      "\"acceptEdits\", \"auto\"]",
      "    send: tempo=Some(Idle) route=daemon paste (pty, confirmed from the screen echo)",
      "Codex [api] live=true busy=false awaitingInput=false mode=\"\" mtime=300s kids=0 taskTitle=\"\" "
      "tool=- terminal=\"\"",
  };
  // The program reads the clock itself: ages may have grown by the time it took to get there. The
  // screen read takes real time.
  const auto slack = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - now).count() + 1;
  Lines sessions = section(lines, "== sessions ==");
  const std::regex mtime(" mtime=([0-9]+)s ");
  const std::regex read_ms(" readMs=([0-9]+) ");
  for (std::size_t i = 0; i < sessions.size() && i < want_sessions.size(); ++i) {
    std::string& l = sessions[i];
    std::smatch got, want;
    if (std::regex_search(l, got, mtime) && std::regex_search(want_sessions[i], want, mtime)) {
      const long long age = std::stoll(got[1]);
      const long long base = std::stoll(want[1]);
      EXPECT_TRUE(age >= base && age <= base + slack) << l;
      l = std::regex_replace(l, mtime, " mtime=" + want[1].str() + "s ");
    }
    if (std::regex_search(l, got, read_ms)) {
      EXPECT_LT(std::stoi(got[1]), 15000) << l;
      l = std::regex_replace(l, read_ms, " readMs=N ");
    }
  }
  EXPECT_EQ(sessions, want_sessions) << out;

  // Minutes with messages: 95 s, 200 s and 2 h ago (the Codex file has none).
  const Lines stats = section(lines, "== stats ==");
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0], "5h: 1% active 3m / 24h: 0% active 3m / 7d: 0% active 3m");
  const Lines battery = section(lines, "== battery ==");
  ASSERT_EQ(battery.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(battery[0], std::regex("no battery \\(desktop or unknown\\)|[0-9]{1,3}% charging=(true|false)")))
      << battery[0];

  // Only the screen was read: nothing typed, nothing delivered, no key or token printed.
  EXPECT_EQ(daemon.pty_received("3f2a9c1b"), Lines{ipc::pong_frame() + ipc::auth_frame(daemon.token("3f2a9c1b"))});
  EXPECT_TRUE(daemon.delivered("3f2a9c1b").empty());
  EXPECT_EQ(out.find(daemon.control_key()), std::string::npos);
  EXPECT_EQ(out.find(daemon.token("3f2a9c1b")), std::string::npos);
  EXPECT_TRUE(daemon.protocol_errors().empty());
}

#ifdef KAVEL_PROGRAM
// `glimmerdeck --scan | head -1`: the reader goes away before the dump is written, and the program
// ends with an error code of its own rather than being ended by SIGPIPE.
TEST(ScanDumpProgram, AReaderThatHasGoneEndsTheDumpWithAnErrorCode) {
  testing::TempFolder profile;
  Started started;
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  ::close(pipe_fds[0]);
  const pid_t program = started.spawn({KAVEL_PROGRAM, "--scan"}, profile.path(),
                                      {"HOME=" + profile.path().string(), "USERPROFILE=" + profile.path().string()},
                                      pipe_fds[1]);
  ::close(pipe_fds[1]);
  ASSERT_GT(program, 0);
  EXPECT_EQ(started.wait(program), kDumpNotWritten);
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The web view's libraries are bound only when the notch starts: the dump loads none of them, at start or
// later (the loader's own account of every library it maps).
TEST(ScanDumpEndToEnd, TheDumpLoadsNoWebViewLibrary) {
  const testing::TempFolder temp;
  const fs::path log = temp / "loader.log";
  Started started;
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t program = started.spawn({KAVEL_PROGRAM, "--scan"}, temp.path(),
                                      {"HOME=" + temp.path().string(), "USERPROFILE=" + temp.path().string(),
                                       "LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + log.string()},
                                      null_fd);
  ::close(null_fd);
  ASSERT_GT(program, 0);
  EXPECT_EQ(started.wait(program), 0);
  std::string loaded;
  for (const auto& f : fs::directory_iterator(temp.path())) {
    if (f.path().filename().string().starts_with("loader.log")) loaded += slurp(f.path());
  }
  ASSERT_NE(loaded.find("libc.so"), std::string::npos) << "no loader log";
  for (const char* library : {"libwebkit2gtk", "libgtk-3", "libjavascriptcoregtk", "glimmerdeck-gtk"}) {
    EXPECT_EQ(loaded.find(library), std::string::npos) << library;
  }
}

// A program whose web view module is missing says so and ends with the start-up failure's code.
TEST(ScanDumpEndToEnd, TheNotchWithoutItsWebViewModuleEndsWith101) {
  const testing::TempFolder temp;
  const fs::path lone = temp / "glimmerdeck";
  fs::copy_file(KAVEL_PROGRAM, lone);
  fs::create_directories(temp / "run");
  fs::permissions(temp / "run", fs::perms::owner_all);
  const fs::path log = temp / "stderr.log";
  // Its own lock folder and no display: no other copy's notch is in the way.
  const pid_t program = testing::spawn_process(
      {lone.string()}, temp.path(),
      {.env = {"HOME=" + temp.path().string(), "USERPROFILE=" + temp.path().string(),
               "XDG_RUNTIME_DIR=" + (temp / "run").string(), "DISPLAY="},
       .stdout_fd = -1,
       .stderr_log = log});
  ASSERT_GT(program, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 101);
  const std::string said = slurp(log);
  EXPECT_NE(said.find("failed to create the application context: the web view module is missing or damaged: cannot load " +
                      (temp / "glimmerdeck-gtk.so").string()),
            std::string::npos)
      << said;
}
#endif

}  // namespace
}  // namespace kavel::startup
