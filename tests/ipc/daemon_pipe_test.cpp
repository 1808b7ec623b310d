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

// A daemon that takes the connection and then neither reads nor writes: whatever the client does on it
// after the cancel, or was doing when the cancel came, ends.
TEST(DaemonPipe, CancelEndsEveryReadAndWriteOfTheConnection) {
  ipc::TempProfile t;
  const auto layout = fakes::fake_pipe_layout(t.runtime(), "0123456789abcdef");
  std::promise<void> client_done;
  std::shared_future<void> done = client_done.get_future().share();
  fakes::PipeServer server(layout.control, [done](fakes::ServerConnection&) { done.wait(); });
  auto pipe = open_daemon_pipe(layout.control);
  ASSERT_TRUE(pipe.ok()) << pipe.message();
  std::shared_ptr<DaemonPipe> shared = *pipe;
  std::future<Status> write;
  std::future<std::size_t> read;
  // Should the cancel not end them, the server's closing does, before the test waits for them.
  struct CloseFirst {
    std::promise<void>& done;
    ~CloseFirst() { done.set_value(); }
  } close_first{client_done};

  // More than any pipe or socket buffer holds, so the write waits for a reader that never comes.
  write = std::async(std::launch::async, [shared] { return shared->write_all(std::string(16u << 20, 'x')); });
  EXPECT_EQ(write.wait_for(milliseconds(200)), std::future_status::timeout);  // blocked
  shared->cancel_io();
  ASSERT_EQ(write.wait_for(milliseconds(5000)), std::future_status::ready);
  EXPECT_FALSE(write.get().ok());
  read = std::async(std::launch::async, [shared] {
    char buf[16];
    return shared->read_some(buf, sizeof buf);
  });
  ASSERT_EQ(read.wait_for(milliseconds(5000)), std::future_status::ready) << "a read begun after the cancel";
  EXPECT_EQ(read.get(), 0u);
  EXPECT_FALSE(shared->write_all("more").ok());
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
