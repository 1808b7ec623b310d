/*
 * Runs a fake daemon for tests inside the test process. The constructor writes control.key, an
 * optional pipe.key and roster.json under the profile, then starts a control server. add_job
 * registers a job, rewrites the roster and, unless the job overrides its socket, starts a pty
 * server for it. Each server is given a handler, serve_control or serve_pty, which records every
 * byte received into a slot for its connection and logs protocol breaks in protocol_errors_. Job
 * state, the control script and all records are shared between handlers and test queries under the
 * single mutex_, and the vector queries return copies.
 */
#include "fakes/fake_daemon.h"

#include <fstream>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

namespace kavel::fakes {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// One generator and mutex are shared by every caller, so keys and ids made by handlers and
// constructors on different threads never race on the engine.
std::string random_hex(std::size_t n) {
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(m);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(kHex[rng() % 16]);
  return out;
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Frame layout is a 4-byte big-endian payload length, a kind byte, then the payload; e.g. a
// 12-byte payload of kind 1 starts 00 00 00 0C 01.
std::string frame(std::uint8_t kind, std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string f{static_cast<char>(n >> 24), static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                static_cast<char>(n & 0xFF), static_cast<char>(kind)};
  f.append(payload);
  return f;
}

// Reads through the connection and keeps every byte it hands over.
struct RecordingReader {
  // The connection, mutex and record all belong to the caller, which must outlive the reader;
  // appends to the record take the daemon's mutex so a concurrent sync copy sees whole chunks.
  ServerConnection& conn;
  std::mutex& mutex;
  std::string& record;

  // Returns false as soon as the peer closes, but bytes already read by then are still in the
  // record.
  bool read_exact(char* out, std::size_t n) {
    while (n > 0) {
      const std::size_t got = conn.read_some(out, n);
      if (got == 0) return false;
      {
        std::lock_guard lock(mutex);
        record.append(out, got);
      }
      out += got;
      n -= got;
    }
    return true;
  }
  std::optional<std::pair<std::uint8_t, std::string>> read_frame() {
    unsigned char head[5];
    if (!read_exact(reinterpret_cast<char*>(head), 5)) return std::nullopt;
    const std::uint32_t n = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                            (std::uint32_t{head[2]} << 8) | head[3];
    // Payloads above 4 << 20 = 4,194,304 bytes are treated as a broken stream and end the read
    // loop, like a close.
    if (n > (4u << 20)) return std::nullopt;
    std::string payload(n, '\0');
    if (!read_exact(payload.data(), n)) return std::nullopt;
    return std::pair{head[4], std::move(payload)};
  }
  // Reads until the peer closes so that everything it sends after a refusal still lands in the
  // record.
  void drain() {
    char buf[4096];
    while (read_exact(buf, 1)) {
    }
  }
};

// Cycles default -> accept_edits -> plan -> auto_mode (or back to default when has_auto is false);
// auto_mode and every other mode go back to default_mode.
PermissionMode next_mode(PermissionMode m, bool has_auto) {
  switch (m) {
    case PermissionMode::default_mode: return PermissionMode::accept_edits;
    case PermissionMode::accept_edits: return PermissionMode::plan;
    case PermissionMode::plan: return has_auto ? PermissionMode::auto_mode : PermissionMode::default_mode;
    default: return PermissionMode::default_mode;
  }
}

}  // namespace

// Returns an empty string for a value outside the listed enumerators.
std::string banner_bytes(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::default_mode: return "\x1b[38;2;153;153;153m\u23f8 manual\x1b[39m \x1b[1mmode\x1b[22m on";
    case PermissionMode::accept_edits: return "\x1b[38;5;171m\u23f5\u23f5 accept\x1b[3Gedits\x1b[39m on";
    case PermissionMode::plan: return "\x1b[38;2;72;150;140m\u23f8 plan \x1b[1mmode\x1b[22m on\x1b[39m";
    case PermissionMode::auto_mode: return "\x1b[33m\u23f5\u23f5 auto\x1b[39m  mode on";
    case PermissionMode::bypass_permissions: return "\x1b[31m\u23f5\u23f5 bypass\x1b]0;t\x07 permissions on\x1b[39m";
    case PermissionMode::dont_ask: return "\x1b[31mdon't\x1b[39m ask on";
  }
  return "";
}

struct FakeDaemon::JobState {
  FakeJob job;
  std::string uuid;
  std::optional<std::string> token;
  std::string sock;
  std::vector<std::string> received;
  std::vector<std::string> delivered;
  std::vector<std::string> pastes;
  int submits = 0;
};

// Files are written and the roster exists, even with no jobs, before the control server starts, so
// a client that connects at once finds them.
FakeDaemon::FakeDaemon(fs::path profile, fs::path runtime, bool control_server)
    : profile_(std::move(profile)), control_key_(random_hex(32)), pipe_key_(random_hex(16)) {
  layout_ = fake_pipe_layout(runtime, pipe_key_);
  const fs::path dir = profile_ / ".claude" / "daemon";
  write_file(dir / "control.key", control_key_ + "\n");
  if (layout_.writes_pipe_key) write_file(dir / "pipe.key", pipe_key_ + "\n");
  // Without a pipe.key the pty sockets are files under the prefix's folder, which must exist
  // before any pty server binds there.
  if (!layout_.writes_pipe_key) fs::create_directories(fs::path(layout_.pty_prefix).parent_path());
  write_roster();
  if (control_server) {
    servers_.push_back(std::make_unique<PipeServer>(layout_.control, [this](ServerConnection& c) { serve_control(c); }));
  }
}

// Handlers capture this and use mutex_ and jobs_, so the servers are stopped before any other
// member is destroyed.
FakeDaemon::~FakeDaemon() { servers_.clear(); }

void FakeDaemon::add_job(FakeJob job) {
  auto state = std::make_shared<JobState>();
  // With an 8-digit short id this gives the 8-4-4-4-12 shape; the last 12 digits are random, so
  // each add_job gets a fresh uuid.
  state->uuid = job.short_id + "-1c2d-4e5f-8a9b-" + random_hex(12);
  if (job.has_token) state->token = random_hex(48);
  state->sock = job.pty_sock_override.value_or(layout_.pty_prefix + job.short_id + layout_.pty_suffix);
  if (job.state_tempo) {
    write_file(profile_ / ".claude" / "jobs" / job.short_id / "state.json",
               Json{{"tempo", *job.state_tempo}, {"sessionId", state->uuid}, {"name", job.name},
                    {"daemonShort", job.short_id}}
                   .dump());
  }
  // Copied before job is moved into the state, since the map key and the pty handler both need it.
  const std::string short_id = job.short_id;
  const bool serve = !job.pty_sock_override;
  state->job = std::move(job);
  {
    std::lock_guard lock(mutex_);
    // A repeated short id replaces the earlier state; handlers look jobs up by id, so they then
    // see the new one.
    jobs_[short_id] = state;
  }
  // The roster is rewritten after the map changes so that it lists the new job with its socket and
  // token.
  write_roster();
  if (serve) {
    servers_.push_back(
        std::make_unique<PipeServer>(state->sock, [this, short_id](ServerConnection& c) { serve_pty(short_id, c); }));
  }
}

// Builds the JSON under the lock but writes the file after releasing it, so file I/O never blocks
// handlers.
void FakeDaemon::write_roster() const {
  Json workers = Json::object();
  {
    std::lock_guard lock(mutex_);
    for (const auto& [short_id, s] : jobs_) {
      Json w{{"pid", 4242}, {"sessionId", s->uuid}, {"ptySock", s->sock}, {"cwd", "/work"}};
      if (s->token) w["ptyAuth"] = *s->token;
      workers[short_id] = w;
    }
  }
  write_file(profile_ / ".claude" / "daemon" / "roster.json", Json{{"proto", 1}, {"workers", workers}}.dump());
}

void FakeDaemon::set_control_script(ControlScript script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

// Throws std::out_of_range for an unknown short id, as do the per-job queries below.
std::string FakeDaemon::uuid(const std::string& short_id) const {
  std::lock_guard lock(mutex_);
  return jobs_.at(short_id)->uuid;
}

std::string FakeDaemon::session_id(const std::string& short_id) const {
  return (profile_ / ".claude" / "projects" / "-work" / (uuid(short_id) + ".jsonl")).string();
}

// Returns an error reply, an empty string when carry_out is false and the request is valid, or the
// real reply.
std::string FakeDaemon::answer(const std::string& line, bool carry_out) {
  const Json req = Json::parse(line, nullptr, false);
  if (req.is_discarded() || !req.is_object()) {
    std::lock_guard lock(mutex_);
    protocol_errors_.push_back("not JSON: " + line);
    return R"({"ok":false,"code":"EBADLINE","error":"not json"})";
  }
  // The one canonical form: compact, members in byte order, and only the members the operation has.
  const std::string op = req.value("op", "");
  // Example: {"op":"list","proto":1} passes with exactly 2 members; a reply needs exactly auth,
  // op, proto, short and text, so any extra or missing member fails.
  const bool members_ok = op == "list"   ? req.size() == 2 && req.contains("proto")
                          : op == "reply" ? req.size() == 5 && req.contains("auth") && req.contains("proto") &&
                                                req.contains("short") && req.contains("text")
                                          : false;
  if (req.dump() != line || !members_ok) {
    std::lock_guard lock(mutex_);
    // Even a test's key stays out of what a failing test prints.
    std::string shown = line;
    if (const auto at = shown.find(control_key_); at != std::string::npos) shown.replace(at, control_key_.size(), "<key>");
    protocol_errors_.push_back("not canonical: " + shown);
    return R"({"ok":false,"code":"EBADLINE","error":"not canonical"})";
  }
  // Reached only when members_ok holds, so proto exists and indexing the const object is defined.
  if (req["proto"] != 1) return R"({"ok":false,"code":"EPROTO","error":"proto mismatch"})";
  // A scripted reply still gets the canonical check above, but no delivery is recorded.
  if (!carry_out) return {};
  std::lock_guard lock(mutex_);
  if (op == "list") {
    Json jobs = Json::array();
    for (const auto& [short_id, s] : jobs_) {
      jobs.push_back({{"short", short_id}, {"sessionId", s->uuid}, {"tempo", s->job.list_tempo}, {"pid", 4242}});
    }
    return Json{{"ok", true}, {"op", "list"}, {"jobs", jobs}}.dump();
  }
  // Only reply needs the key; list is answered without it.
  if (req["auth"] != control_key_) return R"({"ok":false,"code":"EAUTH","error":"bad key"})";
  const auto it = jobs_.find(req["short"].get<std::string>());
  if (it == jobs_.end()) return R"({"ok":false,"code":"ENOJOB","error":"no such job"})";
  it->second->delivered.push_back(req["text"].get<std::string>());
  return R"({"ok":true})";
}

// Each connection reserves its own slot in control_received_, in arrival order, before reading
// anything.
void FakeDaemon::serve_control(ServerConnection& conn) {
  std::size_t index;
  ControlScript script;
  {
    std::lock_guard lock(mutex_);
    index = control_received_.size();
    control_received_.emplace_back();
    // The script is copied, so a set_control_script call during this connection does not change
    // how it is answered.
    script = script_;
  }
  std::string bytes;
  char buf[4096];
  // Reads until the first line feed or close; bytes after the line feed in the same chunk are kept
  // and make the request fail the one-line check.
  while (bytes.find('\n') == std::string::npos) {
    const std::size_t n = conn.read_some(buf, sizeof buf);
    if (n == 0) break;
    bytes.append(buf, n);
    std::lock_guard lock(mutex_);
    control_received_[index].append(buf, n);
  }
  if (script.fault == ControlFault::close_without_answer) return;
  if (script.fault == ControlFault::never_answer) {
    while (const std::size_t n = conn.read_some(buf, sizeof buf)) {
      std::lock_guard lock(mutex_);
      control_received_[index].append(buf, n);
    }
    return;
  }
  const std::size_t feed = bytes.find('\n');
  const std::string line = bytes.substr(0, feed);
  // Both a missing line feed and trailing bytes are logged; the text before any line feed is still
  // checked as the request.
  if (feed == std::string::npos || feed + 1 != bytes.size()) {
    std::lock_guard lock(mutex_);
    protocol_errors_.push_back("request not one line: " + bytes);
  }
  // Checked in every case; carried out only when the fake answers for itself.
  const bool scripted = script.refuse_code || script.raw_reply || script.fault != ControlFault::none;
  std::string reply = answer(line, !scripted);
  if (script.refuse_code) reply = Json{{"ok", false}, {"code", *script.refuse_code}, {"error", script.refuse_error}}.dump();
  if (script.raw_reply) reply = *script.raw_reply;
  if (script.delay.count() > 0) std::this_thread::sleep_for(script.delay);
  switch (script.fault) {
    case ControlFault::no_line_feed: conn.write_all(reply); return;
    case ControlFault::oversized_reply: {
      // Sends up to 32 chunks of 64 KiB, 2 MiB in all, with no line feed, stopping at the first
      // failed write.
      const std::string chunk(64 << 10, 'x');
      for (int i = 0; i < 32 && conn.write_all(chunk); ++i) {
      }
      return;
    }
    // These two faults fall through to the trailing read below, while no_line_feed and
    // oversized_reply return at once.
    case ControlFault::non_utf8_reply: conn.write_all("{\"ok\":true,\"x\":\"\xff\xfe\"}\n"); break;
    case ControlFault::spaces_only: conn.write_all("   \n"); break;
    default: conn.write_all(reply + "\n"); break;
  }
  // Anything the client sends after the answer is recorded too.
  while (const std::size_t n = conn.read_some(buf, sizeof buf)) {
    std::lock_guard lock(mutex_);
    control_received_[index].append(buf, n);
  }
}

void FakeDaemon::serve_pty(const std::string& short_id, ServerConnection& conn) {
  std::shared_ptr<JobState> s;
  std::size_t index;
  {
    std::lock_guard lock(mutex_);
    s = jobs_.at(short_id);
    index = s->received.size();
    s->received.emplace_back();
  }
  std::string record;
  // record holds every byte of this connection; sync copies it into the connection's slot, and
  // must be called without mutex_ held because it locks it.
  RecordingReader reader{conn, mutex_, record};
  auto sync = [&] {
    std::lock_guard lock(mutex_);
    s->received[index] = record;
  };
  auto error = [&](std::string what) {
    std::lock_guard lock(mutex_);
    protocol_errors_.push_back(short_id + ": " + std::move(what));
  };
  // The pong is 17 bytes: a 5-byte header of length 12 and kind 1, then the 12-byte JSON payload.
  char pong[17];
  const bool got_pong = reader.read_exact(pong, sizeof pong);
  sync();
  if (!got_pong || std::string_view(pong, 17) != std::string_view("\x00\x00\x00\x0c\x01{\"t\":\"pong\"}", 17)) {
    error("the first frame was not the pong");
    reader.drain();
    return sync();
  }
  bool refuse = false;
  if (s->token) {
    const auto auth = reader.read_frame();
    sync();
    // Compact dump puts t before token, so the token frame must match this exact text with kind 1.
    const std::string expected = Json{{"t", "auth"}, {"token", *s->token}}.dump();
    if (!auth || auth->first != 1 || auth->second != expected) {
      error("the auth frame was not the token");
      refuse = true;
    }
    std::lock_guard lock(mutex_);
    // Counts down once per connection that sends a pong to a job with a token; e.g. 2 makes the
    // first two such connections get auth-required and the third proceed.
    if (s->job.refuse_auth_times > 0) {
      --s->job.refuse_auth_times;
      refuse = true;
    }
  }
  if (refuse) {
    conn.write_all(frame(1, R"({"t":"auth-required"})"));
    reader.drain();
    return sync();
  }
  PermissionMode mode;
  bool has_auto;
  FakeJob job;
  {
    std::lock_guard lock(mutex_);
    // A snapshot of the job is taken once; later changes to the job's flags do not affect this
    // connection, but mode changes are written back below.
    job = s->job;
    mode = s->job.mode;
    has_auto = s->job.cycle_has_auto;
  }
  conn.write_all(frame(1, R"({"t":"hello","replPid":4243,"version":"fake"})"));
  conn.write_all(frame(0, "\x1b[?1049h\x1b[2J\x1b[H\x1b]0;fake job\x07"));
  conn.write_all(frame(0, "\x1b[1;1H\xe2\x9d\xaf \x1b[2mTry \"fix the tests\"\x1b[22m\r\n"));
  if (job.replay_banner) conn.write_all(frame(0, "\x1b[48;3H" + banner_bytes(mode)));
  if (job.goes_live) conn.write_all(frame(1, R"({"t":"live"})"));
  // A bare header only: read as frame() writes it, it announces a kind 0 payload of 0x00100001
  // bytes, and none follows.
  if (job.oversized_frame_after_live) conn.write_all(std::string("\x00\x10\x00\x01\x00", 5));
  while (auto f = reader.read_frame()) {
    sync();
    // After the handshake, frames of kind other than 0 are recorded but otherwise ignored.
    if (f->first != 0) continue;
    const std::string& keys = f->second;
    if (keys == "\x1b[Z") {
      {
        std::lock_guard lock(mutex_);
        // Stored back so mode() and later connections see the cycled mode.
        s->job.mode = mode = next_mode(mode, has_auto);
      }
      conn.write_all(frame(0, "\x1b[48;3H\x1b[2K" + banner_bytes(mode)));
    } else if (keys.starts_with("\x1b[200~") && keys.ends_with("\x1b[201~")) {
      // Both bracketed-paste markers are 6 bytes; e.g. a 14-byte frame with markers around "hi"
      // gives substr(6, 2) = "hi", and markers alone give an empty paste.
      const std::string text = keys.substr(6, keys.size() - 12);
      {
        std::lock_guard lock(mutex_);
        s->pastes.push_back(text);
      }
      if (job.echo_pastes) conn.write_all(frame(0, "\x1b[2K\r\xe2\x9d\xaf \x1b[1m" + text + "\x1b[22m"));
    } else if (keys == "\r") {
      std::lock_guard lock(mutex_);
      ++s->submits;
    }
  }
  // Final copy so the slot holds everything up to close, including a partial last frame.
  sync();
}

std::vector<std::string> FakeDaemon::control_received() const {
  std::lock_guard lock(mutex_);
  return control_received_;
}
std::vector<std::string> FakeDaemon::pty_received(const std::string& short_id) const {
  std::lock_guard lock(mutex_);
  return jobs_.at(short_id)->received;
}
std::vector<std::string> FakeDaemon::protocol_errors() const {
  std::lock_guard lock(mutex_);
  return protocol_errors_;
}
std::vector<std::string> FakeDaemon::delivered(const std::string& short_id) const {
  std::lock_guard lock(mutex_);
  return jobs_.at(short_id)->delivered;
}
std::vector<std::string> FakeDaemon::pastes(const std::string& short_id) const {
  std::lock_guard lock(mutex_);
  return jobs_.at(short_id)->pastes;
}
int FakeDaemon::submits(const std::string& short_id) const {
  std::lock_guard lock(mutex_);
  return jobs_.at(short_id)->submits;
}
PermissionMode FakeDaemon::mode(const std::string& short_id) const {
  std::lock_guard lock(mutex_);
  return jobs_.at(short_id)->job.mode;
}
std::string FakeDaemon::token(const std::string& short_id) const {
  std::lock_guard lock(mutex_);
  // A job added without a token yields an empty string.
  return jobs_.at(short_id)->token.value_or("");
}

}  // namespace kavel::fakes
