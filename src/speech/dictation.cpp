/*
 * Runs dictation on one speech thread. A command reserves a new generation in the shared state
 * under its mutex, sends a start request carrying a one-shot reply over the channel, and waits on
 * that reply. The thread makes the recogniser on first need, starts a recognition, answers the
 * reply, then polls the recognition until it ends and emits its closing events. A stop travels
 * only as a flag in the shared state, which the polling loop turns into a cancel. The process-wide
 * service is made lazily under a static mutex and never freed.
 */
#include "speech/dictation.h"

#include <thread>
#include <utility>

#include "platform/threads.h"
#include "util/json.h"
#include "util/text.h"

namespace kavel::speech {

using platform::Recognition;
using platform::RecognitionResult;
using platform::RecognitionState;
using platform::SpeechBackend;
using platform::SpeechConfidence;
using platform::SpeechError;
using platform::SpeechRecognizer;
using platform::SpeechResultStatus;

namespace {

constexpr std::string_view kThreadName = "speech-recogniser";

constexpr std::string_view kMicrophoneText =
    "the microphone is unavailable; check that microphone access is turned on for desktop apps in Windows "
    "privacy settings";
constexpr std::string_view kNotRunningText = "the speech recogniser is not running";
constexpr std::string_view kStartTimeoutText = "the speech recogniser did not start in time";
constexpr std::string_view kCreationFailedText =
    "could not create the speech recogniser (on-device speech may not be available on this system): ";
constexpr std::string_view kCompileFailedText = "could not compile the speech grammar: ";
constexpr std::string_view kStatusUnreadableText = "could not read the speech grammar status: ";
constexpr std::string_view kNoLanguagePackText = "no on-device speech language pack is available: ";
constexpr std::string_view kNoLanguagePackAdvice =
    ". Install a speech language pack in Windows settings (Time and language, Speech) and try again.";
constexpr std::string_view kStartFailedText = "could not start listening: ";
constexpr std::string_view kRecognitionFailedText = "recognition failed: ";
constexpr std::string_view kThreadStartFailedText = "failed to spawn the speech recogniser thread";

// Joins a fixed message prefix with the system's error text into a new string.
std::string concat(std::string_view a, std::string_view b) {
  std::string out(a);
  out += b;
  return out;
}

// Gives the reason placed between kNoLanguagePackText and kNoLanguagePackAdvice; any status not
// listed here gives the general reason.
std::string_view no_language_pack_reason(SpeechResultStatus status) {
  switch (status) {
    case SpeechResultStatus::topic_language_not_supported:
      return "the system speech language is not supported for dictation";
    case SpeechResultStatus::grammar_language_mismatch:
      return "the speech grammar language does not match the system speech language";
    case SpeechResultStatus::grammar_compilation_failure:
      return "the speech grammar could not be compiled";
    default:
      return "on-device dictation is not available";
  }
}

// The page's "confidence" word: any value other than high or medium reads "low".
std::string_view confidence_word(SpeechConfidence confidence) {
  switch (confidence) {
    case SpeechConfidence::high:
      return "high";
    case SpeechConfidence::medium:
      return "medium";
    default:
      return "low";
  }
}

// The payload is an object with one field, so ended("stopped") carries reason "stopped".
SpeechEvent ended(std::string_view reason) {
  return {"speech-ended", json::Writer().begin_object().field("reason", reason).end_object().take()};
}

// The kind used in this file is "microphone" or "other".
SpeechEvent speech_error(std::string_view kind, std::string_view message) {
  return {"speech-error",
          json::Writer().begin_object().field("kind", kind).field("message", message).end_object().take()};
}

SpeechEvent microphone_error() { return speech_error("microphone", kMicrophoneText); }

// A result that could not be taken: a refused microphone, or any other failure of the recognition.
SpeechEvent failure_event(const SpeechError& error) {
  // A refused microphone gets the same text start_listening rejects with.
  if (error.code == platform::kSpeechAccessDenied) return microphone_error();
  return speech_error("other", concat(kRecognitionFailedText, error.message));
}

// Takes the finished recognition's result once; a failed take becomes one error event, a taken one
// is judged by events_for_result.
std::vector<SpeechEvent> take_and_handle(Recognition& recognition) {
  auto result = recognition.take_result();
  if (!result.ok()) return {failure_event(result.error())};
  return events_for_result(*result.value());
}

// Everything the speech thread owns. Held through a shared_ptr by the thread's body, so nothing it
// uses can go away under it.
struct Worker {
  // The same Shared the service holds; both sides read and write its state only under
  // shared->mutex.
  std::shared_ptr<DictationService::Shared> shared;
  // Once the service's Sender is gone and the queue is empty, receive gives nothing and run's loop
  // ends.
  Receiver<DictationService::StartRequest> requests;
  std::unique_ptr<SpeechBackend> backend;
  EventEmitter emit;
  std::chrono::milliseconds poll_period;

  // Takes a pending stop request of this generation, if there is one.
  bool take_stop_request(std::uint64_t generation) {
    // A stop belongs only to the latest generation, so a loop left over from an older start never
    // consumes a newer start's stop.
    std::lock_guard lock(shared->mutex);
    if (shared->state.generation != generation || !shared->state.stop_requested) return false;
    shared->state.stop_requested = false;
    return true;
  }

  // Clears the state only while this generation is still the latest: if start_listening timed out
  // on generation 3 and a new start raised it to 4, finish(3) leaves 4 alone.
  void finish(std::uint64_t generation) {
    std::lock_guard lock(shared->mutex);
    if (shared->state.generation != generation) return;
    shared->state.running = false;
    shared->state.stop_requested = false;
  }

  // Polls every poll_period until the recognition leaves running: completed takes the result;
  // cancelled, or any end after this loop cancelled, gives one "stopped"; an unreadable or other
  // state takes the result, which reports the failure.
  std::vector<SpeechEvent> watch(Recognition& recognition, std::uint64_t generation) {
    bool cancel_issued = false;
    for (;;) {
      auto state = recognition.state();
      if (!state.ok() || state.value() != RecognitionState::running) {
        if (state.ok() && state.value() == RecognitionState::completed) return take_and_handle(recognition);
        if ((state.ok() && state.value() == RecognitionState::cancelled) || cancel_issued) return {ended("stopped")};
        return take_and_handle(recognition);
      }
      // A stop flag is consumed when taken, so each stop request leads to one cancel call.
      if (take_stop_request(generation)) {
        recognition.cancel();
        cancel_issued = true;
      }
      std::this_thread::sleep_for(poll_period);
    }
  }

  void run() {
    // Runs before this thread creates or uses any recogniser.
    backend->enter_thread();
    std::unique_ptr<SpeechRecognizer> recognizer;
    // One request at a time; receive blocks until a request comes or the channel closes.
    while (auto request = requests.receive()) {
      const std::uint64_t generation = request->generation;
      // On every failure to start, the state is cleared before the reply, so a rejected start never
      // leaves `running` set.
      if (!recognizer) {
        // The recogniser is kept across requests once made; a failed creation leaves it null, so
        // the next request tries again.
        auto created = create_recognizer(*backend);
        if (!created) {
          finish(generation);
          request->reply.send(created.error());
          continue;
        }
        recognizer = std::move(created).value();
      }
      auto recognition = recognizer->recognize();
      if (!recognition.ok()) {
        finish(generation);
        const SpeechError& error = recognition.error();
        // A refused microphone gets the microphone text rather than the start-failure prefix.
        request->reply.send(make_error(error.code == platform::kSpeechAccessDenied
                                           ? std::string(kMicrophoneText)
                                           : concat(kStartFailedText, error.message)));
        continue;
      }
      // Answered before watching, so start_listening returns once listening began while the
      // recognition goes on here.
      request->reply.send(Status::success());
      const std::vector<SpeechEvent> events = watch(*recognition.value(), generation);
      // The state is cleared before the closing event goes out, so a start the page makes on
      // hearing that the recognition ended is never taken for the one that just ended.
      finish(generation);
      // The emitter is called on this thread, after finish.
      for (const SpeechEvent& event : events) emit(event.name, event.payload);
    }
    // The recogniser is released on this thread before run returns.
    recognizer.reset();
  }
};

}  // namespace

std::vector<SpeechEvent> events_for_result(RecognitionResult& result) {
  // A missing status counts as unknown and gives only "no-speech".
  switch (result.status().value_or(SpeechResultStatus::unknown)) {
    case SpeechResultStatus::success:
      break;
    case SpeechResultStatus::microphone_unavailable:
      return {microphone_error()};
    case SpeechResultStatus::timeout_exceeded:
    case SpeechResultStatus::pause_limit_exceeded:
      return {ended("timeout")};
    default:
      return {ended("no-speech")};
  }
  // Missing text counts as empty; rejected confidence or text that trims to empty, such as "  ",
  // gives only "no-speech".
  const std::string heard = result.text().value_or(std::string());
  const SpeechConfidence confidence = result.confidence().value_or(SpeechConfidence::rejected);
  if (confidence == SpeechConfidence::rejected || text::trim(heard).empty()) return {ended("no-speech")};
  // A missing raw confidence is written as 0.
  const double raw_confidence = result.raw_confidence().value_or(0.0);
  return {{"speech-result", json::Writer()
                                .begin_object()
                                .field("text", heard)
                                .field("confidence", confidence_word(confidence))
                                .field("rawConfidence", raw_confidence)
                                .end_object()
                                .take()},
          ended("completed")};
}

Result<std::unique_ptr<SpeechRecognizer>> create_recognizer(SpeechBackend& backend) {
  // On every failure the new recogniser is dropped here, so the next start begins again from scratch.
  auto created = backend.create_recognizer();
  if (!created.ok()) return make_error(concat(kCreationFailedText, created.error().message));
  auto compiled = created.value()->compile();
  if (!compiled.ok()) return make_error(concat(kCompileFailedText, compiled.error().message));
  auto status = compiled.value()->status();
  if (!status.ok()) return make_error(concat(kStatusUnreadableText, status.error().message));
  // Compiled but not usable: the message is kNoLanguagePackText, then the reason, then the advice.
  if (status.value() != SpeechResultStatus::success) {
    return make_error(concat(concat(kNoLanguagePackText, no_language_pack_reason(status.value())),
                             kNoLanguagePackAdvice));
  }
  return std::move(created.value());
}

Result<std::unique_ptr<DictationService>> DictationService::create(std::unique_ptr<SpeechBackend> backend,
                                                                   EventEmitter emit, DictationOptions options) {
  auto shared = std::make_shared<Shared>();
  auto [sender, receiver] = make_channel<StartRequest>();
  // The thread body holds the Worker through its own shared_ptr copy.
  auto worker = std::make_shared<Worker>(
      Worker{shared, std::move(receiver), std::move(backend), std::move(emit), options.poll_period});
  // An empty options.spawn falls back to the platform's named detached thread.
  const ThreadSpawner spawn = options.spawn ? options.spawn : ThreadSpawner(platform::spawn_detached_thread);
  // When the thread cannot be started, no service is made and the error is the fixed thread
  // message.
  if (!spawn(std::string(kThreadName), [worker] { worker->run(); })) {
    return make_error(std::string(kThreadStartFailedText));
  }
  return std::unique_ptr<DictationService>(new DictationService(shared, std::move(sender), options.start_wait));
}

DictationService::DictationService(std::shared_ptr<Shared> shared, Sender<StartRequest> requests,
                                   std::chrono::milliseconds start_wait)
    : shared_(std::move(shared)), requests_(std::move(requests)), start_wait_(start_wait) {}

DictationService::~DictationService() = default;

Status DictationService::start_listening() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(shared_->mutex);
    // Already running: succeeds without sending a request.
    if (shared_->state.running) return Status::success();
    // Reserved before sending, so a second start during this wait sees running and returns at
    // once; for example generation 2 becomes 3.
    generation = ++shared_->state.generation;
    shared_->state.running = true;
    shared_->state.stop_requested = false;
  }
  auto [reply_sender, reply] = make_reply<Status>();
  // Send fails only once the receiving end has closed.
  if (!requests_.send(StartRequest{generation, std::move(reply_sender)})) {
    std::lock_guard lock(shared_->mutex);
    shared_->state.running = false;
    return make_error(std::string(kNotRunningText));
  }
  // Waits up to start_wait_ (15 s by default); nothing means the wait passed or the reply was
  // closed without a value, and both give kStartTimeoutText.
  std::optional<Status> answer = reply->wait_for(start_wait_);
  if (!answer) {
    std::lock_guard lock(shared_->mutex);
    // Clears only if no newer start has raised the generation meanwhile.
    if (shared_->state.generation == generation) {
      shared_->state.running = false;
      shared_->state.stop_requested = false;
    }
    return make_error(std::string(kStartTimeoutText));
  }
  return *std::move(answer);
}

void DictationService::stop_listening() {
  std::lock_guard lock(shared_->mutex);
  // Only sets a flag, which the speech thread sees within one poll period; with nothing running it
  // does nothing.
  if (shared_->state.running) shared_->state.stop_requested = true;
}

SpeechState DictationService::state() const {
  std::lock_guard lock(shared_->mutex);
  // Returns a copy taken under the lock.
  return shared_->state;
}

namespace {

// The process-wide service; never destroyed, because its thread lives as long as the process.
DictationService* process_service(const EventEmitter& emit) {
  static std::mutex creation;
  static DictationService* service = nullptr;
  std::lock_guard lock(creation);
  if (service == nullptr) {
    auto created = DictationService::create(platform::make_speech_backend(), emit);
    // A failed creation leaves service null, so the next call tries again with that call's
    // emitter; a made service is released and never deleted.
    if (created) service = std::move(created).value().release();
  }
  return service;
}

}  // namespace

Status start_listening(const EventEmitter& emit) {
  DictationService* service = process_service(emit);
  // A null service means creation failed, reported with the thread-start text.
  if (service == nullptr) return make_error(std::string(kThreadStartFailedText));
  return service->start_listening();
}

Status stop_listening(const EventEmitter& emit) {
  // Succeeds even when no service could be made.
  if (DictationService* service = process_service(emit)) service->stop_listening();
  return Status::success();
}

}  // namespace kavel::speech
