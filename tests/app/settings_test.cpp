/*
 * Checks the settings code: read_settings_json parses a strict JSON record into AppConfig with
 * defaults for absent keys, settings_file_text and app_config_to_json write it back in a fixed key
 * order, and set_config validates, normalises the cover list, writes the file and installs the
 * same list in the shared cover_list. choose_pet and read_pet keep a pet id in a file of its own.
 * Each test uses a fresh TempFolder as the profile.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/temp_folder.h"

namespace kavel::app {
namespace {

namespace fs = std::filesystem;
using kavel::testing::TempFolder;

// Reads at most 1 << 20 bytes; a failure becomes marker text carrying the message, so a mismatch
// shows the cause in the assertion output.
std::string read(const fs::path& p) {
  auto r = platform::read_whole_file(p, 1 << 20);
  return r ? *r : std::string("<unreadable: ") + r.message() + ">";
}

TEST(ReadSettingsJson, AbsentKeysTakeDefaultsAndUnknownKeysAreIgnored) {
  // Leading white space, a trailing newline and an unknown key holding arrays and null are all
  // accepted; every field but name keeps its default.
  auto c = read_settings_json(" \r\n\t{\"name\":\"Ana\",\"extra\":[1,{\"x\":null}]}\n");
  ASSERT_TRUE(c.ok()) << c.message();
  AppConfig expected;
  expected.name = "Ana";
  EXPECT_EQ(*c, expected);

  // Cover entries may lack exe or label, which then read as empty, and remindMins 0 is taken as
  // given rather than replaced by the default.
  auto covers = read_settings_json(R"({"coverApps":[{"exe":"Code.exe"},{"label":"L","other":1}],"remindMins":0})");
  ASSERT_TRUE(covers.ok());
  EXPECT_EQ(covers->remind_mins, 0u);
  EXPECT_EQ(covers->cover_apps, (std::vector<CoverApp>{{"Code.exe", ""}, {"", "L"}}));
}

TEST(ReadSettingsJson, AnUnknownKeyIsSkippedWhateverItsValueHolds) {
  // A key given twice counts only in the record and in a cover-list entry.
  const char* texts[] = {
      R"({"name":"A","x":{"a":1,"a":2}})",
      R"({"name":"A","x":[{"a":1},{"a":{"b":1,"b":2}}]})",
      R"({"x":{"coverApps":[{"exe":"y","exe":"z"}]},"name":"A"})",
      R"({"name":"A","coverApps":[{"exe":"a","x":{"b":1,"b":2}}]})",
  };
  // In the third text coverApps sits inside an unknown key, so it is skipped and not read as the
  // cover list.
  for (const char* text : texts) {
    auto c = read_settings_json(text);
    ASSERT_TRUE(c.ok()) << text;
    EXPECT_EQ(c->name, "A") << text;
  }
}

TEST(ReadSettingsJson, NestingPastASaneDepthReadsAsTheDefaults) {
  const auto nested = [](std::size_t levels) {
    return R"({"name":"A","x":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // A hundred levels of nesting under an unknown key are accepted; three million make the read
  // fail.
  auto shallow = read_settings_json(nested(100));
  ASSERT_TRUE(shallow.ok());
  EXPECT_EQ(shallow->name, "A");
  EXPECT_FALSE(read_settings_json(nested(3'000'000)).ok());
}

TEST(ReadSettingsJson, AnyFaultFailsTheWholeRead) {
  // remindMins must be a plain non-negative integer within 32 bits, so -1, 5.0, 5e0 and 4294967296
  // fail; wrong types, null, repeated keys, bytes before or text after the object, text that is
  // not UTF-8, an empty or cut-off text and a top-level array fail too.
  const char* bad[] = {
      R"({"remindMins":-1})",
      R"({"remindMins":5.0})",
      R"({"remindMins":5e0})",
      R"({"remindMins":4294967296})",
      R"({"muted":"yes"})",
      R"({"name":null})",
      R"({"name":"a","name":"b"})",
      R"({"coverApps":[{"exe":"a","exe":"b"}]})",
      R"({"coverApps":[{"exe":1}]})",
      R"({"coverApps":{}})",
      "\xEF\xBB\xBF{}",
      "{} x",
      "{\"name\":\"caf\xE9\"}",  // not UTF-8
      "",
      "{\"name\":\"Ana\"",
      "[]",
  };
  for (const char* text : bad) EXPECT_FALSE(read_settings_json(text).ok()) << text;
  // 4294967295, the largest 32-bit value, is the top of the accepted range.
  EXPECT_EQ(read_settings_json(R"({"remindMins":4294967295})")->remind_mins, 4294967295u);
}

// The file uses two-space indentation, one key per line in a fixed order, escapes quote, backslash
// and newline, and ends without a newline.
TEST(SettingsFile, ExactLayoutAndCompactReply) {
  AppConfig c;
  c.name = "A \"q\" \\ \n";
  c.cover_apps = {{"a.exe", "A"}, {"b.exe", "B"}};
  EXPECT_EQ(settings_file_text(c),
            "{\n"
            "  \"name\": \"A \\\"q\\\" \\\\ \\n\",\n"
            "  \"voiceUri\": \"\",\n"
            "  \"style\": \"standard\",\n"
            "  \"muted\": false,\n"
            "  \"theme\": \"system\",\n"
            "  \"petAlways\": false,\n"
            "  \"remindMins\": 5,\n"
            "  \"coverApps\": [\n"
            "    {\n"
            "      \"exe\": \"a.exe\",\n"
            "      \"label\": \"A\"\n"
            "    },\n"
            "    {\n"
            "      \"exe\": \"b.exe\",\n"
            "      \"label\": \"B\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // An empty cover list is written as [] on the last key's line, and the compact reply shows the
  // defaults: style standard, theme system, remindMins 5.
  EXPECT_NE(settings_file_text(AppConfig{}).find("\"coverApps\": []\n}"), std::string::npos);
  EXPECT_EQ(app_config_to_json(AppConfig{}),
            R"({"name":"","voiceUri":"","style":"standard","muted":false,"theme":"system","petAlways":false,)"
            R"("remindMins":5,"coverApps":[]})");
  // What is written reads back the same.
  EXPECT_EQ(*read_settings_json(settings_file_text(c)), c);
}

// Loading with no file gives the defaults; saving drops the duplicate and the entry without an
// executable, trims and lower-cases the rest, and fills the empty label from the executable name.
TEST(SetConfig, WritesTheNormalisedRecordAndReadsBack) {
  TempFolder profile;
  EXPECT_EQ(load_config(profile.path()), AppConfig{});
  EXPECT_FALSE(fs::exists(config_path(profile.path())));  // reading creates nothing

  AppConfig c;
  c.theme = "dark";
  c.cover_apps = {{" Editor.EXE ", ""}, {"editor.exe", "Second"}, {"", "nameless"}};
  ASSERT_TRUE(set_config(profile.path(), c).ok());
  const AppConfig loaded = load_config(profile.path());
  EXPECT_EQ(loaded.theme, "dark");
  EXPECT_EQ(loaded.cover_apps, (std::vector<CoverApp>{{"editor.exe", "Editor"}}));
  EXPECT_EQ(cover_list().snapshot(), loaded.cover_apps);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(settings_folder(profile.path())), fs::directory_iterator{}), 1);
}

TEST(SetConfig, ARecordPastItsLimitsIsRefusedBeforeAnythingChanges) {
  // Limits count characters, not bytes: 1000 two-byte characters pass as a name. An executable
  // name is measured after trimming, so 256 + 4 = 260 passes while 257 + 4 = 261 is refused,
  // though the untrimmed text has 265.
  const std::string e_acute = "\xc3\xa9";
  std::string thousand_two_byte;
  for (int i = 0; i < 1000; ++i) thousand_two_byte += e_acute;
  struct Case {
    const char* what;
    void (*change)(AppConfig&, const std::string&);
    std::string value;
    std::string message;  // empty: saved
  };
  const Case cases[] = {
      {"name", [](AppConfig& c, const std::string& v) { c.name = v; }, std::string(1000, 'n'), ""},
      {"name", [](AppConfig& c, const std::string& v) { c.name = v; }, std::string(1001, 'n'),
       "name is too long: 1001 characters, the limit is 1000"},
      {"name in characters", [](AppConfig& c, const std::string& v) { c.name = v; }, thousand_two_byte, ""},
      {"voiceUri", [](AppConfig& c, const std::string& v) { c.voice_uri = v; }, std::string(5000, 'v'),
       "voiceUri is too long: 5000 characters, the limit is 1000"},
      {"style", [](AppConfig& c, const std::string& v) { c.style = v; }, std::string(1001, 's'),
       "style is too long: 1001 characters, the limit is 1000"},
      {"theme", [](AppConfig& c, const std::string& v) { c.theme = v; }, std::string(1001, 't'),
       "theme is too long: 1001 characters, the limit is 1000"},
      {"exe", [](AppConfig& c, const std::string& v) { c.cover_apps = {{v, ""}}; }, std::string(256, 'x') + ".exe",
       ""},
      {"exe", [](AppConfig& c, const std::string& v) { c.cover_apps = {{v, ""}}; },
       "  " + std::string(257, 'x') + ".exe  ",
       "a cover-list executable name is too long: 261 characters, the limit is 260"},
  };
  for (const Case& c : cases) {
    TempFolder profile;
    // cover_list() is shared, so each case first installs a known entry that a refused save must
    // leave in place, with no settings file written.
    cover_list().replace({{"kept.exe", "Kept"}});
    AppConfig config;
    c.change(config, c.value);
    const Status s = set_config(profile.path(), config);
    EXPECT_EQ(s.ok(), c.message.empty()) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(s.message(), c.message) << c.what;
      EXPECT_FALSE(fs::exists(config_path(profile.path()))) << c.what;
      EXPECT_EQ(cover_list().snapshot(), (std::vector<CoverApp>{{"kept.exe", "Kept"}})) << c.what;
    } else {
      EXPECT_EQ(load_config(profile.path()), [&] {
        AppConfig normalised = config;
        normalised.cover_apps = normalize_cover_apps(config.cover_apps);
        return normalised;
      }()) << c.what << ": what is saved reads back";
    }
  }
}

// The page goes back to the saved settings when a save fails; the list in force must be that one too.
TEST(SetConfig, AFailedWriteChangesNothingTheCoverListIncluded) {
  struct Case {
    const char* what;
    void (*arrange)(const TempFolder& t);
    const char* failure;  // a piece of the message
  };
  // A file named .config inside the profile blocks making the settings folder, and a folder at the
  // settings file's path blocks writing it; either way the previously installed cover list stays.
  const Case cases[] = {
      {"the settings folder cannot be made", [](const TempFolder& t) { t.write("profile/.config", "a file"); },
       "(os error "},
      {"the settings file is a folder",
       [](const TempFolder& t) { fs::create_directories(config_path(t / "profile")); }, "not a regular file"},
  };
  for (const Case& c : cases) {
    TempFolder t;
    c.arrange(t);
    cover_list().replace({{"kept.exe", "Kept"}});
    AppConfig config;
    config.cover_apps = {{"tool.exe", ""}};
    const Status s = set_config(t / "profile", config);
    ASSERT_FALSE(s.ok()) << c.what;
    EXPECT_NE(s.message().find(c.failure), std::string::npos) << c.what << ": " << s.message();
    EXPECT_EQ(cover_list().snapshot(), (std::vector<CoverApp>{{"kept.exe", "Kept"}})) << c.what;
  }
}

TEST(ChoosePet, TrimsAndChecksTheId) {
  TempFolder profile;
  // With no pet file, the default is "fireball".
  EXPECT_EQ(read_pet(profile.path()), "fireball");
  ASSERT_TRUE(choose_pet(profile.path(), " rocky ").ok());
  EXPECT_EQ(read(pet_path(profile.path())), "rocky");
  EXPECT_EQ(read_pet(profile.path()), "rocky");
  // Ids are case-sensitive, white space alone trims to an empty id, and a refused choice leaves
  // the file as it was.
  EXPECT_EQ(choose_pet(profile.path(), "Rocky").message(), "unknown pet: Rocky");
  EXPECT_EQ(choose_pet(profile.path(), "  ").message(), "unknown pet: ");
  EXPECT_EQ(read(pet_path(profile.path())), "rocky");
}

TEST(ReadPet, TrimmedKnownIdsOnly) {
  TempFolder profile;
  const std::pair<const char*, const char*> cases[] = {
      {" rocky\n", "rocky"}, {"Rocky", "fireball"}, {"null-signal", "null-signal"}, {"", "fireball"}};
  for (const auto& [contents, pet] : cases) {
    // The file's text is trimmed before the check; an unknown or empty id falls back to
    // "fireball".
    profile.write(".config/glimmerdeck/pet", contents);
    EXPECT_EQ(read_pet(profile.path()), pet) << contents;
  }
}

}  // namespace
}  // namespace kavel::app
