/*
 * Tests parse_launch_arguments, which turns a command line into a scan flag and a restart count.
 * One table checks the scan switch. The other checks how a --respawn value is parsed, and that a
 * malformed one falls back to zero rather than failing.
 */
#include "main/launch.h"

#include <gtest/gtest.h>

namespace kavel::startup {
namespace {

TEST(LaunchArguments, ScanAnywhereWinsOnlyWhenExact) {
  struct Case {
    std::vector<std::string> args;
    bool scan;
  };
  // Only the exact, case-sensitive token "--scan" counts, and it may sit anywhere after the
  // program name. A value, a different case or a single dash all leave scan off.
  const Case cases[] = {
      {{"glimmerdeck"}, false},
      {{"glimmerdeck", "--scan"}, true},
      {{"glimmerdeck", "--respawn=2", "extra", "--scan"}, true},
      {{"glimmerdeck", "--scan=1"}, false},
      {{"glimmerdeck", "--SCAN"}, false},
      {{"glimmerdeck", "-scan"}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_launch_arguments(c.args).scan, c.scan) << c.args.back();
  // With --scan present the restart count is 0, even though a valid --respawn=3 comes first.
  EXPECT_EQ(parse_launch_arguments({"glimmerdeck", "--respawn=3", "--scan"}), (LaunchOptions{true, 0}));
}

TEST(LaunchArguments, RestartCountFromTheFirstRespawnSwitch) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t count;
  };
  // A value may have one leading plus and surrounding whitespace, and may reach the full uint32
  // range. Anything else gives 0: a sign, trailing junk, overflow, an empty value, an inner space,
  // or a value in the next argument. Only the first --respawn= is read, so a bad first one is not
  // rescued by a later valid one.
  const Case cases[] = {
      {{"glimmerdeck", "--respawn=+3"}, 3},
      {{"glimmerdeck", "--respawn= 7 "}, 7},
      {{"glimmerdeck", "--respawn=\t7\n"}, 7},
      {{"glimmerdeck", "--respawn=4294967295"}, 4294967295u},
      {{"glimmerdeck", "--respawn=-1"}, 0},
      {{"glimmerdeck", "--respawn=3x"}, 0},
      {{"glimmerdeck", "--respawn=4294967296"}, 0},
      {{"glimmerdeck", "--respawn=99999999999999999999999"}, 0},
      {{"glimmerdeck", "--respawn="}, 0},
      {{"glimmerdeck", "--respawn=+"}, 0},
      {{"glimmerdeck", "--respawn=++1"}, 0},
      {{"glimmerdeck", "--respawn=1 2"}, 0},
      {{"glimmerdeck", "--respawn"}, 0},
      {{"glimmerdeck", "--respawn", "5"}, 0},
      {{"glimmerdeck", "--respawn=2", "--respawn=5"}, 2},
      {{"glimmerdeck", "--respawn=x", "--respawn=5"}, 0},
      {{"glimmerdeck", "other", "--respawn=1"}, 1},
      {{"glimmerdeck"}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_launch_arguments(c.args).restart_count, c.count) << c.args.back();
}

}  // namespace
}  // namespace kavel::startup
