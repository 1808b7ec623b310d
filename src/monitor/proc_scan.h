#pragma once
// One scan of the machine's processes: which Claude Code, Codex and OpenCode processes run, and what
// identifies the session each one serves (the transcript named on its command line, else its working
// folder), with the `--name` and `--permission-mode` values and the terminal that hosts each agent.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/processes.h"

namespace kavel::monitor {

using ProcessId = platform::ProcessId;

// One agent process in one of the scan's lists.
struct ProcEntry {
  // The transcript path exactly as written on the command line, or the working folder. Kept as text:
  // paths taken from other processes are only compared and printed, never opened.
  std::string path;
  ProcessId pid = 0;
  bool operator==(const ProcEntry&) const = default;
};

// The raw result of one scan. Lists keep the order in which the processes were met.
struct ProcScan {
  std::vector<ProcEntry> claude_by_path;      // Claude Code naming a transcript
  std::vector<ProcEntry> codex_by_path;       // Codex (or OpenCode) naming a Codex transcript
  std::vector<ProcEntry> claude_by_folder;    // Claude Code naming none: its working folder
  std::vector<ProcEntry> codex_by_folder;     // Codex naming none
  std::vector<ProcEntry> opencode_by_folder;  // OpenCode naming none
  std::map<ProcessId, std::string> name_by_pid;      // non-empty `--name` values
  std::map<ProcessId, std::string> terminal_by_pid;  // every listed process; "" when no terminal was recognised
  std::map<ProcessId, std::string> mode_by_pid;      // non-empty `--permission-mode` values
  // Listed processes whose start could be read: what tells a file a process wrote from one left under its id.
  std::map<ProcessId, platform::ProcessStart> start_by_pid;
  bool operator==(const ProcScan&) const = default;
};

// Whether a process of this name may be an agent: named as one, or a JavaScript runtime or package
// runner that the agents' packages run under (whose arguments alone then tell). No other process is
// looked into: on a machine of hundreds of processes, reading and lower-casing the argument list of every
// one was most of what a scan cost.
bool could_be_agent(std::string_view name);

// Refreshes the table (names, parents, and the argument lists of processes that may be agents) and scans
// it, reading the working folders of the agent processes it finds. Never fails: what cannot be read is
// left out.
ProcScan scan_processes(platform::ProcessTable& table);

// The working folder of a process, as platform::read_working_folder gives it.
using WorkingFolderLookup = std::function<std::optional<std::string>(ProcessId)>;

// The scan's rules over a table as it stands, asking `working_folder` only about agent processes.
ProcScan scan_process_table(const platform::ProcessTable& table, const WorkingFolderLookup& working_folder);

// The label of the terminal program hosting a process: the first known terminal among the process and
// its ancestors (8 processes at most), the X terminals on Linux among them; "Console" when only a shell or
// console host was met; else "".
std::string terminal_label(const platform::ProcessTable& table, ProcessId pid);

// An executable name in the form terminals are known by: lower-cased, ending in ".exe".
std::string executable_key(std::string_view name);

// The process ids of every entry of the five lists, list by list in the order above.
std::vector<ProcessId> collect_agent_pids(const ProcScan& scan);

}  // namespace kavel::monitor
