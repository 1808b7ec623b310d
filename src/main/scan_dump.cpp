/*
 * Builds the --scan dump in four sections (process discovery, sessions, stats and battery), each a
 * header line followed by its lines, all passed through write_line so that agents' control
 * characters come out escaped. write_scan_dump takes one process scan and keeps it as found for
 * the first section, while the registry claims sessions on a copy. It then walks the agents'
 * folders once through a shared FolderCache whose lister feeds the Codex reader, discovery and the
 * statistics. Each live session gets one summary line, and Claude Code sessions add route lines
 * that may read the daemon's screen and the remembered modes. run_scan_dump runs this on the real
 * machine and turns a failed stream into the exit code.
 */
#include "main/scan_dump.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/control_pipe.h"
#include "ipc/daemon_files.h"
#include "ipc/pty_exchange.h"
#include "monitor/agent_status.h"
#include "monitor/codex_sessions.h"
#include "monitor/folder_cache.h"
#include "monitor/live_keys.h"
#include "monitor/mode_offer.h"
#include "monitor/proc_index.h"
#include "monitor/records.h"
#include "monitor/registry.h"
#include "monitor/session_rows.h"
#include "monitor/stats.h"
#include "platform/standard_output.h"
#include "util/permission_mode.h"
#include "util/text.h"

namespace kavel::startup {
namespace {

using monitor::AgentKind;
using monitor::ProcEntry;
using monitor::SessionInfo;

// Shown as knownMode when no effective mode is found, and also passed to collect_except and
// mode_note in place of a mode name.
constexpr std::string_view kUnknownMode = "an unknown mode";

std::string_view bool_text(bool b) { return b ? "true" : "false"; }

// The shortest decimal form that reads back as the same value: 0, 12.5, 37.
std::string number_text(double d) {
  char buf[64];
  // to_chars with no format gives the shortest form that round-trips, so 12.5 prints as "12.5" and
  // 37.0 as "37".
  const auto res = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, res.ptr);
}

std::string_view agent_display_name(AgentKind kind) {
  switch (kind) {
    case AgentKind::claude: return "Claude Code";
    case AgentKind::codex: return "Codex";
    case AgentKind::opencode: return "OpenCode";
  }
  // Reached only by a value outside the three listed kinds.
  return "Claude Code";
}

// For example, {"a", "b"} gives ["a", "b"], and an empty list gives [].
std::string mode_list_text(const std::vector<std::string>& modes) {
  std::string out = "[";
  for (std::size_t i = 0; i < modes.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + modes[i] + "\"";
  }
  return out + "]";
}

std::string tempo_text(std::optional<ipc::Tempo> tempo) {
  return tempo ? "Some(" + std::string(ipc::tempo_name(*tempo)) + ")" : "None";
}

// Agents' texts, paths and names are written as they are, except their control characters: a terminal
// showing the dump would act on those (an escape sequence clearing the screen, a line break starting a
// line the agent wrote), so they are written as \u001b and the like and every line stays one inert line.
std::string inert(std::string_view line) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(line.size());
  for (const char32_t c : text::to_scalars(line)) {
    if (!text::is_control(c)) {
      text::append_utf8(out, c);
      continue;
    }
    out += "\\u00";
    out.push_back(kHex[(c >> 4) & 0xF]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

void write_line(std::ostream& out, std::string_view line) {
  const std::string shown = inert(line);
  out.write(shown.data(), static_cast<std::streamsize>(shown.size()));
  out.put('\n');
}

// Gets the scan as found, before the registry claims anything. Entries found by folder print
// "path=nil cwd=" in front of e.path, which there holds the working folder.
void write_process_lines(std::ostream& out, const monitor::ProcScan& scan) {
  const auto list = [&](const std::vector<ProcEntry>& entries, std::string_view agent, std::string_view form) {
    for (const ProcEntry& e : entries) {
      write_line(out, std::string(agent) + ": pid=" + std::to_string(e.pid) + std::string(form) + e.path);
    }
  };
  list(scan.claude_by_path, "Claude Code", " path=");
  list(scan.claude_by_folder, "Claude Code", " path=nil cwd=");
  list(scan.codex_by_path, "Codex", " path=");
  list(scan.codex_by_folder, "Codex", " path=nil cwd=");
  list(scan.opencode_by_folder, "OpenCode", " path=nil cwd=");
}

std::string session_line(const SessionInfo& s, SystemTime now) {
  // The row rules decide busy, waiting, age and the tool shown, exactly as the notch shows them; the
  // daemon is not asked here and the row's modes are not used.
  const monitor::Session row = monitor::make_ui_session(s, now, {}, false, {}, nullptr);
  // "-" when the row shows no current tool; otherwise name:detail.
  const std::string tool = row.current_tool ? row.current_tool->name + ":" + row.current_tool->detail : "-";
  std::string line = std::string(agent_display_name(s.kind)) + " [" + s.title +
                     "] live=" + std::string(bool_text(s.live)) + " busy=" + std::string(bool_text(row.is_busy)) +
                     " awaitingInput=" + std::string(bool_text(row.awaiting_input)) + " mode=\"" + s.mode +
                     "\" mtime=" + std::to_string(row.ago_secs) + "s kids=" + std::to_string(s.subagents.size()) +
                     " taskTitle=\"" + s.task_title + "\" tool=" + tool + " terminal=\"" + s.terminal + "\"";
  // Appended only while a question is pending, so the line's last field varies.
  if (s.pending_question) line += " question=\"" + s.pending_question->question + "\"";
  return line;
}

// How agent control would reach a Claude Code session: which road a mode switch and a text would take.
void write_route_lines(std::ostream& out, const SessionInfo& s, const ScanDumpEnv& env) {
  const std::string short_id = ipc::job_short_id(s.id).value_or("-");
  // A session the daemon does not run has no screen to read, so the mode switch is refused and
  // nothing is reachable.
  if (!ipc::is_daemon_session(env.profile, s.id)) {
    write_line(out, "    route: daemonBacked=false short=" + short_id +
                        " setMode=refused (no screen to read the current mode from) reachable=[]");
    write_line(out, "    note: " + monitor::mode_note(s.mode, false, monitor::SessionTurn::working, false));
    return;
  }
  const ipc::DaemonSite site{env.profile, env.daemon_timings};

  const auto started = env.stopwatch();
  const auto screen = ipc::read_session_screen(site, s.id);
  // Measured with env.stopwatch so tests can script it; the max below keeps a scripted clock that
  // runs backwards from printing a negative value.
  const auto read_ms = std::chrono::duration_cast<std::chrono::milliseconds>(env.stopwatch() - started).count();
  std::string observed;
  if (!screen.ok()) {
    observed = "unreadable (" + screen.failure().message + ")";
  } else if (screen.value()) {
    observed = std::string(permission_mode_name(*screen.value()));
  } else {
    observed = "none (no banner in the replay)";
  }
  // A mode switch over the daemon pty is offered only when the screen was read and a banner named
  // the mode.
  const bool confirmed = screen.ok() && screen.value().has_value();

  // Combines the remembered mode for this session with the mode the transcript names.
  const auto effective = env.modes->effective_mode(s.id, parse_permission_mode(s.mode));
  const std::string known =
      effective ? std::string(permission_mode_name(*effective)) : std::string(kUnknownMode);
  const bool idle = monitor::session_is_idle(site, s.id, monitor::any_tool_in_flight(s));
  std::vector<std::string> reachable;
  // Modes are reachable only while the session is idle: every offerable mode except the known one.
  if (idle) {
    std::vector<std::string> offerable;
    for (PermissionMode m : kOfferableModes) offerable.emplace_back(permission_mode_name(m));
    reachable = monitor::collect_except(offerable, known);
  }
  write_line(out, "    route: daemonBacked=true short=" + short_id + " transcriptMode=\"" + s.mode + "\" knownMode=\"" +
                      known + "\" observedMode=\"" + observed + "\" readMs=" +
                      std::to_string(std::max<long long>(read_ms, 0)) + " idle=" + std::string(bool_text(idle)) +
                      " setMode=" + (confirmed ? "daemon pty" : "refused (mode could not be confirmed)") +
                      " reachable=" + mode_list_text(reachable));

  const auto tempo = ipc::job_tempo(env.profile, s.id);
  // No tempo, or a Blocked one, means the text goes as a daemon reply; any other tempo means a
  // paste.
  const bool replies = !tempo || *tempo == ipc::Tempo::Blocked;
  write_line(out, "    send: tempo=" + tempo_text(tempo) + " route=" +
                      (replies ? "daemon reply (rendezvous enqueue, control pipe)"
                               : "daemon paste (pty, confirmed from the screen echo)"));
  // The note explains why no mode is reachable, using the session's turn (idle or working,
  // question or none).
  if (reachable.empty()) {
    const monitor::SessionTurn turn = monitor::session_turn(idle, s.pending_question.has_value());
    write_line(out, "    note: " + monitor::mode_note(known, true, turn, false));
  }
}

void write_battery_line(std::ostream& out, const std::optional<platform::PowerStatus>& power) {
  const auto battery = monitor::battery_from_power(power);
  if (!battery) {
    write_line(out, "no battery (desktop or unknown)");
    return;
  }
  write_line(out, std::to_string(static_cast<unsigned>(battery->percent)) +
                      "% charging=" + std::string(bool_text(battery->charging)));
}

}  // namespace

// Only the profile, scan and job-name lookup are set here; clock, power, stopwatch and mode memory
// keep the struct's defaults.
ScanDumpEnv machine_scan_dump_env(const std::filesystem::path& profile) {
  ScanDumpEnv env;
  env.profile = profile;
  env.scan = [] {
    platform::ProcessTable table;
    return monitor::scan_processes(table);
  };
  env.job_name = [profile](std::string_view path) { return ipc::daemon_job_name(profile, path); };
  return env;
}

void write_scan_dump(std::ostream& out, const ScanDumpEnv& env) {
  // The process section shows the scan as it found the processes; the sessions show what the registry adds.
  const monitor::ProcScan found = env.scan ? env.scan() : monitor::ProcScan{};
  monitor::ProcScan scan = found;
  monitor::RegistryRead registry = monitor::read_registry(env.profile);
  monitor::keep_files_of_running_processes(registry, scan);
  monitor::claim_registry_sessions(scan, registry, env.profile);
  // One walk of the agents' folders, shared by the Codex reader, discovery and the statistics.
  monitor::FolderCache folders(monitor::FolderCache::Mode::list_afresh);
  // The cache's tick is begun before its lister first walks the folders.
  folders.begin_tick();
  const std::vector<monitor::CodexSessionFile> codex = monitor::read_codex_sessions(
      env.profile, env.clock(), monitor::collect_codex_wanted(scan), nullptr, folders.lister());

  write_line(out, "== process discovery ==");
  write_process_lines(out, found);

  // One scan alone, without the refresh loop's grace for a process missed once.
  const monitor::LiveSets live = monitor::split_live_keys(monitor::collect_live_keys(scan, codex));
  const monitor::ProcIndex index = monitor::build_process_lookup(scan, codex);

  write_line(out, "== sessions ==");
  const SystemTime now = env.clock();
  monitor::DiscoveryEnv discovery;
  discovery.profile = env.profile;
  discovery.job_name = env.job_name;
  discovery.clock = env.clock;
  discovery.list = folders.lister();
  std::vector<SessionInfo> sessions = monitor::discover_sessions(live, codex, discovery);
  monitor::attach_process_info(sessions, index);
  monitor::attach_reported_states(sessions, scan, registry);
  // Checked before each session, so a reader that has gone ends the dump here without an error.
  for (const SessionInfo& s : sessions) {
    if (!out) return;
    // Sessions with no live part are discovered but not printed.
    if (!monitor::any_live(s)) continue;
    write_line(out, session_line(s, now));
    if (s.kind == AgentKind::claude) write_route_lines(out, s, env);
  }

  write_line(out, "== stats ==");
  monitor::StatsCache fresh;
  // A fresh cache, so the statistics come from a full read of the folders.
  const monitor::Stats st = monitor::collect_stats(fresh, env.profile, now, nullptr, folders.lister());
  write_line(out, "5h: " + number_text(st.h5_pct) + "% active " + st.h5_active + " / 24h: " + number_text(st.h24_pct) +
                      "% active " + st.h24_active + " / 7d: " + number_text(st.d7_pct) + "% active " + st.d7_active);

  write_line(out, "== battery ==");
  // With no power function the dump prints "no battery (desktop or unknown)".
  write_battery_line(out, env.power ? env.power() : std::nullopt);
}

int run_scan_dump(std::ostream& out, const std::filesystem::path& profile) {
  // Only the process's own standard output gets the binary mode and the failing-write setting;
  // other streams are written as given.
  const bool standard_output = &out == &std::cout;
  if (standard_output) {
    platform::use_binary_standard_output();
    platform::fail_writes_to_closed_standard_output();
  }
  write_scan_dump(out, machine_scan_dump_env(profile));
  out.flush();
  if (out) return 0;
  // Started without any standard output, the dump was never meant to be read.
  if (standard_output && !platform::has_standard_output()) return 0;
  // A reader that has gone, a full disk: the dump is not whole, which the caller must learn.
  const std::string line = "glimmerdeck: the diagnostics dump could not be written whole\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  return kDumpNotWritten;
}

}  // namespace kavel::startup
