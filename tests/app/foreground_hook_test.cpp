#include "app/foreground_hook.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

namespace kavel::app {
namespace {

TEST(ExeFromImagePath, LastComponentTrimmedAndAsciiLowerCased) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/usr/bin/sleep", "sleep"},
      {"/opt/My Apps/ Editor.EXE ", "editor.exe"},
      {"/opt/\xC3\x89" "DIT.exe", "\xC3\x89" "dit.exe"},  // only A-Z are lower-cased
      {"tool.exe", "tool.exe"},
      {"/usr/bin/", std::nullopt},
      {"/usr/bin/..", std::nullopt},
      {"/usr/bin/ \t", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [path, exe] : cases) EXPECT_EQ(exe_from_image_path(path), exe) << path;
}

TEST(LabelFromDescription, CleanedDescriptionElseNameFromExe) {
  EXPECT_EQ(label_from_description("  Kavel \t Test   Editor ", "editor.exe"), "Kavel Test Editor");
  EXPECT_EQ(label_from_description(std::string(41, 'a'), "editor.exe"), std::string(39, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(label_from_description(std::nullopt, "tool.exe"), "Tool");
  EXPECT_EQ(label_from_description(" \n ", "tool.exe"), "Tool");
}

// Image paths and descriptions of a made-up machine, counting how often each file is read.
struct FakeMachine {
  std::map<platform::ProcessId, std::string> images;
  std::map<std::string, std::string> descriptions;
  std::map<std::string, int> description_reads;

  ExecutableLookups lookups() {
    ExecutableLookups l;
    l.image_path = [this](platform::ProcessId pid) -> std::optional<std::string> {
      const auto it = images.find(pid);
      if (it == images.end()) return std::nullopt;
      return it->second;
    };
    l.file_description = [this](std::string_view path) -> std::optional<std::string> {
      ++description_reads[std::string(path)];
      const auto it = descriptions.find(std::string(path));
      if (it == descriptions.end()) return std::nullopt;
      return it->second;
    };
    return l;
  }
};

TEST(ForegroundApp, LabelsComeFromTheFileOnceThenFromTheCache) {
  FakeMachine machine;
  machine.images = {{10, "/apps/tool.exe"}, {11, "/apps/tool.exe"}, {20, "/apps/Editor.exe"},
                    {21, "/other/editor.exe"}, {30, "/apps/"}, {31, ""}};
  machine.descriptions = {{"/apps/Editor.exe", " Text  Editor "}};
  const ExecutableLookups lookups = machine.lookups();
  LabelCache labels;

  EXPECT_EQ(foreground_app(10, labels, lookups), (CoverApp{"tool.exe", "Tool"}));
  // Another process of the same file, and the same one again: the fallback label is cached too.
  EXPECT_EQ(foreground_app(11, labels, lookups), (CoverApp{"tool.exe", "Tool"}));
  EXPECT_EQ(foreground_app(10, labels, lookups), (CoverApp{"tool.exe", "Tool"}));
  EXPECT_EQ(machine.description_reads["/apps/tool.exe"], 1);

  EXPECT_EQ(foreground_app(20, labels, lookups), (CoverApp{"editor.exe", "Text Editor"}));
  EXPECT_EQ(foreground_app(20, labels, lookups), (CoverApp{"editor.exe", "Text Editor"}));
  EXPECT_EQ(machine.description_reads["/apps/Editor.exe"], 1);
  // The cache is keyed by the full path, not the file name.
  EXPECT_EQ(foreground_app(21, labels, lookups), (CoverApp{"editor.exe", "Editor"}));

  // No image path, no file name in it: no application, and nothing read or cached.
  EXPECT_EQ(foreground_app(99, labels, lookups), std::nullopt);
  EXPECT_EQ(foreground_app(30, labels, lookups), std::nullopt);
  EXPECT_EQ(foreground_app(31, labels, lookups), std::nullopt);
  EXPECT_EQ(machine.description_reads.size(), 3u);
  EXPECT_EQ(labels.find("/apps/"), std::nullopt);
}

TEST(OnForegroundEvent, EmitsOnlyOnceAnEmitterIsSetAndKeepsTheFirst) {
  FakeMachine machine;
  machine.images = {{10, "/apps/tool.exe"}, {20, "/apps/editor.exe"}};
  machine.descriptions = {{"/apps/editor.exe", "Editor \"Pro\""}};
  ForegroundHook hook;
  hook.lookups = machine.lookups();

  on_foreground_event(hook, 10);  // before the emitter: dropped, though the label is cached
  EXPECT_EQ(hook.labels.find("/apps/tool.exe"), "Tool");

  std::vector<std::pair<std::string, std::string>> first;
  std::vector<std::pair<std::string, std::string>> second;
  hook.emitter.set([&](std::string_view event, std::string payload) { first.emplace_back(event, payload); });
  hook.emitter.set([&](std::string_view event, std::string payload) { second.emplace_back(event, payload); });
  on_foreground_event(hook, 20);
  on_foreground_event(hook, 99);            // its executable cannot be read: an application without a name
  on_foreground_event(hook, std::nullopt);  // no process named at all: the same
  on_foreground_event(hook, 10);

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"foreground", R"({"exe":"editor.exe","label":"Editor \"Pro\""})"},
      {"foreground", R"({"exe":"","label":""})"},
      {"foreground", R"({"exe":"","label":""})"},
      {"foreground", R"({"exe":"tool.exe","label":"Tool"})"},
  };
  EXPECT_EQ(first, expected);
  EXPECT_TRUE(second.empty());
}

}  // namespace
}  // namespace kavel::app
