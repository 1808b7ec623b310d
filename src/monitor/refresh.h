#pragma once
// The state poller: one background thread that, tick after tick, rebuilds the whole picture of the
// agents on the machine, swaps it into the shared state the commands read, and sends it to the page.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "monitor/agent_status.h"
#include "monitor/codex_sessions.h"
#include "monitor/discovery.h"
#include "monitor/folder_cache.h"
#include "monitor/live_keys.h"
#include "monitor/mode_offer.h"
#include "monitor/opencode.h"
#include "monitor/proc_index.h"
#include "monitor/proc_scan.h"
#include "monitor/records.h"
#include "monitor/session_rows.h"
#include "monitor/stats.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "util/guarded.h"
#include "util/result.h"

namespace kavel::monitor {

inline constexpr std::chrono::seconds kTickPause{3};

// Everything a tick reads from outside, so that tests can run ticks on a profile of their own with a
// scripted process table and clock.
struct RefreshEnv {
  std::filesystem::path profile;
  std::function<SystemTime()> clock = Clock::now;
  // Refreshes the table and scans it; the table is then used for the foreground test.
  std::function<ProcScan(platform::ProcessTable&)> scan = scan_processes;
  std::function<std::optional<platform::PowerStatus>()> power = platform::power_status;
  std::function<std::optional<std::uint32_t>()> foreground_pid;
  DaemonView daemon;
  JobNameLookup job_name;
  ShownModes* modes = nullptr;  // none: rows show the transcript's mode
};

// The real machine, for the profile folder given.
RefreshEnv machine_refresh_env(const std::filesystem::path& profile);

// What survives from one tick to the next; owned by the poller thread alone.
struct RefreshState {
  platform::ProcessTable process_table;
  FolderCache folders;  // the agents' folders, listed again only where they changed
  KeptTails tails;      // transcript tails, read again only where their files changed
  KeptProjects projects;  // the project folders discovery looks at again
  LiveKeyGrace live_key_grace;
  RegistryClaims registry_claims;  // the last tick's
  CodexIdentityCache codex_identities;
  StatsCache stats_cache;
  StatusLatch latch;
  OpenCodeKept opencode_records;  // of the last OpenCode read that succeeded, standing in for failed ones
};

struct TickResult {
  UiState state;
  ProcIndex index;
};

TickResult build_ui_state(RefreshState& state, const RefreshEnv& env);

using StateEmitter = std::function<Status(std::string_view event, std::string payload_json)>;

// Swaps a tick's result into the shared values (each lock held only for its swap, never both) and
// emits "state"; a failed emit is dropped.
void publish_tick(TickResult result, Guarded<UiState>& ui_state, Guarded<ProcIndex>& proc_index,
                  const StateEmitter& emit);

// The poller thread's body: a tick, then a pause of 3 seconds, for ever. The period is the pause plus
// the tick's own time, so a slow tick never piles up behind another.
[[noreturn]] void state_refresh_loop(std::shared_ptr<Guarded<UiState>> ui_state,
                                     std::shared_ptr<Guarded<ProcIndex>> proc_index, StateEmitter emit,
                                     RefreshEnv env);

// Starts the poller on a detached thread; its rows show the modes `modes` gives, which must outlive it.
Status spawn_state_poller(std::shared_ptr<Guarded<UiState>> ui_state, std::shared_ptr<Guarded<ProcIndex>> proc_index,
                          StateEmitter emit, const std::filesystem::path& profile, ShownModes& modes);

}  // namespace kavel::monitor
