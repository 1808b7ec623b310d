/*
 * Sends one request line to the daemon's control pipe and turns the reply into an outcome.
 * control_request reads the keys, names the pipe and starts a detached control_worker thread. The
 * worker opens the pipe, writes the line, reads one line back with read_daemon_line and parses it
 * with parse_daemon_reply, then hands a JSON value or an ExchangeFailure to the caller through the
 * shared ControlExchange. The caller waits until its time-out. The opened flag on a failure then
 * decides whether typing may follow or the failure is final.
 */
#include "ipc/control_pipe.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "ipc/exchange_phase.h"
#include "ipc/one_shot.h"
#include "platform/daemon_pipe.h"
#include "util/text.h"

namespace kavel::ipc {

namespace {

constexpr std::string_view kNotRunning = platform::kDaemonNotRunning;
constexpr std::string_view kNoResponse = "the Claude Code daemon did not respond";
constexpr std::string_view kReplyTimeout =
    "This prompt could not be confirmed: the Claude Code daemon did not answer in time. It may already have been "
    "queued, so it was not sent again. Check the session before retrying.";

// The caller's time-out and the worker's opening of the pipe race. Both settle it on one atomic state,
// so a caller told "not opened" (and falling back to typing) can never meet a reply written a moment
// later by a worker that opened the pipe after all.
struct ControlExchange {
  ExchangePhase phase;
  OneShot<ExchangeResult> result;
};

// The worker holds its own reference to the exchange, so the exchange outlives a caller that has
// timed out. Failing to open the pipe reports opened false, since nothing reached the daemon.
// Every failure after phase.open reports opened true, because the line may have been written.
void control_worker(const std::shared_ptr<ControlExchange>& ex, const std::string& line, const std::string& pipe_name,
                    milliseconds busy_wait) {
  auto pipe = platform::open_daemon_pipe(pipe_name, busy_wait);
  if (!pipe) {
    ex->result.send(ExchangeFailure{pipe.message(), false});
    return;
  }
  if (!ex->phase.open(*pipe)) return;  // the caller has given up: write nothing; closing the pipe is all
  auto send_failure = [&](std::string message) { ex->result.send(ExchangeFailure{std::move(message), true}); };
  if (auto written = (*pipe)->write_all(line); !written) return send_failure(written.message());
  // An empty line comes back when the stream ends with nothing, and parse_daemon_reply turns it
  // into the closed-without-answering message.
  const auto reply = read_daemon_line([&](char* b, std::size_t n) { return (*pipe)->read_some(b, n); });
  if (!reply) return send_failure(reply.message());
  auto value = parse_daemon_reply(*reply);
  if (!value) return send_failure(value.message());
  ex->result.send(std::move(value).value());
}

}  // namespace

ControlRequest list_request() { return ControlRequest{"list", std::nullopt, std::nullopt}; }

// Absent optional fields are left out rather than written as null. The text is decoded lossily, so
// bytes that are not valid UTF-8 still give a string the writer can take.
std::string control_request_line(const ControlRequest& request, const std::optional<std::string>& auth) {
  json::Writer w;
  w.begin_object();
  if (auth) w.field("auth", *auth);
  w.field("op", request.op);
  w.field("proto", 1);
  if (request.short_id) w.field("short", *request.short_id);
  if (request.text) w.field("text", text::decode_utf8_lossy(*request.text));
  w.end_object();
  std::string line = w.take();
  line.push_back('\n');
  return line;
}

Result<std::string> read_daemon_line(const ReadFn& read) {
  std::string collected;
  char buffer[4096];
  for (;;) {
    const std::size_t n = read(buffer, sizeof buffer);
    if (n == 0) break;
    // The search for the line feed starts at the old size, so each read scans only the bytes it
    // added.
    const std::size_t searched = collected.size();
    collected.append(buffer, n);
    const std::size_t feed = collected.find('\n', searched);
    if (feed != std::string::npos) {
      collected.resize(feed);
      break;
    }
    // The size check runs only after a read that brought no line feed, so when the reply is
    // refused it is at most one 4096-byte buffer past kMaxReplyBytes.
    if (collected.size() > kMaxReplyBytes) return make_error("daemon response too large");
  }
  if (!text::is_valid_utf8(collected)) return make_error("daemon response was not utf-8");
  return collected;
}

Result<json::Json> parse_daemon_reply(std::string_view line) {
  if (text::trim(line).empty()) return make_error("the daemon closed the connection without answering");
  auto parsed = json::parse_or_failure(line);
  if (json::Json* reply = std::get_if<json::Json>(&parsed)) return std::move(*reply);
  const json::ParseFailure failure = std::get<json::ParseFailure>(parsed);
  // invalid_text leaves the switch and gets the message that names the byte offset. The other two
  // problems get their own wording.
  switch (failure.problem) {
    case json::ParseProblem::invalid_text: break;
    // A number too large for a double is valid JSON text that the reader still refuses.
    case json::ParseProblem::number_out_of_range:
      return make_error("could not parse the daemon response: a number out of range");
    case json::ParseProblem::nested_too_deeply:
      return make_error("could not parse the daemon response: it is nested too deeply");
  }
  return make_error("could not parse the daemon response: invalid JSON at byte " + std::to_string(failure.byte));
}

ExchangeResult control_request(const DaemonSite& site, const ControlRequest& request, bool with_auth,
                               milliseconds timeout, const std::string& timeout_message) {
  const auto control_key = read_daemon_key(site.profile, kControlKeyFile, kControlKeyLength);
  platform::ControlPipeClues clues;
  // Where pipes are named by key, the pipe key file must be present. Otherwise the name comes from
  // the pty sockets listed in the roster, and that list may be empty.
  if (platform::daemon_names_pipes_by_key()) {
    clues.pipe_key = read_daemon_key(site.profile, kPipeKeyFile, kPipeKeyLength);
    if (!clues.pipe_key) return ExchangeFailure{std::string(kNotRunning), false};
  } else {
    clues.worker_sockets = roster_pty_sockets(site.profile);
  }
  if (!control_key) return ExchangeFailure{std::string(kNotRunning), false};
  const auto pipe_name = platform::control_pipe_name(clues);
  if (!pipe_name) return ExchangeFailure{pipe_name.message(), false};

  auto ex = std::make_shared<ControlExchange>();
  try {
    std::thread(control_worker, ex, control_request_line(request, with_auth ? control_key : std::nullopt), *pipe_name,
                site.timings.pipe_busy_wait)
        .detach();
  } catch (const std::system_error&) {
    return ExchangeFailure{"could not start a worker for the daemon request", false};
  }
  if (auto result = ex->result.wait_for(timeout)) return std::move(*result);
  // abandon settles the race with the worker. True means the pipe was not yet opened and the
  // worker will now write nothing, so opened is false and the caller may fall back. False means
  // the pipe was already open and the request may have arrived.
  return ExchangeFailure{timeout_message, !ex->phase.abandon()};
}

DaemonOutcome decode_daemon_reply(const json::Json& reply) {
  // Only an ok of exactly true counts as done. EPROTO is the one code that lets typing follow. An
  // unknown code gives the daemon's own error text, or the generic refusal when there is none.
  if (json::get_bool(reply, "ok") == true) return DaemonOutcome::done();
  const std::string code(json::get_string(reply, "code").value_or(""));
  const std::string error(json::get_string(reply, "error").value_or("the daemon refused the request"));
  if (code == "EAUTH") return DaemonOutcome::final_failure("the daemon rejected the request");
  if (code == "EPROTO") return DaemonOutcome::typing_may_follow("Claude Code and its daemon disagree on the protocol");
  if (code == "ENOJOB") return DaemonOutcome::final_failure("that session has already exited");
  if (code == "ENOREPLY") return DaemonOutcome::final_failure("the session is not accepting input right now");
  if (code == "ERESPAWNING") return DaemonOutcome::final_failure("the session is restarting, try again in a moment");
  return DaemonOutcome::final_failure(error);
}

DaemonOutcome daemon_protocol_check(const DaemonSite& site) {
  auto result =
      control_request(site, list_request(), false, site.timings.protocol_check, std::string(kNoResponse));
  // Any failure of this check lets typing follow, opened or not, because the request carries no
  // prompt.
  if (auto* failure = std::get_if<ExchangeFailure>(&result)) {
    return DaemonOutcome::typing_may_follow(std::move(failure->message));
  }
  if (json::get_bool(std::get<json::Json>(result), "ok") == true) return DaemonOutcome::done();
  return DaemonOutcome::typing_may_follow("the Claude Code daemon did not accept a protocol check");
}

DaemonOutcome daemon_reply_prompt(const DaemonSite& site, std::string_view session_id, std::string_view text) {
  const auto short_id = job_short_id(session_id);
  if (!short_id) return DaemonOutcome::typing_may_follow("not a Claude Code session id");
  // A failure after the pipe opened is final, so the prompt is not typed a second time. A failure
  // before it lets the caller type instead.
  auto result = control_request(site, ControlRequest{"reply", *short_id, std::string(text)}, true, site.timings.reply,
                                std::string(kReplyTimeout));
  if (auto* failure = std::get_if<ExchangeFailure>(&result)) {
    return failure->opened ? DaemonOutcome::final_failure(std::move(failure->message))
                           : DaemonOutcome::typing_may_follow(std::move(failure->message));
  }
  return decode_daemon_reply(std::get<json::Json>(result));
}

std::optional<Tempo> tempo_from_list_reply(const json::Json& reply, std::string_view short_id) {
  const json::Json* jobs = json::get_array(reply, "jobs");
  if (jobs == nullptr) return std::nullopt;
  for (const auto& job : *jobs) {
    const auto daemon_short = json::get_string(job, "daemonShort");
    const auto job_short = json::get_string(job, "short");
    const auto session = json::get_string(job, "sessionId");
    // For example, sessionId "3F2A9C01-…" matches short_id "3f2a9c01". The first matching job ends
    // the search even when its tempo is missing or unknown.
    const bool matches = daemon_short == short_id || job_short == short_id ||
                         (session && session->size() >= 8 && text::ascii_iequals(session->substr(0, 8), short_id));
    if (!matches) continue;
    const auto tempo = json::get_string(job, "tempo");
    return tempo ? parse_tempo(*tempo) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<Tempo> daemon_job_status(const DaemonSite& site, std::string_view session_id) {
  // The pipe is asked only when the state file gives no tempo. The list request goes without auth,
  // and its reply must be ok.
  if (const auto tempo = job_tempo(site.profile, session_id)) return tempo;
  const auto short_id = job_short_id(session_id);
  if (!short_id) return std::nullopt;
  const auto result =
      control_request(site, list_request(), false, site.timings.job_status, std::string(kNoResponse));
  const auto* reply = std::get_if<json::Json>(&result);
  if (reply == nullptr || !decode_daemon_reply(*reply).is_done()) return std::nullopt;
  return tempo_from_list_reply(*reply, *short_id);
}

}  // namespace kavel::ipc
