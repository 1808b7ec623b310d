#pragma once
// The parts of the page bridge that every backend shares: the application's origin, the injected script,
// the message format in both directions, and how a request under the origin is answered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace kavel::shell::bridge {

// The application's own scheme and origin. On Linux a scheme of its own, plain (not registered as secure),
// like the pages it serves. WebView2 hands a program only http and https requests through its resource
// filter, so on Windows the origin is a host under "localhost", a name that never leaves the machine; the
// filter answers every request under it.
#ifdef _WIN32
inline constexpr std::string_view kScheme = "http";
inline constexpr std::string_view kOrigin = "http://kavel.localhost";
#else
inline constexpr std::string_view kScheme = "kavel";
inline constexpr std::string_view kOrigin = "kavel://app";
#endif

// "kavel://app/index.html" for "index.html".
std::string page_url(std::string_view relative);
// True only for URLs of the application's own origin: same scheme, same host, no port, no user.
bool is_app_url(std::string_view url);
// The asset path of an application URL ("/index.html"), without query and fragment; nothing for other URLs.
std::optional<std::string> request_path(std::string_view url);

// The bridge script, with `post_expression` a JavaScript expression, evaluated once at document start, that
// gives a function taking one string and handing it to the native side. It also puts the window's theme on
// the document's root element, before the page's own scripts and styles.
std::string script(std::string_view post_expression, Theme theme = Theme::system);

// One call from the page, {"id": n, "cmd": "...", "args": {...}}.
struct Message {
  std::uint64_t id = 0;  // 0: the message is unusable and cannot even be answered
  std::string cmd;
  Json args;
  std::string problem;  // non-empty: answer the call with this rejection instead of running it
};
// A call the native JSON reader refuses (a lone surrogate such as half an emoji in a typed text is one) is
// still answered, with kUnreadableCall, when its id can be found.
Message parse_message(std::string_view text);
inline constexpr std::string_view kUnreadableCall = "the call could not be read: it is not valid JSON text";
// A call nested deeper than any reader here takes (json::kMaxDepth) is answered with kTooDeepCall.
inline constexpr std::string_view kTooDeepCall = "the call could not be read: it is nested too deeply";
// The top-level "id" of a text shaped like a call, read by its structure alone; nothing when it has none.
std::optional<std::uint64_t> salvage_id(std::string_view text);

// Scripts the native side evaluates in the page.
std::string settle_script(std::uint64_t id, bool ok, std::string_view text);
std::string emit_script(std::string_view event, std::string_view payload_json);

// Runs the handler for one call; rejects unknown commands and handlers that throw, with the shell's messages.
void dispatch(const CommandHandler& handler, CommandCall call);
std::string unknown_command_message(std::string_view name);

// The answer to one request under the application's origin.
struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};
Response respond(const EmbeddedAssets& assets, std::string_view url, std::string_view content_security_policy);

}  // namespace kavel::shell::bridge
