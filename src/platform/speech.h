#pragma once
// On-device speech recognition, in the steps the dictation service takes: create a recogniser, compile
// its default dictation grammar, start one recognition, watch it, cancel it, take its result.
// Every object is created and used on one thread, the one that called enter_thread().
// A failing call gives the system's error code beside its message, because a refused microphone is
// told apart from every other failure by its code alone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace kavel::platform {

// E_ACCESSDENIED: the answer when microphone access is turned off for desktop apps.
inline constexpr std::int32_t kSpeechAccessDenied = static_cast<std::int32_t>(0x80070005u);

struct SpeechError {
  std::int32_t code = 0;  // the system's error code (an HRESULT on Windows); 0 when there is none
  std::string message;    // the system's text for it
};

template <class T>
class [[nodiscard]] SpeechCall {
 public:
  SpeechCall(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  SpeechCall(SpeechError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const SpeechError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, SpeechError> v_;
};

// Where a started recognition stands.
enum class RecognitionState { running, completed, cancelled, failed };

// The recogniser's status of a grammar compilation or of a recognition result. Values the system may
// add later stay representable.
enum class SpeechResultStatus : std::int32_t {
  success = 0,
  topic_language_not_supported = 1,
  grammar_language_mismatch = 2,
  grammar_compilation_failure = 3,
  audio_quality_failure = 4,
  user_canceled = 5,
  unknown = 6,
  timeout_exceeded = 7,
  pause_limit_exceeded = 8,
  network_failure = 9,
  microphone_unavailable = 10,
};

enum class SpeechConfidence { high, medium, low, rejected };

// What one recognition heard. Each field is read on its own; nothing when that read fails.
class RecognitionResult {
 public:
  virtual ~RecognitionResult() = default;
  virtual std::optional<SpeechResultStatus> status() = 0;
  virtual std::optional<std::string> text() = 0;  // UTF-8
  virtual std::optional<SpeechConfidence> confidence() = 0;
  virtual std::optional<double> raw_confidence() = 0;
};

// One recognition in progress. It is polled; there is no completion callback.
class Recognition {
 public:
  virtual ~Recognition() = default;
  virtual SpeechCall<RecognitionState> state() = 0;
  // Asks the recognition to end; it then ends as cancelled.
  virtual void cancel() = 0;
  // The result once the recognition has ended; for a failed recognition, the failure.
  virtual SpeechCall<std::unique_ptr<RecognitionResult>> take_result() = 0;
};

class GrammarCompilation {
 public:
  virtual ~GrammarCompilation() = default;
  virtual SpeechCall<SpeechResultStatus> status() = 0;
};

class SpeechRecognizer {
 public:
  virtual ~SpeechRecognizer() = default;
  // Compiles the recogniser's constraints and waits until that is done. None are ever added, so this
  // is the recogniser's default dictation grammar.
  virtual SpeechCall<std::unique_ptr<GrammarCompilation>> compile() = 0;
  // Starts listening for one phrase.
  virtual SpeechCall<std::unique_ptr<Recognition>> recognize() = 0;
};

class SpeechBackend {
 public:
  virtual ~SpeechBackend() = default;
  // Prepares the calling thread for every later call (on Windows: the COM multithreaded apartment).
  virtual void enter_thread() = 0;
  virtual SpeechCall<std::unique_ptr<SpeechRecognizer>> create_recognizer() = 0;
};

// The system's own recogniser. Where the system has none, create_recognizer() fails and says why.
std::unique_ptr<SpeechBackend> make_speech_backend();

}  // namespace kavel::platform
