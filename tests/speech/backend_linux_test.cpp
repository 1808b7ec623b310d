// The Linux build has no recogniser: the commands fail at creation with the service's own text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "speech/dictation.h"

namespace kavel::speech {
namespace {

TEST(PlatformSpeech, StartListeningSaysWhyThereIsNoRecogniserEveryTime) {
  std::vector<std::string> events;
  const EventEmitter emit = [&](std::string_view event, std::string) { events.emplace_back(event); };
  // The first command of either kind makes the process-wide service.
  EXPECT_TRUE(stop_listening(emit));
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Status started = start_listening(emit);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.message(),
              "could not create the speech recogniser (on-device speech may not be available on this system): "
              "on-device speech recognition is offered on Windows only");
  }
  EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace kavel::speech
