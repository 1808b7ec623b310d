/*
 * Covers the reply and argument types a command handler works with. A Reply wraps a completion
 * callback that runs once: the first resolve or reject wins across copies and threads. Dropping
 * the last copy without answering rejects the call. CommandCall reads typed arguments by key and
 * rejects mismatches with messages that name the command and the key. parse_version and StateStore
 * are checked alongside.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/fake/fake_shell.h"
#include "shell/shell.h"

namespace kavel::shell {
namespace {

// One run of a reply's completion, recorded for checking.
struct Completion {
  bool ok;
  std::string text;
};

TEST(Reply, CompletesExactlyOnceAcrossThreads) {
  std::mutex mutex;
  std::vector<Completion> seen;
  Reply reply("send_text", [&](bool ok, std::string text) {
    std::lock_guard lock(mutex);
    seen.push_back({ok, std::move(text)});
  });
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread captures its own copy of reply, and all the copies share one completion.
    // Even-numbered threads resolve and odd-numbered ones reject.
    threads.emplace_back([reply, i, &winners]() mutable {
      const bool won = i % 2 == 0 ? reply.resolve_null() : reply.reject("too late");
      if (won) ++winners;
    });
  }
  for (auto& t : threads) t.join();
  // resolve_null and reject return whether that call completed the reply, so exactly one thread
  // wins.
  EXPECT_EQ(winners.load(), 1);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_TRUE(reply.done());
}

TEST(Reply, LastCopyDroppedUnansweredRejects) {
  std::vector<Completion> seen;
  {
    Reply reply("get_state", [&](bool ok, std::string text) { seen.push_back({ok, std::move(text)}); });
    // The copy and the original are both dropped at the closing brace. With no reply sent, the
    // callback then runs once with a rejection.
    Reply copy = reply;
  }
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].ok);
  EXPECT_EQ(seen[0].text, "command get_state ended without a reply");
}

TEST(Reply, ResolvesWithJsonText) {
  std::vector<Completion> seen;
  Reply a("x", [&](bool ok, std::string text) { seen.push_back({ok, std::move(text)}); });
  // A Json value is serialised, while a std::string is passed on as JSON text unchanged.
  a.resolve(Json{{"h5Pct", 12}});
  Reply b("y", [&](bool ok, std::string text) { seen.push_back({ok, std::move(text)}); });
  b.resolve(std::string(R"({"claude":"running"})"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, R"({"h5Pct":12})");
  EXPECT_EQ(seen[1].text, R"({"claude":"running"})");
}

class Args : public ::testing::Test {
 protected:
  // Every call uses the command name "set_config", which the rejection messages below carry.
  CommandCall call(const char* args_json) { return app_->make_call("set_config", Json::parse(args_json)); }
  std::shared_ptr<fake::FakeApp> app_ = fake::FakeApp::create();
};

TEST_F(Args, ReadsEachTypeOnlyFromItsOwnJsonType) {
  const CommandCall c = call(R"({"name":"Ada","muted":true,"remindMins":5,"height":300,"frac":1.5,"nul":null,
                                 "big":4294967295,"neg":-1,"over":4294967296,"float":3.0,"str":"3"})");
  EXPECT_EQ(c.text("name").value(), "Ada");
  EXPECT_TRUE(c.boolean("muted").value());
  EXPECT_EQ(c.u32("remindMins").value(), 5u);
  EXPECT_EQ(c.u32("big").value(), 4294967295u);
  EXPECT_EQ(c.optional_number("height").value(), 300.0);
  EXPECT_EQ(c.optional_number("frac").value(), 1.5);
  // optional_number gives nullopt for both null and an absent key, but fails on strings and
  // booleans.
  EXPECT_EQ(c.optional_number("nul").value(), std::nullopt);
  EXPECT_EQ(c.optional_number("absent").value(), std::nullopt);

  // u32 accepts only whole numbers from 0 to 4294967295. -1, 4294967296 and 1.5 fail, and so does
  // 3.0 although it is whole. Strings, booleans and null fail as well.
  for (const char* key : {"neg", "over", "frac", "float", "str", "muted", "nul"}) EXPECT_FALSE(c.u32(key).ok()) << key;
  for (const char* key : {"remindMins", "muted", "nul"}) EXPECT_FALSE(c.text(key).ok()) << key;
  for (const char* key : {"name", "remindMins", "nul"}) EXPECT_FALSE(c.boolean(key).ok()) << key;
  EXPECT_FALSE(c.optional_number("str").ok());
  EXPECT_FALSE(c.optional_number("muted").ok());
}

TEST_F(Args, RejectionsNameTheCommandAndTheKey) {
  const CommandCall c = call(R"({"muted":"yes"})");
  // A missing key and a wrongly typed key are both reported under the same "invalid args" prefix,
  // naming the key and the command.
  EXPECT_EQ(c.text("name").message(), "invalid args `name` for command `set_config`: command set_config missing required key name");
  EXPECT_EQ(c.boolean("muted").message(), "invalid args `muted` for command `set_config`: expected a boolean");
}

TEST(Version, ParsesSemanticVersionsOnly) {
  const auto v = parse_version("0.2.0");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, (Version{0, 2, 0, "", ""}));
  const auto full = parse_version("1.4.10-rc.1+build.7");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(*full, (Version{1, 4, 10, "rc.1", "build.7"}));
  // Refused versions: missing or extra parts, leading zeros in a number or in a numeric
  // prerelease, an empty prerelease or build, a "v" prefix, an empty part, and leading space.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3+", "v1.2.3",
                          "1..3", " 1.2.3"}) {
    EXPECT_FALSE(parse_version(bad).ok()) << bad;
  }
}

TEST(StateStore, FindsValuesByType) {
  StateStore store;
  // Values are found by their type, so get<double> returns null when no double was managed.
  store.manage(std::make_shared<int>(5));
  store.manage(std::make_shared<std::string>("x"));
  EXPECT_EQ(*store.get<int>(), 5);
  EXPECT_EQ(*store.get<std::string>(), "x");
  EXPECT_EQ(store.get<double>(), nullptr);
}

}  // namespace
}  // namespace kavel::shell
