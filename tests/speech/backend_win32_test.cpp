// The real Windows recogniser as far as Wine offers it. Wine 8 activates the recogniser, compiles its
// grammar and then has no recognition; with its speech library turned off, activation itself fails.
// Both paths are checked where they are what the system under test does, and skipped elsewhere.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/speech.h"
#include "speech/dictation.h"

namespace kavel::speech {
namespace {

bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Set by the test entry that runs with Wine's speech library turned off.
bool speech_classes_disabled() { return std::getenv("KAVEL_SPEECH_CLASSES_DISABLED") != nullptr; }

constexpr std::int32_t kNotImplemented = static_cast<std::int32_t>(0x80004001u);

TEST(WinrtSpeech, UnderWineTheRecogniserIsMadeAndCompiledButCannotListen) {
  if (!under_wine() || speech_classes_disabled()) GTEST_SKIP() << "checks what Wine's recogniser does";
  // The backend on its own: activation, the interface queries with the declared IIDs, the grammar
  // compilation awaited to its end and its status read.
  auto backend = platform::make_speech_backend();
  backend->enter_thread();
  auto recognizer = create_recognizer(*backend);
  ASSERT_TRUE(recognizer) << recognizer.message();
  auto recognition = recognizer.value()->recognize();
  ASSERT_FALSE(recognition.ok());
  EXPECT_EQ(recognition.error().code, kNotImplemented);

  // The same through the command, on the speech thread.
  std::vector<std::string> events;
  const EventEmitter emit = [&](std::string_view event, std::string) { events.emplace_back(event); };
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Status started = start_listening(emit);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.message().rfind("could not start listening: ", 0), 0u) << started.message();
    EXPECT_NE(started.message().find("(0x80004001)"), std::string::npos) << started.message();
  }
  EXPECT_TRUE(stop_listening(emit));
  EXPECT_TRUE(events.empty());
}

TEST(WinrtSpeech, WithoutTheSpeechClassesStartListeningRejectsWithTheCreationText) {
  if (!speech_classes_disabled()) GTEST_SKIP() << "needs the speech library turned off";
  const EventEmitter emit = [](std::string_view, std::string) {};
  const Status started = start_listening(emit);
  ASSERT_FALSE(started);
  const std::string prefix =
      "could not create the speech recogniser (on-device speech may not be available on this system): ";
  EXPECT_EQ(started.message().rfind(prefix, 0), 0u) << started.message();
  // The activation's own error, with its code.
  EXPECT_NE(started.message().find("(0x8007007E)"), std::string::npos) << started.message();
}

}  // namespace
}  // namespace kavel::speech
