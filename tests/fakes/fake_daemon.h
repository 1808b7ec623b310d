#pragma once
// A fake Claude Code daemon for tests, in this process on real pipes (named pipes on Windows, Unix
// sockets on Linux): its files in a profile folder, a control server that checks every request line
// byte for byte, and one pty server per job that checks the pong and the token, replays a screen with
// a mode banner, goes live, moves a simulated mode on Shift+Tab and echoes pastes. Faults on demand.
// Every byte it receives is recorded, connection by connection.

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/pipe_server.h"
#include "util/permission_mode.h"

namespace kavel::fakes {

// never_answer: takes the request and then says nothing, until the client closes the connection.
enum class ControlFault {
  none,
  close_without_answer,
  no_line_feed,
  oversized_reply,
  non_utf8_reply,
  spaces_only,
  never_answer
};

struct ControlScript {
  ControlFault fault = ControlFault::none;
  std::optional<std::string> refuse_code{};// answer every request with this code
  std::string refuse_error = "refused by the fake";
  std::chrono::milliseconds delay{0};       // before answering
  std::optional<std::string> raw_reply{};   // this line instead of the real answer
};

struct FakeJob {
  std::string short_id{};                        // 8 lower-case hex digits
  std::optional<std::string> state_tempo = "idle";  // tempo in state.json; none: no state file
  std::string list_tempo = "idle";               // tempo in the list reply
  std::string name = "fake job";
  bool has_token = true;
  PermissionMode mode = PermissionMode::default_mode;
  bool cycle_has_auto = true;
  bool replay_banner = true;
  bool goes_live = true;
  int refuse_auth_times = 0;  // connections answered "auth-required" first
  bool echo_pastes = true;
  bool oversized_frame_after_live = false;
  std::optional<std::string> pty_sock_override{};// a ptySock of its own in the roster (no server)
};

class FakeDaemon {
 public:
  // `profile` gets the daemon's files; `runtime` holds its sockets (Linux).
  FakeDaemon(std::filesystem::path profile, std::filesystem::path runtime, bool control_server = true);
  ~FakeDaemon();

  void add_job(FakeJob job);
  void set_control_script(ControlScript script);

  // A transcript path of the job, which is how the program names its session.
  std::string session_id(const std::string& short_id) const;
  std::string uuid(const std::string& short_id) const;

  std::vector<std::string> control_received() const;
  std::vector<std::string> pty_received(const std::string& short_id) const;
  // Requests and frames that broke the protocol (a line not in its one canonical form, a missing pong).
  std::vector<std::string> protocol_errors() const;
  std::vector<std::string> delivered(const std::string& short_id) const;
  std::vector<std::string> pastes(const std::string& short_id) const;
  int submits(const std::string& short_id) const;
  PermissionMode mode(const std::string& short_id) const;

  const std::string& control_key() const { return control_key_; }
  std::string token(const std::string& short_id) const;
  const PipeLayout& layout() const { return layout_; }
  void write_roster() const;

 private:
  struct JobState;
  void serve_control(ServerConnection& conn);
  void serve_pty(const std::string& short_id, ServerConnection& conn);
  std::string answer(const std::string& line, bool carry_out);

  std::filesystem::path profile_;
  std::string control_key_;
  std::string pipe_key_;
  PipeLayout layout_;
  mutable std::mutex mutex_;
  ControlScript script_;
  std::vector<std::string> control_received_;
  std::vector<std::string> protocol_errors_;
  std::map<std::string, std::shared_ptr<JobState>> jobs_;
  // Last, so that they stop (and their handlers end) before anything above goes.
  std::vector<std::unique_ptr<PipeServer>> servers_;
};

// The banner the fake draws for a mode, split by colour sequences as a real terminal screen is.
std::string banner_bytes(PermissionMode mode);

}  // namespace kavel::fakes
