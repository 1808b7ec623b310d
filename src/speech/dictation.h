#pragma once
// Dictation: start_listening starts one recognition of spoken text on the speech thread,
// stop_listening cuts it short, and the outcome reaches the page as one of the events
// "speech-result", "speech-error" and "speech-ended".
//
// All recognition runs on one thread, "speech-recogniser", which creates the recogniser once and
// handles one request at a time. The commands only exchange small messages with it under a lock and
// never touch the recogniser themselves.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/speech.h"
#include "speech/channel.h"
#include "util/result.h"

namespace kavel::speech {

// Sends one event to the page: its name and its payload as compact JSON. Called on the speech thread.
using EventEmitter = std::function<void(std::string_view event, std::string payload_json)>;

// Starts a detached thread of the given name running body; fails when the system cannot start one.
using ThreadSpawner = std::function<Status(std::string name, std::function<void()> body)>;

struct DictationOptions {
  // How long start_listening waits for the speech thread to have started the recognition.
  std::chrono::milliseconds start_wait{15'000};
  // How often a running recognition is checked; a stop request is acted on within this time.
  std::chrono::milliseconds poll_period{50};
  ThreadSpawner spawn;  // empty: the platform's named detached threads
};

// One event for the page.
struct SpeechEvent {
  std::string_view name;
  std::string payload;
  bool operator==(const SpeechEvent&) const = default;
};

// The events that close a recognition whose result was taken: one "speech-error", or one
// "speech-ended", or a "speech-result" followed by "speech-ended" with "completed".
std::vector<SpeechEvent> events_for_result(platform::RecognitionResult& result);

// Creates the recogniser and compiles its grammar; fails with the message start_listening rejects with.
Result<std::unique_ptr<platform::SpeechRecognizer>> create_recognizer(platform::SpeechBackend& backend);

// The state the commands and the speech thread share. Only the generation that set `running` clears
// it, so a late end of an older recognition never clears a newer one's state.
struct SpeechState {
  std::uint64_t generation = 0;  // raised for every accepted start
  bool running = false;          // a recognition has been started and has not finished
  bool stop_requested = false;   // a stop was asked for while running
};

class DictationService {
 public:
  // Starts the speech thread; fails with "failed to spawn the speech recogniser thread" when it
  // cannot be started.
  static Result<std::unique_ptr<DictationService>> create(std::unique_ptr<platform::SpeechBackend> backend,
                                                          EventEmitter emit, DictationOptions options = {});

  // Closes the request channel: the thread ends once its current recognition is over.
  ~DictationService();
  DictationService(const DictationService&) = delete;
  DictationService& operator=(const DictationService&) = delete;

  // Blocks until the recognition has started (success), it could not start (the reason), or the
  // start wait passed. While one is running, succeeds at once and starts nothing.
  Status start_listening();
  // Asks the running recognition, if any, to stop; never waits. Its end comes as "speech-ended" with
  // "stopped".
  void stop_listening();

  SpeechState state() const;

  struct StartRequest {
    std::uint64_t generation = 0;
    ReplySender<Status> reply;
  };
  struct Shared {
    mutable std::mutex mutex;
    SpeechState state;
  };

 private:
  DictationService(std::shared_ptr<Shared> shared, Sender<StartRequest> requests,
                   std::chrono::milliseconds start_wait);

  std::shared_ptr<Shared> shared_;
  Sender<StartRequest> requests_;
  std::chrono::milliseconds start_wait_;
};

// The commands. The process-wide service is created by the first call of either, with the
// platform's recogniser and the emitter of that call, and lives until the process ends.
// start_listening fails with the message the page is to be given; stop_listening always succeeds.
Status start_listening(const EventEmitter& emit);
Status stop_listening(const EventEmitter& emit);

}  // namespace kavel::speech
