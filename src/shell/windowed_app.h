#pragma once
// What every web-view backend's application does the same way: its windows, found by label; a page's call
// answered in the window that made it, and only while that very window lives; events for every live window,
// held back while its page has not run the last one; a page that fails or hangs brought back, and a window
// whose web view keeps failing given up; the end of the run, always taken on the main thread.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/bridge.h"
#include "shell/page_watch.h"
#include "shell/shell.h"

namespace kavel::shell {

// What the shell keeps about the page in one window.
struct PageWatch {
  explicit PageWatch(const PageRecovery& rules) : failures(rules) {}
  EventOutbox outbox;
  FailureCount failures;
};

// `Derived` gives run_on_main and end_loop(code), which ends its event loop. `WindowT` gives label(),
// generation(), alive(), page_watch(), evaluate(script, ran) (`ran`, when given, is called on the main thread
// once the page has run the script or can no longer run it), recover(PageFailure) (reloads or rebuilds its
// page; false when it cannot), abandon() (destroys the window without ending the run) and destroy().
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
        if (target != nullptr && target->generation() == generation) target->evaluate(script, nullptr);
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

  // Main thread: the backend's word that the page of `window` failed. It is brought back, unless its web view
  // has failed too often lately or cannot be brought back: the window is then given up, and the program,
  // which watches its window, restarts.
  void page_failed(WindowT& window, PageFailure failure) {
    if (!window.alive() || finishing_) return;
    PageWatch& watch = window.page_watch();
    const auto now = PageClock::now();
    if (watch.failures.record(now) || !window.recover(failure)) {
      window.abandon();
      return;
    }
    // The new document takes what waits once it is there; until then its loading is not a hang.
    watch.outbox.reloading(now);
    if (recovery_.restarted) recovery_.restarted(*this, window.label());
  }

  // The same from inside one of the web view's own callbacks, which must not see it destroyed under them:
  // taken up from the event loop.
  void page_failed_later(const std::string& label, PageFailure failure) {
    std::weak_ptr<Derived> weak = self();
    (void)derived().run_on_main([weak, label, failure] {
      auto app = weak.lock();
      if (!app) return;
      if (WindowT* w = app->find(label); w != nullptr) app->page_failed(*w, failure);
    });
  }

  // Main thread: `window` shows a new document, which has been given nothing yet.
  void document_replaced(WindowT& window) {
    if (auto next = window.page_watch().outbox.restart(PageClock::now())) send_event(window, std::move(*next));
  }

  Status emit(std::string_view event, std::string payload_json) override {
    std::weak_ptr<Derived> weak = self();
    return derived().run_on_main(
        [weak, name = std::string(event), script = bridge::emit_script(event, payload_json)]() mutable {
          if (auto app = weak.lock()) app->deliver_event(name, std::move(script));
        });
  }

  void exit(int code) override {
    std::weak_ptr<Derived> weak = self();
    (void)derived().run_on_main([weak, code] {
      if (auto app = weak.lock()) app->finish(code);
    });
  }

 protected:
  WindowedApp(StateStore state, CommandHandler commands, PageRecovery recovery)
      : App(std::move(state)), commands_(std::move(commands)), recovery_(recovery) {}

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

  const PageRecovery& recovery() const { return recovery_; }

  CommandHandler commands_;
  std::vector<std::unique_ptr<WindowT>> windows_;
  bool finishing_ = false;
  int exit_code_ = 0;

 private:
  Derived& derived() { return static_cast<Derived&>(*this); }

  void deliver_event(const std::string& name, std::string script) {
    const auto now = PageClock::now();
    for (std::size_t i = 0; i < windows_.size(); ++i) {
      WindowT& w = *windows_[i];
      if (!w.alive()) continue;
      // Checked as events come, every few seconds: a page that took none for this long is stuck.
      if (w.page_watch().outbox.stalled(now, recovery_.answer_limit, recovery_.load_limit)) {
        page_failed(w, PageFailure::page_hung);
      }
      if (!w.alive()) continue;
      if (auto out = w.page_watch().outbox.offer(name, script, now)) send_event(w, std::move(*out));
    }
  }

  void send_event(WindowT& window, EventOutbox::Outgoing out) {
    std::weak_ptr<Derived> weak = self();
    window.evaluate(out.script, [weak, label = window.label(), seq = out.seq] {
      auto app = weak.lock();
      if (!app) return;
      WindowT* target = app->find(label);
      if (target == nullptr) return;
      if (auto next = target->page_watch().outbox.taken(seq, PageClock::now())) app->send_event(*target, std::move(*next));
    });
  }

  PageRecovery recovery_;
};

}  // namespace kavel::shell
