#include "monitor/proc_scan.h"

#include <algorithm>
#include <unordered_set>

#include "monitor/path_keys.h"
#include "monitor/records.h"
#include "platform/terminal_keys.h"
#include "util/text.h"

namespace kavel::monitor {
namespace {

using text::ends_with;
using text::starts_with;

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

bool any_equals(const std::vector<std::string>& args, std::string_view value) {
  for (const std::string& a : args) {
    if (a == value) return true;
  }
  return false;
}

std::vector<std::string> collect_lowercased(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const std::string& a : args) out.push_back(text::to_lower(a));
  return out;
}

enum class Recognised { claude, codex, opencode, none };

struct Recognition {
  Recognised kind = Recognised::none;
  // An agent process that serves no session of its own: Claude Code's background daemon and pty hosts,
  // Codex's app-server daemon (which outlives the session that started it), OpenCode's auxiliary
  // workers.
  bool helper = false;
};

// Which agent a process is.
Recognition recognise(std::string_view name, const std::vector<std::string>& lower, std::string_view command) {
  const std::string_view first = lower.empty() ? std::string_view() : std::string_view(lower.front());
  if (name == "claude" || name == "claude.exe" || contains(command, "\\claude-code\\cli.js") || first == "claude" ||
      ends_with(first, "\\claude") || ends_with(first, "/claude")) {
    return {Recognised::claude, (lower.size() > 1 && lower[1] == "daemon") || any_equals(lower, "--bg-pty-host")};
  }
  if (starts_with(name, "codex") || contains(command, "@openai\\codex") || contains(command, "@openai/codex")) {
    return {Recognised::codex, any_equals(lower, "app-server")};
  }
  if (starts_with(name, "opencode") || contains(command, "opencode-ai")) {
    return {Recognised::opencode, any_equals(lower, "--type") || contains(command, "--type=")};
  }
  return {};
}

// The first argument that is a transcript of this agent, as written.
std::optional<std::string> transcript_path(Recognised kind, const std::vector<std::string>& args,
                                           const std::vector<std::string>& lower) {
  const bool claude = kind == Recognised::claude;
  const std::string_view back = claude ? "\\.claude\\projects\\" : "\\.codex\\sessions\\";
  const std::string_view forward = claude ? "/.claude/projects/" : "/.codex/sessions/";
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (ends_with(lower[i], ".jsonl") && (contains(lower[i], back) || contains(lower[i], forward))) return args[i];
  }
  return std::nullopt;
}

// The value after the first argument that is exactly `option` (any letter case), trimmed and with its
// surrounding double quotes removed; nothing when it is missing or empty. Shells that pass a quoted
// value through literally leave the quotes in the argument.
std::optional<std::string> option_value(std::string_view option, const std::vector<std::string>& args,
                                        const std::vector<std::string>& lower) {
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (lower[i] != option) continue;
    if (i + 1 >= args.size()) return std::nullopt;
    std::string_view value = text::trim(args[i + 1]);
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

// Claude Code's daemon starts spare workers ahead of its jobs. A spare waits in the folder of the socket
// it is claimed through (`--bg-spare <socket>`) and serves no session; the one a job claims moves to the
// job's folder and from then on is that job's session.
bool is_waiting_spare(const std::vector<std::string>& args, const std::vector<std::string>& lower,
                      std::string_view folder) {
  const std::optional<std::string> claim = option_value("--bg-spare", args, lower);
  if (!claim) return false;
  const std::string socket = normalize_path(*claim);
  const std::size_t sep = socket.rfind('\\');
  return sep != std::string::npos && normalize_path(folder) == std::string_view(socket).substr(0, sep);
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += parts[i];
  }
  return out;
}

}  // namespace

bool could_be_agent(std::string_view name) {
  static constexpr std::string_view kNames[] = {"claude", "codex", "opencode", "node", "bun",
                                                "deno",   "npm",   "npx",      "pnpm", "yarn"};
  // Asked of every process on the machine: the beginning of the name lower-cased once, as long as the
  // longest of the names.
  char lower[8];
  const std::size_t n = std::min(name.size(), sizeof lower);
  for (std::size_t i = 0; i < n; ++i) {
    const char c = name[i];
    lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view head(lower, n);
  return n > 0 && std::any_of(std::begin(kNames), std::end(kNames), [&](std::string_view agent) {
           return agent.front() == head.front() && head.starts_with(agent);
         });
}

std::string executable_key(std::string_view name) {
  std::string key = text::to_lower(name);
  if (!ends_with(key, ".exe")) key += ".exe";
  return key;
}

std::string terminal_label(const platform::ProcessTable& table, ProcessId pid) {
  struct Known {
    std::string_view exe;
    std::string_view label;
  };
  static constexpr Known kTerminals[] = {
      {"wt.exe", "Windows Terminal"}, {"windowsterminal.exe", "Windows Terminal"},
      {"code.exe", "VS Code"},        {"tabby.exe", "Tabby"},
      {"hyper.exe", "Hyper"},         {"mintty.exe", "Mintty"},
      {"alacritty.exe", "Alacritty"}, {"wezterm-gui.exe", "WezTerm"},
  };
  static constexpr std::string_view kConsoles[] = {"cmd.exe", "pwsh.exe", "powershell.exe", "conhost.exe"};
  constexpr int kMostProcesses = 8;

  bool console_seen = false;
  const platform::ProcessRecord* p = table.find(pid);
  for (int looked = 0; p != nullptr && looked < kMostProcesses; ++looked) {
    const std::string key = executable_key(p->name);
    for (const Known& t : kTerminals) {
      if (key == t.exe) return std::string(t.label);
    }
    if (const auto label = platform::native_terminal_label(p->name)) return std::string(*label);
    for (std::string_view c : kConsoles) console_seen = console_seen || key == c;
    if (!p->parent) break;
    p = table.find(*p->parent);
  }
  return console_seen ? "Console" : "";
}

ProcScan scan_process_table(const platform::ProcessTable& table, const WorkingFolderLookup& working_folder) {
  struct Candidate {
    const platform::ProcessRecord* proc;
    std::vector<std::string> lower;
    Recognition recognised;
  };
  std::vector<Candidate> candidates;
  // Every Codex process, helpers included: one run of Codex is a launcher with the native program below
  // it, and that program's own daemon below that.
  std::unordered_set<ProcessId> codex_pids;
  for (const platform::ProcessRecord& proc : table.processes()) {
    if (proc.foreign || !could_be_agent(proc.name)) continue;
    std::vector<std::string> lower = collect_lowercased(proc.arguments);
    const Recognition recognised = recognise(text::to_lower(proc.name), lower, join(lower));
    if (recognised.kind == Recognised::none) continue;
    if (recognised.kind == Recognised::codex) codex_pids.insert(proc.pid);
    candidates.push_back({&proc, std::move(lower), recognised});
  }

  ProcScan scan;
  std::unordered_set<std::string> filed_paths;
  for (const Candidate& candidate : candidates) {
    const platform::ProcessRecord& proc = *candidate.proc;
    const std::vector<std::string>& args = proc.arguments;
    const std::vector<std::string>& lower = candidate.lower;
    const Recognised kind = candidate.recognised.kind;
    if (candidate.recognised.helper) continue;
    // The session is counted once, at the outermost Codex process of the run.
    if (kind == Recognised::codex && proc.parent && codex_pids.contains(*proc.parent)) continue;

    const std::optional<std::string> folder = working_folder(proc.pid);
    // Claude Code's own subagent worktrees are not sessions of their own.
    if (kind == Recognised::claude && folder &&
        (contains(*folder, "\\.claude\\worktrees\\agent-") || contains(*folder, "/.claude/worktrees/agent-"))) {
      continue;
    }
    if (kind == Recognised::claude && folder && is_waiting_spare(args, lower, *folder)) continue;
    const std::optional<std::string> transcript = transcript_path(kind, args, lower);
    if (std::optional<std::string> v = option_value("--name", args, lower)) scan.name_by_pid[proc.pid] = std::move(*v);
    if (std::optional<std::string> v = option_value("--permission-mode", args, lower)) {
      scan.mode_by_pid[proc.pid] = std::move(*v);
    }

    if (transcript) {
      // One process per transcript: the first met keeps it.
      if (!filed_paths.insert(normalize_path(*transcript)).second) continue;
      auto& list = kind == Recognised::claude ? scan.claude_by_path : scan.codex_by_path;
      list.push_back({*transcript, proc.pid});
    } else if (folder) {
      auto& list = kind == Recognised::claude   ? scan.claude_by_folder
                   : kind == Recognised::codex  ? scan.codex_by_folder
                                                : scan.opencode_by_folder;
      list.push_back({*folder, proc.pid});
    }
  }
  for (ProcessId pid : collect_agent_pids(scan)) {
    scan.terminal_by_pid[pid] = terminal_label(table, pid);
    const platform::ProcessRecord* p = table.find(pid);
    if (p != nullptr && p->start) scan.start_by_pid[pid] = *p->start;
  }
  return scan;
}

ProcScan scan_processes(platform::ProcessTable& table) {
  table.refresh(
      platform::ProcessQuery{.arguments = true, .owners = true, .start_times = true, .look_into = could_be_agent});
  return scan_process_table(table, platform::read_working_folder);
}

std::vector<ProcessId> collect_agent_pids(const ProcScan& scan) {
  std::vector<ProcessId> pids;
  for (const auto* list : {&scan.claude_by_path, &scan.codex_by_path, &scan.claude_by_folder, &scan.codex_by_folder,
                           &scan.opencode_by_folder}) {
    for (const ProcEntry& e : *list) pids.push_back(e.pid);
  }
  return pids;
}

}  // namespace kavel::monitor
