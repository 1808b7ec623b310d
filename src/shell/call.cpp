/*
 * Carries one call from the page to its handler and the answer back, and reads semantic version
 * strings. A Reply keeps its State behind a shared pointer: the first resolve or reject hands its
 * text to the sink, later ones return false, and a State dropped unanswered rejects the call
 * itself. CommandCall keeps the arguments as an object, and its typed readers turn missing or
 * mistyped keys into errors that name both the key and the command.
 */
#include "shell/shell.h"

#include <atomic>
#include <charconv>
#include <limits>

namespace kavel::shell {

// ---- Reply ----

struct Reply::State {
  std::string command;
  Sink sink;
  std::atomic<bool> done{false};

  // Returns false when the call was already answered, so the sink sees at most one answer;
  // exchange makes test and set a single step even when two answers race.
  bool complete(bool ok, std::string text) {
    if (done.exchange(true)) return false;
    if (sink) sink(ok, std::move(text));
    return true;
  }
  // Dropped without an answer, the call is still settled: a call "open" is rejected with "command
  // open ended without a reply".
  ~State() {
    if (!done.load()) complete(false, "command " + command + " ended without a reply");
  }
};

Reply::Reply(std::string command, Sink sink) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->sink = std::move(sink);
}

bool Reply::resolve(std::string json_value) { return state_->complete(true, std::move(json_value)); }
bool Reply::resolve(const Json& value) { return state_->complete(true, value.dump()); }
bool Reply::resolve_null() { return state_->complete(true, "null"); }
bool Reply::reject(std::string message) { return state_->complete(false, std::move(message)); }
bool Reply::done() const { return state_->done.load(); }

// ---- CommandCall ----

CommandCall::CommandCall(std::string name, Json args, std::string window_label, std::shared_ptr<App> app, Reply reply)
    : name_(std::move(name)),
      args_(args.is_object() ? std::move(args) : Json::object()),
      window_label_(std::move(window_label)),
      app_(std::move(app)),
      reply_(std::move(reply)) {}

Window* CommandCall::window() const { return app_ ? app_->window(window_label_) : nullptr; }

Error CommandCall::invalid_arg(std::string_view key, std::string_view problem) const {
  return make_error("invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + std::string(problem));
}

// A key holding null is found here and left to the caller's type check. For key "x" of command
// "open" the error reads: invalid args `x` for command `open`: command open missing required key
// x.
Result<const Json*> CommandCall::required(std::string_view key) const {
  const auto it = args_.find(key);
  if (it == args_.end()) return invalid_arg(key, "command " + name_ + " missing required key " + std::string(key));
  return &*it;
}

Result<std::string> CommandCall::text(std::string_view key) const {
  auto v = required(key);
  if (!v) return v.error();
  if (!(*v)->is_string()) return invalid_arg(key, "expected a string");
  return (*v)->get<std::string>();
}

Result<bool> CommandCall::boolean(std::string_view key) const {
  auto v = required(key);
  if (!v) return v.error();
  if (!(*v)->is_boolean()) return invalid_arg(key, "expected a boolean");
  return (*v)->get<bool>();
}

Result<std::uint32_t> CommandCall::u32(std::string_view key) const {
  auto v = required(key);
  if (!v) return v.error();
  const Json& j = **v;
  // Integers only: a fraction such as 1.5 or 1.0, a negative number or a string is not a count.
  if (j.is_number_unsigned()) {
    // 4294967296 is past the limit and falls through to the error.
    const auto n = j.get<std::uint64_t>();
    if (n <= std::numeric_limits<std::uint32_t>::max()) return static_cast<std::uint32_t>(n);
  } else if (j.is_number_integer() && j.get<std::int64_t>() >= 0) {
    const auto n = j.get<std::int64_t>();
    if (n <= static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) return static_cast<std::uint32_t>(n);
  }
  return invalid_arg(key, "expected an integer from 0 to 4294967295");
}

Result<std::optional<double>> CommandCall::optional_number(std::string_view key) const {
  const auto it = args_.find(key);
  // Absent and null both mean no value; an integer such as 3 is read as 3.0.
  if (it == args_.end() || it->is_null()) return std::optional<double>{};
  if (!it->is_number()) return invalid_arg(key, "expected a number or null");
  return std::optional<double>(it->get<double>());
}

// ---- Version ----

namespace {

// Digits only, no sign, no leading zero: "0" and "17" pass; "01", "", "+1" and "1a" fail, as does
// a value past 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return false;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Dot-separated parts of letters, digits and hyphens, none empty, so "rc..1" fails. With the flag
// set, an all-digit part may not start with zero: "rc.01" fails, "rc.0" and "01a" pass.
bool valid_identifiers(std::string_view s, bool numeric_without_leading_zero) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    bool all_digits = true;
    for (char c : part) {
      const bool digit = c >= '0' && c <= '9';
      const bool ok = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
      all_digits = all_digits && digit;
    }
    if (numeric_without_leading_zero && all_digits && part.size() > 1 && part.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  const auto bad = [&] { return make_error("\"" + std::string(text) + "\" is not a semantic version"); };
  Version v;
  std::string_view core = text;
  // Build metadata is cut first, so a '-' inside it is not taken for a pre-release:
  // "1.0.0-rc.1+b-7" gives build "b-7", pre-release "rc.1", core "1.0.0".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build, false)) return bad();
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre_release, true)) return bad();
    core = core.substr(0, dash);
  }
  const auto d1 = core.find('.');
  if (d1 == std::string_view::npos) return bad();
  const auto d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return bad();
  if (!parse_number(core.substr(0, d1), v.major) || !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(core.substr(d2 + 1), v.patch)) {
    return bad();
  }
  return v;
}

}  // namespace kavel::shell
