#include "platform/daemon_pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fakes/fake_daemon.h"
#include "test_support.h"

namespace kavel::platform {
namespace {

using std::chrono::milliseconds;

TEST(DaemonPipe, CancelEndsAReadBlockedOnAnotherThread) {
  ipc::TempProfile t;
  const auto layout = fakes::fake_pipe_layout(t.runtime(), "0123456789abcdef");
  // A server that takes the connection and says nothing.
  fakes::PipeServer server(layout.control, [](fakes::ServerConnection& conn) {
    char byte;
    while (conn.read_some(&byte, 1) > 0) {
    }
  });
  auto pipe = open_daemon_pipe(layout.control);
  ASSERT_TRUE(pipe.ok()) << pipe.message();
  std::shared_ptr<DaemonPipe> shared = *pipe;
  auto read = std::async(std::launch::async, [shared] {
    char buf[16];
    return shared->read_some(buf, sizeof buf);
  });
  EXPECT_EQ(read.wait_for(milliseconds(100)), std::future_status::timeout);  // blocked
  shared->cancel_io();
  ASSERT_EQ(read.wait_for(milliseconds(2000)), std::future_status::ready);
  EXPECT_EQ(read.get(), 0u);
}

TEST(DaemonPipe, AMissingPipeMeansTheDaemonIsNotRunning) {
  ipc::TempProfile t;
  const auto layout = fakes::fake_pipe_layout(t.runtime(), "0123456789abcdef");
  const auto pipe = open_daemon_pipe(layout.control, milliseconds(10));
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.message(), "the Claude Code daemon is not running");
}

}  // namespace
}  // namespace kavel::platform
