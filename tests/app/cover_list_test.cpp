/*
 * Checks the cover-list helpers: cleaning labels, deriving a label from an executable name,
 * normalising a list of cover apps, matching a foreground executable against the installed list,
 * the stand-aside decision and JSON serialisation of one entry.
 */
#include "app/cover_list.h"

#include <gtest/gtest.h>

namespace kavel::app {
namespace {

TEST(CleanAppLabel, CollapsesWhiteSpaceAndCutsAtFortyCharacters) {
  EXPECT_EQ(clean_app_label("  Visual \t Studio\xE3\x80\x80" "Code  "), "Visual Studio Code");
  const std::string forty(40, 'a');
  EXPECT_EQ(clean_app_label(forty), forty);
  // Forty-one characters pass the limit, so 39 are kept and the ellipsis fills the fortieth place.
  EXPECT_EQ(clean_app_label(forty + "b"), std::string(39, 'a') + "\xE2\x80\xA6");
  // Trailing white space before the cut is dropped, then the ellipsis added.
  EXPECT_EQ(clean_app_label(std::string(38, 'a') + " bcd"), std::string(38, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(clean_app_label(" \t "), "");
}

TEST(LabelFromExe, DropsExeAndCapitalisesTheFirstCharacter) {
  // A bare ".exe" and an upper-case ".EXE" are kept whole, while the suffix is dropped from
  // notepad.exe.
  const std::pair<const char*, const char*> cases[] = {
      {"notepad.exe", "Notepad"}, {" tool.exe ", "Tool"}, {".exe", ".exe"}, {"", ""},
      {"app.EXE", "App.EXE"},     {"\xC3\x9F" "x.exe", "SSx"},              {"\xC3\xA9" "diteur", "\xC3\x89" "diteur"}};
  for (const auto& [exe, label] : cases) EXPECT_EQ(label_from_exe(exe), label) << exe;
}

TEST(NormalizeCoverApps, TrimsLowerCasesDeduplicatesAndCaps) {
  std::vector<CoverApp> apps = {{" Editor.EXE ", ""}, {"editor.exe", "Dup"}, {"", "Empty"}, {"\xC3\x89" "DIT.exe", "  Two   words "}};
  // The first four entries shrink to two, the duplicate and the empty executable falling out, so
  // app0 to app29 fill the rest and the cap works out at 32.
  for (int i = 0; i < 40; ++i) apps.push_back({"app" + std::to_string(i) + ".exe", "App"});
  const auto out = normalize_cover_apps(apps);
  ASSERT_EQ(out.size(), kMaxCoverApps);
  // The first spelling of a duplicate wins, so the label "Dup" is lost and the empty label is made
  // from the executable name.
  EXPECT_EQ(out[0], (CoverApp{"editor.exe", "Editor"}));
  EXPECT_EQ(out[1], (CoverApp{"\xC3\x89" "dit.exe", "Two words"}));  // only A-Z are lower-cased
  EXPECT_EQ(out[2].exe, "app0.exe");
  EXPECT_EQ(out.back().exe, "app29.exe");
}

TEST(CoverList, ListedAndStandingAside) {
  CoverList list;
  list.replace(normalize_cover_apps({{"editor.exe", ""}, {"\xC3\x89" "dit.exe", ""}}));
  EXPECT_TRUE(list.is_listed(" Editor.EXE "));
  EXPECT_FALSE(list.is_listed(""));
  EXPECT_FALSE(list.is_listed("\xC3\xA9" "dit.exe"));  // non-ASCII capitals match only as written
  EXPECT_TRUE(list.is_listed("\xC3\x89" "DIT.EXE"));
  // Of the three pairings shown, only true then false asks to stand aside.
  EXPECT_TRUE(should_stand_aside(true, false));
  EXPECT_FALSE(should_stand_aside(true, true));
  EXPECT_FALSE(should_stand_aside(false, false));
  EXPECT_EQ(serialize_cover_app({"a\"b.exe", "A"}), R"({"exe":"a\"b.exe","label":"A"})");
}

}  // namespace
}  // namespace kavel::app
