#pragma once
// What both backends' scan tests expect of the agents they start: one Claude Code naming a transcript,
// with --name and --permission-mode; one naming none; a Codex; an OpenCode worker (not an agent
// session); and a Claude Code that a terminal starts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "monitor/proc_scan.h"
#include "platform/processes.h"
#include "util/paths.h"

namespace kavel::platform {

struct StartedAgents {
  std::string transcript;
  std::filesystem::path app;
  std::filesystem::path other;
  ProcessId named = 0;     // names `transcript`, "Fix login" (in quotes) and mode plan, works in app
  ProcessId unnamed = 0;   // mode acceptEdits, works in other
  ProcessId codex = 0;     // works in app
  ProcessId worker = 0;    // OpenCode with --type=worker
  ProcessId terminal = 0;  // an Alacritty starting Claude Code named "Hosted" in other
};

inline const monitor::ProcEntry* entry_of(const std::vector<monitor::ProcEntry>& list, ProcessId pid) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const monitor::ProcEntry& e) { return e.pid == pid; });
  return it == list.end() ? nullptr : &*it;
}

inline bool is_folder(const monitor::ProcEntry* e, const std::filesystem::path& folder) {
  std::error_code ec;
  return e != nullptr && std::filesystem::equivalent(path_from_utf8(e->path), folder, ec);
}

// Scans until the agent that the terminal starts (on its own time) shows up; that agent's id, or 0.
inline ProcessId scan_until_hosted(ProcessTable& table, monitor::ProcScan& scan, ProcessId terminal) {
  for (int i = 0; i < 100; ++i) {
    scan = monitor::scan_processes(table);
    for (const monitor::ProcEntry& e : scan.claude_by_folder) {
      const ProcessRecord* p = table.find(e.pid);
      if (p != nullptr && p->parent == terminal) return e.pid;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

inline void expect_found(const monitor::ProcScan& scan, const StartedAgents& a, ProcessId hosted) {
  ASSERT_NE(entry_of(scan.claude_by_path, a.named), nullptr);
  EXPECT_EQ(entry_of(scan.claude_by_path, a.named)->path, a.transcript);
  EXPECT_EQ(scan.name_by_pid.at(a.named), "Fix login");
  EXPECT_EQ(scan.mode_by_pid.at(a.named), "plan");
  EXPECT_EQ(scan.terminal_by_pid.at(a.named), "");

  EXPECT_TRUE(is_folder(entry_of(scan.claude_by_folder, a.unnamed), a.other));
  EXPECT_EQ(scan.mode_by_pid.at(a.unnamed), "acceptEdits");
  EXPECT_FALSE(scan.name_by_pid.contains(a.unnamed));

  EXPECT_TRUE(is_folder(entry_of(scan.codex_by_folder, a.codex), a.app));
  EXPECT_EQ(entry_of(scan.opencode_by_folder, a.worker), nullptr);
  EXPECT_FALSE(scan.terminal_by_pid.contains(a.worker));

  EXPECT_TRUE(is_folder(entry_of(scan.claude_by_folder, hosted), a.other));
  EXPECT_EQ(scan.name_by_pid.at(hosted), "Hosted");
  EXPECT_EQ(scan.terminal_by_pid.at(hosted), "Alacritty");

  // Every agent's start is known, for the registry files to be checked against.
  for (const ProcessId pid : {a.named, a.unnamed, a.codex, hosted}) EXPECT_TRUE(scan.start_by_pid.contains(pid)) << pid;
}

}  // namespace kavel::platform
