#include "platform/daemon_pipe.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <filesystem>

#include "platform/linux/os_error.h"

namespace kavel::platform {

namespace fs = std::filesystem;

struct DaemonPipe::Handle {
  linux_os::UniqueFd fd;
};

DaemonPipe::DaemonPipe(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
DaemonPipe::~DaemonPipe() = default;

Status DaemonPipe::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a daemon that went away must give an error here, not end this process.
    const ssize_t n = ::send(handle_->fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error("write to daemon pipe failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::success();
}

std::size_t DaemonPipe::read_some(char* buffer, std::size_t max) {
  for (;;) {
    const ssize_t n = ::recv(handle_->fd.get(), buffer, max, 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

// shutdown() wakes a thread blocked in recv() on the same socket; close() would not, and could let the
// descriptor number be reused under it.
void DaemonPipe::cancel_io() { ::shutdown(handle_->fd.get(), SHUT_RDWR); }

namespace {

enum class Attempt { connected, busy, failed };

Error open_error(int err) {
  switch (err) {
    case ENOENT:
    case ECONNREFUSED:  // a socket file left behind by a daemon that has ended
      return make_error(std::string(kDaemonNotRunning));
    case EACCES:
    case EPERM:
      return make_error("access denied opening the daemon pipe");
    default:
      return make_error("could not open the daemon pipe: os error " + std::to_string(err));
  }
}

}  // namespace

Result<std::shared_ptr<DaemonPipe>> open_daemon_pipe(std::string_view name, std::chrono::milliseconds busy_wait) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.empty() || name.size() >= sizeof addr.sun_path || name.find('\0') != std::string_view::npos) {
    return open_error(ENAMETOOLONG);
  }
  std::memcpy(addr.sun_path, name.data(), name.size());
  int last = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    linux_os::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return open_error(errno);
    // A listener whose queue is full (one that never accepts) would hold a blocking connect for good;
    // with a send time-out the connect waits that long for room and then fails with EAGAIN, the
    // socket's "busy": the first attempt at once, the next two after a wait each. The time-out goes
    // again once connected, so writes block as before.
    const auto wait_us = std::chrono::duration_cast<std::chrono::microseconds>(
        attempt == 0 ? std::chrono::milliseconds(1) : std::max(busy_wait, std::chrono::milliseconds(1)));
    const timeval wait{static_cast<time_t>(wait_us.count() / 1000000),
                       static_cast<suseconds_t>(wait_us.count() % 1000000)};
    const timeval forever{0, 0};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0) return open_error(errno);
    int rc;
    do {
      rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
      if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &forever, sizeof forever) != 0) return open_error(errno);
      auto handle = std::make_unique<DaemonPipe::Handle>();
      handle->fd = std::move(fd);
      return std::make_shared<DaemonPipe>(std::move(handle));
    }
    last = errno;
    if (last != EAGAIN) break;
  }
  return open_error(last);
}

bool daemon_names_pipes_by_key() { return false; }

namespace {

bool owned_by_me(const struct stat& st) { return st.st_uid == ::geteuid(); }

bool is_my_socket(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && owned_by_me(st);
}

// A folder another user may write to, where the daemon's sockets could be swapped for theirs between our
// look and our connect, and our requests, control key and all, would go to them.
bool others_may_write(const fs::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !owned_by_me(st) ||
         (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string unsafe_folder_message(const fs::path& dir) {
  return "The Claude Code daemon's folder " + dir.string() +
         " can be changed by other users, so this app does not talk to the daemon through it. Make it "
         "writable by you alone (chmod go-w).";
}

// The system's folder for temporary files, where the daemon makes its runtime folder.
fs::path temporary_folder() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec || !tmp.is_absolute()) tmp = "/tmp";
  tmp = tmp.lexically_normal();
  if (!tmp.has_filename()) tmp = tmp.parent_path();
  return tmp;
}

// Whether `dir` lies inside `folder` (not the folder itself).
bool below(const fs::path& dir, const fs::path& folder) {
  const auto [f, d] = std::mismatch(folder.begin(), folder.end(), dir.begin(), dir.end());
  return f == folder.end() && d != dir.end();
}

struct RuntimeFolder {
  std::optional<fs::path> folder;
  std::optional<std::string> refusal;  // found, but not to be used
};

// The daemon's runtime folder for one of its workers' sockets: the nearest folder above the socket
// that holds the daemon's control socket, both owned by this user. Nothing when the name is not an
// absolute, plain path to such a socket. Refused when that folder, a folder between it and the socket,
// or one of its parents below the temporary folder can be written by another user.
RuntimeFolder runtime_folder_of(std::string_view name) {
  const fs::path p(name);
  if (!p.is_absolute() || p.lexically_normal() != p || !p.has_filename()) return {};
  for (const auto& part : p) {
    if (part == "." || part == "..") return {};
  }
  if (!is_my_socket(p)) return {};
  std::vector<fs::path> guarding;  // every folder whose writer could swap the sockets
  for (fs::path dir = p.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
    guarding.push_back(dir);
    if (!is_my_socket(dir / "control.sock")) continue;
    const fs::path tmp = temporary_folder();
    for (fs::path up = dir.parent_path(); below(up, tmp); up = up.parent_path()) guarding.push_back(up);
    for (const fs::path& folder : guarding) {
      if (others_may_write(folder)) return {std::nullopt, unsafe_folder_message(folder)};
    }
    return {dir, std::nullopt};
  }
  return {};
}

}  // namespace

Result<std::string> control_pipe_name(const ControlPipeClues& clues) {
  std::optional<std::string> refusal;
  for (const auto& sock : clues.worker_sockets) {
    RuntimeFolder found = runtime_folder_of(sock);
    if (found.folder) return (*found.folder / "control.sock").string();
    if (found.refusal && !refusal) refusal = std::move(found.refusal);
  }
  return make_error(refusal ? *refusal : std::string(kDaemonNotRunning));
}

Status check_pty_socket_name(std::string_view name) {
  RuntimeFolder found = runtime_folder_of(name);
  if (found.refusal) return make_error(std::move(*found.refusal));
  if (!found.folder) return make_error(std::string(kNotADaemonPipe));
  return Status::success();
}

}  // namespace kavel::platform
