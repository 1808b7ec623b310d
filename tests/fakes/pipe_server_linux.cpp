/*
 * Serves the daemon's test pipes on Linux as Unix stream sockets. In PipeServer, an acceptor
 * thread polls the listening socket together with the read end of a wake pipe. Each accepted
 * socket becomes a SocketConnection, shared with a worker thread that runs the handler and then
 * closes it. The destructor writes a byte to the wake pipe and joins the acceptor. It then shuts
 * down every connection so blocked reads return 0, and joins the workers. GatedPipe fills a
 * backlog of 0 with one unaccepted connection until open_gate drains it, then records the bytes of
 * each later connection on a single thread.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/pipe_server.h"

namespace kavel::fakes {

namespace {

class SocketConnection : public ServerConnection {
 public:
  explicit SocketConnection(int fd) : fd_(fd) {}
  ~SocketConnection() override { close(); }
  // Once its handler is done: a connection the fake has finished with holds no descriptor.
  void close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::size_t read_some(char* buffer, std::size_t max) override {
    for (;;) {
      // A return of 0 (the peer closed, or stop shut the socket down) and any failure other than
      // EINTR both give 0, so a handler sees an error as end of stream.
      const ssize_t n = ::recv(fd_, buffer, max, 0);
      if (n < 0 && errno == EINTR) continue;
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
  }
  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a send to a peer that has gone fail with EPIPE instead of raising
      // SIGPIPE, which would end the test process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      // send may take fewer bytes than offered: if 10 of 25 go, the remaining 15 are sent on the
      // next pass.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Shutdown rather than close: a worker blocked in recv wakes with 0 while the descriptor number
  // stays its own; sharing the mutex with close keeps this from touching a number already closed.
  void stop() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  std::mutex mutex_;
  int fd_;
};

}  // namespace

struct PipeServer::Impl {
  std::string name;
  Handler handler;
  int listen_fd = -1;
  // wake[0] is polled beside the listening socket; the destructor writes one byte to wake[1] to
  // end accept_loop.
  int wake[2] = {-1, -1};
  std::thread acceptor;
  std::mutex mutex;
  std::list<std::thread> workers;
  // Kept until the server is destroyed so the destructor can stop every connection; the worker
  // lambda holds its own reference too.
  std::list<std::shared_ptr<SocketConnection>> connections;

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      // poll has no timeout; EINTR retries, any other failure ends the loop for good.
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Once the wake pipe is readable the loop ends, even if a client is waiting to be accepted.
      if (fds[1].revents != 0) return;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept, such as a client that already left, just goes back to poll.
      if (fd < 0) continue;
      auto conn = std::make_shared<SocketConnection>(fd);
      std::lock_guard lock(mutex);
      connections.push_back(conn);
      workers.emplace_back([this, conn] {
        handler(*conn);
        // Closing here, not at teardown, lets the client see end of stream as soon as the handler
        // returns.
        conn->close();
      });
    }
  }
};

PipeServer::PipeServer(std::string name, Handler handler, int /*max_instances*/) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->handler = std::move(handler);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL, already zeroed by addr{}: with Linux's 108-byte
  // sun_path, a 108-byte name is refused.
  if (impl_->name.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, impl_->name.data(), impl_->name.size());
  ::unlink(impl_->name.c_str());
  impl_->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl_->listen_fd < 0 || ::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 16) != 0 || ::pipe2(impl_->wake, O_CLOEXEC) != 0) {
    throw std::runtime_error("could not listen on " + impl_->name + ": " + std::strerror(errno));
  }
  // The acceptor starts only once every descriptor it polls exists.
  impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
}

// The acceptor is joined before connections are stopped, so none is added after the stop pass;
// workers are joined before the descriptors are closed and the socket file removed.
PipeServer::~PipeServer() {
  const char byte = 1;
  (void)!::write(impl_->wake[1], &byte, 1);
  impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& c : impl_->connections) c->stop();
  }
  for (auto& w : impl_->workers) w.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
  ::unlink(impl_->name.c_str());
}

const std::string& PipeServer::name() const { return impl_->name; }

// pipe_key is ignored and writes_pipe_key is false: with runtime_folder /run/x, control is
// /run/x/control.sock and a PTY socket is /run/x/pty/ + id + .pty.sock.
PipeLayout fake_pipe_layout(const std::filesystem::path& runtime_folder, const std::string& /*pipe_key*/) {
  return PipeLayout{false, (runtime_folder / "control.sock").string(), (runtime_folder / "pty").string() + "/",
                    ".pty.sock"};
}

// max_instances is ignored on Linux, so no client finds a PipeServer's socket busy.
bool pipes_can_be_busy() { return false; }

}  // namespace kavel::fakes

namespace kavel::fakes {

struct GatedPipe::Impl {
  std::string name;
  int listen_fd = -1;
  int dummy_fd = -1;
  int wake[2] = {-1, -1};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::string> received;
  // The descriptor the acceptor is reading from, or -1, so the destructor can shut down a read
  // that would otherwise wait for a client that never closes.
  std::atomic<int> serving{-1};
};

GatedPipe::GatedPipe(std::string name) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, impl_->name.data(), impl_->name.size());
  ::unlink(impl_->name.c_str());
  impl_->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A queue of no length, filled by one connection nobody accepts: every further connect waits.
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 0) != 0 || ::pipe2(impl_->wake, O_CLOEXEC) != 0) {
    throw std::runtime_error("could not listen on " + impl_->name);
  }
  impl_->dummy_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // connect to a listening Unix socket completes once the connection is queued, without accept, so
  // this returns at once and takes the queue's one place.
  if (::connect(impl_->dummy_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw std::runtime_error("could not fill the queue of " + impl_->name);
  }
}

void GatedPipe::open_gate() {
  // Accepting the filler and closing both of its ends empties the queue so a waiting client gets
  // in; the thread starts only afterwards, so the filler is never recorded.
  const int first = ::accept4(impl_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(first);
  ::close(impl_->dummy_fd);
  impl_->dummy_fd = -1;
  impl_->acceptor = std::thread([impl = impl_.get()] {
    for (;;) {
      pollfd fds[2] = {{impl->listen_fd, POLLIN, 0}, {impl->wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      const int fd = ::accept4(impl->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // conn is local to each pass: its destructor closes fd before the next poll.
      SocketConnection conn(fd);
      impl->serving.store(fd);
      std::string bytes;
      char buf[4096];
      while (const std::size_t n = conn.read_some(buf, sizeof buf)) bytes.append(buf, n);
      impl->serving.store(-1);
      std::lock_guard lock(impl->mutex);
      // Entries go in the order connections were accepted, each after its client closed or was
      // shut down.
      impl->received.push_back(std::move(bytes));
    }
  });
}

std::vector<std::string> GatedPipe::received(std::chrono::milliseconds settle) {
  // The whole settle time is slept before copying, so a connection still open by then is missing
  // from the result.
  std::this_thread::sleep_for(settle);
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

GatedPipe::~GatedPipe() {
  const char byte = 1;
  (void)!::write(impl_->wake[1], &byte, 1);
  // A connection still being read is shut down so read_some returns 0 and the thread reaches poll
  // and the wake byte.
  if (const int fd = impl_->serving.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  // Not joinable when open_gate was never called.
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  // Still open only when the gate never opened.
  if (impl_->dummy_fd >= 0) ::close(impl_->dummy_fd);
  ::close(impl_->listen_fd);
  ::close(impl_->wake[0]);
  ::close(impl_->wake[1]);
  ::unlink(impl_->name.c_str());
}

}  // namespace kavel::fakes
