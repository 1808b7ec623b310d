/*
 * Exercises the bridge between the page and the shell. It checks which URLs count as the app's own
 * origin and the request paths taken from them. It checks how the page's JSON calls are parsed
 * into an id, a command and arguments, and the scripts that settle calls and emit events back into
 * the page. It also covers dispatch to a command handler and serving embedded assets as responses.
 * The fake app collects the replies from dispatch, so their order and text can be checked after
 * the calls.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "shell/fake/fake_shell.h"
#include "support/deep_json.h"
#include "util/json.h"
#include "test_page.h"

namespace kavel::shell::bridge {
namespace {

using ::kavel::shell::testing::test_page_assets;

// URLs built from this build's origin ("kavel://app" on Linux, "http://kavel.localhost" on Windows).
const std::string kHost(kOrigin.substr(kScheme.size() + 3));
// Appends rest straight onto the origin, so rest can also change the host, as several negative
// cases below do.
std::string ours(std::string_view rest) { return std::string(kOrigin) + std::string(rest); }
// Places the origin's host between two pieces, to test other schemes, userinfo or slashes around
// the same host.
std::string with_host(std::string_view before, std::string_view after) {
  return std::string(before) + kHost + std::string(after);
}

TEST(AppOrigin, OnlyTheApplicationsOwnOriginCounts) {
  const std::string scheme(kScheme);
  // Each false case keeps the host text but changes what the URL means: a longer host, a port,
  // userinfo, a single-slash scheme, or another scheme. Only the exact origin followed by a path,
  // query, fragment or nothing counts.
  const std::pair<std::string, bool> cases[] = {
      {ours("/index.html"), true},
      {ours("/pets/pet-codex.webp?x=1#y"), true},
      {ours(""), true},
      {ours(".evil/index.html"), false},
      {ours(":81/index.html"), false},
      {ours("@evil/index.html"), false},
      {with_host(scheme + "://x@", "/index.html"), false},
      {scheme + "://other/index.html", false},
      {with_host(scheme + ":/", "/index.html"), false},
      {with_host("https://", "/index.html"), false},
      {"http://app/index.html", false},
      {"https://example.org/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
  };
  for (const auto& [url, mine] : cases) EXPECT_EQ(is_app_url(url), mine) << url;
}

TEST(AppOrigin, RequestPathDropsQueryAndFragment) {
  EXPECT_EQ(request_path(ours("/index.html")), "/index.html");
  EXPECT_EQ(request_path(ours("/main.js?v=2#top")), "/main.js");
  // An empty rest after the origin reads as the root path "/".
  EXPECT_EQ(request_path(ours("")), "/");
  EXPECT_EQ(request_path(std::string(kScheme) + "://other/index.html"), std::nullopt);
  // page_url adds the leading slash only when it is missing, so both forms give the same URL.
  EXPECT_EQ(page_url("index.html"), ours("/index.html"));
  EXPECT_EQ(page_url("/index.html"), ours("/index.html"));
}

TEST(BridgeMessage, ReadsIdCommandAndNamedArguments) {
  const Message m = parse_message(R"({"id":7,"cmd":"send_text","args":{"id":"s1","text":"hi"}})");
  EXPECT_EQ(m.id, 7u);
  EXPECT_EQ(m.cmd, "send_text");
  EXPECT_EQ(m.args, Json::parse(R"({"id":"s1","text":"hi"})"));
  EXPECT_TRUE(m.problem.empty());
}

TEST(BridgeMessage, AbsentOrNullArgumentsAreAnEmptyObject) {
  EXPECT_EQ(parse_message(R"({"id":1,"cmd":"get_state"})").args, Json::object());
  EXPECT_EQ(parse_message(R"({"id":1,"cmd":"get_state","args":null})").args, Json::object());
}

TEST(BridgeMessage, UnanswerableMessagesAreDroppedAndBadCallsRejected) {
  // A message with no usable id cannot be answered, so each of these parses to id 0: non-objects,
  // a missing id, and zero, negative, string or fractional ids.
  for (const char* text : {"", "[1]", "not json", R"({"cmd":"quit"})", R"({"id":0,"cmd":"quit"})",
                           R"({"id":-1,"cmd":"quit"})", R"({"id":"1","cmd":"quit"})", R"({"id":1.5,"cmd":"quit"})"}) {
    EXPECT_EQ(parse_message(text).id, 0u) << text;
  }
  // Once the id is valid the call can be answered, so a bad cmd or args type is kept as problem
  // text under that id.
  const Message no_cmd = parse_message(R"({"id":3,"cmd":5})");
  EXPECT_EQ(no_cmd.id, 3u);
  EXPECT_FALSE(no_cmd.problem.empty());
  const Message array_args = parse_message(R"({"id":4,"cmd":"quit","args":[1]})");
  EXPECT_EQ(array_args.id, 4u);
  EXPECT_EQ(array_args.problem, "invalid args for command `quit`: the arguments must be an object");
}

// A lone surrogate (half an emoji, cut in a typed answer) is refused by the JSON reader: the call is still
// answered, for the id that can be found in it, and only for a well-formed top-level id.
TEST(BridgeMessage, ACallTheReaderRefusesIsAnsweredForTheIdItCarries) {
  // The id must be a positive whole number at the top level, found outside strings and nested
  // values. The third case's inner id 99 and the brackets inside strings are passed over. An id
  // only inside args, a cut-off object, an array, or an id past 64 bits gives 0.
  const struct {
    const char* text;
    std::uint64_t id;
  } cases[] = {
      {R"({"id":12,"cmd":"send_text","args":{"id":"s1","text":"half \uD83D"}})", 12},
      {R"({"cmd":"answer_question","args":{"text":"\uDC00 {[\"}"}, "id" : 7 })", 7},
      {R"( { "args" : { "id" : 99, "list": [1, {"a": "]"}] } , "id": 5, "cmd": "x" )", 5},
      {R"({"id":3)", 0},
      {R"({"id":"3","cmd":"\uD800"})", 0},
      {R"({"id":-3,"cmd":"\uD800"})", 0},
      {R"({"id":3.5,"cmd":"\uD800"})", 0},
      {R"({"args":{"id":4},"cmd":"\uD800"})", 0},
      {R"(["id",4,"\uD800"])", 0},
      {R"({"id":0,"cmd":"\uD800"})", 0},
      {"not json", 0},
      {R"({"id":99999999999999999999999,"x":"\uD800"})", 0},
  };
  for (const auto& c : cases) {
    const Message m = parse_message(c.text);
    EXPECT_EQ(m.id, c.id) << c.text;
    // Only answerable calls carry the fixed unreadable-call problem. Messages with id 0 are
    // dropped, so their problem text is not checked.
    if (c.id != 0) {
      EXPECT_EQ(m.problem, kUnreadableCall) << c.text;
    }
  }
}

// A call nested past what the JSON reader takes (a page fault could send one) is answered, and never
// copied: a copy of 200,000 levels would overflow the stack of the thread that reads the page's calls.
TEST(BridgeMessage, ACallNestedTooDeeplyIsAnsweredUnread) {
  using kavel::testing::nested_json;
  // nested_json(200'000) builds 200,000 levels of nesting under args.a.
  const Message deep = parse_message(R"({"id":7,"cmd":"set_config","args":{"a":)" + nested_json(200'000) + "}}");
  EXPECT_EQ(deep.id, 7u);
  EXPECT_EQ(deep.problem, kTooDeepCall);
  // The command is left empty because the deep text is answered without being read into a Json
  // value.
  EXPECT_TRUE(deep.cmd.empty());
  // Deep text with no answerable id parses to id 0 and is dropped.
  EXPECT_EQ(parse_message(nested_json(200'000, true)).id, 0u);
  // Within the bound a call reads as any other.
  const Message fine =
      parse_message(R"({"id":8,"cmd":"set_config","args":{"a":)" + nested_json(json::kMaxDepth - 2) + "}}");
  EXPECT_EQ(fine.id, 8u);
  EXPECT_TRUE(fine.problem.empty());
  EXPECT_EQ(fine.args.dump(), R"({"a":)" + nested_json(json::kMaxDepth - 2) + "}");
}

TEST(BridgeScripts, CarryTextAsStringLiterals) {
  // The text travels as a JSON string literal, so the quotes and the newline arrive escaped.
  EXPECT_EQ(settle_script(9, false, "could not \"send\"\n"),
            R"(window.__KAVEL__&&window.__KAVEL__.__settle(9,false,"could not \"send\"\n");)");
  // The event payload is passed as a quoted string, so "</script>" stays inside a literal.
  EXPECT_EQ(emit_script("state", R"({"a":"</script>"})"),
            R"(window.__KAVEL__&&window.__KAVEL__.__emit("state","{\"a\":\"</script>\"}");)");
}

TEST(BridgeScripts, ScriptUsesTheBackendsChannelAndCarriesTheWindowsTheme) {
  // The backend's post function replaces @POST@, wrapped in parentheses, and the theme replaces
  // @THEME@. With no theme given, "system" is passed.
  const std::string s = script("function (t) { channel(t); }");
  EXPECT_NE(s.find("var post = (function (t) { channel(t); });"), std::string::npos);
  EXPECT_EQ(s.find("@POST@"), std::string::npos);
  EXPECT_EQ(s.find("@THEME@"), std::string::npos);
  EXPECT_NE(s.find(R"(})("system");)"), std::string::npos);
  EXPECT_NE(script("f", Theme::dark).find(R"(})("dark");)"), std::string::npos);
  EXPECT_NE(script("f", Theme::light).find(R"(})("light");)"), std::string::npos);
}

TEST(Dispatch, UnknownAndThrowingCommandsAreRejectedWithTheShellsMessage) {
  auto app = fake::FakeApp::create();
  // Any name other than "quit" returns false, which dispatch reports as not found. "boom" throws,
  // so dispatch must turn the exception into a rejection that carries its message.
  const CommandHandler handler = [](CommandCall& call) {
    if (call.name() == "boom") throw std::runtime_error("bad state");
    if (call.name() != "quit") return false;
    call.reply().resolve_null();
    return true;
  };
  dispatch(handler, app->make_call("quit", Json::object()));
  dispatch(handler, app->make_call("Quit", Json::object()));
  dispatch(handler, app->make_call("boom", Json::object()));
  // A null handler rejects every call as not found.
  dispatch(nullptr, app->make_call("quit", Json::object()));
  const auto replies = app->replies();
  // Four calls give four replies in call order, one per dispatch.
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(replies[0].text, "null");
  EXPECT_FALSE(replies[1].ok);
  EXPECT_EQ(replies[1].text, "command Quit not found");
  EXPECT_FALSE(replies[2].ok);
  EXPECT_EQ(replies[2].text, "command boom failed: bad state");
  EXPECT_EQ(replies[3].text, "command quit not found");
}

TEST(Respond, ServesAssetsDecompressedWithTypeAndPolicy) {
  // The query is dropped before lookup, and the given policy comes back as the only header.
  const Response r = respond(test_page_assets(), ours("/index.html?x"), "default-src 'self'");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_NE(r.body.find("<title>shell test</title>"), std::string::npos);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(r.headers[0].second, "default-src 'self'");
}

TEST(Respond, MissingAssetsAndOtherOriginsAreNotFound) {
  // "/" has no asset, and lookup is exact, so changed case and "/./" do not resolve. Another host
  // is refused before any lookup.
  for (const std::string& url : {ours("/nothing.html"), ours("/"), ours("/INDEX.HTML"),
                                 std::string(kScheme) + "://other/index.html", ours("/./index.html")}) {
    const Response r = respond(test_page_assets(), url, "default-src 'self'");
    EXPECT_EQ(r.status, 404) << url;
    // A 404 still carries the policy header.
    EXPECT_EQ(r.headers.size(), 1u) << url;
  }
}

}  // namespace
}  // namespace kavel::shell::bridge
