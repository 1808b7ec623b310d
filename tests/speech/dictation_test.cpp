/*
 * Tests for DictationService, each run over a scripted FakeSpeech backend. Most tests build a
 * Harness, which creates the service with an EventLog emitter, calls start_listening and
 * stop_listening from the test thread, ends recognitions through the fake, and then closes the
 * service to compare every event it emitted. The service's thread and the test thread meet only
 * through the fake's mutex and the log's mutex, so a test waits on one of them before checking
 * state. events_for_result is also checked on its own, with no service, and the channel and reply
 * types are checked directly.
 */
#include "speech/dictation.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads.h"
#include "speech/fake_speech.h"

namespace kavel::speech {
namespace {

using testing::FakeCreation;
using testing::FakeRecognitionResult;
using testing::FakeRecognitionScript;
using testing::FakeResult;
using testing::FakeSpeech;
using testing::kWaitLimit;

// The code is cast to a signed 32-bit value so it compares equal to the int32 codes that
// SpeechError carries.
constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0x80004001u);

// The service gives this same text for an access refusal at start, for a failed recognition with
// that refusal, and for a microphone_unavailable result.
const std::string kMicrophone =
    "the microphone is unavailable; check that microphone access is turned on for desktop apps in Windows "
    "privacy settings";

// An emitted event as the log stores it; the defaulted equality lets whole event vectors be
// compared with EXPECT_EQ.
struct Ev {
  std::string name;
  std::string payload;
  bool operator==(const Ev&) const = default;
};

// Lets gtest print an Ev on a failed comparison instead of its raw bytes.
void PrintTo(const Ev& e, std::ostream* os) { *os << e.name << " " << e.payload; }

// Payloads are compared as exact strings, so key order and the absence of spaces must match what
// the service writes.
Ev ended(const std::string& reason) { return {"speech-ended", R"({"reason":")" + reason + R"("})"}; }
Ev error_event(const std::string& kind, const std::string& message) {
  return {"speech-error", R"({"kind":")" + kind + R"(","message":")" + message + R"("})"};
}
// Matches the default FakeResult: text "hello world", high confidence and a raw confidence of
// 0.87.
const Ev kHelloResult{"speech-result", R"({"text":"hello world","confidence":"high","rawConfidence":0.87})"};

// Collects events that the speech thread emits, while the test thread waits for them and reads
// them.
class EventLog {
 public:
  // The lambda holds its own shared_ptr to the log, so the log stays alive for as long as the
  // service keeps the emitter.
  EventEmitter emitter(std::shared_ptr<EventLog> self) {
    return [self](std::string_view event, std::string payload) {
      std::lock_guard lock(self->m_);
      self->events_.push_back({std::string(event), std::move(payload)});
      self->cv_.notify_all();
    };
  }
  // Returns false if fewer than n events arrived within kWaitLimit, which is 20 s.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, kWaitLimit, [&] { return events_.size() >= n; });
  }
  // Returns a copy taken under the lock, so the caller can read it while the speech thread goes on
  // emitting.
  std::vector<Ev> events() {
    std::lock_guard lock(m_);
    return events_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Ev> events_;
};

// Each helper below takes the all-success default and changes one field, so a case states only
// what it changes.
FakeRecognitionScript held_start() {
  FakeRecognitionScript s;
  s.hold_start = true;
  return s;
}
FakeRecognitionScript start_fails(platform::SpeechError e) {
  FakeRecognitionScript s;
  s.start_error = std::move(e);
  return s;
}
FakeCreation creation_fails(platform::SpeechError e) {
  FakeCreation c;
  c.create_error = std::move(e);
  return c;
}
FakeCreation compile_fails(platform::SpeechError e) {
  FakeCreation c;
  c.compile_error = std::move(e);
  return c;
}
FakeCreation status_fails(platform::SpeechError e) {
  FakeCreation c;
  c.status_error = std::move(e);
  return c;
}
FakeCreation compiled_with(platform::SpeechResultStatus status) {
  FakeCreation c;
  c.status = status;
  return c;
}
FakeResult result_with(platform::SpeechResultStatus status) {
  FakeResult r;
  r.status = status;
  return r;
}

// A 1 ms poll period makes the service check recognition state often, so tests end quickly.
DictationOptions fast_options() {
  DictationOptions o;
  o.poll_period = std::chrono::milliseconds(1);
  o.start_wait = std::chrono::seconds(20);  // never reached unless a test means it to be
  return o;
}

// One service over a scripted recogniser. close() ends the service and its thread and gives every
// event sent, so a test sees that nothing came after the events it expects.
struct Harness {
  std::shared_ptr<FakeSpeech> fake = std::make_shared<FakeSpeech>();
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::unique_ptr<DictationService> service;

  // If creation fails, the failure is recorded and service stays null; the destructor then does
  // nothing.
  explicit Harness(DictationOptions options = fast_options()) {
    auto created = DictationService::create(fake->make_backend(), log->emitter(log), std::move(options));
    if (!created) {
      ADD_FAILURE() << created.message();
      return;
    }
    service = std::move(created).value();
  }
  // A recognition still running is ended as cancelled first, so the speech thread has an ended
  // recognition before close waits on the backend.
  ~Harness() {
    if (!service) return;
    if (fake->counts().recognizing) fake->end_recognition(platform::RecognitionState::cancelled);
    close();
  }
  // Resetting the service starts its shutdown. The FakeBackend destructor marks backend_gone,
  // which is taken as the speech thread having ended, so the log then holds every event.
  std::vector<Ev> close() {
    service.reset();
    EXPECT_TRUE(fake->wait_for_backend_gone()) << "the speech thread did not end";
    return log->events();
  }
  void wait_recognizing() { ASSERT_TRUE(fake->wait_recognizing()); }
};

TEST(Dictation, RecognisedPhraseGivesResultThenCompletedAllOnTheSpeechThread) {
  Harness h;
  ASSERT_TRUE(h.service->start_listening());
  const SpeechState started = h.service->state();
  // The first start of a new service gives generation 1.
  EXPECT_EQ(started.generation, 1u);
  EXPECT_TRUE(started.running);

  h.fake->end_recognition(platform::RecognitionState::completed);
  ASSERT_TRUE(h.log->wait_for(2));
  // Cleared before the closing event went out: a start made on hearing it starts a new recognition.
  EXPECT_FALSE(h.service->state().running);
  EXPECT_EQ(h.close(), (std::vector<Ev>{kHelloResult, ended("completed")}));

  // Every recogniser call must have come from the one thread that called enter_thread, and that
  // thread is not the test thread.
  const auto counts = h.fake->counts();
  EXPECT_EQ(counts.creations, 1);
  EXPECT_TRUE(counts.entered_thread);
  EXPECT_NE(counts.speech_thread, std::this_thread::get_id());
  EXPECT_EQ(counts.calls_off_that_thread, 0);
}

TEST(Dictation, TheThreadIsNamedAndStartedWhenTheServiceIsMade) {
  std::vector<std::string> names;
  DictationOptions options = fast_options();
  // This hook records the name and then hands the body to the real detached-thread spawner, so the
  // service runs as usual.
  options.spawn = [&](std::string name, std::function<void()> body) {
    names.push_back(name);
    return platform::spawn_detached_thread(std::move(name), std::move(body));
  };
  Harness h(options);
  EXPECT_EQ(names, std::vector<std::string>{"speech-recogniser"});
  // The thread has started by the time it enters the backend, which the fake records.
  EXPECT_TRUE(h.fake->wait_until([](const FakeSpeech::Counts& f) { return f.entered_thread; }));
}

// Calls events_for_result directly on one result at a time, with no service or thread involved.
TEST(Dictation, ResultsBecomeTheirEvents) {
  using S = platform::SpeechResultStatus;
  using C = platform::SpeechConfidence;
  // Starts from the default successful high-confidence result and applies one change, so each case
  // differs from the default in a single field.
  auto with = [](auto change) {
    FakeResult r;
    change(r);
    return r;
  };
  const struct Case {
    const char* what;
    FakeResult result;
    std::vector<Ev> events;
  } cases[] = {
      {"status unreadable counts as unknown", with([](FakeResult& r) { r.status.reset(); }), {ended("no-speech")}},
      {"microphone unavailable", with([](FakeResult& r) { r.status = S::microphone_unavailable; }),
       {error_event("microphone", kMicrophone)}},
      {"time-out exceeded", with([](FakeResult& r) { r.status = S::timeout_exceeded; }), {ended("timeout")}},
      {"pause limit exceeded", with([](FakeResult& r) { r.status = S::pause_limit_exceeded; }), {ended("timeout")}},
      {"audio quality", with([](FakeResult& r) { r.status = S::audio_quality_failure; }), {ended("no-speech")}},
      {"user cancelled", with([](FakeResult& r) { r.status = S::user_canceled; }), {ended("no-speech")}},
      {"network failure", with([](FakeResult& r) { r.status = S::network_failure; }), {ended("no-speech")}},
      {"a status added later", with([](FakeResult& r) { r.status = static_cast<S>(42); }), {ended("no-speech")}},
      {"rejected", with([](FakeResult& r) { r.confidence = C::rejected; }), {ended("no-speech")}},
      {"confidence unreadable", with([](FakeResult& r) { r.confidence.reset(); }), {ended("no-speech")}},
      {"empty text", with([](FakeResult& r) { r.text = ""; }), {ended("no-speech")}},
      {"only white space", with([](FakeResult& r) { r.text = " \t\u3000\n"; }), {ended("no-speech")}},
      {"text unreadable", with([](FakeResult& r) { r.text.reset(); }), {ended("no-speech")}},
      {"low confidence, raw unreadable",
       with([](FakeResult& r) {
         // A readable low confidence with an unreadable raw value is still reported, and
         // rawConfidence is written as 0.0.
         r.confidence = C::low;
         r.raw_confidence.reset();
       }),
       {{"speech-result", R"({"text":"hello world","confidence":"low","rawConfidence":0.0})"}, ended("completed")}},
      {"medium, text as returned with quotes and padding",
       with([](FakeResult& r) {
         // The text is passed on untrimmed, and its quotes are escaped in the JSON payload.
         r.confidence = C::medium;
         r.text = " say \"hi\"";
         r.raw_confidence = 0.5;
       }),
       {{"speech-result", R"({"text":" say \"hi\"","confidence":"medium","rawConfidence":0.5})"},
        ended("completed")}},
      {"high", FakeResult{}, {kHelloResult, ended("completed")}},
  };
  // Each case's event list is compared in full, so a missing event or an extra one fails that
  // case.
  for (const Case& c : cases) {
    FakeRecognitionResult result(c.result);
    std::vector<Ev> got;
    for (const SpeechEvent& e : events_for_result(result)) got.push_back({std::string(e.name), e.payload});
    EXPECT_EQ(got, c.events) << c.what;
  }
}

// Each case gets a fresh Harness, because close() ends the service.
TEST(Dictation, HowTheRecognitionEndsDecidesTheEvents) {
  using R = platform::RecognitionState;
  using platform::SpeechCall;
  const struct Case {
    const char* what;
    SpeechCall<R> end;
    std::variant<FakeResult, platform::SpeechError> result;
    std::vector<Ev> events;
  } cases[] = {
      {"completed", R::completed, FakeResult{}, {kHelloResult, ended("completed")}},
      {"cancelled by the system", R::cancelled, FakeResult{}, {ended("stopped")}},
      {"failed: microphone refused", R::failed, platform::SpeechError{platform::kSpeechAccessDenied, "Access is denied."},
       {error_event("microphone", kMicrophone)}},
      {"failed: other error", R::failed, platform::SpeechError{kNotImplemented, "Not implemented."},
       {error_event("other", "recognition failed: Not implemented.")}},
      {"failed, yet a result to take", R::failed, result_with(platform::SpeechResultStatus::timeout_exceeded),
       {ended("timeout")}},
      {"state unreadable", platform::SpeechError{kNotImplemented, "gone"},
       platform::SpeechError{kNotImplemented, "gone"}, {error_event("other", "recognition failed: gone")}},
  };
  // The script's result is what take_result gives when the service reads it after the recognition
  // ends.
  for (const Case& c : cases) {
    Harness h;
    FakeRecognitionScript script;
    script.result = c.result;
    h.fake->add_recognition(script);
    ASSERT_TRUE(h.service->start_listening()) << c.what;
    h.fake->end_recognition(c.end);
    EXPECT_EQ(h.close(), c.events) << c.what;
  }
}

TEST(Dictation, StopCancelsTheRunningRecognition) {
  // Whether the cancelled recognition then reads as cancelled or as failed, the service reports
  // only stopped.
  for (const auto after_cancel : {platform::RecognitionState::cancelled, platform::RecognitionState::failed}) {
    Harness h;
    FakeRecognitionScript script;
    script.state_after_cancel = after_cancel;  // any end after our cancel counts as stopped
    // The result is scripted as an error, yet the expected events hold only stopped.
    script.result = platform::SpeechError{kNotImplemented, "never taken"};
    h.fake->add_recognition(script);
    ASSERT_TRUE(h.service->start_listening());
    // Waits until the recognition is running, so the stop meets a live recognition rather than a
    // pending start.
    h.wait_recognizing();
    h.service->stop_listening();
    ASSERT_TRUE(h.log->wait_for(1));
    const SpeechState after = h.service->state();
    EXPECT_FALSE(after.running);
    // The stop request is cleared once the stopped recognition has ended.
    EXPECT_FALSE(after.stop_requested);
    EXPECT_EQ(h.close(), std::vector<Ev>{ended("stopped")});
    // A stop cancels exactly once.
    EXPECT_EQ(h.fake->counts().cancels, 1);
  }
}

// The stop arrives while recognize() is held inside the fake. After release, the start still
// succeeds, and the first state check leads straight to the cancel.
TEST(Dictation, StopBeforeTheRecognitionStartedCancelsItAtTheFirstCheck) {
  Harness h;
  h.fake->add_recognition(held_start());
  Status started = make_error("not yet");
  std::thread caller([&] { started = h.service->start_listening(); });
  // Waits until recognize() is actually held, so the stop falls inside the start.
  ASSERT_TRUE(h.fake->wait_until([](const FakeSpeech::Counts& f) { return f.start_waiting; }));
  h.service->stop_listening();
  h.fake->release_start();
  caller.join();
  EXPECT_TRUE(started) << started.message();
  ASSERT_TRUE(h.log->wait_for(1));
  EXPECT_EQ(h.close(), std::vector<Ev>{ended("stopped")});
  // Exactly one state check happened before the cancel.
  EXPECT_EQ(h.fake->counts().checks_before_first_cancel, 1);
}

// A second start while a recognition runs succeeds without calling recognize again or raising the
// generation.
TEST(Dictation, StartWhileRunningResolvesAndStartsNothing) {
  Harness h;
  ASSERT_TRUE(h.service->start_listening());
  ASSERT_TRUE(h.service->start_listening());
  EXPECT_EQ(h.service->state().generation, 1u);
  h.fake->end_recognition(platform::RecognitionState::completed);
  EXPECT_EQ(h.close(), (std::vector<Ev>{kHelloResult, ended("completed")}));
  EXPECT_EQ(h.fake->counts().recognize_calls, 1);
}

TEST(Dictation, StopWithNothingRunningChangesNothing) {
  Harness h;
  h.service->stop_listening();
  SpeechState s = h.service->state();
  // A stop with nothing ever started leaves the generation at 0 and sets no stop request.
  EXPECT_EQ(s.generation, 0u);
  EXPECT_FALSE(s.running);
  EXPECT_FALSE(s.stop_requested);

  // Nor after a recognition has ended: the next one is not stopped by it.
  ASSERT_TRUE(h.service->start_listening());
  h.fake->end_recognition(platform::RecognitionState::completed);
  ASSERT_TRUE(h.log->wait_for(2));
  h.service->stop_listening();
  EXPECT_FALSE(h.service->state().stop_requested);
  // Only the result and completed events came; the stop added nothing and cancelled nothing.
  EXPECT_TRUE(h.close().size() == 2);
  EXPECT_EQ(h.fake->counts().cancels, 0);
}

// Each creation failure rejects the first start with its own text and is not kept. The second
// start therefore creates a new recogniser (two creations), and the generation counts both starts.
TEST(Dictation, CreationFailuresRejectTheStartAndTheNextStartTriesAgain) {
  using S = platform::SpeechResultStatus;
  // This advice is added after each reason in the no-language-pack cases.
  const std::string advice =
      ". Install a speech language pack in Windows settings (Time and language, Speech) and try again.";
  const std::string no_pack = "no on-device speech language pack is available: ";
  const platform::SpeechError boom{kNotImplemented, "Not implemented. (0x80004001)"};
  const struct Case {
    FakeCreation creation;
    std::string message;
  } cases[] = {
      {creation_fails({static_cast<std::int32_t>(0x80040154u), "Class not registered"}),
       "could not create the speech recogniser (on-device speech may not be available on this system): Class not "
       "registered"},
      // A refusal while creating is not the microphone: only starting and listening use it.
      {creation_fails({platform::kSpeechAccessDenied, "Access is denied."}),
       "could not create the speech recogniser (on-device speech may not be available on this system): Access is "
       "denied."},
      {compile_fails(boom), "could not compile the speech grammar: Not implemented. (0x80004001)"},
      {status_fails(boom), "could not read the speech grammar status: Not implemented. (0x80004001)"},
      {compiled_with(S::topic_language_not_supported),
       no_pack + "the system speech language is not supported for dictation" + advice},
      {compiled_with(S::grammar_language_mismatch),
       no_pack + "the speech grammar language does not match the system speech language" + advice},
      {compiled_with(S::grammar_compilation_failure), no_pack + "the speech grammar could not be compiled" + advice},
      {compiled_with(S::audio_quality_failure), no_pack + "on-device dictation is not available" + advice},
      {compiled_with(static_cast<S>(77)), no_pack + "on-device dictation is not available" + advice},
  };
  // The fake's queue gives the first creation the scripted failure and the second one the
  // all-success default.
  for (const Case& c : cases) {
    Harness h;
    h.fake->add_creation(c.creation);
    const Status first = h.service->start_listening();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.message(), c.message);
    EXPECT_FALSE(h.service->state().running) << c.message;

    ASSERT_TRUE(h.service->start_listening()) << c.message;
    EXPECT_EQ(h.fake->counts().creations, 2) << c.message;
    EXPECT_EQ(h.service->state().generation, 2u);
    h.fake->end_recognition(platform::RecognitionState::completed);
    EXPECT_EQ(h.close(), (std::vector<Ev>{kHelloResult, ended("completed")})) << c.message;
  }
}

// A failed recognize() keeps the recogniser: one creation and two recognize calls across the two
// starts.
TEST(Dictation, StartFailuresRejectAndKeepTheRecogniser) {
  const struct Case {
    platform::SpeechError error;
    std::string message;
  } cases[] = {
      {{platform::kSpeechAccessDenied, "Access is denied."}, kMicrophone},
      {{kNotImplemented, "Not implemented."}, "could not start listening: Not implemented."},
  };
  for (const Case& c : cases) {
    Harness h;
    h.fake->add_recognition(start_fails(c.error));
    const Status first = h.service->start_listening();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.message(), c.message);
    EXPECT_FALSE(h.service->state().running);

    ASSERT_TRUE(h.service->start_listening());
    h.fake->end_recognition(platform::RecognitionState::completed);
    EXPECT_EQ(h.close(), (std::vector<Ev>{kHelloResult, ended("completed")}));
    const auto counts = h.fake->counts();
    EXPECT_EQ(counts.creations, 1);
    EXPECT_EQ(counts.recognize_calls, 2);
  }
}

// With start_wait at 100 ms, the held recognize() outlasts the start's wait. The late recognition
// still runs and is polled, but it is no longer marked running, so a stop cannot cancel it, and
// its result is still emitted.
TEST(Dictation, StartThatTimesOutLeavesNothingRunningWhileTheLateRecognitionStillReports) {
  DictationOptions options = fast_options();
  options.start_wait = std::chrono::milliseconds(100);
  Harness h(options);
  h.fake->add_recognition(held_start());
  const Status started = h.service->start_listening();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.message(), "the speech recogniser did not start in time");
  EXPECT_FALSE(h.service->state().running);

  h.fake->release_start();
  h.wait_recognizing();
  // No longer marked running, so it cannot be stopped.
  h.service->stop_listening();
  EXPECT_FALSE(h.service->state().stop_requested);
  const int checks = h.fake->counts().checks;
  // Three more state checks show the service still polls the abandoned recognition after the stop.
  ASSERT_TRUE(h.fake->wait_until([&](const FakeSpeech::Counts& f) { return f.checks >= checks + 3; }));
  EXPECT_EQ(h.fake->counts().cancels, 0);
  h.fake->end_recognition(platform::RecognitionState::completed);
  EXPECT_EQ(h.close(), (std::vector<Ev>{kHelloResult, ended("completed")}));
  EXPECT_EQ(h.fake->counts().cancels, 0);
}

// The first start is abandoned by its 500 ms time-out. A second start is made while that
// recognition still runs, and the test then ends the first one; that late end must not clear the
// running mark the second start set.
TEST(Dictation, LateEndOfAnAbandonedRecognitionLeavesTheNewerStartRunning) {
  DictationOptions options = fast_options();
  options.start_wait = std::chrono::milliseconds(500);
  Harness h(options);
  h.fake->add_recognition(held_start());
  ASSERT_FALSE(h.service->start_listening());  // abandoned by its time-out
  h.fake->release_start();
  h.wait_recognizing();

  Status second = make_error("not yet");
  std::thread caller([&] { second = h.service->start_listening(); });
  // Polls for up to about 10 s until the second start has been counted as generation 2.
  for (int i = 0; i < 10'000 && h.service->state().generation != 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(h.service->state().generation, 2u);
  // The fake has one state slot, so this ends the recognition the speech thread is polling at that
  // moment.
  h.fake->end_recognition(platform::RecognitionState::completed);  // the first one ends late
  caller.join();
  ASSERT_TRUE(second) << second.message();
  EXPECT_TRUE(h.service->state().running);

  h.wait_recognizing();
  h.service->stop_listening();
  ASSERT_TRUE(h.log->wait_for(3));
  // The late recognition reports its result and completion, then the second recognition is
  // stopped.
  EXPECT_EQ(h.close(), (std::vector<Ev>{kHelloResult, ended("completed"), ended("stopped")}));
}

TEST(Dictation, AThreadThatCannotStartIsReportedInsteadOfEndingTheProgram) {
  DictationOptions options = fast_options();
  // This spawner fails without ever running the body.
  options.spawn = [](std::string, std::function<void()>) { return Status(make_error("Resource temporarily unavailable")); };
  auto fake = std::make_shared<FakeSpeech>();
  auto created = DictationService::create(fake->make_backend(), [](std::string_view, std::string) {}, options);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.message(), "failed to spawn the speech recogniser thread");
  // The backend is still destroyed even though no thread ever ran.
  EXPECT_TRUE(fake->wait_for_backend_gone());
}

TEST(Dictation, AStartTheThreadCanNoLongerReceiveRejectsAsNotRunning) {
  DictationOptions options = fast_options();
  // This spawner reports success but never runs the body, so no thread will receive commands.
  options.spawn = [](std::string, std::function<void()>) { return Status::success(); };  // the thread died at once
  auto fake = std::make_shared<FakeSpeech>();
  auto created = DictationService::create(fake->make_backend(), [](std::string_view, std::string) {}, options);
  ASSERT_TRUE(created);
  const Status started = created.value()->start_listening();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.message(), "the speech recogniser is not running");
  EXPECT_FALSE(created.value()->state().running);
  // The rejected start still raised the generation to 1.
  EXPECT_EQ(created.value()->state().generation, 1u);
}

// A reply sender dropped while still queued resolves its reply to nullopt, so a waiter does not
// block for the whole hour. Once the receiver is gone, send fails and that reply also resolves to
// nullopt.
TEST(SpeechChannel, ARequestDroppedUnansweredClosesItsReply) {
  auto [sender, receiver] = make_channel<ReplySender<int>>();
  auto [reply_sender, reply] = make_reply<int>();
  ASSERT_TRUE(sender.send(std::move(reply_sender)));
  { auto gone = std::move(receiver); }  // the thread ends with the request still queued
  EXPECT_EQ(reply->wait_for(std::chrono::hours(1)), std::nullopt);

  auto [next_sender, next_reply] = make_reply<int>();
  EXPECT_FALSE(sender.send(std::move(next_sender)));
  EXPECT_EQ(next_reply->wait_for(std::chrono::hours(1)), std::nullopt);
}

// After the sender is gone, the receiver still gets the value already queued, and then nullopt.
TEST(SpeechChannel, ClosingTheSendingEndEndsTheReceiverAfterWhatIsQueued) {
  auto [sender, receiver] = make_channel<int>();
  ASSERT_TRUE(sender.send(7));
  { auto gone = std::move(sender); }
  EXPECT_EQ(receiver.receive(), 7);
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

}  // namespace
}  // namespace kavel::speech
