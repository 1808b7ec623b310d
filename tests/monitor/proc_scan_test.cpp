/*
 * Tests the process-table scan that picks agent processes out of a table, files each one under a
 * transcript path or its working folder, and gathers name, permission-mode and terminal values per
 * pid. It also tests terminal_label's walk up through parent processes. proc builds records.
 * Folders is a fake folder lookup that notes which pids were asked. scan wraps the records in a
 * ProcessTable and passes that fake in. list_of reports which list a lone process landed in, so
 * the table-driven cases can assert it in one line.
 */
#include "monitor/proc_scan.h"

#include <gtest/gtest.h>

namespace kavel::monitor {
namespace {

using platform::ProcessRecord;
using platform::ProcessTable;
using V = std::vector<std::string>;

// Only pid, name, arguments and parent are set; every other field of the record stays
// default-constructed.
ProcessRecord proc(ProcessId pid, std::string name, V args = {}, std::optional<ProcessId> parent = std::nullopt) {
  ProcessRecord r;
  r.pid = pid;
  r.name = std::move(name);
  r.arguments = std::move(args);
  r.parent = parent;
  return r;
}

// Every process works in C:\work\<pid> unless the test says otherwise.
struct Folders {
  // Pids whose folder answer differs from the default; a nullopt value stands for a process whose
  // folder cannot be read.
  std::map<ProcessId, std::optional<std::string>> special;
  // Mutable because operator() is const; it records pids in call order so a test can check which
  // processes had their folder looked up.
  mutable std::vector<ProcessId> asked;
  std::optional<std::string> operator()(ProcessId pid) const {
    asked.push_back(pid);
    if (const auto it = special.find(pid); it != special.end()) return it->second;
    // For example, pid 7 gives C:\work\7.
    return "C:\\work\\" + std::to_string(pid);
  }
};

ProcScan scan(std::vector<ProcessRecord> procs, const Folders& folders = {}) {
  // std::cref hands the scan a reference to the caller's Folders, so pids pushed onto asked during
  // the scan are visible in the object the test inspects afterwards.
  return scan_process_table(ProcessTable(std::move(procs)), std::cref(folders));
}

constexpr const char* kClaudeTranscript = "C:\\Users\\Ana\\.claude\\projects\\C--work-app\\Abc.jsonl";
// This path uses forward slashes and an upper-case extension, yet the cases below still file it by
// path, so neither difference stops a transcript from being recognised.
constexpr const char* kCodexTranscript = "C:/Users/Ana/.codex/sessions/2025/06/01/rollout-1.JSONL";

// none means every list is empty.
enum class List { claude_path, codex_path, claude_folder, codex_folder, opencode_folder, none };

List list_of(const ProcScan& s) {
  // Lists are checked in this order and the first non-empty one wins; each case below files at
  // most one process, so that is enough.
  const std::pair<const std::vector<ProcEntry>*, List> lists[] = {
      {&s.claude_by_path, List::claude_path},     {&s.codex_by_path, List::codex_path},
      {&s.claude_by_folder, List::claude_folder}, {&s.codex_by_folder, List::codex_folder},
      {&s.opencode_by_folder, List::opencode_folder}};
  for (const auto& [list, which] : lists) {
    if (!list->empty()) return which;
  }
  return List::none;
}

TEST(ScanProcesses, RecognisesEachAgentAndFilesItByTranscriptOrFolder) {
  // Each case scans one process at pid 1. An empty path means the entry is keyed by the folder
  // C:\work\1. The cases show that matching ignores case and that a transcript of the other
  // agent's kind files claude or codex by folder instead. They also show that opencode naming a
  // Codex transcript files it under codex_by_path. A first argument of daemon, a --bg-pty-host
  // flag, or an opencode worker type (either --type=worker or --type worker) drops the process
  // altogether.
  const struct {
    std::string name;
    V args;
    List list;
    std::string path;  // for a transcript; folder entries hold C:\work\1
  } cases[] = {
      {"claude.exe", {"claude"}, List::claude_folder, ""},
      {"Claude", {}, List::claude_folder, ""},
      {"node.exe", {"node", "C:\\npm\\node_modules\\@anthropic-ai\\Claude-Code\\CLI.js"}, List::claude_folder, ""},
      {"node", {"/usr/local/bin/claude", "--resume", kClaudeTranscript}, List::claude_path, kClaudeTranscript},
      {"bun.exe", {"CLAUDE", "-p"}, List::claude_folder, ""},
      {"node.exe", {"C:\\bin\\Claude", "x"}, List::claude_folder, ""},
      {"claude.exe", {"claude", "x", "daemon"}, List::claude_folder, ""},
      {"claude.exe", {"claude", "Daemon"}, List::none, ""},
      {"claude.exe", {"claude", "--resume", kClaudeTranscript, "--BG-PTY-HOST"}, List::none, ""},
      {"claude.exe", {"claude", kCodexTranscript}, List::claude_folder, ""},
      {"codex.exe", {"codex"}, List::codex_folder, ""},
      {"codex-x86_64-pc-windows-msvc.exe", {"codex", "resume", kCodexTranscript}, List::codex_path, kCodexTranscript},
      {"node.exe", {"node", "C:\\npm\\node_modules\\@OpenAI\\codex\\bin\\codex.js"}, List::codex_folder, ""},
      {"node", {"node", "/usr/lib/node_modules/@openai/codex/bin/codex.js"}, List::codex_folder, ""},
      {"codex.exe", {"codex", kClaudeTranscript}, List::codex_folder, ""},
      {"opencode.exe", {"opencode"}, List::opencode_folder, ""},
      {"node.exe", {"node", "C:\\npm\\node_modules\\opencode-ai\\bin\\opencode"}, List::opencode_folder, ""},
      {"opencode.exe", {"opencode", "--type=worker"}, List::none, ""},
      {"opencode.exe", {"opencode", "--type", "worker"}, List::none, ""},
      {"opencode.exe", {"opencode", "run", kCodexTranscript}, List::codex_path, kCodexTranscript},
      {"python.exe", {"python", "claude.py", "--name", "x"}, List::none, ""},
      {"explorer.exe", {}, List::none, ""},
  };
  for (const auto& c : cases) {
    // The label pairs the process name with its last argument, so a failure shows which case
    // broke.
    const std::string label = c.name + " " + (c.args.empty() ? "" : c.args.back());
    const ProcScan s = scan({proc(1, c.name, c.args)});
    // ASSERT rather than EXPECT, so the list chosen below is never read for a case that already
    // landed elsewhere.
    ASSERT_EQ(list_of(s), c.list) << label;
    if (c.list == List::none) {
      // Equality with a default ProcScan proves that every member is empty, the per-pid maps
      // included.
      EXPECT_EQ(s, ProcScan{}) << label;  // no entry, and no map values either
      continue;
    }
    const auto& entries = c.list == List::claude_path   ? s.claude_by_path
                          : c.list == List::codex_path  ? s.codex_by_path
                          : c.list == List::claude_folder ? s.claude_by_folder
                          : c.list == List::codex_folder  ? s.codex_by_folder
                                                          : s.opencode_by_folder;
    // The transcript is kept exactly as spelled on the command line, and the pid is paired with
    // it.
    EXPECT_EQ(entries, (std::vector<ProcEntry>{{c.path.empty() ? "C:\\work\\1" : c.path, 1}})) << label;
    // Every filed agent gets a terminal entry; here it is empty because pid 1 has no parent to
    // walk to.
    EXPECT_EQ(s.terminal_by_pid, (std::map<ProcessId, std::string>{{1, ""}})) << label;
  }
}

// Only a process named as an agent, or as a runtime or package runner an agent's package runs under, is
// looked into: arguments that would name an agent do not make one of any other process.
TEST(ScanProcesses, AProcessNamedAsNoAgentOrItsRuntimeIsPassedOver) {
  // None of these names is an agent or a runtime, so agent-looking arguments yield an empty scan;
  // xclaude shows that a name which merely contains an agent's name is not enough.
  for (const char* name : {"sh", "python3", "tmux: server", "explorer.exe", "xclaude"}) {
    EXPECT_EQ(scan({proc(1, name, {"claude", "--name", "x"})}), ProcScan{}) << name;
  }
  // Runtime and runner names, in any case and with or without .exe, are looked into: the --name
  // value is kept for pid 1, and could_be_agent accepts each name.
  for (const char* name : {"node", "Node.exe", "bun", "deno", "npm exec @opena", "npx.exe", "pnpm", "yarn"}) {
    EXPECT_EQ(scan({proc(1, name, {"claude", "--name", "x"})}).name_by_pid.count(1), 1u) << name;
    EXPECT_TRUE(could_be_agent(name)) << name;
  }
}

TEST(ScanProcesses, ClaudeInItsOwnSubagentWorktreeIsIgnoredEntirely) {
  Folders folders;
  folders.special[1] = "C:\\repo\\.claude\\worktrees\\agent-7f3";
  folders.special[2] = "/home/ana/repo/.claude/worktrees/agent-1";
  folders.special[3] = "C:\\repo\\.claude\\worktrees\\agent-7f3";
  folders.special[4] = "C:\\repo\\.claude\\worktrees\\mine";
  // Pid 1 names a transcript, a name and a mode, yet files nothing; the worktree folder outweighs
  // all of it.
  const V named = {"x", "--name", "Fix", "--permission-mode", "plan", "--resume", kClaudeTranscript};
  const ProcScan s = scan({proc(1, "claude.exe", named), proc(2, "claude", {"claude", "--name", "y"}),
                           proc(3, "codex.exe", {"codex"}), proc(4, "claude.exe", {"claude"}),
                           proc(10, "wt.exe")},
                          folders);
  // Both separator styles of a .claude/worktrees/agent-* folder exclude Claude. Codex in the same
  // folder (pid 3) and Claude in worktrees/mine (pid 4) are filed, so the two terminal entries
  // belong to pids 3 and 4.
  EXPECT_TRUE(s.claude_by_path.empty());
  EXPECT_EQ(s.codex_by_folder, (std::vector<ProcEntry>{{"C:\\repo\\.claude\\worktrees\\agent-7f3", 3}}));
  EXPECT_EQ(s.claude_by_folder, (std::vector<ProcEntry>{{"C:\\repo\\.claude\\worktrees\\mine", 4}}));
  EXPECT_TRUE(s.name_by_pid.empty());
  EXPECT_TRUE(s.mode_by_pid.empty());
  EXPECT_EQ(s.terminal_by_pid.size(), 2u);
}

// The daemon's spare workers wait beside the socket they are claimed through; the one a job claimed works
// in the job's folder and is its session.
TEST(ScanProcesses, TheDaemonsWaitingSparesAreNoSessions) {
  Folders folders;
  folders.special[1] = "/tmp/cc-daemon-0/8a3db134/spare";
  folders.special[2] = "/home/ana/app";
  folders.special[3] = "C:\\Users\\Ana\\AppData\\Local\\cc-daemon\\spare";
  folders.special[4] = "/tmp/cc-daemon-0/8a3db134/spare";
  // Pids 1 and 3 have a --bg-spare claim path inside their own folder and are dropped; pid 3
  // matches despite differences in case and separators. Pid 2's socket lies in a spare folder but
  // it works elsewhere, and pid 4 has no socket argument, so both are filed.
  const ProcScan s = scan({proc(1, "claude.exe", {"claude", "bg-spare", "--bg-spare",
                                                  "/tmp/cc-daemon-0/8a3db134/spare/1fc6c9a7.claim.sock"}),
                           proc(2, "claude.exe", {"claude", "bg-spare", "--bg-spare",
                                                  "/tmp/cc-daemon-0/8a3db134/spare/1561eacd.claim.sock"}),
                           proc(3, "claude.exe", {"claude", "bg-spare", "--BG-SPARE",
                                                  "c:/users/ana/appdata/local/cc-daemon/spare/2.claim"}),
                           proc(4, "claude.exe", {"claude", "--bg-spare"})},
                          folders);
  EXPECT_EQ(s.claude_by_folder,
            (std::vector<ProcEntry>{{"/home/ana/app", 2}, {"/tmp/cc-daemon-0/8a3db134/spare", 4}}));
  EXPECT_EQ(s.terminal_by_pid.size(), 2u);
}

TEST(ScanProcesses, OnlyTheFirstProcessNamingATranscriptIsFiled) {
  const ProcScan s = scan({
      proc(1, "claude.exe", {"claude", "C:/USERS/ana/.claude/projects/C--work-app/abc.jsonl"}),
      proc(2, "claude.exe", {"claude", "c:\\users\\ana\\.claude\\projects\\c--work-app\\abc.jsonl"}),
      proc(3, "codex.exe", {"codex", kCodexTranscript}),
      proc(4, "opencode.exe", {"opencode", "c:\\users\\ana\\.codex\\sessions\\2025\\06\\01\\rollout-1.jsonl",
                               "--name", "later"}),
  });
  // Pid 2 repeats pid 1's transcript, differing only in case and separators, and pid 4 likewise
  // repeats pid 3's; only the first of each pair is filed.
  EXPECT_EQ(s.claude_by_path,
            (std::vector<ProcEntry>{{"C:/USERS/ana/.claude/projects/C--work-app/abc.jsonl", 1}}));
  EXPECT_EQ(s.codex_by_path, (std::vector<ProcEntry>{{kCodexTranscript, 3}}));
  EXPECT_TRUE(s.claude_by_folder.empty());  // a duplicate is not filed by its folder either
  EXPECT_EQ(s.name_by_pid, (std::map<ProcessId, std::string>{{4, "later"}}));  // but keeps its values
  // Two entries, for pids 1 and 3: a duplicate gets no terminal entry.
  EXPECT_EQ(s.terminal_by_pid.size(), 2u);
}

TEST(ScanProcesses, OneCodexRunCountsOnceAndItsAppServerDaemonNotAtAll) {
  // As Codex runs: a launcher, its native program, and that program's app-server daemon of two processes,
  // all in the session's folder. The daemon outlives the session (it is reparented to pid 1).
  const V app_server = {"/home/ana/.codex/packages/app-server-daemon/releases/0.177.3/bin/codex", "app-server",
                        "--listen", "unix://", "--managed-daemon"};
  const V update_loop = {"/home/ana/.codex/packages/app-server-daemon/releases/0.177.3/bin/codex", "app-server",
                         "daemon", "pid-update-loop"};
  const V launcher = {"node", "/usr/lib/node_modules/@openai/codex/bin/codex.js"};
  const V native = {"/usr/lib/node_modules/@openai/codex/vendor/bin/codex"};
  Folders folders;
  // Every pid here shares one folder, so only the parent links and arguments decide what is filed.
  for (ProcessId pid : {10, 11, 12, 13, 20, 21, 22, 30, 31, 40}) folders.special[pid] = "/home/ana/app";
  const struct {
    const char* what;
    std::vector<ProcessRecord> procs;
    std::vector<ProcEntry> codex_by_folder;
  } cases[] = {
      {"a launcher Codex recognises, its program and the daemon",
       {proc(10, "node", launcher, 1), proc(11, "codex", native, 10), proc(12, "codex", app_server, 11),
        proc(13, "codex", update_loop, 11)},
       {{"/home/ana/app", 10}}},
      {"a launcher by another path: its program alone counts",
       {proc(20, "node", {"node", "/home/ana/node_modules/.bin/codex"}, 1), proc(21, "codex", native, 20),
        proc(22, "codex", app_server, 21)},
       {{"/home/ana/app", 21}}},
      {"the daemon left behind after the session ended",
       {proc(30, "codex", app_server, 1), proc(31, "codex", update_loop, 1)},
       {}},
      {"the daemon's own children are its work, not sessions",
       {proc(30, "codex", app_server, 1), proc(31, "codex", native, 30)},
       {}},
      {"two sessions side by side, each under a shell",
       {proc(5, "bash"), proc(11, "codex", native, 5), proc(40, "codex", {"codex", "exec", "hi"}, 5)},
       {{"/home/ana/app", 11}, {"/home/ana/app", 40}}},
  };
  // Case one files the recognised launcher alone, not its native child or the app-server daemons.
  // In case two the launcher path is not recognised, so the native child 21 is filed. App-server
  // processes, and native processes under them, are never filed. Two native processes under a
  // shell are both filed.
  for (const auto& c : cases) {
    const ProcScan s = scan(c.procs, folders);
    EXPECT_EQ(s.codex_by_folder, c.codex_by_folder) << c.what;
    // Terminal entries match filed entries one for one in every case.
    EXPECT_EQ(s.terminal_by_pid.size(), c.codex_by_folder.size()) << c.what;
  }
}

TEST(ScanProcesses, NameAndModeValues) {
  const struct {
    V args;
    std::optional<std::string> value;
  } cases[] = {
      {{"--name", "\"Fix login\""}, "Fix login"},
      {{"--name", "Fix Login"}, "Fix Login"},
      {{"--NAME", "  Fix \t"}, "Fix"},
      {{"--name", "\"\"\"x\"\""}, "x"},
      {{"--name", "\" Fix \""}, " Fix "},
      {{"--name", "\"\""}, std::nullopt},
      {{"--name", "  "}, std::nullopt},
      {{"--name"}, std::nullopt},
      {{"--name=Fix"}, std::nullopt},
      {{"--name", "", "--name", "later"}, std::nullopt},
      {{"-n", "x", "--name", "--permission-mode"}, "--permission-mode"},
  };
  // From the expected values: the flag is matched ignoring case, whitespace is trimmed before
  // every surrounding quote is stripped, and an empty result is dropped. The first flag wins even
  // when its value is empty. --name=Fix is not read, and a value that looks like a flag is taken
  // as it stands.
  for (const auto& c : cases) {
    V args = {"claude"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcScan s = scan({proc(5, "claude.exe", args)});
    const auto it = s.name_by_pid.find(5);
    EXPECT_EQ(it == s.name_by_pid.end() ? std::nullopt : std::optional(it->second), c.value) << c.args.back();
    // Renaming each --name flag to --Permission-Mode reruns every case for the mode map, showing
    // that both values follow the same rules.
    V mode_args = args;
    for (std::string& a : mode_args) {
      if (a == "--name" || a == "--NAME") a = "--Permission-Mode";
    }
    const ProcScan m = scan({proc(5, "claude.exe", mode_args)});
    const auto mt = m.mode_by_pid.find(5);
    EXPECT_EQ(mt == m.mode_by_pid.end() ? std::nullopt : std::optional(mt->second), c.value) << c.args.back();
  }
}

// Pid 2's folder is unreadable, so it is not filed but keeps its mode and gets no terminal entry.
// The folder lookup is asked only for the agents, pids 2 and 3, in table order.
TEST(ScanProcesses, KeepsValuesOfAgentsWithoutFolderOrTranscriptAndAsksFoldersOfAgentsOnly) {
  Folders folders;
  folders.special[2] = std::nullopt;
  const ProcScan s = scan({proc(1, "svchost.exe"), proc(2, "claude.exe", {"claude", "--permission-mode", "plan"}),
                           proc(3, "opencode"), proc(4, "bash")},
                          folders);
  EXPECT_EQ(s.mode_by_pid, (std::map<ProcessId, std::string>{{2, "plan"}}));
  EXPECT_TRUE(s.claude_by_folder.empty());
  EXPECT_EQ(s.opencode_by_folder, (std::vector<ProcEntry>{{"C:\\work\\3", 3}}));
  EXPECT_EQ(s.terminal_by_pid, (std::map<ProcessId, std::string>{{3, ""}}));
  EXPECT_EQ(folders.asked, (std::vector<ProcessId>{2, 3}));
}

TEST(ScanProcesses, ListsKeepTheTableOrderAndPidsComeListByList) {
  const ProcScan s = scan({proc(9, "opencode"), proc(3, "claude.exe", {"claude", kClaudeTranscript}),
                           proc(7, "claude.exe"), proc(1, "codex"), proc(5, "claude.exe"),
                           proc(2, "codex", {"codex", kCodexTranscript})});
  EXPECT_EQ(s.claude_by_folder, (std::vector<ProcEntry>{{"C:\\work\\7", 7}, {"C:\\work\\5", 5}}));
  // The pids come in list order: claude by path (3), codex by path (2), claude by folder (7, 5),
  // codex by folder (1), opencode by folder (9).
  EXPECT_EQ(collect_agent_pids(s), (std::vector<ProcessId>{3, 2, 7, 5, 1, 9}));
}

TEST(TerminalLabel, WalksUpAtMostEightProcesses) {
  // 100 <- 101 <- ... a chain of unknown programs under one process of the test's choice.
  auto chain = [](std::size_t unknown_ancestors, std::string top) {
    std::vector<ProcessRecord> procs = {proc(100, "claude.exe", {}, 101)};
    for (ProcessId i = 1; i <= unknown_ancestors; ++i) procs.push_back(proc(100 + i, "node.exe", {}, 101 + i));
    procs.push_back(proc(101 + static_cast<ProcessId>(unknown_ancestors), std::move(top), {}, 4));
    return ProcessTable(std::move(procs));
  };
  EXPECT_EQ(terminal_label(chain(0, "WindowsTerminal.exe"), 100), "Windows Terminal");
  // With six unknowns the top is the seventh ancestor, and together with the agent itself that
  // makes eight processes looked at.
  EXPECT_EQ(terminal_label(chain(6, "wt"), 100), "Windows Terminal");  // the 7th ancestor is looked at
  // With seven unknowns the top is the eighth ancestor, one step past the limit.
  EXPECT_EQ(terminal_label(chain(7, "wt"), 100), "");                  // the 8th is not
  EXPECT_EQ(terminal_label(chain(6, "cmd.exe"), 100), "Console");
  EXPECT_EQ(terminal_label(chain(7, "pwsh.exe"), 100), "");
  EXPECT_EQ(terminal_label(chain(2, "Code.exe"), 100), "VS Code");
  EXPECT_EQ(terminal_label(chain(0, "wezterm-gui"), 100), "WezTerm");
  EXPECT_EQ(terminal_label(chain(0, "explorer.exe"), 100), "");
  // A name that only starts with a terminal's program name gets no label.
  EXPECT_EQ(terminal_label(chain(0, "alacritty.exe.bak"), 100), "");

  // Pid 1 shows that a nearer cmd.exe does not end the walk, since wt.exe above it gives Windows
  // Terminal, while pid 11 keeps Console under explorer.exe. Pid 21's walk ends at a parent that
  // is not in the table. Pid 41 loops on itself until the limit stops it.
  const ProcessTable table({
      proc(1, "claude.exe", {}, 2), proc(2, "cmd.exe", {}, 3), proc(3, "wt.exe"),
      proc(11, "claude.exe", {}, 12), proc(12, "cmd.exe", {}, 13), proc(13, "explorer.exe"),
      proc(21, "claude.exe", {}, 22), proc(22, "conhost.exe", {}, 999),  // the parent has ended
      proc(31, "tabby.exe", {}, 32), proc(32, "mintty.exe"),               // the agent itself counts
      proc(41, "claude.exe", {}, 41),                                      // its own parent: stops at 8
  });
  EXPECT_EQ(terminal_label(table, 1), "Windows Terminal");
  EXPECT_EQ(terminal_label(table, 11), "Console");
  EXPECT_EQ(terminal_label(table, 21), "Console");
  EXPECT_EQ(terminal_label(table, 31), "Tabby");
  EXPECT_EQ(terminal_label(table, 41), "");
  // A pid that is not in the table gets an empty label.
  EXPECT_EQ(terminal_label(table, 404), "");
}

TEST(ScanProcesses, LabelsEveryFiledAgentWithItsTerminal) {
  const ProcScan s = scan({proc(3, "wt.exe"), proc(2, "pwsh.exe", {}, 3),
                           proc(1, "claude.exe", {"claude", "--name", "Fix"}, 2), proc(4, "codex.exe", {}, 9)});
  // Pid 1 is labelled through pwsh.exe up to wt.exe, and codex.exe gets an empty label because
  // parent 9 is absent; wt.exe and pwsh.exe are not agents, so they get no entries.
  EXPECT_EQ(s.terminal_by_pid, (std::map<ProcessId, std::string>{{1, "Windows Terminal"}, {4, ""}}));
}

}  // namespace
}  // namespace kavel::monitor
