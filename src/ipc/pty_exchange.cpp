/*
 * Sends keys to a daemon job's pty socket and watches the screen it sends back, over
 * length-prefixed frames. pty_send reads the roster for the socket and token, then starts a
 * detached worker that opens the pipe, starts a detached reader, writes a pong, the optional auth
 * frame and each key chunk, and polls the screen until its check passes or the settle time runs
 * out. Caller and worker meet only through an ExchangePhase and a OneShot under shared ownership,
 * so a caller that stops waiting leaves the worker free to finish. The three actions at the end
 * read the mode banner, press Shift+Tab, or paste text and look for its echo.
 */
#include "ipc/pty_exchange.h"

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>
#include <variant>

#include "ipc/exchange_phase.h"
#include "ipc/one_shot.h"
#include "platform/daemon_pipe.h"
#include "util/json.h"
#include "util/text.h"

namespace kavel::ipc {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kNotSessionId = "not a Claude Code session id";
// Added to a failure only when the exchange carried keys; see may_have_sent in pty_send.
constexpr std::string_view kKeysMaySuffix = ": the keys may already have been sent";
constexpr std::string_view kNeverConnected =
    "the session's pty socket did not take the connection in time, so nothing was sent";
// The sleep between two checks of the shared flags in collect.
constexpr milliseconds kPoll{10};
// The shortest gap between two looks at the screen in the checks that look more than once, so the
// buffer is not copied and normalized on every poll.
constexpr milliseconds kLookInterval{25};
// stop_reader cancels I/O once, then up to five more times 5 ms apart while the reader is still
// running, then sleeps one last step: about 30 ms at most, and it never joins the reader.
constexpr milliseconds kReaderStopStep{5};
constexpr int kReaderStopRetries = 5;

}  // namespace

// The length goes first, most significant byte first: a 300-byte payload gives the bytes 00 00 01
// 2C, then the kind byte, then the payload itself.
std::string encode_pty_frame(std::uint8_t kind, std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string frame;
  frame.reserve(5 + payload.size());
  frame.push_back(static_cast<char>((n >> 24) & 0xFF));
  frame.push_back(static_cast<char>((n >> 16) & 0xFF));
  frame.push_back(static_cast<char>((n >> 8) & 0xFF));
  frame.push_back(static_cast<char>(n & 0xFF));
  frame.push_back(static_cast<char>(kind));
  frame.append(payload);
  return frame;
}

// The worker writes this first on every connection, before the token and any keys.
std::string pong_frame() { return encode_pty_frame(kControlFrame, R"({"t":"pong"})"); }

// The token is passed through decode_utf8_lossy before the JSON writer takes it as the value of
// the "token" field.
std::string auth_frame(std::string_view token) {
  json::Writer w;
  w.begin_object().field("t", "auth").field("token", text::decode_utf8_lossy(token)).end_object();
  return encode_pty_frame(kControlFrame, w.str());
}

void append_screen(PtyShared& shared, std::string_view bytes) {
  std::lock_guard lock(shared.mutex);
  shared.buffer.append(bytes);
  // Past kScreenBufferLimit (512 KiB) only the newest kScreenBufferKeep (256 KiB) bytes stay, and
  // live_mark moves back by the bytes removed, clamped at zero. With 600 KiB buffered, 344 KiB go:
  // a mark at 400 KiB becomes 56 KiB, and a mark at 100 KiB becomes 0, so everything kept then
  // counts as output after "live".
  if (shared.buffer.size() > kScreenBufferLimit) {
    const std::size_t removed = shared.buffer.size() - kScreenBufferKeep;
    shared.buffer.erase(0, removed);
    const std::size_t mark = shared.live_mark.load();
    shared.live_mark.store(mark > removed ? mark - removed : 0);
  }
}

namespace {

// A return of 0 from read ends the frame and the reader; short reads are looped until all n bytes
// have arrived.
bool read_exact(const ReadFn& read, char* out, std::size_t n) {
  while (n > 0) {
    const std::size_t got = read(out, n);
    if (got == 0) return false;
    out += got;
    n -= got;
  }
  return true;
}

// A payload that does not parse, or has any other "t", is ignored. The mark is stored under the
// mutex before live is set, so a thread that sees live set already finds the mark; a second "live"
// moves the mark to the buffer's length at that moment.
void on_control_message(PtyShared& shared, std::string_view payload) {
  const auto message = json::parse(payload);
  if (!message) return;
  const auto type = json::get_string(*message, "t");
  if (type == "live") {
    {
      std::lock_guard lock(shared.mutex);
      shared.live_mark.store(shared.buffer.size());
    }
    shared.live.store(true);
  } else if (type == "auth-required") {
    shared.auth_required.store(true);
  }
}

}  // namespace

// The stop flag is seen only between frames; a read that is blocked returns only when data comes,
// the stream ends or the I/O is cancelled, which is why stop_reader cancels it. A length above
// kMaxFramePayload ends the reader, and every kind other than a control frame, key frames
// included, is appended as screen output.
void pty_reader(const ReadFn& read, PtyShared& shared) {
  std::string payload;
  while (!shared.stop.load()) {
    unsigned char head[5];
    if (!read_exact(read, reinterpret_cast<char*>(head), sizeof head)) return;
    const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                 (std::uint32_t{head[2]} << 8) | std::uint32_t{head[3]};
    if (length > kMaxFramePayload) return;
    payload.resize(length);
    if (!read_exact(read, payload.data(), length)) return;
    if (head[4] == kControlFrame) {
      on_control_message(shared, payload);
    } else {
      append_screen(shared, payload);
    }
  }
}

// The mark is clamped to the screen's size, so a mark past the end gives an empty view instead of
// an out-of-range substr.
std::string_view PtyCapture::after_live() const {
  if (!live) return {};
  return std::string_view(screen).substr(live_mark < screen.size() ? live_mark : screen.size());
}

namespace {

struct AuthRequired {};
// opened is true only for a failure after the writes began; open and thread-start failures leave
// it false, and pty_send treats the two cases differently.
struct PtyWorkerFailure {
  std::string message;
  bool opened = false;
};
using PtyWorkerResult = std::variant<PtyCapture, AuthRequired, PtyWorkerFailure>;

// The worker's own copy of everything it needs, moved into its thread; token stays empty when the
// roster entry has no "ptyAuth" string.
struct PtyJob {
  std::string socket;
  std::optional<std::string> token;
  std::vector<std::string> keys;
  milliseconds pause;
  milliseconds settle;
  ScreenCheck check;
  milliseconds busy_wait;
};

// Held by pty_send and the worker through shared_ptr, so either side may return first.
struct PtyExchangeState {
  ExchangePhase phase;
  OneShot<PtyWorkerResult> result;
};

// Both banner kinds use the same test; they differ in the region copy_for_check hands over and in
// how often collect looks.
bool check_passes(const ScreenCheck& check, std::string_view region) {
  switch (check.kind) {
    case ScreenCheck::Kind::Echo: return screen_contains(region, check.echo);
    case ScreenCheck::Kind::BannerInReplay:
    case ScreenCheck::Kind::BannerAfterLive: return detect_mode_banner(region).has_value();
  }
  return false;
}

// The replay check gets the whole buffer; the others get only what came after "live", with the
// mark clamped to the buffer's length.
std::string copy_for_check(PtyShared& shared, ScreenCheck::Kind kind) {
  std::lock_guard lock(shared.mutex);
  if (kind == ScreenCheck::Kind::BannerInReplay) return shared.buffer;
  const std::size_t mark = shared.live_mark.load();
  return shared.buffer.substr(mark < shared.buffer.size() ? mark : shared.buffer.size());
}

// Nothing is checked before "live"; if the reader ends first, collect gives up at once. The replay
// check looks once, at the first poll after "live"; the others look then, every kLookInterval
// after, and once more when the reader has ended. With settle 2500 ms and a steady connection that
// is about one look per 25 ms until the check passes.
void collect(PtyShared& shared, const ScreenCheck& check, milliseconds settle) {
  const auto start = SteadyClock::now();
  bool looked = false;
  SteadyClock::duration next_look{};
  while (SteadyClock::now() - start < settle) {
    std::this_thread::sleep_for(kPoll);
    // Once the reader has ended (the daemon closed the socket, or a caller that gave up ended its I/O),
    // nothing more can arrive: one last look at what came, then stop.
    const bool ended = shared.reader_done.load();
    if (!shared.live.load()) {
      if (ended) return;
      continue;
    }
    const auto elapsed = SteadyClock::now() - start;
    // due is true for the first look of every kind, and for later looks only outside
    // BannerInReplay when the reader has ended or the look interval has passed.
    const bool due = !looked || (check.kind != ScreenCheck::Kind::BannerInReplay && (ended || elapsed >= next_look));
    if (due) {
      looked = true;
      next_look = elapsed + kLookInterval;
      if (check_passes(check, copy_for_check(shared, check.kind))) return;
    }
    if (ended) return;
  }
}

// Because the reader is detached and never joined, it may still be running when this returns; the
// worker takes its copy under the mutex for that reason.
void stop_reader(platform::DaemonPipe& pipe, PtyShared& shared) {
  shared.stop.store(true);
  pipe.cancel_io();
  for (int i = 0; i < kReaderStopRetries && !shared.reader_done.load(); ++i) {
    std::this_thread::sleep_for(kReaderStopStep);
    pipe.cancel_io();
  }
  if (!shared.reader_done.load()) std::this_thread::sleep_for(kReaderStopStep);
}

// Every path sends one result except the one where the caller gave up before the socket opened:
// that caller is no longer waiting.
void pty_worker(const std::shared_ptr<PtyExchangeState>& ex, const PtyJob& job) {
  auto opened = platform::open_daemon_pipe(job.socket, job.busy_wait);
  if (!opened) {
    ex->result.send(PtyWorkerFailure{opened.message(), false});
    return;
  }
  std::shared_ptr<platform::DaemonPipe> pipe = std::move(opened).value();
  // The caller gave up before the socket opened: send nothing, not even the token.
  if (!ex->phase.open(pipe)) return;
  auto shared = std::make_shared<PtyShared>();
  try {
    // The reader holds its own copies of the pipe and shared state, so both live until its last
    // read returns, even after the worker has gone.
    std::thread([pipe, shared] {
      pty_reader([&](char* b, std::size_t n) { return pipe->read_some(b, n); }, *shared);
      shared->reader_done.store(true);
    }).detach();
  } catch (const std::system_error&) {
    // Nothing has been written yet, so nothing can have reached the session.
    ex->result.send(PtyWorkerFailure{"could not start a reader for the pty socket", false});
    return;
  }

  // After the first failed write every later write is skipped and the key loop stops, but collect
  // still runs over whatever came back.
  std::optional<std::string> write_failure;
  auto write = [&](std::string_view frame) {
    if (write_failure) return;
    if (auto s = pipe->write_all(frame); !s) write_failure = s.message();
  };
  write(pong_frame());
  if (job.token) write(auth_frame(*job.token));
  // The pause comes between chunks only: with keys {paste, "\r"} and a 250 ms pause, Enter is
  // written 250 ms after the paste.
  for (std::size_t i = 0; i < job.keys.size() && !write_failure; ++i) {
    if (i > 0) std::this_thread::sleep_for(job.pause);
    write(encode_pty_frame(kKeysFrame, job.keys[i]));
  }

  collect(*shared, job.check, job.settle);
  stop_reader(*pipe, *shared);

  // A write failure outranks a refused token, which outranks the capture.
  if (write_failure) {
    ex->result.send(PtyWorkerFailure{*write_failure, true});
  } else if (shared->auth_required.load()) {
    ex->result.send(AuthRequired{});
  } else {
    PtyCapture capture;
    {
      // A reader that outlived the stop sequence may still append and trim: the copy and its mark are
      // taken together, so the mark always points into this copy.
      std::lock_guard lock(shared->mutex);
      capture.screen = shared->buffer;
      capture.live = shared->live.load();
      capture.live_mark = shared->live_mark.load();
    }
    ex->result.send(std::move(capture));
  }
}

}  // namespace

// Runs at most two attempts: a refused token on the first reads the roster again and retries, a
// refusal on the second gives up. Every failure before the worker has written anything is
// TypingMayFollow.
DaemonResult<PtyCapture> pty_send(const DaemonSite& site, std::string_view short_id, const PtyExchange& exchange) {
  const bool with_keys = !exchange.keys.empty();
  // Without keys only the pong and token can have been written, so even a late failure leaves
  // typing open; with keys it is Final and carries kKeysMaySuffix.
  auto may_have_sent = [&](std::string message) -> DaemonFailure {
    if (!with_keys) return {FailureKind::TypingMayFollow, std::move(message)};
    return {FailureKind::Final, message + std::string(kKeysMaySuffix)};
  };
  for (int attempt = 0;; ++attempt) {
    const auto entry = read_roster(site.profile, short_id);
    if (!entry) return DaemonFailure{FailureKind::TypingMayFollow, "this session is not managed by the Claude Code daemon"};
    const auto socket = json::get_string(*entry, "ptySock");
    if (!socket) return DaemonFailure{FailureKind::TypingMayFollow, "this session has no pty socket"};
    // The socket name from the roster is checked by the platform layer before any pipe is opened.
    if (auto named = platform::check_pty_socket_name(*socket); !named) {
      return DaemonFailure{FailureKind::TypingMayFollow, named.message()};
    }
    PtyJob job{std::string(*socket), std::nullopt, exchange.keys, exchange.pause, exchange.settle, exchange.check,
               site.timings.pipe_busy_wait};
    if (const auto token = json::get_string(*entry, "ptyAuth")) job.token = std::string(*token);

    auto ex = std::make_shared<PtyExchangeState>();
    try {
      std::thread(pty_worker, ex, std::move(job)).detach();
    } catch (const std::system_error&) {
      return DaemonFailure{FailureKind::TypingMayFollow, "could not start a worker for the pty socket"};
    }
    // exchange.wait bounds the whole exchange, opening included; the worker's settle time is
    // counted only from the end of its writes.
    auto result = ex->result.wait_for(exchange.wait);
    if (!result) {
      // A socket that never took the connection has been sent nothing: another road may still run.
      if (ex->phase.abandon()) return DaemonFailure{FailureKind::TypingMayFollow, std::string(kNeverConnected)};
      return may_have_sent("the session did not answer in time");
    }
    if (std::holds_alternative<AuthRequired>(*result)) {
      // The next attempt reads the roster again, so it uses whatever token the roster lists by
      // then.
      if (attempt == 0) continue;
      // Both attempts wrote their keys before the refusal came back, so nothing else may be tried.
      return DaemonFailure{with_keys ? FailureKind::Final : FailureKind::TypingMayFollow,
                           "the session rejected the pty token"};
    }
    if (auto* failure = std::get_if<PtyWorkerFailure>(&*result)) {
      if (failure->opened) return may_have_sent(std::move(failure->message));
      return DaemonFailure{FailureKind::TypingMayFollow, std::move(failure->message)};
    }
    return std::get<PtyCapture>(std::move(*result));
  }
}

// ESC and the character after it are always dropped. After #, %, ( or ) one more character goes;
// after [ everything up to a final byte in 0x40..0x7E; after ] everything up to BEL, or up to ESC
// and the character after it. A lone ESC at the end is dropped, as are white space and control
// characters. "\x1b[1;32mplan mode\x1b[0m" becomes "planmode".
std::string normalize_screen_text(std::string_view bytes) {
  const std::u32string chars = text::to_scalars(text::decode_utf8_lossy(bytes));
  std::string out;
  out.reserve(bytes.size());
  const std::size_t n = chars.size();
  for (std::size_t i = 0; i < n;) {
    const char32_t ch = chars[i];
    if (ch == 0x1B) {
      if (i + 1 >= n) break;
      const char32_t c = chars[i + 1];
      i += 2;
      if (c < U'#' || c > U']') continue;
      if (c == U'#' || c == U'%' || c == U'(' || c == U')') {
        if (i < n) ++i;
      } else if (c == U'[') {
        while (i < n) {
          const char32_t f = chars[i++];
          if (f >= 0x40 && f <= 0x7E) break;
        }
      } else if (c == U']') {
        while (i < n) {
          const char32_t f = chars[i++];
          if (f == 0x07) break;
          if (f == 0x1B) {
            if (i < n) ++i;
            break;
          }
        }
      }
      continue;
    }
    ++i;
    if (text::is_white_space(ch) || text::is_control(ch)) continue;
    text::append_utf8(out, ch);
  }
  return out;
}

// Both sides are normalized, so spacing and colours do not matter; a text that normalizes to
// nothing, such as only spaces, never matches.
bool screen_contains(std::string_view screen, std::string_view text) {
  const std::string needle = normalize_screen_text(text);
  if (needle.empty()) return false;
  return normalize_screen_text(screen).find(needle) != std::string::npos;
}

// Each label's last occurrence is found with rfind, and the label found furthest along wins: in
// "plan mode … accept edits" the result is accept_edits. No label at all gives nothing.
std::optional<PermissionMode> detect_mode_banner(std::string_view screen) {
  struct Label {
    std::string_view text;
    PermissionMode mode;
  };
  static constexpr Label kLabels[] = {
      {"bypass permissions", PermissionMode::bypass_permissions},
      {"accept edits", PermissionMode::accept_edits},
      {"manual mode", PermissionMode::default_mode},
      {"plan mode", PermissionMode::plan},
      {"auto mode", PermissionMode::auto_mode},
      {"don't ask", PermissionMode::dont_ask},
  };
  const std::string normalized = normalize_screen_text(screen);
  std::optional<PermissionMode> found;
  std::size_t found_at = 0;
  for (const auto& label : kLabels) {
    const std::size_t at = normalized.rfind(normalize_screen_text(label.text));
    if (at == std::string::npos) continue;
    if (!found || at > found_at) {
      found = label.mode;
      found_at = at;
    }
  }
  return found;
}

namespace {

// The check runs before anything reaches the pty socket, so its failure leaves typing open.
std::optional<DaemonFailure> protocol_failure(const DaemonSite& site) {
  auto check = daemon_protocol_check(site);
  if (check.is_done()) return std::nullopt;
  return DaemonFailure{FailureKind::TypingMayFollow, std::move(check.message)};
}

}  // namespace

// Sends no keys and reads only the replay. A capture that never became live is refused, since its
// replay may be incomplete; a complete replay with no banner gives an empty mode.
DaemonResult<std::optional<PermissionMode>> read_session_screen(const DaemonSite& site, std::string_view session_id) {
  const auto short_id = job_short_id(session_id);
  if (!short_id) return DaemonFailure{FailureKind::TypingMayFollow, std::string(kNotSessionId)};
  if (auto failure = protocol_failure(site)) return std::move(*failure);
  const PtyExchange exchange{{}, site.timings.key_pause, site.timings.screen_settle,
                             ScreenCheck{ScreenCheck::Kind::BannerInReplay, {}}, site.timings.screen_wait};
  auto capture = pty_send(site, *short_id, exchange);
  if (!capture.ok()) return capture.failure();
  if (!capture.value().live) {
    return DaemonFailure{FailureKind::TypingMayFollow, "the session did not finish sending its screen in time"};
  }
  return detect_mode_banner(capture.value().screen);
}

// When the banner after "live" equals left_behind, an empty one included, it waits reread_pause
// and reads the replayed screen once more. Only a re-read that succeeds and finds a banner
// replaces the first answer; a failure or an empty result keeps it.
DaemonResult<std::optional<PermissionMode>> cycle_mode_via_daemon(const DaemonSite& site, std::string_view session_id,
                                                                  std::optional<PermissionMode> left_behind) {
  const auto short_id = job_short_id(session_id);
  if (!short_id) return DaemonFailure{FailureKind::TypingMayFollow, std::string(kNotSessionId)};
  if (auto failure = protocol_failure(site)) return std::move(*failure);
  const PtyExchange exchange{{"\x1b[Z"}, site.timings.key_pause, site.timings.screen_settle,
                             ScreenCheck{ScreenCheck::Kind::BannerAfterLive, {}}, site.timings.screen_wait};
  auto capture = pty_send(site, *short_id, exchange);
  if (!capture.ok()) return capture.failure();
  const std::optional<PermissionMode> banner = detect_mode_banner(capture.value().after_live());
  if (banner == left_behind) {
    // The key may have landed before the redraw: look once more before calling it unmoved.
    std::this_thread::sleep_for(site.timings.reread_pause);
    auto again = read_session_screen(site, session_id);
    if (again.ok() && again.value()) return again.value();
  }
  return banner;
}

// An empty text is refused as Final before the protocol check. The echo awaited is the first 24
// normalized characters; the text goes between bracketed-paste markers, and Enter follows as its
// own chunk after paste_pause. A text that normalizes to nothing never echoes, so collect waits
// the full settle and the answer is false.
DaemonResult<bool> send_text_via_daemon(const DaemonSite& site, std::string_view session_id, std::string_view text) {
  const auto short_id = job_short_id(session_id);
  if (!short_id) return DaemonFailure{FailureKind::TypingMayFollow, std::string(kNotSessionId)};
  if (text.empty()) return DaemonFailure{FailureKind::Final, "nothing to send"};
  if (auto failure = protocol_failure(site)) return std::move(*failure);
  const std::string echo(text::take_chars(normalize_screen_text(text), 24));
  std::string paste = "\x1b[200~";
  paste.append(text);
  paste.append("\x1b[201~");
  const PtyExchange exchange{{paste, "\r"}, site.timings.paste_pause, site.timings.paste_settle,
                             ScreenCheck{ScreenCheck::Kind::Echo, echo}, site.timings.paste_wait};
  auto capture = pty_send(site, *short_id, exchange);
  if (!capture.ok()) return capture.failure();
  return screen_contains(capture.value().after_live(), echo);
}

}  // namespace kavel::ipc
