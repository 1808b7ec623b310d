#pragma once
// The two ways the commands and the speech thread talk: a request channel with one sending and one
// receiving end, and a one-shot reply. Either end going away closes the channel, so a waiting side
// wakes instead of waiting for an answer that can no longer come.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kavel::speech {

template <class T>
class ChannelState {
 public:
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }

  // Blocks for the next value; nothing once the sender is gone and every value has been taken.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !queue_.empty() || sender_gone_; });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  void close_sending() {
    {
      std::lock_guard lock(mutex_);
      sender_gone_ = true;
    }
    ready_.notify_all();
  }

  // Values still queued are dropped here, outside the lock, since dropping one may close its reply.
  void close_receiving() {
    std::deque<T> dropped;
    {
      std::lock_guard lock(mutex_);
      receiver_gone_ = true;
      dropped.swap(queue_);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

// One end of a channel: closes its side once, when dropped or replaced.
template <class State, void (State::*Close)()>
class ChannelEnd {
 public:
  explicit ChannelEnd(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ChannelEnd(ChannelEnd&&) noexcept = default;
  ChannelEnd& operator=(ChannelEnd&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ChannelEnd(const ChannelEnd&) = delete;
  ChannelEnd& operator=(const ChannelEnd&) = delete;
  ~ChannelEnd() { close(); }

 protected:
  State* state() const { return state_.get(); }
  void close() {
    if (state_) (state_.get()->*Close)();
    state_.reset();
  }

 private:
  std::shared_ptr<State> state_;
};

template <class T>
class Sender : public ChannelEnd<ChannelState<T>, &ChannelState<T>::close_sending> {
 public:
  using ChannelEnd<ChannelState<T>, &ChannelState<T>::close_sending>::ChannelEnd;
  // False when the receiving end is gone; the value is then dropped.
  bool send(T value) { return this->state() != nullptr && this->state()->send(std::move(value)); }
};

template <class T>
class Receiver : public ChannelEnd<ChannelState<T>, &ChannelState<T>::close_receiving> {
 public:
  using ChannelEnd<ChannelState<T>, &ChannelState<T>::close_receiving>::ChannelEnd;
  std::optional<T> receive() { return this->state() != nullptr ? this->state()->receive() : std::nullopt; }
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// One-shot reply: at most one value; the sending end closes it when dropped without sending.
template <class T>
class ReplyState {
 public:
  void put(std::optional<T> value) {
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      value_ = std::move(value);
    }
    ready_.notify_all();
  }

  void close() { put(std::nullopt); }

  // The value, or nothing when the time passed or the reply was closed without one.
  std::optional<T> wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [&] { return done_; })) return std::nullopt;
    return std::move(value_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<T> value_;
  bool done_ = false;
};

template <class T>
class ReplySender : public ChannelEnd<ReplyState<T>, &ReplyState<T>::close> {
 public:
  using ChannelEnd<ReplyState<T>, &ReplyState<T>::close>::ChannelEnd;
  void send(T value) {
    if (this->state() != nullptr) this->state()->put(std::move(value));
  }
};

template <class T>
std::pair<ReplySender<T>, std::shared_ptr<ReplyState<T>>> make_reply() {
  auto state = std::make_shared<ReplyState<T>>();
  return {ReplySender<T>(state), state};
}

}  // namespace kavel::speech
