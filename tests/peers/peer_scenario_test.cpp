// The harness as C++ tests use it: a scenario from a GoogleTest test, a real turn, and a teardown that leaves
// nothing running.

#include "peers/peer_scenario.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace kavel::testing {
namespace {

nlohmann::json read_json(const std::filesystem::path& file) {
  std::ifstream in(file);
  return nlohmann::json::parse(in, nullptr, false);
}

TEST(PeerScenario, RunsClaudeThroughATurnAndEndsEverything) {
  PeerScenario peers;
  KAVEL_REQUIRE_PEERS(peers);
  const auto claude = peers.claude({"--name", "cxx-peer", "--mode", "plan"});
  ASSERT_FALSE(claude.is_null());
  const std::string session = claude["session"];
  const int pid = claude["pid"];
  EXPECT_NE(peers.screen(session).find("plan mode on"), std::string::npos);

  ASSERT_FALSE(peers.reply({{"text", "Reply for the C++ test"}}).is_null());
  ASSERT_TRUE(peers.type(session, "Hello from C++"));
  EXPECT_NE(peers.wait_screen(session, "Reply for the C++ test").find("Reply for the C++ test"), std::string::npos);
  const auto turns = peers.wait_requests(1, {"--kind", "turn"});
  ASSERT_TRUE(turns.is_array());
  EXPECT_EQ(turns[0]["text"], "Hello from C++");

  const auto registry = read_json(claude["registry"].get<std::string>());
  EXPECT_EQ(registry["sessionId"], claude["sessionId"]);
  EXPECT_EQ(registry["name"], "cxx-peer");
  EXPECT_TRUE(std::filesystem::exists(claude["transcript"].get<std::string>()));

  const auto dir = peers.dir();
  const int server = peers.info()["server"]["pid"];
  const auto ended = peers.stop();
  ASSERT_FALSE(ended.is_null());
  EXPECT_TRUE(ended["left"].empty());
  EXPECT_FALSE(process_running(pid));
  EXPECT_FALSE(process_running(server));
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(PeerScenario, ReportsAFailingCommandWithItsMessage) {
  PeerScenario peers;
  KAVEL_REQUIRE_PEERS(peers);
  // A reply the model server cannot read is refused, and the test hears why.
  EXPECT_NONFATAL_FAILURE(peers.reply({{"words", "no such reply"}}), "needs \"text\"");
}

}  // namespace
}  // namespace kavel::testing
