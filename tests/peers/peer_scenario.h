#pragma once
// Drives the real-agent harness (tests/peers/peers.mjs) from a GoogleTest test on Linux. One PeerScenario is
// one temporary profile with its model server and tmux server; its destructor ends every process it started.
//
//   PeerScenario peers;
//   KAVEL_REQUIRE_PEERS(peers);                       // skips when the agents are not installed
//   auto claude = peers.claude({"--name", "alpha", "--mode", "plan"});
//   ASSERT_FALSE(claude.is_null());
//   peers.reply({{"text", "Scripted"}});
//   ASSERT_TRUE(peers.type(claude["session"], "Hello"));
//   peers.wait_screen(claude["session"], "Scripted");
//
// Every call runs one harness command and gives what it printed; a failing command is reported with
// ADD_FAILURE (its message included) and gives null JSON, false or an empty string.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kavel::testing {

struct PeerCommand {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::filesystem::path peers_folder() { return std::filesystem::path(KAVEL_FIXTURES).parent_path() / "peers"; }

// Quoted for sh: inside single quotes only the quote itself needs care.
inline std::string shell_quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// Runs `node peers.mjs ARGS...`, with its standard error kept apart for the failure message.
inline PeerCommand run_peers(const std::vector<std::string>& args) {
  PeerCommand result;
  char err_template[] = "/tmp/kavel-peers-err.XXXXXX";
  const int err_fd = ::mkstemp(err_template);
  if (err_fd < 0) {
    result.err = "cannot make a temporary file";
    return result;
  }
  ::close(err_fd);
  std::string command = "node " + shell_quote((peers_folder() / "peers.mjs").string());
  for (const auto& arg : args) command += " " + shell_quote(arg);
  command += " 2>" + shell_quote(err_template) + " </dev/null";
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    const int raw = ::pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  std::ifstream err_file(err_template, std::ios::binary);
  std::ostringstream err_text;
  err_text << err_file.rdbuf();
  result.err = err_text.str();
  std::filesystem::remove(err_template);
  return result;
}

// Whether a process runs: in the process table and not a zombie. Ended agents are reparented to pid 1,
// which on some machines never reaps them, so they stay in the table as zombies.
inline bool process_running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

class PeerScenario {
 public:
  // `start_args` as for `peers.mjs start`, e.g. {"--folder", "second"} or {"--script", "replies.json"}.
  explicit PeerScenario(std::vector<std::string> start_args = {}) {
    const auto bin = peers_folder() / "node_modules" / ".bin";
    if (!std::filesystem::exists(bin / "claude") || !std::filesystem::exists(bin / "opencode")) {
      error_ = "the peer agents are not installed in " + peers_folder().string() + "/node_modules (run scripts/setup)";
      return;
    }
    installed_ = true;
    std::vector<std::string> args{"start", "--owner", std::to_string(::getpid())};
    args.insert(args.end(), start_args.begin(), start_args.end());
    const auto run = run_peers(args);
    if (run.status != 0) {
      error_ = "peers.mjs start failed (" + std::to_string(run.status) + "): " + run.err;
      return;
    }
    info_ = nlohmann::json::parse(run.out, nullptr, false);
    if (info_.is_discarded() || !info_.contains("dir")) {
      error_ = "peers.mjs start printed no scenario: " + run.out;
      info_ = nlohmann::json();
      return;
    }
    dir_ = info_["dir"].get<std::string>();
  }

  ~PeerScenario() { stop(); }
  PeerScenario(const PeerScenario&) = delete;
  PeerScenario& operator=(const PeerScenario&) = delete;

  bool installed() const { return installed_; }
  bool started() const { return !dir_.empty(); }
  const std::string& error() const { return error_; }
  const nlohmann::json& info() const { return info_; }
  std::filesystem::path dir() const { return dir_; }
  std::filesystem::path home() const { return info_.value("home", std::string()); }
  std::filesystem::path work() const { return info_.value("work", std::string()); }

  // One harness command on this scenario (the scenario's folder goes first), its printed JSON.
  nlohmann::json command(const std::string& name, std::vector<std::string> args = {}) {
    const auto text = run_text(name, std::move(args));
    if (!text.first) return nullptr;
    auto value = nlohmann::json::parse(text.second, nullptr, false);
    if (value.is_discarded()) {
      ADD_FAILURE() << "peers.mjs " << name << " printed no JSON: " << text.second;
      return nullptr;
    }
    return value;
  }

  // The agents; `args` as for the harness command (`--name`, `--mode`, `--cwd`, `--prompt`, `-- extra`).
  nlohmann::json claude(std::vector<std::string> args = {}) { return command("claude", std::move(args)); }
  nlohmann::json bg(std::vector<std::string> args) { return command("bg", std::move(args)); }
  nlohmann::json opencode(std::vector<std::string> args = {}) { return command("opencode", std::move(args)); }

  // The model server: queue replies (one or an array), let held ones go, read what it was asked.
  nlohmann::json reply(const nlohmann::json& replies) { return command("reply", {replies.dump()}); }
  nlohmann::json release() { return command("release"); }
  nlohmann::json requests() { return command("requests"); }
  nlohmann::json wait_requests(int count, std::vector<std::string> filters = {}) {
    filters.insert(filters.begin(), std::to_string(count));
    return command("wait-requests", std::move(filters));
  }

  // The screen of a tmux session.
  bool type(const std::string& session, const std::string& text) { return !command("type", {session, text}).is_null(); }
  bool keys(const std::string& session, std::vector<std::string> keys) {
    keys.insert(keys.begin(), session);
    return !command("keys", std::move(keys)).is_null();
  }
  std::string screen(const std::string& session) { return run_text("screen", {session}).second; }
  std::string wait_screen(const std::string& session, const std::string& text, int seconds = 180) {
    return run_text("wait-screen", {session, text, "--timeout", std::to_string(seconds)}).second;
  }

  // One request line on the daemon's control socket (after bg started it).
  nlohmann::json daemon(const nlohmann::json& request) { return command("daemon", {request.dump()}); }

  // Ends everything now (the destructor does it otherwise); what it ended, as the harness reports it.
  nlohmann::json stop() {
    if (dir_.empty()) return nullptr;
    const auto run = run_peers({"stop", dir_.string()});
    dir_.clear();
    auto value = nlohmann::json::parse(run.out, nullptr, false);
    if (run.status != 0 || value.is_discarded()) {
      ADD_FAILURE() << "peers.mjs stop failed (" << run.status << "): " << run.err << run.out;
      return nullptr;
    }
    return value;
  }

 private:
  std::pair<bool, std::string> run_text(const std::string& name, std::vector<std::string> args) {
    if (dir_.empty()) {
      ADD_FAILURE() << "peers.mjs " << name << ": the scenario is not running. " << error_;
      return {false, {}};
    }
    args.insert(args.begin(), {name, dir_.string()});
    const auto run = run_peers(args);
    if (run.status != 0) {
      ADD_FAILURE() << "peers.mjs " << name << " failed (" << run.status << "): " << run.err;
      return {false, run.out};
    }
    return {true, run.out};
  }

  bool installed_ = false;
  std::filesystem::path dir_;
  nlohmann::json info_;
  std::string error_;
};

}  // namespace kavel::testing

// Skips the test when the agents are not installed, and fails it when the scenario could not start.
#define KAVEL_REQUIRE_PEERS(scenario)                             \
  do {                                                            \
    if (!(scenario).installed()) GTEST_SKIP() << (scenario).error(); \
    ASSERT_TRUE((scenario).started()) << (scenario).error();      \
  } while (false)
