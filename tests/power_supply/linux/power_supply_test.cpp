/*
 * Tests power_status_from, which reads a folder laid out as one subfolder per power supply with
 * one file per attribute, and yields a line status, a battery flag and a battery percent. Each
 * case builds such a folder through read() and compares the three numbers as a Raw. The expected
 * numbers show 255 where no line or percent is known and a flag of 128 when no machine battery
 * counts.
 */
#include "platform/linux/power_supply.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/temp_folder.h"

namespace kavel::platform::linux_os {
namespace {

using kavel::testing::TempFolder;
using Supply = std::map<std::string, std::string>;  // attribute file -> its line

// Only these three fields are compared, so a failing case prints all of them side by side.
struct Raw {
  int ac;
  int flag;
  int percent;
  bool operator==(const Raw&) const = default;
};

Raw read(const std::map<std::string, Supply>& supplies) {
  TempFolder root;
  for (const auto& [name, attributes] : supplies) {
    // Each value gets a trailing newline, so the code under test must cope with it.
    for (const auto& [file, line] : attributes) root.write(name + "/" + file, line + "\n");
  }
  const auto s = power_status_from(root.path());
  EXPECT_TRUE(s.has_value());
  // An empty result has already failed the EXPECT above; returning -1s avoids dereferencing it and
  // makes the comparison fail too.
  return s ? Raw{s->ac_line_status, s->battery_flag, s->battery_life_percent} : Raw{-1, -1, -1};
}

const Supply kMainsOn = {{"type", "Mains"}, {"online", "1"}};
const Supply kMainsOff = {{"type", "Mains"}, {"online", "0"}};
// Defaults to Discharging, so the line status comes from the other supplies unless a case says
// Charging.
Supply battery(std::string capacity, std::string status = "Discharging") {
  return {{"type", "Battery"}, {"capacity", std::move(capacity)}, {"status", std::move(status)}};
}

TEST(PowerStatusFrom, MapsSuppliesOntoTheWindowsValues) {
  EXPECT_EQ(read({}), (Raw{255, 128, 255}));
  EXPECT_EQ(read({{"AC", kMainsOn}}), (Raw{1, 128, 255}));
  EXPECT_EQ(read({{"AC", kMainsOff}, {"BAT0", battery("64")}}), (Raw{0, 0, 64}));
  // A capacity of 101 falls outside 0 to 100, so the percent is 255 even though a battery counts
  // (flag 0).
  EXPECT_EQ(read({{"AC", kMainsOn}, {"BAT0", battery("101")}}), (Raw{1, 0, 255}));
  // Without a mains entry the battery's own status tells whether it charges.
  EXPECT_EQ(read({{"BAT0", battery("80", "Charging")}}), (Raw{1, 0, 80}));
  EXPECT_EQ(read({{"BAT0", battery("80")}}), (Raw{0, 0, 80}));
  Supply absent = battery("50");
  absent["present"] = "0";
  // A present value of 0 drops the battery, leaving the same result as mains alone.
  EXPECT_EQ(read({{"AC", kMainsOn}, {"BAT0", absent}}), (Raw{1, 128, 255}));
  TempFolder empty;
  // A root that does not exist still yields a status, which is dereferenced here without a check.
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

Supply battery_energy(std::string now, std::string full, std::string status = "Discharging") {
  // Capacity 0 is a placeholder that the energy figures or a later assignment replace.
  Supply s = battery("0", std::move(status));
  s["energy_now"] = std::move(now);
  s["energy_full"] = std::move(full);
  return s;
}

TEST(PowerStatusFrom, SeveralBatteriesAreOneChargeByTheirEnergy) {
  // 10 % of 20 Wh and 90 % of 60 Wh: 56 of 80 Wh.
  Supply low = battery_energy("2000000", "20000000");
  low["capacity"] = "10";
  Supply high = battery_energy("54000000", "60000000");
  high["capacity"] = "90";
  EXPECT_EQ(read({{"AC", kMainsOff}, {"BAT0", low}, {"BAT1", high}}), (Raw{0, 0, 70}));
  // Swapping the batteries must give the same weighted 56 of 80 Wh, that is 70.
  EXPECT_EQ(read({{"AC", kMainsOff}, {"BAT0", high}, {"BAT1", low}}), (Raw{0, 0, 70}));
  // Batteries that report charge (µAh) are weighed by it at their design voltage.
  Supply by_charge = battery("50");
  by_charge["charge_now"] = "1000000";
  by_charge["charge_full"] = "4000000";
  by_charge["voltage_min_design"] = "10000000";  // 10 Wh of 40 Wh
  // 1 Ah at 10 V is 10 Wh, added to 40 of 40 Wh, gives 50 of 80 Wh, or 62.5, which is expected to
  // round to 63.
  EXPECT_EQ(read({{"BAT0", by_charge}, {"BAT1", battery_energy("40000000", "40000000")}}), (Raw{0, 0, 63}));
  // Without every battery's energy they count alike.
  EXPECT_EQ(read({{"BAT0", battery("10")}, {"BAT1", battery("90")}}), (Raw{0, 0, 50}));
  // BAT0 has no energy figures, so 10 and 90 are simply averaged to 50.
  EXPECT_EQ(read({{"BAT0", battery("10")}, {"BAT1", high}}), (Raw{0, 0, 50}));
}

TEST(PowerStatusFrom, ChargesWhenAnySupplyIsOnlineOrAnyBatteryCharges) {
  const Supply usb_on = {{"type", "USB"}, {"online", "1"}};
  const Supply usb_off = {{"type", "USB"}, {"online", "0"}};
  const Supply usb_c_on = {{"type", "USB_C"}, {"online", "1"}};
  EXPECT_EQ(read({{"AC", kMainsOff}, {"ucsi-source-psy-1", usb_on}, {"BAT0", battery("64")}}), (Raw{1, 0, 64}));
  EXPECT_EQ(read({{"AC", kMainsOff}, {"usb-c", usb_c_on}, {"BAT0", battery("64")}}), (Raw{1, 0, 64}));
  EXPECT_EQ(read({{"AC", kMainsOff}, {"ucsi-source-psy-1", usb_off}, {"BAT0", battery("64")}}), (Raw{0, 0, 64}));
  // The battery says it charges though the mains entry says offline.
  EXPECT_EQ(read({{"AC", kMainsOff}, {"BAT0", battery("64", "Charging")}}), (Raw{1, 0, 64}));
  EXPECT_EQ(read({{"AC", kMainsOff}, {"BAT0", battery("64")}, {"BAT1", battery("64", "Charging")}}), (Raw{1, 0, 64}));
  // A peripheral's charger is not the machine's.
  Supply dock = usb_on;
  dock["scope"] = "Device";
  // A Device-scoped USB supply is online, yet the line status stays 0.
  EXPECT_EQ(read({{"AC", kMainsOff}, {"dock", dock}, {"BAT0", battery("64")}}), (Raw{0, 0, 64}));
}

}  // namespace
}  // namespace kavel::platform::linux_os
