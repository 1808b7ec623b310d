/*
 * Switches a daemon session's permission mode by pressing its mode-cycling key until the screen
 * shows the target. set_mode_blocking claims the session, checks that it is a daemon session and
 * idle, then reads the banner. It then loops press_mode_key, which keeps a set of candidate modes:
 * advance_mode_candidates moves the set along the cycle, and the banner after each key narrows it.
 * The result goes into ModeMemory only when every key's effect was seen, and leave_bypass_guard
 * presses on afterwards so the session is not left in bypass-permissions.
 */
#include "control/mode_switch.h"

#include <cstdio>

#include "ipc/daemon_files.h"
#include "ipc/pty_exchange.h"
#include "monitor/registry.h"
#include "monitor/transcript.h"
#include "util/paths.h"

namespace kavel::control {
namespace {

constexpr std::string_view kBypass = "bypassPermissions";

// Candidates hold canonical names only; any other name has no place in the cycle.
std::optional<PermissionMode> canonical_mode(std::string_view name) {
  const std::optional<PermissionMode> parsed = parse_permission_mode(name);
  if (!parsed || permission_mode_name(*parsed) != name) return std::nullopt;
  return parsed;
}

// The mode a key is pressed from, known only when exactly one candidate remains; with none or
// several, the key goes out with no starting mode.
std::optional<PermissionMode> only_candidate(const ModeCandidates& candidates) {
  if (candidates.size() != 1) return std::nullopt;
  return canonical_mode(*candidates.begin());
}

bool is_exactly(const ModeCandidates& candidates, PermissionMode mode) {
  return candidates.size() == 1 && *candidates.begin() == permission_mode_name(mode);
}

// An absent tail and an unparsed mode both give no transcript mode.
std::optional<PermissionMode> transcript_mode_of(const std::optional<monitor::TranscriptTail>& tail) {
  if (!tail) return std::nullopt;
  return parse_permission_mode(tail->mode);
}

class DaemonModeSwitcher final : public ModeSwitcher {
 public:
  DaemonModeSwitcher(ipc::DaemonSite site, std::string id) : site_(std::move(site)), id_(std::move(id)) {}
  ipc::DaemonResult<std::optional<PermissionMode>> press(std::optional<PermissionMode> from) override {
    return ipc::cycle_mode_via_daemon(site_, id_, from);
  }

 private:
  ipc::DaemonSite site_;
  std::string id_;
};

std::string could_not_read(std::string_view why) {
  return "This session's permission mode could not be read" + std::string(why) +
         ". No keys were sent. Try again when the session is idle, or change the mode in its own terminal.";
}

}  // namespace

// Each candidate maps to every mode one key press could lead to: plan may lead to
// bypassPermissions, auto or default. A name that is not canonical drops out, so a set holding
// only such names advances to an empty set.
ModeCandidates advance_mode_candidates(const ModeCandidates& modes) {
  ModeCandidates next;
  for (const std::string& mode : modes) {
    const std::optional<PermissionMode> parsed = canonical_mode(mode);
    if (!parsed) continue;
    switch (*parsed) {
      case PermissionMode::default_mode: next.insert("acceptEdits"); break;
      case PermissionMode::accept_edits: next.insert("plan"); break;
      case PermissionMode::plan: next.insert({"bypassPermissions", "auto", "default"}); break;
      case PermissionMode::bypass_permissions: next.insert({"auto", "default"}); break;
      case PermissionMode::auto_mode: next.insert("default"); break;
      case PermissionMode::dont_ask: next.insert("default"); break;
    }
  }
  return next;
}

// For example, the candidates auto and default read "one of auto, default".
std::string mode_candidates_text(const ModeSwitchState& state) {
  if (state.candidates.empty()) return "an unknown mode";
  if (state.candidates.size() == 1) return *state.candidates.begin();
  std::string out = "one of ";
  bool first = true;
  for (const std::string& mode : state.candidates) {
    if (!first) out += ", ";
    out += mode;
    first = false;
  }
  return out;
}

// A Final failure means the key may have gone out, so the press is counted and the candidates
// advanced but marked uncertain; any other failure leaves the state untouched.
Status press_mode_key(ModeSwitchState& state) {
  const std::optional<PermissionMode> from = only_candidate(state.candidates);
  const auto pressed = state.switcher.press(from);
  if (!pressed.ok()) {
    if (pressed.failure().kind == ipc::FailureKind::Final) {
      ++state.presses;
      state.candidates = advance_mode_candidates(state.candidates);
      state.uncertain = true;
    }
    return make_error(pressed.failure().message);
  }
  ++state.presses;
  state.candidates = advance_mode_candidates(state.candidates);
  const std::optional<PermissionMode> banner = pressed.value();
  // With no banner the advanced candidates stand, and no_banner counts the key whose result went
  // unseen.
  if (!banner) {
    ++state.no_banner;
  } else if (const std::string shown(permission_mode_name(*banner)); state.candidates.contains(shown)) {
    state.candidates = {shown};
  } else {
    state.mismatch = ModeMismatch{from ? std::string(permission_mode_name(*from)) : std::string("an unknown mode"),
                                  shown};
    state.candidates.insert(shown);
  }
  return Status::success();
}

// Acts only after at least one key and only while bypassPermissions is still a candidate. Banners
// are not read here, so the set only advances: one press from bypassPermissions gives auto and
// default, which ends the loop.
void leave_bypass_guard(ModeSwitchState& state, const ModeSwitchEnv& env) {
  if (state.presses == 0 || !state.candidates.contains(std::string(kBypass))) return;
  const auto start = env.now();
  int extra = 0;
  while (state.candidates.contains(std::string(kBypass))) {
    if (extra >= env.limits.most_guard_presses || env.now() - start > env.limits.most_guard_time) break;
    const auto pressed = state.switcher.press(only_candidate(state.candidates));
    if (!pressed.ok()) break;
    state.candidates = advance_mode_candidates(state.candidates);
    ++extra;
  }
  // Reported only when bypass is still possible after the guard's press or time limit, and only if
  // a writer is given.
  if (state.candidates.contains(std::string(kBypass)) && env.write_error_line) {
    env.write_error_line("glimmerdeck: a session may have been left in bypass-permissions (" +
                         mode_candidates_text(state) + ")");
  }
}

Status set_mode_blocking(std::string_view id, PermissionMode target, const ModeSwitchEnv& env) {
  const std::string session(id);
  // Only one change per session at a time: a failed claim refuses the call before anything is
  // read.
  const auto running = mode_changes_running().claim(session);
  if (!running) return make_error("a mode change is already running for this session");

  const std::optional<monitor::TranscriptTail> tail = env.read_tail(id);
  const std::optional<PermissionMode> transcript_mode = transcript_mode_of(tail);
  // With no transcript tail, a tool is taken to be in flight.
  const bool tool_in_flight = tail ? tail->tool_in_flight : true;

  if (!env.is_daemon_session(id)) {
    return make_error(
        "This session's permission mode could not be read, so pressing could land it in bypass-permissions. No keys "
        "were sent. Change the mode in the session's own terminal.");
  }
  if (!env.is_idle(id, tool_in_flight)) {
    // The session's own dialog would take the key.
    if (tail && tail->pending_question) {
      return make_error(
          "This session is waiting for an answer to its question, so its mode cannot be changed yet: a key sent now "
          "would go to the question. Nothing was sent. Answer the question first.");
    }
    return make_error(
        "This session is working, so its mode cannot be changed yet: a busy session does not reliably act on the "
        "key. Nothing was sent. Try again when it finishes.");
  }
  // The starting point is the banner on screen, not the transcript. It is remembered even when it
  // already matches the target, because the transcript may lag behind it.
  const auto screen = env.read_screen(id);
  if (!screen.ok()) return make_error(could_not_read(": " + screen.failure().message));
  if (!screen.value()) return make_error(could_not_read(": it drew no mode banner"));
  const PermissionMode banner = *screen.value();
  env.memory->remember_mode_change(session, banner, transcript_mode);
  if (banner == target) return Status::success();

  const std::unique_ptr<ModeSwitcher> switcher = env.switcher(id);
  // The state starts with one candidate, the banner, with no presses, no unseen keys, no mismatch
  // and no uncertainty.
  ModeSwitchState state{*switcher, {std::string(permission_mode_name(banner))}, 0, 0, std::nullopt, false};
  const std::string target_name(permission_mode_name(target));
  const auto start = env.now();
  std::optional<std::string> message;
  // For example, going from default to plan takes two presses: the first leads to acceptEdits and
  // the second to plan, and the set then holds exactly the target. The loop also stops at the
  // press or time limit, on an unpinned set, on a failed press, on a mismatch, or when auto was
  // skipped.
  for (;;) {
    if (is_exactly(state.candidates, target)) break;
    if (state.presses >= env.limits.most_presses || env.now() - start > env.limits.most_time) {
      message = "gave up switching to " + target_name + ": the session is in " + mode_candidates_text(state);
      break;
    }
    if (state.candidates.size() != 1) {
      message = "the session is in " + mode_candidates_text(state) + ", so no further keys were sent";
      break;
    }
    // Read before the press so that the auto check below knows which mode the key left.
    const std::optional<PermissionMode> from = only_candidate(state.candidates);
    if (Status pressed = press_mode_key(state); !pressed) {
      message = pressed.message();
      break;
    }
    if (state.mismatch) {
      message = "A key was sent from " + state.mismatch->from + " and the session then reported " +
                state.mismatch->shown +
                ", which its cycle does not allow. Its mode is now unknown and no further keys were sent. Check the "
                "session's own terminal.";
      break;
    }
    // From plan or bypassPermissions the cycle may reach auto. Landing on default instead shows
    // that this session's cycle has no auto, and pressing on would only go round again.
    if ((from == PermissionMode::plan || from == PermissionMode::bypass_permissions) &&
        is_exactly(state.candidates, PermissionMode::default_mode) && target == PermissionMode::auto_mode) {
      message = "This Claude Code does not offer auto mode; its cycle skips it. The session is now in " +
                mode_candidates_text(state) + ".";
      break;
    }
  }

  if (state.presses > 0) {
    // Remembered only when the screen showed where every key took the session.
    if (const auto now_in = only_candidate(state.candidates); now_in && state.no_banner == 0 && !state.uncertain) {
      env.memory->remember_mode_change(session, *now_in, transcript_mode_of(env.read_tail(id)));
    } else {
      env.memory->forget_mode_change(session);
    }
  }
  if (!message && state.no_banner > 0) {
    message = "A key was sent to change the mode to " + target_name +
              ", and the session did not show its mode afterwards, so it may not have changed. Its mode is now "
              "unknown. Check the session's own terminal.";
  }
  // Kept from before the guard: the count tells whether the session moved at all, and a change in
  // the set shows that the guard pressed keys.
  const int presses_before_guard = state.presses;
  const ModeCandidates before_guard = state.candidates;
  leave_bypass_guard(state, env);
  // Keys the guard pressed leave the session somewhere the memory cannot vouch for.
  if (state.candidates != before_guard) env.memory->forget_mode_change(session);
  if (!message) return Status::success();
  // No key went out, so the session is still on its starting banner.
  if (presses_before_guard == 0) {
    return make_error(*message + ". The session is still in " + std::string(permission_mode_name(banner)));
  }
  return make_error(*message);
}

// Each hook holds its own copy of site, so the environment can be used after the caller's site is
// gone.
ModeSwitchEnv daemon_mode_switch_env(const ipc::DaemonSite& site) {
  ModeSwitchEnv env;
  env.read_tail = [](std::string_view id) { return monitor::read_tail_facts(path_from_utf8(id)); };
  env.is_daemon_session = [site](std::string_view id) { return ipc::is_daemon_session(site.profile, id); };
  env.is_idle = [site](std::string_view id, bool tool_in_flight) {
    return monitor::session_is_idle(site, id, tool_in_flight);
  };
  env.read_screen = [site](std::string_view id) { return ipc::read_session_screen(site, id); };
  env.switcher = [site](std::string_view id) -> std::unique_ptr<ModeSwitcher> {
    return std::make_unique<DaemonModeSwitcher>(site, std::string(id));
  };
  env.write_error_line = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
  };
  return env;
}

// One registry for the whole process, shared by every call of set_mode_blocking.
SessionActions& mode_changes_running() {
  static SessionActions running;
  return running;
}

}  // namespace kavel::control
