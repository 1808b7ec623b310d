/*
 * Builds both ends of the bridge between the page and the native shell. The first end is the
 * script put into the page: it sets the stored theme on the root element, then, unless a bridge
 * object is already there, defines a frozen window.__KAVEL__ with invoke and listen. The native
 * end turns a call's JSON text into a Message and dispatches it to a handler, which must answer it
 * once. settle_script and emit_script write the JavaScript that hands a result or an event back by
 * id or name. respond serves requests for the app origin from the embedded assets.
 */
#include "shell/bridge.h"

#include <exception>
#include <variant>

#include "util/json.h"

namespace kavel::shell::bridge {
namespace {

// Installed at document start in the main frame, before any of the page's scripts. The object and its
// functions are frozen and cannot be replaced, so every script of the page talks to the same bridge.
// Replies and events arrive as JSON text and are parsed here, so a reply that is not JSON rejects its call
// instead of leaving it waiting.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  // The stored theme, on the root element before the first style is worked out, so that the very first
  // frame has the right colours. The document may have no root element yet at this point.
  (function (setting) {
    function put() {
      var root = document.documentElement;
      if (!root) return false;
      var theme = setting;
      if (theme !== "light" && theme !== "dark") {
        var dark = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
        theme = dark === null || dark.media === "not all" || dark.matches ? "dark" : "light";
      }
      root.setAttribute("data-theme", theme);
      return true;
    }
    if (put()) return;
    var watch = new MutationObserver(function () {
      if (put()) watch.disconnect();
    });
    watch.observe(document, { childList: true });
  })(@THEME@);
  if (Object.prototype.hasOwnProperty.call(window, "__KAVEL__")) return;
  var post = (@POST@);
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      var text;
      try {
        text = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        reject(String(e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post(text);
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") throw new TypeError("listen needs a handler function");
    var name = String(event);
    var entries = listeners.get(name);
    if (!entries) {
      entries = new Set();
      listeners.set(name, entries);
    }
    var entry = { handler: handler };
    entries.add(entry);
    return function unlisten() {
      entries.delete(entry);
    };
  }

  function settle(id, ok, text) {
    var call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (!ok) {
      call.reject(text);
      return;
    }
    var value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      call.reject("the reply was not valid JSON");
      return;
    }
    call.resolve(value);
  }

  function emit(name, text) {
    var entries = listeners.get(name);
    if (!entries || entries.size === 0) return;
    var payload;
    try {
      payload = JSON.parse(text);
    } catch (e) {
      console.error("event " + name + " carried no valid JSON");
      return;
    }
    Array.from(entries).forEach(function (entry) {
      try {
        entry.handler(payload);
      } catch (e) {
        console.error(e);
      }
    });
  }

  var api = {};
  Object.defineProperty(api, "invoke", { value: invoke, enumerable: true });
  Object.defineProperty(api, "listen", { value: listen, enumerable: true });
  Object.defineProperty(api, "__settle", { value: settle });
  Object.defineProperty(api, "__emit", { value: emit });
  Object.freeze(api);
  Object.defineProperty(window, "__KAVEL__", { value: api, writable: false, configurable: false, enumerable: false });
})();
)JS";

// Only the four JSON whitespace characters are skipped; at stops on the first other character or
// at the end.
void skip_space(std::string_view text, std::size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
}

// Past one string, whose opening quote is at `at`; false when it does not end.
bool skip_string(std::string_view text, std::size_t& at) {
  // A backslash skips the character after it, whatever that is, so an escaped quote does not end
  // the string. Escapes are not checked.
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      ++at;
      return true;
    }
  }
  return false;
}

// Past one value of any kind, nested ones by their brackets alone; false when the text ends first.
bool skip_value(std::string_view text, std::size_t& at) {
  // A string value ends after its closing quote; anything else is walked character by character,
  // tracking bracket depth.
  if (at < text.size() && text[at] == '"') return skip_string(text, at);
  int depth = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c == '"') {
      if (!skip_string(text, at)) return false;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      // A closing bracket at depth zero belongs to the enclosing object, so at is left on it for
      // the caller to see.
      if (depth == 0) return true;
      // An object or array value is consumed through its own closing bracket. For example, with
      // {"a":[1,2]}, depth goes 1, 2, 1 and then 0 at the final brace, and at moves past it.
      if (--depth == 0) {
        ++at;
        return true;
      }
    }
    // A scalar such as 12 or true ends at a comma at depth zero, with at left on the separator.
    if (c == ',' && depth == 0) return true;
    ++at;
  }
  // Text that runs out at depth zero, such as a bare scalar, counts as a whole value; text that
  // runs out inside an open bracket does not.
  return depth == 0;
}

std::string quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

}  // namespace

// Finds the top-level "id" member in text that did not parse as JSON, key by key, without decoding
// strings or values. Any break in the shape before id is reached gives nullopt. Example: in
// {"cmd":"x","args":{bad},"id":7} the args value is skipped by its brackets alone, and 7 is found,
// followed by the closing brace.
std::optional<std::uint64_t> salvage_id(std::string_view text) {
  std::size_t at = 0;
  skip_space(text, at);
  if (at >= text.size() || text[at] != '{') return std::nullopt;
  ++at;
  while (true) {
    skip_space(text, at);
    if (at >= text.size() || text[at] != '"') return std::nullopt;
    const std::size_t key_start = at + 1;
    if (!skip_string(text, at)) return std::nullopt;
    // at is already past the closing quote, so the key excludes both quotes. It is compared raw,
    // so an escaped spelling of id is not recognised.
    const std::string_view key = text.substr(key_start, at - key_start - 1);
    skip_space(text, at);
    if (at >= text.size() || text[at] != ':') return std::nullopt;
    ++at;
    skip_space(text, at);
    if (key == "id") {
      std::uint64_t id = 0;
      std::size_t digits = 0;
      // Leading zeros are accepted, so "007" gives 7. A sign, fraction or exponent stops the
      // digits and is then refused below.
      for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
        // An id at or below (UINT64_MAX - 9) / 10 can take any further digit without wrapping. The
        // bound is conservative, so the few largest 20-digit values are refused.
        if (id > (UINT64_MAX - 9) / 10) return std::nullopt;
        id = id * 10 + static_cast<std::uint64_t>(text[at] - '0');
      }
      skip_space(text, at);
      // A whole number and nothing else, as a well-formed call has it.
      if (digits == 0 || at >= text.size() || (text[at] != ',' && text[at] != '}')) return std::nullopt;
      return id;
    }
    if (!skip_value(text, at)) return std::nullopt;
    skip_space(text, at);
    if (at >= text.size() || text[at] != ',') return std::nullopt;
    ++at;
  }
}

// Leading slashes are dropped so that exactly one separates origin and path: "/index.html" and
// "index.html" both give the origin followed by "/index.html".
std::string page_url(std::string_view relative) {
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  return std::string(kOrigin) + "/" + std::string(relative);
}

bool is_app_url(std::string_view url) {
  // The origin must be followed by the path; anything else there (".evil", ":81", "@host") is another origin.
  if (!url.starts_with(kOrigin)) return false;
  const std::string_view rest = url.substr(kOrigin.size());
  // The bare origin counts as the app too.
  return rest.empty() || rest.front() == '/';
}

// Query and fragment are cut off, and the bare origin maps to "/". The path is not
// percent-decoded, so it must match an asset path byte for byte.
std::optional<std::string> request_path(std::string_view url) {
  if (!is_app_url(url)) return std::nullopt;
  std::string_view path = url.substr(kOrigin.size());
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty()) return std::string("/");
  return std::string(path);
}

// Each marker occurs once in kScript and both must stay there: a missing marker makes find return
// npos, and replace then throws. Any theme but light or dark goes in as "system", which the page
// resolves from prefers-color-scheme, falling back to dark. post_expression is inserted verbatim
// and must evaluate to a function that takes the call's text.
std::string script(std::string_view post_expression, Theme theme) {
  std::string out(kScript);
  const auto fill = [&](std::string_view marker, std::string_view value) {
    out.replace(out.find(marker), marker.size(), value);
  };
  fill("@THEME@", theme == Theme::light ? "\"light\"" : theme == Theme::dark ? "\"dark\"" : "\"system\"");
  fill("@POST@", post_expression);
  return out;
}

// Missing or zero ids, text that is not an object, and unreadable text with no salvageable id all
// leave the Message without an id. A call that has an id but is faulty gets problem set instead.
// Example: {"id":3,"cmd":"x","args":[1]} gives id 3, cmd x and the args problem.
Message parse_message(std::string_view text) {
  Message m;
  const auto read = json::parse_or_failure(text);
  const json::Json* parsed = std::get_if<json::Json>(&read);
  if (parsed == nullptr) {
    // Still one answer for the call, when its id can be found: its promise must not wait for ever.
    if (const auto id = salvage_id(text); id && *id != 0) {
      m.id = *id;
      // Nesting that is too deep gets its own message, apart from plain unreadable text.
      const bool deep = std::get<json::ParseFailure>(read).problem == json::ParseProblem::nested_too_deeply;
      m.problem = std::string(deep ? kTooDeepCall : kUnreadableCall);
    }
    return m;
  }
  if (!parsed->is_object()) return m;
  const auto id = json::get_uint(*parsed, "id");
  if (!id || *id == 0) return m;
  m.id = *id;
  const auto cmd = json::get_string(*parsed, "cmd");
  if (!cmd) {
    m.problem = "the call names no command";
    return m;
  }
  m.cmd = std::string(*cmd);
  const json::Json* args = json::member(*parsed, "args");
  // Missing or null args become an empty object, as the page's invoke sends {} for undefined.
  if (args == nullptr || args->is_null()) {
    m.args = Json::object();
  } else if (args->is_object()) {
    m.args = *args;
  } else {
    m.problem = "invalid args for command `" + m.cmd + "`: the arguments must be an object";
  }
  return m;
}

// The guard makes the script do nothing when the bridge object is absent. The page parses the text
// as JSON only when ok is true; a rejection's text reaches the promise as it is.
std::string settle_script(std::uint64_t id, bool ok, std::string_view text) {
  return "window.__KAVEL__&&window.__KAVEL__.__settle(" + std::to_string(id) + "," + (ok ? "true" : "false") + "," +
         quoted(text) + ");";
}

// payload_json is quoted again, so the page receives a string and parses it itself. A payload that
// is not JSON is logged there and reaches no listener.
std::string emit_script(std::string_view event, std::string_view payload_json) {
  return "window.__KAVEL__&&window.__KAVEL__.__emit(" + quoted(event) + "," + quoted(payload_json) + ");";
}

std::string unknown_command_message(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

// Rejects a call the handler fails or does not take. An exception becomes "command <name> failed"
// plus its message, if any. A false return or an empty handler becomes "command <name> not found".
// A call the handler returns true for is left to the handler to answer. The reply is taken before
// the handler runs.
void dispatch(const CommandHandler& handler, CommandCall call) {
  Reply reply = call.reply();
  bool handled = false;
  try {
    handled = handler && handler(call);
  } catch (const std::exception& e) {
    reply.reject("command " + call.name() + " failed: " + e.what());
    return;
  } catch (...) {
    reply.reject("command " + call.name() + " failed");
    return;
  }
  if (!handled) reply.reject(unknown_command_message(call.name()));
}

// Every response, 404 and 500 included, carries the page's Content-Security-Policy. A URL outside
// the origin, or with no entry, gives 404 "not found"; a damaged stream gives 500 with the
// decompress error as body. The type comes from the path without its query, so "/app.js?v=2" is
// served as text/javascript.
Response respond(const EmbeddedAssets& assets, std::string_view url, std::string_view content_security_policy) {
  Response r;
  r.headers.emplace_back("Content-Security-Policy", std::string(content_security_policy));
  const auto path = request_path(url);
  const EmbeddedAsset* asset = path ? assets.find(*path) : nullptr;
  if (asset == nullptr) {
    r.status = 404;
    r.content_type = "text/plain; charset=utf-8";
    r.body = "not found";
    return r;
  }
  auto body = decompress(*asset);
  if (!body) {
    r.status = 500;
    r.content_type = "text/plain; charset=utf-8";
    r.body = body.message();
    return r;
  }
  r.content_type = std::string(content_type_for(*path));
  r.body = std::move(*body);
  return r;
}

}  // namespace kavel::shell::bridge
