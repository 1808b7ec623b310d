#include "control/terminal_typing.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/text.h"

namespace kavel::control {
namespace {

using platform::NativeWindow;
using platform::TerminalKey;

// Claude Code's daemon and its per-job hosts run its own executable with a sub-command of their own.
bool is_claude_daemon(const platform::ProcessRecord& p) {
  if (p.arguments.size() < 2) return false;
  const std::string name = text::ascii_lower(p.name);
  if (!text::starts_with(name, "claude")) return false;
  const std::string_view verb = p.arguments[1];
  return verb == "daemon" || verb == "bg-pty-host" || verb == "bg-spare";
}

std::string focus_left_error(std::size_t sent, std::size_t planned) {
  return "focus left the session terminal after " + std::to_string(sent) + " of " + std::to_string(planned) +
         " keystrokes; nothing further was sent and no Enter was pressed, but the text may have been partially "
         "typed into the terminal and needs clearing by hand";
}

// One keystroke aimed at the terminal, `sent` of `planned` gone before it: nothing, or why the sequence stops.
Status aimed(const Result<platform::Keystroke>& keystroke, std::size_t sent, std::size_t planned) {
  if (!keystroke) return make_error(keystroke_stop_error(keystroke.message(), sent, planned));
  if (*keystroke == platform::Keystroke::not_in_front) return make_error(focus_left_error(sent, planned));
  return Status::success();
}

bool is_console_host(const platform::ProcessRecord& p) {
  const std::string key = monitor::executable_key(p.name);
  return key == "conhost.exe" || key == "openconsole.exe";
}

// Whether a process under a terminal program stands for a tab or pane of its own. A terminal gives each
// tab's shell a controlling terminal of its own; a helper the program starts for itself has none, or
// shares the program's. Where the system names no controlling terminals (Windows), each tab runs beside or
// under a console host, which is the program's own: anything else is a tab's.
bool is_tab_process(const platform::ProcessRecord& p, const platform::ProcessRecord& terminal) {
  if (p.controlling_terminal && terminal.controlling_terminal) {
    return *p.controlling_terminal != 0 && *p.controlling_terminal != *terminal.controlling_terminal;
  }
  return !is_console_host(p);
}

// The terminal program holds nothing but the session's own tree (below the child the walk came up
// through) and helpers of its own: no tab or pane of another session's, anywhere below its other children.
// A window the program serves cannot be told from another by what it shows, so with a second tab there is
// no knowing which one typed keys would reach. An agent that owns the window itself (a console it made)
// has nothing beside it: all below it is its own.
bool holds_only(const platform::ProcessRecord& terminal, std::optional<monitor::ProcessId> session_child,
                const std::vector<platform::ProcessRecord>& listed) {
  if (!session_child) return true;
  std::unordered_map<monitor::ProcessId, std::vector<const platform::ProcessRecord*>> children;
  for (const auto& p : listed) {
    if (p.parent) children[*p.parent].push_back(&p);
  }
  std::vector<const platform::ProcessRecord*> pending;
  for (const platform::ProcessRecord* child : children[terminal.pid]) {
    if (child->pid != *session_child) pending.push_back(child);
  }
  // A listing is taken process by process, and an id freed meanwhile may come back under another parent:
  // each process is looked at once, whatever the links say.
  std::unordered_set<monitor::ProcessId> seen{terminal.pid, *session_child};
  while (!pending.empty()) {
    const platform::ProcessRecord* p = pending.back();
    pending.pop_back();
    if (!seen.insert(p->pid).second) continue;
    if (is_tab_process(*p, terminal)) return false;
    for (const platform::ProcessRecord* child : children[p->pid]) pending.push_back(child);
  }
  return true;
}

// Held for a whole typing road, across its window calls and keys: it stands for the keyboard and the
// foreground themselves, which two roads would otherwise fight over, each typing into whichever terminal
// the other had just brought to the front.
std::timed_mutex& typing_turn() {
  static std::timed_mutex turn;
  return turn;
}

}  // namespace

bool is_terminal_window_class(std::string_view lowered_class) {
  static constexpr std::string_view kClasses[] = {"putty", "mintty", "consolewindowclass",
                                                  "cascadia_hosting_window_class"};
  return std::find(std::begin(kClasses), std::end(kClasses), lowered_class) != std::end(kClasses);
}

bool is_terminal_program(std::string_view process_name) {
  static constexpr std::string_view kPrograms[] = {"wt.exe",    "windowsterminal.exe", "tabby.exe",
                                                   "hyper.exe", "putty.exe",           "mintty.exe",
                                                   "alacritty.exe", "wezterm-gui.exe"};
  const std::string key = monitor::executable_key(process_name);
  if (std::find(std::begin(kPrograms), std::end(kPrograms), key) != std::end(kPrograms)) return true;
  return platform::native_terminal_label(process_name).has_value();
}

bool is_terminal_executable_name(std::string_view process_name) {
  // Shells and console hosts own the console window they run in, where a console of their own has one.
  static constexpr std::string_view kConsoles[] = {"cmd.exe", "pwsh.exe", "powershell.exe", "conhost.exe",
                                                   "openconsole.exe"};
  const std::string key = monitor::executable_key(process_name);
  if (std::find(std::begin(kConsoles), std::end(kConsoles), key) != std::end(kConsoles)) return true;
  return is_terminal_program(process_name);
}

Result<NativeWindow> find_terminal_window(platform::TerminalDesk& desk, monitor::ProcessId agent) {
  // A fresh listing: the refresh loop's table may be seconds old, and a terminal may have closed since.
  const std::vector<platform::ProcessRecord> listed = desk.processes();
  std::unordered_map<monitor::ProcessId, const platform::ProcessRecord*> by_pid;
  for (const auto& p : listed) by_pid.emplace(p.pid, &p);

  monitor::ProcessId pid = agent;
  std::optional<monitor::ProcessId> came_from;
  for (int looked = 0; looked < kMostProcessesWalked; ++looked) {
    const auto it = by_pid.find(pid);
    const platform::ProcessRecord* record = it == by_pid.end() ? nullptr : it->second;
    if (record != nullptr && is_claude_daemon(*record)) return make_error(std::string(kNoTerminalWindow));
    const std::string exe = record == nullptr ? std::string() : monitor::executable_key(record->name);
    const auto candidates = desk.windows_of(pid, kMostWindowCandidates);
    if (candidates.empty()) {
      // The session's own terminal, its window put out of reach (withdrawn, or naming no process): the
      // terminal above it is the one it was opened from, whose shell would run the keys as a command.
      if (record != nullptr && is_terminal_program(record->name)) return make_error(std::string(kCouldNotFocus));
      if (record == nullptr || !record->parent) return make_error(std::string(kNoTerminalWindow));
      came_from = pid;
      pid = *record->parent;
      continue;
    }
    std::optional<NativeWindow> chosen;
    for (const auto& c : candidates) {
      if (is_terminal_window_class(c.window_class)) {
        chosen = c.window;
        break;
      }
    }
    if (!chosen && record != nullptr && is_terminal_executable_name(record->name)) chosen = candidates.front().window;
    if (!chosen) {
      return make_error("this session's window belongs to " +
                        (exe.empty() ? std::string("an unknown process") : exe) + " (window class \"" +
                        candidates.front().window_class +
                        "\"), which is not a terminal this app can identify; it may be an editor hosting the agent "
                        "in an integrated terminal. Refusing to type into an unknown window - switch to that "
                        "terminal and type there instead");
    }
    if (record != nullptr && !holds_only(*record, came_from, listed)) {
      return make_error("this session's terminal (" + record->name + ") also holds another tab, pane or window with a " +
                        "session of its own, and nothing here can tell which one shows this session, so nothing " +
                        "was typed - answer in the terminal itself");
    }
    return *chosen;
  }
  return make_error(std::string(kNoTerminalWindow));
}

Result<NativeWindow> bring_to_front(platform::TerminalDesk& desk, NativeWindow window, const TypingTimings& timings) {
  if (!desk.is_window(window)) return make_error(std::string(kTerminalClosed));
  if (desk.foreground_window() == window) return window;
  if (!desk.set_foreground(window)) {
    // The system lets a program that has just seen input take the foreground; an Alt tap is that input.
    if (Status alt = tap_key(desk, TerminalKey::alt); !alt) return alt.error();
    if (!desk.set_foreground(window)) return make_error(std::string(kCouldNotFocus));
  }
  desk.sleep(timings.settle);
  constexpr milliseconds kFocusPoll{50};
  for (milliseconds waited{0}; desk.foreground_window() != window; waited += kFocusPoll) {
    if (waited >= timings.focus_wait) return make_error(std::string(kCouldNotFocus));
    desk.sleep(kFocusPoll);
  }
  return window;
}

Result<NativeWindow> focus_terminal(platform::TerminalDesk& desk, std::string_view session_id,
                                    const Guarded<monitor::ProcIndex>& index, bool daemon_run,
                                    const TypingTimings& timings) {
  const Result<monitor::ProcessId> agent =
      index.read([&](const monitor::ProcIndex& i) { return monitor::find_live_process(session_id, i); });
  if (!agent) return agent.error();
  if (daemon_run) return make_error(std::string(kNoTerminalWindow));
  const Result<NativeWindow> window = find_terminal_window(desk, *agent);
  if (!window) return window;
  return bring_to_front(desk, *window, timings);
}

Status tap_key(platform::TerminalDesk& desk, TerminalKey key) {
  if (Status down = desk.send_key(key, false); !down) return down;
  return desk.send_key(key, true);
}

std::string keystroke_stop_error(std::string_view message, std::size_t sent, std::size_t planned) {
  return std::string(message) + " (stopped after " + std::to_string(sent) + " of " + std::to_string(planned) +
         " keystrokes; no Enter was pressed, and the text may have been partially typed into the terminal)";
}

Status press_option_keys(platform::TerminalDesk& desk, NativeWindow window, std::uint32_t option_index,
                         const TypingTimings& timings) {
  const std::size_t planned = std::size_t{option_index} + 1;
  for (std::size_t i = 0; i < option_index; ++i) {
    if (Status down = aimed(desk.key_into(window, TerminalKey::down), i, planned); !down) return down;
    desk.sleep(timings.after_down);
  }
  return aimed(desk.key_into(window, TerminalKey::enter), option_index, planned);
}

Status type_unicode_text(platform::TerminalDesk& desk, NativeWindow window, std::string_view text,
                         const TypingTimings& timings) {
  const std::u32string characters = text::to_scalars(text);
  const std::size_t planned = characters.size() + 1;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    if (Status typed = aimed(desk.character_into(window, characters[i]), i, planned); !typed) return typed;
    desk.sleep(timings.after_character);
  }
  desk.sleep(timings.before_enter);
  return aimed(desk.key_into(window, TerminalKey::enter), characters.size(), planned);
}

Status type_into_session_terminal(platform::TerminalDesk& desk, std::string_view session_id,
                                  const Guarded<monitor::ProcIndex>& index, bool daemon_run,
                                  const TypingTimings& timings, const TypeInto& type) {
  std::unique_lock turn(typing_turn(), std::defer_lock);
  if (!turn.try_lock_for(timings.turn_wait)) return make_error(std::string(kTypingBusy));
  desk.release_modifiers();
  const Result<NativeWindow> window = focus_terminal(desk, session_id, index, daemon_run, timings);
  const Status typed = window ? type(*window) : Status(window.error());
  desk.release_modifiers();
  // Before the next road may start: the keys bound for this road's characters are its own.
  desk.end_typing();
  return typed;
}

}  // namespace kavel::control
