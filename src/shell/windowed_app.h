#pragma once
// What every web-view backend's application does the same way: its windows, found by label; a page's call
// answered in the window that made it, and only while that very window lives; events for every live window;
// the end of the run, always taken on the main thread.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/bridge.h"
#include "shell/shell.h"

namespace kavel::shell {

// `Derived` gives run_on_main and end_loop(code), which ends its event loop. `WindowT` gives label(),
// generation(), alive(), evaluate(script) and destroy().
template <class Derived, class WindowT>
class WindowedApp : public App {
 public:
  // One message from a window's page, already known to come from the application's own origin.
  void take_message(WindowT& window, std::string_view text) {
    bridge::Message m = bridge::parse_message(text);
    if (m.id == 0) return;
    std::weak_ptr<Derived> weak = self();
    Reply reply(m.cmd, [weak, label = window.label(), generation = window.generation(), id = m.id](
                           bool ok, std::string reply_text) {
      auto app = weak.lock();
      if (!app) return;
      // A window rebuilt under the same label has a page that never made this call.
      (void)app->run_on_main([weak, label, generation, script = bridge::settle_script(id, ok, reply_text)] {
        auto live = weak.lock();
        if (!live) return;
        WindowT* target = live->find(label);
        if (target != nullptr && target->generation() == generation) target->evaluate(script);
      });
    });
    if (!m.problem.empty()) {
      reply.reject(m.problem);
      return;
    }
    bridge::dispatch(commands_, CommandCall(m.cmd, std::move(m.args), window.label(), self(), std::move(reply)));
  }

  // A window has gone; the last one ends the run.
  void window_gone() {
    for (auto& w : windows_) {
      if (w->alive()) return;
    }
    finish(0);
  }

  Status emit(std::string_view event, std::string payload_json) override {
    std::weak_ptr<Derived> weak = self();
    return derived().run_on_main([weak, script = bridge::emit_script(event, payload_json)] {
      if (auto app = weak.lock()) {
        for (auto& w : app->windows_) {
          if (w->alive()) w->evaluate(script);
        }
      }
    });
  }

  void exit(int code) override {
    std::weak_ptr<Derived> weak = self();
    (void)derived().run_on_main([weak, code] {
      if (auto app = weak.lock()) app->finish(code);
    });
  }

 protected:
  WindowedApp(StateStore state, CommandHandler commands)
      : App(std::move(state)), commands_(std::move(commands)) {}

  WindowT* find(std::string_view label) {
    for (auto& w : windows_) {
      if (w->label() == label && w->alive()) return w.get();
    }
    return nullptr;
  }

  std::shared_ptr<Derived> self() { return std::static_pointer_cast<Derived>(shared_from_this()); }

  // Main thread only; the first ending counts, later ones change nothing.
  void finish(int code) {
    if (finishing_) return;
    finishing_ = true;
    exit_code_ = code;
    for (auto& w : windows_) w->destroy();
    derived().end_loop(code);
  }

  CommandHandler commands_;
  std::vector<std::unique_ptr<WindowT>> windows_;
  bool finishing_ = false;
  int exit_code_ = 0;

 private:
  Derived& derived() { return static_cast<Derived&>(*this); }
};

}  // namespace kavel::shell
