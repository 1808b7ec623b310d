/*
 * EventOutbox lets at most one script be in flight per page, numbering each with a rising
 * sequence; offer hands a script over at once only when nothing is in flight and no reload is
 * pending, and otherwise queues it. Taken, after the page answers, and restart, after a new
 * document, each hand over the oldest queued script. Stalled measures time from the last hand-over
 * or the reload's start. FailureCount keeps the times of recent failures inside its sliding
 * window.
 */
#include "shell/page_watch.h"

#include <algorithm>

namespace kavel::shell {

std::optional<EventOutbox::Outgoing> EventOutbox::hand_over(std::string script, PageClock::time_point now) {
  const std::uint64_t seq = next_seq_++;
  in_flight_ = seq;
  since_ = now;
  return Outgoing{seq, std::move(script)};
}

std::optional<EventOutbox::Outgoing> EventOutbox::offer(std::string_view event, std::string script,
                                                        PageClock::time_point now) {
  if (!in_flight_ && !reloading_since_) return hand_over(std::move(script), now);
  // Only the newest of each event matters to the page (a snapshot replaces the one before it); it goes
  // last, after the events that came before it.
  std::erase_if(waiting_, [&](const auto& w) { return w.first == event; });
  waiting_.emplace_back(std::string(event), std::move(script));
  return std::nullopt;
}

std::optional<EventOutbox::Outgoing> EventOutbox::taken(std::uint64_t seq, PageClock::time_point now) {
  // An answer carrying an older sequence leaves both the in-flight script and the queue untouched.
  if (!in_flight_ || *in_flight_ != seq) return std::nullopt;
  in_flight_.reset();
  if (waiting_.empty()) return std::nullopt;
  std::string script = std::move(waiting_.front().second);
  waiting_.pop_front();
  return hand_over(std::move(script), now);
}

void EventOutbox::reloading(PageClock::time_point now) {
  in_flight_.reset();
  reloading_since_ = now;
}

std::optional<EventOutbox::Outgoing> EventOutbox::restart(PageClock::time_point now) {
  in_flight_.reset();
  reloading_since_.reset();
  if (waiting_.empty()) return std::nullopt;
  std::string script = std::move(waiting_.front().second);
  waiting_.pop_front();
  return hand_over(std::move(script), now);
}

bool EventOutbox::stalled(PageClock::time_point now, std::chrono::milliseconds answer_limit,
                          std::chrono::milliseconds load_limit) const {
  // During a reload only load_limit counts, since reloading cleared the in-flight script.
  if (reloading_since_) return now - *reloading_since_ >= load_limit;
  return in_flight_.has_value() && now - since_ >= answer_limit;
}

bool FailureCount::record(PageClock::time_point now) {
  recent_.push_back(now);
  while (!recent_.empty() && now - recent_.front() >= window_) recent_.pop_front();
  // With limit 3 and a 60 s window, failures at 0 s, 10 s and 50 s give true on the third and
  // start counting afresh; a limit of 0 counts as 1.
  if (recent_.size() < std::max<std::uint32_t>(limit_, 1)) return false;
  recent_.clear();
  return true;
}

}  // namespace kavel::shell
