#pragma once
// The desktop web-view shell: one window from a declarative description, showing pages served from the
// program's embedded assets under the application's own origin, with one bridge between page and native side.
//
// The page finds `window.__KAVEL__` with
//   invoke(cmd, args) -> Promise   resolved with the command's JSON reply, rejected with its error text
//   listen(event, handler)         handler(payload) for every event of that name; returns a function that stops it
//
// Threads: the event loop runs on the thread that calls run() (the main thread). Commands and the setup hook
// are called there, and window operations are made there. A Reply may be completed from any thread; emit,
// run_on_main and exit may be called from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.h"
#include "shell/page_watch.h"
#include "shell/window.h"
#include "util/result.h"

namespace kavel::shell {

using Json = nlohmann::json;

// ---- The application context: what the shell is run with ----

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // after "-", empty when none
  std::string build;        // after "+", empty when none
  friend bool operator==(const Version&, const Version&) = default;
};

// A semantic version ("0.2.0", "1.4.0-rc.1+abc"); fails on anything else.
Result<Version> parse_version(std::string_view text);

struct PackageInfo {
  std::string product_name;  // window titles and dialogs
  Version version;
  std::string description;
  std::string program_name;  // process and executable name
};

// The colours a page starts in. The page finds the one in force on its root element, as data-theme "light" or
// "dark", before any of its own scripts runs (for `system` the system's preference, as the page sees it).
enum class Theme { system, light, dark };

// The pixels of one row of a window that belong to it, from `left` up to `right` (exclusive); none when
// `left` is not below `right`.
struct RowSpan {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  friend bool operator==(const RowSpan&, const RowSpan&) = default;
};
// A window's outline at a size in logical pixels: one span for each row, top to bottom.
using Outline = std::function<std::vector<RowSpan>(std::uint32_t width, std::uint32_t height)>;

// One window. Fields left at their defaults are the shell's defaults.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // a page of the embedded assets, relative to the application's origin
  std::string title;
  double width = 800;   // logical pixels
  double height = 600;
  bool resizable = true;
  bool transparent = false;
  bool visible = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  bool focus = true;  // takes the keyboard focus when shown
  Theme theme = Theme::system;
  // For a transparent window: where the desktop cannot show through its clear parts (an X display without a
  // compositing manager), the window is cut to this outline once its page has loaded, and shows nothing
  // before. Null: the whole window.
  Outline outline;
};

// Straight (not premultiplied) 8-bit RGBA, rows top to bottom.
struct WindowIcon {
  std::span<const unsigned char> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct AppContext {
  PackageInfo package;
  std::string identifier;  // reverse-domain application id
  std::vector<WindowConfig> windows;
  // Sent as the Content-Security-Policy header of every response under the application's origin. The bridge
  // script is injected outside the page's policy, so the policy needs no allowance for it.
  std::string content_security_policy;
  WindowIcon icon;
  const EmbeddedAssets* assets = nullptr;  // must outlive the shell's run
  PageRecovery recovery;
};

// Whether this build can show a web view at all. Fails, with a line that says so, in a build without one;
// building an application context is then pointless, and the program ends.
Status web_view_available();

// ---- Managed state: values the program registers once and its commands look up by type ----

class StateStore {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    values_[std::type_index(typeid(T))] = std::move(value);
  }
  // The value registered for T, or null.
  template <class T>
  std::shared_ptr<T> get() const {
    const auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// ---- Commands from the page ----

// The one answer to one call. Copies share the call: the first completion wins, later ones return false.
// Completing is allowed from any thread. When the last copy goes away unanswered, the call is rejected, so a
// page's promise never waits forever.
class Reply {
 public:
  // Receives (true, JSON text) or (false, error text), exactly once, on whatever thread completed the call.
  using Sink = std::function<void(bool ok, std::string text)>;

  Reply(std::string command, Sink sink);

  bool resolve(std::string json_value);  // `json_value` must be one JSON value, as text
  bool resolve(const Json& value);
  bool resolve_null();
  bool reject(std::string message);
  bool done() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class App;

class CommandCall {
 public:
  CommandCall(std::string name, Json args, std::string window_label, std::shared_ptr<App> app, Reply reply);

  const std::string& name() const { return name_; }
  const Json& args() const { return args_; }  // always an object
  const std::string& window_label() const { return window_label_; }
  // The window that made the call; main thread only; null when it has gone.
  Window* window() const;
  App& app() const { return *app_; }
  const std::shared_ptr<App>& app_handle() const { return app_; }
  Reply& reply() { return reply_; }

  // Named arguments. A missing key or a value of the wrong JSON type fails with the shell's own message,
  // which names the command and the key.
  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  // A number or null; an absent key counts as null.
  Result<std::optional<double>> optional_number(std::string_view key) const;
  // The raw value of a required key, for types the caller reads itself.
  Result<const Json*> required(std::string_view key) const;
  // The shell's message for a key whose value is not what the command takes.
  Error invalid_arg(std::string_view key, std::string_view problem) const;

 private:
  std::string name_;
  Json args_;
  std::string window_label_;
  std::shared_ptr<App> app_;
  Reply reply_;
};

// Called on the main thread for every call. Returns false when the name is none of the program's commands
// (the call is then left untouched and the shell rejects it). Otherwise it completes the call's reply, now or
// later from any thread; it may move the call elsewhere to do so.
using CommandHandler = std::function<bool(CommandCall& call)>;

// ---- The running application ----

class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Main thread only: the window with this label, or null.
  virtual Window* window(std::string_view label) = 0;
  // Queues `task` for the main thread. Fails once the event loop has ended (the task is then dropped).
  virtual Status run_on_main(std::function<void()> task) = 0;
  // Sends an event to every window's page. `payload_json` is one JSON value, as text.
  virtual Status emit(std::string_view event, std::string payload_json) = 0;
  // Closes the windows and ends the event loop; run() then returns `code`.
  virtual void exit(int code) = 0;

  template <class T>
  std::shared_ptr<T> state() const {
    return state_.get<T>();
  }
  std::shared_ptr<App> handle() { return shared_from_this(); }

 protected:
  explicit App(StateStore state) : state_(std::move(state)) {}

 private:
  StateStore state_;
};

// Runs once on the main thread after the windows are created and before events are handled. A failure ends
// the run with that error.
using SetupHook = std::function<Status(App& app)>;

// Shows the context's windows and runs the event loop on the calling thread until the application exits.
// Gives the exit code asked for (0 when the last window was closed), or the shell's error when it could not
// start.
Result<int> run(AppContext context, StateStore state, CommandHandler commands, SetupHook setup);

class Builder {
 public:
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state_.manage<T>(std::move(value));
    return *this;
  }
  Builder& invoke_handler(CommandHandler handler) {
    commands_ = std::move(handler);
    return *this;
  }
  Builder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  // Hands everything registered to the shell's run; the builder is empty afterwards.
  Result<int> run(AppContext context) {
    return shell::run(std::move(context), std::move(state_), std::move(commands_), std::move(setup_));
  }

 private:
  StateStore state_;
  CommandHandler commands_;
  SetupHook setup_;
};

}  // namespace kavel::shell
