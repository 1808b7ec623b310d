#include "platform/linux/power_supply.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/temp_folder.h"

namespace kavel::platform::linux_os {
namespace {

using kavel::testing::TempFolder;
using Supply = std::map<std::string, std::string>;  // attribute file -> its line

struct Raw {
  int ac;
  int flag;
  int percent;
  bool operator==(const Raw&) const = default;
};

Raw read(const std::map<std::string, Supply>& supplies) {
  TempFolder root;
  for (const auto& [name, attributes] : supplies) {
    for (const auto& [file, line] : attributes) root.write(name + "/" + file, line + "\n");
  }
  const auto s = power_status_from(root.path());
  EXPECT_TRUE(s.has_value());
  return s ? Raw{s->ac_line_status, s->battery_flag, s->battery_life_percent} : Raw{-1, -1, -1};
}

const Supply kMainsOn = {{"type", "Mains"}, {"online", "1"}};
const Supply kMainsOff = {{"type", "Mains"}, {"online", "0"}};
Supply battery(std::string capacity, std::string status = "Discharging") {
  return {{"type", "Battery"}, {"capacity", std::move(capacity)}, {"status", std::move(status)}};
}

TEST(PowerStatusFrom, MapsSuppliesOntoTheWindowsValues) {
  EXPECT_EQ(read({}), (Raw{255, 128, 255}));
  EXPECT_EQ(read({{"AC", kMainsOn}}), (Raw{1, 128, 255}));
  EXPECT_EQ(read({{"AC", kMainsOff}, {"BAT0", battery("64")}}), (Raw{0, 0, 64}));
  EXPECT_EQ(read({{"AC", kMainsOn}, {"BAT0", battery("101")}}), (Raw{1, 0, 255}));
  // Without a mains entry the battery's own status tells whether it charges.
  EXPECT_EQ(read({{"BAT0", battery("80", "Charging")}}), (Raw{1, 0, 80}));
  EXPECT_EQ(read({{"BAT0", battery("80")}}), (Raw{0, 0, 80}));
  Supply absent = battery("50");
  absent["present"] = "0";
  EXPECT_EQ(read({{"AC", kMainsOn}, {"BAT0", absent}}), (Raw{1, 128, 255}));
  TempFolder empty;
  EXPECT_EQ(power_status_from(empty / "missing")->battery_flag, 128);
}

TEST(PowerStatusFrom, APeripheralsBatteryIsNotTheMachines) {
  Supply mouse = battery("40");
  mouse["scope"] = "Device";
  EXPECT_EQ(read({{"AC", kMainsOn}, {"hidpp_battery_0", mouse}}), (Raw{1, 128, 255}));
  Supply system = battery("77");
  system["scope"] = "System";
  EXPECT_EQ(read({{"AC", kMainsOff}, {"BAT0", system}, {"hidpp_battery_0", mouse}}), (Raw{0, 0, 77}));
}

}  // namespace
}  // namespace kavel::platform::linux_os
