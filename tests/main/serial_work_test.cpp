#include "main/serial_work.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavel::startup {
namespace {

using namespace std::chrono_literals;

// Real threads, joined at the end of the test.
struct Threads {
  std::vector<std::thread> started;
  app::ThreadSpawner spawner() {
    return [this](const std::string&, std::function<void()> body) -> Status {
      started.emplace_back(std::move(body));
      return Status::success();
    };
  }
  ~Threads() {
    for (std::thread& t : started) t.join();
  }
};

SerialWork::Task task(std::function<void()> run) {
  return SerialWork::Task{std::move(run), [](const std::string&) { ADD_FAILURE() << "every task was to run"; }};
}

// Quit waits with this: the tasks posted before it, the one being run included, have all run when it
// says so, and a task that hangs holds it up no longer than the bound.
TEST(SerialWork, FinishWithinWaitsForEveryPostedTaskButNoLongerThanItsBound) {
  Threads threads;
  const auto work = std::make_shared<SerialWork>();
  EXPECT_TRUE(work->finish_within(0ms)) << "nothing posted";

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex ran_mutex;
  std::vector<int> ran;
  const auto note = [&](int n) {
    std::lock_guard lock(ran_mutex);
    ran.push_back(n);
  };
  work->post(task([&] {
               released.wait();
               note(1);
             }),
             threads.spawner(), "w");
  for (int n = 2; n <= 4; ++n) work->post(task([&, n] { note(n); }), threads.spawner(), "w");
  EXPECT_EQ(threads.started.size(), 1u) << "one worker takes them in turn";

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(work->finish_within(50ms)) << "the first task still hangs";
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
  release.set_value();
  EXPECT_TRUE(work->finish_within(60s));
  std::lock_guard lock(ran_mutex);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

TEST(SerialWork, TasksNoWorkerCouldTakeAreAnsweredAndLeaveNothingToWaitFor) {
  const auto work = std::make_shared<SerialWork>();
  std::string why;
  work->post(SerialWork::Task{[] { ADD_FAILURE() << "no worker ran it"; }, [&](const std::string& w) { why = w; }},
             [](const std::string&, std::function<void()>) { return Status(make_error("no threads left")); }, "w");
  EXPECT_EQ(why, "no threads left");
  EXPECT_TRUE(work->finish_within(0ms));
}

}  // namespace
}  // namespace kavel::startup
