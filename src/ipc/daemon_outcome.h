#pragma once
// What a request to Claude Code's daemon gives its caller, and the timings of those requests.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "platform/daemon_pipe.h"

namespace kavel::ipc {

using std::chrono::milliseconds;

// Whether anything may have reached the session decides what a caller may still try: after a Final
// failure nothing else is tried, since the text or keys may already be there.
enum class FailureKind { Final, TypingMayFollow };

struct DaemonFailure {
  FailureKind kind;
  std::string message;
};

struct DaemonOutcome {
  enum class Kind { Done, Final, TypingMayFollow };
  Kind kind = Kind::Done;
  std::string message;

  static DaemonOutcome done() { return {Kind::Done, {}}; }
  static DaemonOutcome final_failure(std::string m) { return {Kind::Final, std::move(m)}; }
  static DaemonOutcome typing_may_follow(std::string m) { return {Kind::TypingMayFollow, std::move(m)}; }
  static DaemonOutcome failure(DaemonFailure f) {
    return {f.kind == FailureKind::Final ? Kind::Final : Kind::TypingMayFollow, std::move(f.message)};
  }
  bool is_done() const { return kind == Kind::Done; }
  bool operator==(const DaemonOutcome&) const = default;
};

// A value, or a failure with its kind.
template <class T>
class DaemonResult {
 public:
  DaemonResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  DaemonResult(DaemonFailure f) : v_(std::in_place_index<1>, std::move(f)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return v_.index() == 0; }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const DaemonFailure& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, DaemonFailure> v_;
};

// Every wait of the daemon roads. The defaults are the program's; tests shorten them.
struct DaemonTimings {
  milliseconds pipe_busy_wait = platform::kPipeBusyWait;
  milliseconds protocol_check = milliseconds(8000);
  milliseconds reply = milliseconds(8000);
  milliseconds job_status = milliseconds(2500);
  milliseconds key_pause = milliseconds(120);
  milliseconds screen_settle = milliseconds(2500);
  milliseconds screen_wait = milliseconds(4000);
  milliseconds reread_pause = milliseconds(250);
  milliseconds paste_pause = milliseconds(250);
  milliseconds paste_settle = milliseconds(3000);
  milliseconds paste_wait = milliseconds(6000);
};

// Where the daemon's files are (the user's profile folder) and how long to wait for it.
struct DaemonSite {
  std::filesystem::path profile;
  DaemonTimings timings{};
};

}  // namespace kavel::ipc
