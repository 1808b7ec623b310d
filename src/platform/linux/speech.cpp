#include "platform/speech.h"

namespace kavel::platform {
namespace {

// Linux has no on-device recogniser the program could rely on, so dictation fails at creation with
// the service's own message and this reason.
class UnavailableSpeechBackend final : public SpeechBackend {
 public:
  void enter_thread() override {}
  SpeechCall<std::unique_ptr<SpeechRecognizer>> create_recognizer() override {
    return SpeechError{0, "on-device speech recognition is offered on Windows only"};
  }
};

}  // namespace

std::unique_ptr<SpeechBackend> make_speech_backend() { return std::make_unique<UnavailableSpeechBackend>(); }

}  // namespace kavel::platform
