/*
 * Maps the page's command names to handlers and answers each call through its reply. Reads, window
 * layout and listening are answered on the calling thread; daemon and typing actions check their
 * arguments, claim the session and continue on a spawned worker; settings and pet writes go onto a
 * serial queue. A handler rejects as soon as an argument, shared state or the window is missing
 * and then returns at once. Quit sets the quitting flag, waits a bounded time for queued writes
 * and asks the app to exit; command_handler wraps all of this, returning false for unknown names.
 */
#include "main/commands.h"

#include <chrono>
#include <functional>
#include <utility>

#include "app/notch_layout.h"
#include "app/process_values.h"
#include "app/settings.h"
#include "control/mode_switch.h"
#include "control/session_actions.h"
#include "ipc/daemon_outcome.h"
#include "platform/terminal_keys.h"
#include "main/page_events.h"
#include "monitor/proc_index.h"
#include "monitor/records.h"
#include "monitor/snapshot_json.h"
#include "speech/dictation.h"
#include "util/guarded.h"
#include "util/permission_mode.h"

namespace kavel::startup {
namespace {

using shell::CommandCall;

// Long enough for a few whole-record writes to a slow disk, short enough that Quit still feels at once.
constexpr std::chrono::milliseconds kQuitWaitsForWrites{2000};

// Rejects the call with an argument's failure; true when it did.
template <class T>
bool rejected(CommandCall& call, const Result<T>& arg) {
  // A failed argument rejects the call with that argument's own message; the caller just returns.
  if (arg) return false;
  call.reply().reject(arg.message());
  return true;
}

// Success resolves with null, failure rejects with the status message.
void finish(shell::Reply& reply, const Status& outcome) {
  if (outcome) {
    reply.resolve_null();
  } else {
    reply.reject(outcome.message());
  }
}

void finish(CommandCall& call, const Status& outcome) { finish(call.reply(), outcome); }

using SessionClaim = std::shared_ptr<control::SessionActions::Claim>;

// The claim is let go before the reply goes out: a page that acts again as soon as it hears back must
// find the session free.
void finish_action(CommandCall& call, SessionClaim& claim, const Status& outcome) {
  claim.reset();
  finish(call, outcome);
}

// Managed state the program registers before the shell runs; a call can only miss it in a test that
// registered none.
template <class T>
std::shared_ptr<T> managed(CommandCall& call) {
  // On a miss the call is already rejected, so callers return without answering again.
  auto value = call.app().state<T>();
  if (!value) call.reply().reject("the program's shared state is not set up");
  return value;
}

shell::Window* calling_window(CommandCall& call) {
  shell::Window* window = call.window();
  // The rejection names the command, so the page can tell which call lost its window.
  if (window == nullptr) call.reply().reject("the window that sent " + call.name() + " is gone");
  return window;
}

// Every field is read before any is stored, and the first missing or mistyped one, in the order
// shown, decides the error, so a bad call never yields half a config. coverApps must be present
// and read as a list of {exe, label} objects.
Result<app::AppConfig> read_config(const CommandCall& call) {
  app::AppConfig config;
  auto name = call.text("name");
  if (!name) return name.error();
  auto voice = call.text("voiceUri");
  if (!voice) return voice.error();
  auto style = call.text("style");
  if (!style) return style.error();
  auto muted = call.boolean("muted");
  if (!muted) return muted.error();
  auto theme = call.text("theme");
  if (!theme) return theme.error();
  auto pet_always = call.boolean("petAlways");
  if (!pet_always) return pet_always.error();
  auto remind = call.u32("remindMins");
  if (!remind) return remind.error();
  auto cover = call.required("coverApps");
  if (!cover) return cover.error();
  auto apps = app::read_cover_apps(**cover);
  if (!apps) return call.invalid_arg("coverApps", "expected a list of {exe, label} objects");
  config.name = std::move(*name);
  config.voice_uri = std::move(*voice);
  config.style = std::move(*style);
  config.muted = *muted;
  config.theme = std::move(*theme);
  config.pet_always = *pet_always;
  config.remind_mins = *remind;
  config.cover_apps = std::move(*apps);
  return config;
}

// The page's id is one of the snapshot's rows and no other action for that session runs; the claim is
// held until the action ends. Nothing when the call was rejected.
SessionClaim claim_session(CommandCall& call, const std::string& id) {
  // The snapshot row is checked before the claim, so an unknown id is refused without touching
  // session_actions; a session already claimed is refused with the claim's message.
  const auto state = managed<Guarded<monitor::UiState>>(call);
  if (!state) return nullptr;
  if (Status known = control::check_snapshot_row(*state, id); !known) {
    call.reply().reject(known.message());
    return nullptr;
  }
  auto claim = control::session_actions().claim(id);
  if (!claim) {
    call.reply().reject(claim.message());
    return nullptr;
  }
  return std::move(*claim);
}

// Runs whole on a worker thread, argument checks included, and then blocks in set_mode_blocking
// until the switch ends. The shared state is checked before the mode is parsed, so a missing state
// rejects first.
void run_set_mode(CommandCall& call, const ipc::DaemonSite& site) {
  const auto id = call.text("id");
  if (rejected(call, id)) return;
  const auto mode = call.text("mode");
  if (rejected(call, mode)) return;
  if (!managed<Guarded<monitor::UiState>>(call)) return;
  const auto parsed = parse_permission_mode(*mode);
  if (!parsed) {
    call.reply().reject("unknown permission mode: " + *mode);
    return;
  }
  // Parsed but still refused: no call from the page can switch a session into this mode.
  if (*parsed == PermissionMode::bypass_permissions) {
    call.reply().reject("bypass-permissions cannot be set from here");
    return;
  }
  auto claim = claim_session(call, *id);
  if (!claim) return;
  finish_action(call, claim, control::set_mode_blocking(*id, *parsed, control::daemon_mode_switch_env(site)));
}

// Daemon time-outs and typing waits take seconds, so an action's body runs on a thread of its own and
// the window keeps answering meanwhile. A copy of the reply stays here, so a worker that cannot be started
// still gets the call answered.
template <class Body>
void start_worker(CommandCall& call, const CommandServices& services, const char* name, const char* failure,
                  Body body) {
  // The copy is taken before the call is moved into the worker's lambda; if spawning fails, the
  // copy rejects with the failure prefix and the spawn message.
  shell::Reply reply = call.reply();
  const Status started = services.spawn_worker(
      name, [worker_call = std::move(call), body = std::move(body)]() mutable { body(worker_call); });
  if (!started) reply.reject(failure + started.message());
}

// All four arguments, both shared states and the claim are settled on the calling thread; only the
// answering itself moves to the worker.
void start_answer_question(CommandCall& call, const CommandServices& services) {
  auto id = call.text("id");
  if (rejected(call, id)) return;
  const auto option = call.u32("optionIndex");
  if (rejected(call, option)) return;
  auto label = call.text("option");
  if (rejected(call, label)) return;
  auto question = call.text("question");
  if (rejected(call, question)) return;
  const auto state = managed<Guarded<monitor::UiState>>(call);
  // The index is looked up only when the state was found, so a missing state gives one rejection,
  // not two.
  const auto index = state ? managed<Guarded<monitor::ProcIndex>>(call) : nullptr;
  if (!index) return;
  auto claim = claim_session(call, *id);
  if (!claim) return;
  const ipc::DaemonSite site{services.profile};
  control::ShownOption shown{std::move(*question), *option, std::move(*label)};
  // The claim moves into the lambda, so the session stays claimed until finish_action releases it
  // on the worker.
  start_worker(call, services, "answer", "the answer did not run: ",
               [id = std::move(*id), shown = std::move(shown), state, index, site,
                claim = std::move(claim)](CommandCall& worker) mutable {
                 const auto desk = platform::system_terminal_desk();
                 // Both the daemon roads and a typing road are handed over; which one runs is
                 // answer_question's choice.
                 const control::TypingRoad typing{*desk, *index, {}, control::registry_wait_check(site.profile, *index)};
                 const Status answered =
                     control::answer_question(id, shown, *state, control::daemon_roads(site), typing);
                 finish_action(worker, claim, answered);
               });
}

void start_send_text(CommandCall& call, const CommandServices& services) {
  auto id = call.text("id");
  if (rejected(call, id)) return;
  auto text = call.text("text");
  if (rejected(call, text)) return;
  const auto index = managed<Guarded<monitor::ProcIndex>>(call);
  if (!index) return;
  // claim_session still checks the id against the snapshot, even though this action needs no state
  // of its own.
  auto claim = claim_session(call, *id);
  if (!claim) return;
  const ipc::DaemonSite site{services.profile};
  start_worker(call, services, "send-text", "the text was not sent: ",
               [id = std::move(*id), text = std::move(*text), index, site,
                claim = std::move(claim)](CommandCall& worker) mutable {
                 const auto desk = platform::system_terminal_desk();
                 const control::TypingRoad typing{*desk, *index, {}, control::registry_wait_check(site.profile, *index)};
                 const Status sent = control::send_text(id, text, control::daemon_roads(site), typing);
                 finish_action(worker, claim, sent);
               });
}

// The settings and pet writes wait for the disk, so they run off the main thread, one after another in
// the order the page sent them; quit lets them finish.
void post_settings_write(CommandCall& call, const CommandServices& services, const char* not_saved,
                         std::function<Status()> write) {
  SerialWork::Task task;
  // The run and cannot_run paths each keep their own copy of the reply; one of them answers the
  // call, with not_saved in front of any reason the task could not run.
  task.run = [write = std::move(write), reply = call.reply()]() mutable { finish(reply, write()); };
  task.cannot_run = [not_saved, reply = call.reply()](const std::string& why) mutable {
    reply.reject(not_saved + why);
  };
  services.settings_writes->post(std::move(task), services.spawn_worker, "settings");
}

// The config is read and checked on the calling thread, so a bad argument is rejected before
// anything is queued.
void start_set_config(CommandCall& call, const CommandServices& services) {
  auto config = read_config(call);
  if (rejected(call, config)) return;
  post_settings_write(call, services, "the settings were not saved: ",
                      [profile = services.profile, config = std::move(*config)]() mutable {
                        return app::set_config(profile, std::move(config));
                      });
}

void start_choose_pet(CommandCall& call, const CommandServices& services) {
  auto id = call.text("id");
  if (rejected(call, id)) return;
  post_settings_write(call, services, "the pet was not saved: ",
                      [profile = services.profile, id = std::move(*id)] { return app::choose_pet(profile, id); });
}

void start_set_mode(CommandCall& call, const CommandServices& services) {
  const ipc::DaemonSite site{services.profile};
  start_worker(call, services, "set-mode", "the mode change did not run: ",
               [site](CommandCall& worker) { run_set_mode(worker, site); });
}

}  // namespace

// Names of one length are compared in turn; a length with no command, or a name that matches none,
// gives nothing.
std::optional<Command> command_named(std::string_view name) {
  // The length picks the few candidates; the bytes decide.
  const auto is = [&](std::string_view candidate, Command c) -> std::optional<Command> {
    if (name == candidate) return c;
    return std::nullopt;
  };
  switch (name.size()) {
    case 4: return is("quit", Command::quit);
    case 8: return is("set_mode", Command::set_mode);
    case 9:
      if (auto c = is("get_state", Command::get_state)) return c;
      if (auto c = is("send_text", Command::send_text)) return c;
      return is("set_cover", Command::set_cover);
    case 10:
      if (auto c = is("choose_pet", Command::choose_pet)) return c;
      if (auto c = is("get_config", Command::get_config)) return c;
      return is("set_config", Command::set_config);
    case 12: return is("set_expanded", Command::set_expanded);
    case 13: return is("surface_notch", Command::surface_notch);
    case 14: return is("stop_listening", Command::stop_listening);
    case 15:
      if (auto c = is("answer_question", Command::answer_question)) return c;
      return is("start_listening", Command::start_listening);
    default: return std::nullopt;
  }
}

// Returns false for an unknown name without touching the reply; every known name returns true.
bool handle_command(CommandCall& call, const CommandServices& services) {
  const std::optional<Command> command = command_named(call.name());
  if (!command) return false;
  switch (*command) {
    case Command::get_state: {
      const auto state = managed<Guarded<monitor::UiState>>(call);
      if (state) call.reply().resolve(monitor::ui_state_to_json(monitor::get_state(*state)));
      break;
    }
    case Command::get_config:
      // Loaded from the profile on every call, so a write that finished just before is seen.
      call.reply().resolve(app::app_config_to_json(app::load_config(services.profile)));
      break;
    case Command::set_config: start_set_config(call, services); break;
    case Command::choose_pet: start_choose_pet(call, services); break;
    case Command::set_expanded: {
      shell::Window* window = calling_window(call);
      if (window == nullptr) break;
      const auto expanded = call.boolean("expanded");
      if (rejected(call, expanded)) break;
      // height may be absent; only a value of the wrong type rejects the call.
      const auto height = call.optional_number("height");
      if (rejected(call, height)) break;
      app::set_expanded(*window, *expanded, *height);
      call.reply().resolve_null();
      break;
    }
    case Command::set_cover: {
      shell::Window* window = calling_window(call);
      if (window == nullptr) break;
      const auto exe = call.text("exe");
      if (rejected(call, exe)) break;
      const auto interacting = call.boolean("interacting");
      if (rejected(call, interacting)) break;
      app::set_cover(*window, *exe, *interacting, services.stacking);
      call.reply().resolve_null();
      break;
    }
    case Command::surface_notch:
      app::surface_notch(services.notch, services.stacking);
      call.reply().resolve_null();
      break;
    case Command::answer_question: start_answer_question(call, services); break;
    case Command::send_text: start_send_text(call, services); break;
    case Command::set_mode: start_set_mode(call, services); break;
    case Command::start_listening: finish(call, speech::start_listening(page_events(call.app_handle()))); break;
    case Command::stop_listening: finish(call, speech::stop_listening(page_events(call.app_handle()))); break;
    case Command::quit:
      // Before the exit request, so that a watchdog check made during shut-down is neutral.
      app::quitting().store(true);
      // The process ending would cut off a settings or pet write still queued or under way.
      (void)services.settings_writes->finish_within(kQuitWaitsForWrites);
      call.app().exit(0);
      call.reply().resolve_null();
      break;
  }
  return true;
}

// The services are moved into the handler once and shared by every call it handles.
shell::CommandHandler command_handler(CommandServices services) {
  return [services = std::move(services)](CommandCall& call) { return handle_command(call, services); };
}

}  // namespace kavel::startup
