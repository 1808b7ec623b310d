#pragma once
// The client of the daemon's control pipe: one compact JSON request line, one reply line, each
// exchange on a short-lived worker thread so that the caller can give up after its time-out.
//
// A failure before the pipe was opened means the daemon never saw the request, so the caller may try
// another road; once the pipe is open the request may have been delivered, so a failure is final.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ipc/daemon_files.h"
#include "ipc/daemon_outcome.h"
#include "util/json.h"
#include "util/result.h"

namespace kavel::ipc {

struct ControlRequest {
  std::string op;
  std::optional<std::string> short_id;
  std::optional<std::string> text;
};
ControlRequest list_request();

// The request as one compact line with its members in ascending byte order of their keys, ended by a
// line feed: {"auth":…,"op":…,"proto":1,"short":…,"text":…}.
std::string control_request_line(const ControlRequest& request, const std::optional<std::string>& auth);

// Gives up to `max` bytes, or 0 at the end of the stream or on a failure.
using ReadFn = std::function<std::size_t(char*, std::size_t)>;

inline constexpr std::size_t kMaxReplyBytes = 1u << 20;
// The bytes up to the first line feed (all of them when the stream ends first), as text.
Result<std::string> read_daemon_line(const ReadFn& read);
// A reply line as a JSON value, or the failure a worker reports for it.
Result<json::Json> parse_daemon_reply(std::string_view line);

struct ExchangeFailure {
  std::string message;
  bool opened = false;  // the pipe had been opened: the request may have been delivered
};
using ExchangeResult = std::variant<json::Json, ExchangeFailure>;

ExchangeResult control_request(const DaemonSite& site, const ControlRequest& request, bool with_auth,
                               milliseconds timeout, const std::string& timeout_message);

DaemonOutcome decode_daemon_reply(const json::Json& reply);
// Whether the daemon answers a list request: run before any key goes through a pty socket.
DaemonOutcome daemon_protocol_check(const DaemonSite& site);
// Delivers `text` to the session's prompt.
DaemonOutcome daemon_reply_prompt(const DaemonSite& site, std::string_view session_id, std::string_view text);
// The job's tempo: from its state file, else from the daemon's list of jobs.
std::optional<Tempo> daemon_job_status(const DaemonSite& site, std::string_view session_id);
// The tempo of the first job in a list reply that is the given job.
std::optional<Tempo> tempo_from_list_reply(const json::Json& reply, std::string_view short_id);

}  // namespace kavel::ipc
