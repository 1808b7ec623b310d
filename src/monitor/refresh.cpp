/*
 * Builds the monitor's picture of the machine on a detached poller thread and publishes it. Each
 * tick scans processes, reads Claude Code's registry, works out which transcripts are live,
 * discovers sessions, latches each agent's status and assembles a UiState plus a process index.
 * publish_tick then serialises the state, swaps both values into the shared guards and emits it to
 * the page. Every cache that carries over between ticks lives in one RefreshState owned by the
 * loop, and every outside read goes through RefreshEnv.
 */
#include "monitor/refresh.h"

#include <thread>

#include "app/settings.h"
#include "ipc/daemon_files.h"
#include "monitor/registry.h"
#include "monitor/snapshot_json.h"
#include "platform/threads.h"

namespace kavel::monitor {

// Each lambda captures the profile path by value, so the env stays valid after the caller's path
// is gone. Clock, scan and power keep the defaults RefreshEnv gives them.
RefreshEnv machine_refresh_env(const std::filesystem::path& profile) {
  RefreshEnv env;
  env.profile = profile;
  // The query keeps its display connection for the poller's life.
  auto foreground = std::make_shared<platform::ForegroundQuery>();
  env.foreground_pid = [foreground] { return foreground->foreground_process_id(); };
  env.daemon.is_daemon_session = [profile](const std::string& id) { return ipc::is_daemon_session(profile, id); };
  env.daemon.job_tempo = [profile](const std::string& id) { return ipc::job_tempo(profile, id); };
  env.job_name = [profile](std::string_view path) { return ipc::daemon_job_name(profile, path); };
  return env;
}

TickResult build_ui_state(RefreshState& state, const RefreshEnv& env) {
  // Order matters here: registry files are filtered against the process starts this scan saw
  // before any claims are made, so a file a dead process left under a reused pid claims nothing.
  ProcScan scan = env.scan(state.process_table);
  RegistryRead registry = read_registry(env.profile);
  keep_files_of_running_processes(registry, scan);
  RegistryClaims claims = claim_registry_sessions(scan, registry, env.profile);
  const SystemTime scan_time = env.clock();
  CodexWanted wanted = collect_codex_wanted(scan);
  // A session that stays live for a process this scan missed is still wanted.
  LiveKeys earlier;
  for (const auto& entry : state.live_key_grace) earlier.insert(entry.first);
  const std::set<std::string> earlier_paths = split_live_keys(earlier).live_paths;
  wanted.paths.insert(earlier_paths.begin(), earlier_paths.end());
  // begin_tick and end_tick bracket every listing made through this tick's lister: Codex reads,
  // discovery and stats. So end_tick comes only after collect_stats, the last reader.
  state.folders.begin_tick();
  const platform::FolderLister folders = state.folders.lister();
  const std::vector<CodexSessionFile> codex =
      read_codex_sessions(env.profile, scan_time, wanted, &state.codex_identities, folders);
  ProcIndex index = build_process_lookup(scan, codex);
  // The index keeps a process that is about to go; only its folder place is not counted.
  scan.claude_by_folder = folder_entries_without_fading_claims(scan, state.registry_claims);
  state.registry_claims = std::move(claims);
  // Live keys are collected from the pruned folder list. The grace then restores keys seen on
  // recent ticks, so one missed scan does not drop a session at once.
  const LiveKeys keys = apply_live_key_grace(state.live_key_grace, collect_live_keys(scan, codex));
  const LiveSets live = split_live_keys(keys);

  DiscoveryEnv discovery;
  discovery.profile = env.profile;
  discovery.job_name = env.job_name;
  discovery.clock = env.clock;
  discovery.opencode_kept = &state.opencode_records;
  discovery.list = folders;
  // Ticks that list afresh read every tail afresh too.
  discovery.tails = state.folders.keeps_unchanged() ? &state.tails : nullptr;
  discovery.folders = &state.folders;
  discovery.projects = &state.projects;
  std::vector<SessionInfo> sessions = discover_sessions(live, codex, discovery);
  attach_process_info(sessions, index);
  attach_reported_states(sessions, scan, registry);

  // The clock is read a second time because discovery can take a while. The latch and the rows
  // judge ages against the time after discovery, while the Codex read used scan_time.
  const SystemTime now = env.clock();
  state.latch.update(sessions, now);

  bool terminal_in_front = false;
  // If there is no foreground lookup, or the pid is missing from this tick's table, no terminal
  // counts as in front.
  if (const auto pid = env.foreground_pid ? env.foreground_pid() : std::nullopt) {
    if (const platform::ProcessRecord* p = state.process_table.find(*pid)) {
      terminal_in_front = is_terminal_executable(p->name);
    }
  }
  state.latch.terminal_in_front(terminal_in_front);

  UiState ui;
  // Status slots 0, 1 and 2 follow AgentKind's values: claude, codex, opencode.
  ui.claude = std::string(agent_status_text(state.latch.status[0]));
  ui.codex = std::string(agent_status_text(state.latch.status[1]));
  ui.opencode = std::string(agent_status_text(state.latch.status[2]));
  ui.pet = app::read_pet(env.profile);
  ui.stats = collect_stats(state.stats_cache, env.profile, now, nullptr, folders, &state.folders);
  state.folders.end_tick();
  ui.sessions = collect_ui_sessions(sessions, now, registry.statuses, env.daemon, env.modes);
  ui.battery = battery_from_power(env.power ? env.power() : std::nullopt);
  return TickResult{std::move(ui), std::move(index)};
}

void publish_tick(TickResult result, Guarded<UiState>& ui_state, Guarded<ProcIndex>& proc_index,
                  const StateEmitter& emit) {
  // The state is serialised before it is moved into the guard, so the payload matches what was
  // swapped in without taking the lock again.
  std::string payload = ui_state_to_json(result.state);
  ui_state.replace(std::move(result.state));
  proc_index.replace(std::move(result.index));
  // The emit's Status is discarded. The shared values are already updated, so a failed send only
  // means the page waits for the next tick.
  if (emit) (void)emit("state", std::move(payload));
}

void state_refresh_loop(std::shared_ptr<Guarded<UiState>> ui_state, std::shared_ptr<Guarded<ProcIndex>> proc_index,
                        StateEmitter emit, RefreshEnv env) {
  RefreshState state;
  while (true) {
    publish_tick(build_ui_state(state, env), *ui_state, *proc_index, emit);
    std::this_thread::sleep_for(kTickPause);
  }
}

Status spawn_state_poller(std::shared_ptr<Guarded<UiState>> ui_state, std::shared_ptr<Guarded<ProcIndex>> proc_index,
                          StateEmitter emit, const std::filesystem::path& profile, ShownModes& modes) {
  // The env is built on the calling thread and moved whole into the thread's lambda. After that,
  // the caller shares only the two guarded values and the modes object with the poller.
  RefreshEnv env = machine_refresh_env(profile);
  env.modes = &modes;
  return platform::spawn_detached_thread(
      "state-poller", [ui_state = std::move(ui_state), proc_index = std::move(proc_index), emit = std::move(emit),
                       env = std::move(env)]() mutable {
        state_refresh_loop(std::move(ui_state), std::move(proc_index), std::move(emit), std::move(env));
      });
}

}  // namespace kavel::monitor
