#pragma once
// How the shell keeps a page alive. Events for a page that has not yet run the last one wait, only the
// newest of each name, so a page whose script is stuck does not grow by a snapshot every few seconds; a page
// that runs nothing it is given for too long counts as hung and is reloaded; and a web view that keeps
// failing is given up, so that the program's own restart takes over.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavel::shell {

class App;
using PageClock = std::chrono::steady_clock;

// What the page's processes may do to it, as the backends report it.
enum class PageFailure {
  page_gone,     // the process that runs the page ended: the page is reloaded
  page_hung,     // the page runs nothing it is given: it is reloaded
  browser_gone,  // the web view itself is dead: it is built again in the same window
};

struct PageRecovery {
  // A page that has not run an event for this long is hung. A snapshot of thousands of sessions takes the
  // page a fraction of a second; this is many times that.
  std::chrono::milliseconds answer_limit{20000};
  // A reload that has not brought a new document this long after it began has failed too. It starts a web
  // process, which on a busy machine takes far longer than a running page takes to answer.
  std::chrono::milliseconds load_limit{60000};
  // This many failures within `failure_window` give the window up.
  std::uint32_t failures_to_give_up = 3;
  std::chrono::milliseconds failure_window{60000};
  // Called on the main thread with the window's label when its page has been started again after a
  // failure: the page starts as it does at start, and the program puts the window back to match.
  std::function<void(App& app, const std::string& window_label)> restarted;
  // Called when the web view's engine meets an error that it ends the whole process for (on Linux, its page
  // process dying as it starts), on the thread that met it, once the engine's message is written. The process
  // cannot go on: the program restarts itself here, and this does not return. Unset, the process ends as the
  // engine ends it.
  std::function<void(const std::string& message)> engine_failed;
};

class EventOutbox {
 public:
  struct Outgoing {
    std::uint64_t seq = 0;
    std::string script;
  };

  // The event's script to run now; nothing when the page has not run the last one, and this one then waits
  // in place of any waiting event of the same name.
  std::optional<Outgoing> offer(std::string_view event, std::string script, PageClock::time_point now);
  // The page has run event `seq`: the next waiting one, to run now. A `seq` that is not the one given last
  // (an answer from a document that has since been replaced) changes nothing.
  std::optional<Outgoing> taken(std::uint64_t seq, PageClock::time_point now);
  // The page is being loaded again: nothing is given to it until its new document is there (`restart`), and
  // what comes meanwhile waits.
  void reloading(PageClock::time_point now);
  // A fresh document: nothing is given to it yet; the first waiting event, to run now.
  std::optional<Outgoing> restart(PageClock::time_point now);
  // The page was given an event at least `answer_limit` ago and has not run it, or a reload has brought no
  // document for `load_limit`.
  bool stalled(PageClock::time_point now, std::chrono::milliseconds answer_limit,
               std::chrono::milliseconds load_limit) const;
  std::size_t waiting() const { return waiting_.size(); }

 private:
  std::optional<Outgoing> hand_over(std::string script, PageClock::time_point now);

  std::optional<std::uint64_t> in_flight_;
  std::optional<PageClock::time_point> reloading_since_;
  PageClock::time_point since_{};
  std::uint64_t next_seq_ = 1;
  std::deque<std::pair<std::string, std::string>> waiting_;  // event name, script
};

// Failures of one window's web view, counted over a sliding window of time.
class FailureCount {
 public:
  explicit FailureCount(const PageRecovery& rules) : limit_(rules.failures_to_give_up), window_(rules.failure_window) {}
  // Counts one failure; true when it is the `failures_to_give_up`-th within the window.
  bool record(PageClock::time_point now);

 private:
  std::uint32_t limit_;
  std::chrono::milliseconds window_;
  std::deque<PageClock::time_point> recent_;
};

}  // namespace kavel::shell
