// The arguments of the page's commands, as any page (or a script injected into it) may send them: the
// first byte picks a command, the rest is the JSON text of its arguments. The handler must never
// throw or crash, and every call it takes gets exactly one reply of its own, never the shell's
// "ended without a reply". Nothing is typed, sent to a daemon or written beyond the run's own profile.
// fuzz-sources: src/main/commands.cpp src/shell/call.cpp src/shell/fake/fake_shell.cpp
// fuzz-sources: src/app/*.cpp src/control/*.cpp src/ipc/*.cpp src/monitor/*.cpp src/speech/*.cpp
// fuzz-sources: src/util/*.cpp src/platform/*.cpp src/platform/linux/*.cpp
// fuzz-libs: -lsqlite3 -lxcb -lxcb-xtest -lxkbcommon-x11 -lxkbcommon -lX11
// fuzz-seed-script: tests/fuzz/deep_json_seeds.py

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_profile.h"
#include "main/commands.h"
#include "monitor/proc_index.h"
#include "monitor/records.h"
#include "shell/fake/fake_shell.h"
#include "util/guarded.h"
#include "util/json.h"

namespace {

using kavel::shell::Json;

// The commands that read arguments, and two names that are none.
constexpr std::string_view kNames[] = {"set_config", "choose_pet",      "set_expanded", "set_cover", "answer_question",
                                       "send_text",  "set_mode",        "get_state",    "get_config", "Set_mode",
                                       "answer_questio"};

void check(bool ok) {
  if (!ok) std::abort();
}

kavel::startup::CommandServices services() {
  kavel::startup::CommandServices s;
  s.profile = kavel::fuzz::fuzz_profile();
  // Mode changes (which find no daemon in the run's profile and press nothing) and settings writes run
  // at once; answers and texts, which could reach a terminal, are refused.
  s.spawn_worker = [](std::string name, std::function<void()> body) {
    if (name != "set-mode" && name != "settings") return kavel::Status(kavel::make_error("no workers here"));
    body();
    return kavel::Status::success();
  };
  s.notch.quitting = [] { return false; };
  s.notch.handle = [] { return kavel::platform::NativeWindow{}; };
  s.notch.exists = [](kavel::platform::NativeWindow) { return false; };
  s.notch.owner = [](kavel::platform::NativeWindow) { return std::optional<kavel::platform::ProcessId>{}; };
  s.stacking.show_on_top = [](kavel::platform::NativeWindow) {};
  s.stacking.send_to_bottom = [](kavel::platform::NativeWindow) {};
  return s;
}

// One session with a question, so that an answer's arguments are checked against it.
std::shared_ptr<kavel::Guarded<kavel::monitor::UiState>> state() {
  kavel::monitor::UiState s;
  kavel::monitor::Session row;
  row.id = "/p/.claude/projects/-w/0123abcd-0000.jsonl";
  row.pending_question = kavel::monitor::Question{};
  row.pending_question->question = "Go on?";
  row.pending_question->options = {"Yes", "No"};
  s.sessions.push_back(row);
  return std::make_shared<kavel::Guarded<kavel::monitor::UiState>>(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view name = kNames[data[0] % std::size(kNames)];
  // Read as the bridge reads a call's arguments, nested no deeper than the reader's bound.
  auto parsed = kavel::json::parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!parsed) return 0;
  Json args = std::move(*parsed);

  kavel::shell::StateStore store;
  store.manage(state());
  store.manage(std::make_shared<kavel::Guarded<kavel::monitor::ProcIndex>>());
  auto app = kavel::shell::fake::FakeApp::create(std::move(store));
  app->add_window("main");
  const auto handler = kavel::startup::command_handler(services());
  {
    kavel::shell::CommandCall call = app->make_call(std::string(name), std::move(args));
    const bool handled = handler(call);
    check(handled == kavel::startup::command_named(name).has_value());
  }
  const auto replies = app->replies();
  if (!kavel::startup::command_named(name)) return 0;
  check(replies.size() == 1);
  // The shell's own rejection for a call its handler dropped (a rejection may quote the page's text).
  check(replies[0].ok || replies[0].text != "command " + std::string(name) + " ended without a reply");
  if (replies[0].ok) check(Json::accept(replies[0].text));
  return 0;
}
