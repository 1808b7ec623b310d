/*
 * Stands in for the platform speech backend. Tests queue scripts on FakeSpeech, and the backend,
 * recogniser, compilation and recognition it hands out read those scripts and record counters.
 * FakeBackend takes the next FakeCreation for each recogniser; FakeRecognizer takes the next
 * FakeRecognitionScript for each recognize() and falls back to defaults when a queue is empty.
 * Every FakeRecognition reads the same current_state_ slot, which end_recognition and cancel
 * overwrite. FakeSpeech must be owned by a shared_ptr before make_backend is called, and every
 * fake keeps it alive.
 */
#pragma once
// A scripted recogniser. The test queues what each creation and each recognition is to do, ends
// recognitions when it likes, and watches what the speech thread did. Every call is made on the speech
// thread while the test scripts and waits on its own, so all of it sits under one mutex.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include "platform/speech.h"

namespace kavel::testing {

using platform::RecognitionState;
using platform::SpeechCall;
using platform::SpeechConfidence;
using platform::SpeechError;
using platform::SpeechResultStatus;

// The upper bound for every wait in the fake and in the dictation tests; a wait that reaches it
// returns false.
inline constexpr auto kWaitLimit = std::chrono::seconds(20);

// The defaults describe a successful, high-confidence "hello world". An empty optional stands for
// a value that cannot be read.
struct FakeResult {
  std::optional<SpeechResultStatus> status = SpeechResultStatus::success;
  std::optional<std::string> text = std::string("hello world");
  std::optional<SpeechConfidence> confidence = SpeechConfidence::high;
  std::optional<double> raw_confidence = 0.87;
};

class FakeRecognitionResult final : public platform::RecognitionResult {
 public:
  explicit FakeRecognitionResult(FakeResult r) : r_(std::move(r)) {}
  // Each accessor returns a copy of the scripted field, so repeated reads give the same answer.
  std::optional<SpeechResultStatus> status() override { return r_.status; }
  std::optional<std::string> text() override { return r_.text; }
  std::optional<SpeechConfidence> confidence() override { return r_.confidence; }
  std::optional<double> raw_confidence() override { return r_.raw_confidence; }

 private:
  FakeResult r_;
};

// What creating a recogniser does; by default everything succeeds.
struct FakeCreation {
  // When set, create_recognizer returns this error and makes no recogniser.
  std::optional<SpeechError> create_error;
  std::optional<SpeechError> compile_error;
  // When set, it is returned in place of status, even when status is also set.
  std::optional<SpeechError> status_error;
  SpeechResultStatus status = SpeechResultStatus::success;
};

// What one recognize() call does, and how that recognition ends.
struct FakeRecognitionScript {
  // Returned by recognize() after any hold; no recognition is made, and current_state_ keeps
  // whatever it held before.
  std::optional<SpeechError> start_error;
  bool hold_start = false;  // recognize() waits for release_start()
  // Applied only when cancel() finds the recognition still running.
  RecognitionState state_after_cancel = RecognitionState::cancelled;
  // take_result returns this error as it is, or a new result built from the FakeResult.
  std::variant<FakeResult, SpeechError> result = FakeResult{};
};

class FakeSpeech : public std::enable_shared_from_this<FakeSpeech> {
 public:
  // --- scripting (test thread)
  void add_creation(FakeCreation c) {
    std::lock_guard lock(m_);
    creations_.push_back(std::move(c));
  }
  void add_recognition(FakeRecognitionScript s) {
    std::lock_guard lock(m_);
    recognitions_.push_back(std::move(s));
  }
  // Ends the newest recognition with this state (an error: its state can no longer be read).
  void end_recognition(SpeechCall<RecognitionState> state) {
    std::lock_guard lock(m_);
    // Every FakeRecognition reads this one slot, so an older recognition still being polled sees
    // this state too.
    current_state_ = std::move(state);
    cv_.notify_all();
  }
  void release_start() {
    std::lock_guard lock(m_);
    // One release frees one held recognize(). Set before any hold, it lets the next held call pass
    // at once.
    start_released_ = true;
    cv_.notify_all();
  }

  // --- watching (test thread)
  struct Counts {
    int creations = 0;
    int recognize_calls = 0;
    int cancels = 0;
    int checks = 0;                       // state checks of the newest recognition
    int checks_before_first_cancel = -1;  // state checks of the recognition before the first cancel
    bool start_waiting = false;           // a recognize() call is held
    bool recognizing = false;             // the newest recognition is running
    bool entered_thread = false;
    bool backend_gone = false;
    std::thread::id speech_thread;
    int calls_off_that_thread = 0;  // recogniser calls made on any other thread
  };
  // A consistent snapshot of every counter, taken under the lock.
  Counts counts() const {
    std::lock_guard lock(m_);
    return counts_locked();
  }
  // Waits until pred(counts) holds; false when that took too long.
  template <class Pred>
  bool wait_until(Pred pred) {
    std::unique_lock lock(m_);
    // The predicate is checked again on each notify, and every change to the fake notifies.
    return cv_.wait_for(lock, kWaitLimit, [&] { return pred(counts_locked()); });
  }
  bool wait_for_backend_gone() {
    return wait_until([](const Counts& c) { return c.backend_gone; });
  }
  bool wait_recognizing() {
    return wait_until([](const Counts& c) { return c.recognizing; });
  }

  // Uses shared_from_this, so the FakeSpeech must already be held by a shared_ptr.
  std::unique_ptr<platform::SpeechBackend> make_backend();

 private:
  friend class FakeBackend;
  friend class FakeRecognizer;
  friend class FakeRecognition;

  // False before any recognition, after it has ended, and when its state is scripted as an error.
  bool recognizing() const {
    return current_state_.has_value() && current_state_->ok() && current_state_->value() == RecognitionState::running;
  }
  Counts counts_locked() const {
    // The values follow the field order of Counts, which is built by aggregate initialisation.
    return {creation_calls_,    recognize_calls_, cancels_,        checks_,          checks_before_first_cancel_,
            start_waiting_,     recognizing(),    entered_thread_, backend_gone_,    thread_entered_,
            calls_off_thread_};
  }
  void note_call() {
    // Before enter_thread runs, thread_entered_ holds the default id, so every call made before it
    // counts as off-thread.
    if (std::this_thread::get_id() != thread_entered_) ++calls_off_thread_;
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<FakeCreation> creations_;
  std::deque<FakeRecognitionScript> recognitions_;
  // Empty until the first successful recognize(), which is the only path that hands out a
  // FakeRecognition to read it.
  std::optional<SpeechCall<RecognitionState>> current_state_;
  // The script of the newest successful recognize(), which cancel and take_result consult.
  FakeRecognitionScript current_script_;
  bool start_released_ = false;
  bool start_waiting_ = false;
  int creation_calls_ = 0;
  int recognize_calls_ = 0;
  int cancels_ = 0;
  int checks_ = 0;
  // Stays -1 until the first cancel.
  int checks_before_first_cancel_ = -1;
  bool backend_gone_ = false;
  bool entered_thread_ = false;
  std::thread::id thread_entered_;
  int calls_off_thread_ = 0;
};

class FakeRecognition final : public platform::Recognition {
 public:
  explicit FakeRecognition(std::shared_ptr<FakeSpeech> f) : f_(std::move(f)) {}
  // Counts each check and notifies, so a wait on the number of checks wakes up.
  SpeechCall<RecognitionState> state() override {
    std::lock_guard lock(f_->m_);
    f_->note_call();
    ++f_->checks_;
    f_->cv_.notify_all();
    return *f_->current_state_;
  }
  void cancel() override {
    std::lock_guard lock(f_->m_);
    f_->note_call();
    // Only the first cancel records the check count; later cancels leave it unchanged.
    if (f_->cancels_++ == 0) f_->checks_before_first_cancel_ = f_->checks_;
    // A cancel after the recognition has ended leaves its state as it was.
    if (f_->recognizing()) f_->current_state_ = SpeechCall<RecognitionState>(f_->current_script_.state_after_cancel);
    f_->cv_.notify_all();
  }
  SpeechCall<std::unique_ptr<platform::RecognitionResult>> take_result() override {
    std::lock_guard lock(f_->m_);
    f_->note_call();
    // Each call builds a new result from the script, so the service may take it more than once.
    if (auto* error = std::get_if<SpeechError>(&f_->current_script_.result)) return *error;
    return std::unique_ptr<platform::RecognitionResult>(
        std::make_unique<FakeRecognitionResult>(std::get<FakeResult>(f_->current_script_.result)));
  }

 private:
  std::shared_ptr<FakeSpeech> f_;
};

class FakeCompilation final : public platform::GrammarCompilation {
 public:
  explicit FakeCompilation(FakeCreation c) : c_(std::move(c)) {}
  // Does not touch the shared FakeSpeech, so these calls are neither locked nor counted.
  SpeechCall<SpeechResultStatus> status() override {
    if (c_.status_error) return *c_.status_error;
    return c_.status;
  }

 private:
  FakeCreation c_;
};

class FakeRecognizer final : public platform::SpeechRecognizer {
 public:
  FakeRecognizer(std::shared_ptr<FakeSpeech> f, FakeCreation c) : f_(std::move(f)), c_(std::move(c)) {}
  // Hands its FakeCreation on to the compilation it creates.
  SpeechCall<std::unique_ptr<platform::GrammarCompilation>> compile() override {
    if (c_.compile_error) return *c_.compile_error;
    return std::unique_ptr<platform::GrammarCompilation>(std::make_unique<FakeCompilation>(c_));
  }
  SpeechCall<std::unique_ptr<platform::Recognition>> recognize() override {
    // The wait below releases the lock, so the test thread can call release_start while this call
    // is held.
    std::unique_lock lock(f_->m_);
    f_->note_call();
    ++f_->recognize_calls_;
    FakeRecognitionScript script;
    if (!f_->recognitions_.empty()) {
      script = std::move(f_->recognitions_.front());
      f_->recognitions_.pop_front();
    }
    if (script.hold_start) {
      f_->start_waiting_ = true;
      f_->cv_.notify_all();
      f_->cv_.wait(lock, [&] { return f_->start_released_; });
      // The flag is consumed, so the next held recognize() waits for a new release.
      f_->start_released_ = false;
      f_->start_waiting_ = false;
    }
    // Wakes watchers of recognize_calls and start_waiting even when no hold took place.
    f_->cv_.notify_all();
    if (script.start_error) return *script.start_error;
    f_->current_script_ = script;
    f_->current_state_ = SpeechCall<RecognitionState>(RecognitionState::running);
    // The check count is reset, so checks counts only the newest recognition.
    f_->checks_ = 0;
    return std::unique_ptr<platform::Recognition>(std::make_unique<FakeRecognition>(f_));
  }

 private:
  std::shared_ptr<FakeSpeech> f_;
  FakeCreation c_;
};

class FakeBackend final : public platform::SpeechBackend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeSpeech> f) : f_(std::move(f)) {}
  // The harness takes this flag as the sign that the speech thread has finished with the backend.
  ~FakeBackend() override {
    std::lock_guard lock(f_->m_);
    f_->backend_gone_ = true;
    f_->cv_.notify_all();
  }
  void enter_thread() override {
    std::lock_guard lock(f_->m_);
    f_->entered_thread_ = true;
    f_->thread_entered_ = std::this_thread::get_id();
    f_->cv_.notify_all();
  }
  // The lock covers only the queue and the counters. creation_calls_ grows even when the creation
  // is scripted to fail.
  SpeechCall<std::unique_ptr<platform::SpeechRecognizer>> create_recognizer() override {
    FakeCreation c;
    {
      std::lock_guard lock(f_->m_);
      f_->note_call();
      f_->cv_.notify_all();
      ++f_->creation_calls_;
      if (!f_->creations_.empty()) {
        c = std::move(f_->creations_.front());
        f_->creations_.pop_front();
      }
    }
    if (c.create_error) return *c.create_error;
    return std::unique_ptr<platform::SpeechRecognizer>(std::make_unique<FakeRecognizer>(f_, std::move(c)));
  }

 private:
  std::shared_ptr<FakeSpeech> f_;
};

inline std::unique_ptr<platform::SpeechBackend> FakeSpeech::make_backend() {
  return std::make_unique<FakeBackend>(shared_from_this());
}

}  // namespace kavel::testing
