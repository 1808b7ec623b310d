#include <windows.h>

#include <atomic>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/pipe_server.h"
#include "util/paths.h"

namespace kavel::fakes {

namespace {

std::wstring wide(std::string_view s) {
  const std::u16string w = utf8_to_utf16(s);
  return std::wstring(w.begin(), w.end());
}

// A client may connect, and even close again, before the server calls ConnectNamedPipe: that is still
// a connection, whose bytes are then read as usual.
bool connect_client(HANDLE instance) {
  if (::ConnectNamedPipe(instance, nullptr)) return true;
  const DWORD err = ::GetLastError();
  return err == ERROR_PIPE_CONNECTED || err == ERROR_NO_DATA;
}

class PipeConnection : public ServerConnection {
 public:
  explicit PipeConnection(HANDLE h) : h_(h) {}
  ~PipeConnection() override { close(); }
  // Closing (not disconnecting) keeps what was written readable by the client.
  void close() {
    std::lock_guard lock(mutex_);
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  std::size_t read_some(char* buffer, std::size_t max) override {
    DWORD got = 0;
    if (!::ReadFile(h_, buffer, static_cast<DWORD>(max), &got, nullptr)) return 0;
    return got;
  }
  bool write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      if (!::WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written == 0) {
        return false;
      }
      bytes.remove_prefix(written);
    }
    return true;
  }
  void stop() {
    std::lock_guard lock(mutex_);
    if (h_ != INVALID_HANDLE_VALUE) ::CancelIoEx(h_, nullptr);
  }

 private:
  std::mutex mutex_;
  HANDLE h_;
};

}  // namespace

struct PipeServer::Impl {
  std::string name;
  std::wstring wname;
  Handler handler;
  int max_instances = 0;
  std::atomic<bool> stopping{false};
  std::atomic<bool> acceptor_done{false};
  std::thread acceptor;
  std::mutex mutex;
  std::list<std::thread> workers;
  std::list<std::shared_ptr<PipeConnection>> connections;

  HANDLE make_instance() const {
    return ::CreateNamedPipeW(wname.c_str(), PIPE_ACCESS_DUPLEX,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                              max_instances > 0 ? static_cast<DWORD>(max_instances) : PIPE_UNLIMITED_INSTANCES,
                              65536, 65536, 0, nullptr);
  }

  void accept_loop(HANDLE first) {
    HANDLE h = first;
    while (!stopping.load()) {
      if (h == INVALID_HANDLE_VALUE) h = make_instance();
      if (h == INVALID_HANDLE_VALUE) {
        ::Sleep(5);  // every instance is in use
        continue;
      }
      const bool connected = connect_client(h);
      if (stopping.load() || !connected) {
        ::CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        continue;
      }
      auto conn = std::make_shared<PipeConnection>(h);
      // The next instance listens before this connection is served, as a daemon's server keeps one waiting:
      // a client that connects right after its last answer finds the pipe there, not missing.
      h = make_instance();
      std::lock_guard lock(mutex);
      connections.push_back(conn);
      workers.emplace_back([this, conn] {
        handler(*conn);
        conn->close();
      });
    }
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
};

PipeServer::PipeServer(std::string name, Handler handler, int max_instances) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->wname = wide(impl_->name);
  impl_->handler = std::move(handler);
  impl_->max_instances = max_instances;
  // The first instance exists before the constructor returns, so a client may connect at once.
  HANDLE first = impl_->make_instance();
  if (first == INVALID_HANDLE_VALUE) throw std::runtime_error("could not create pipe " + impl_->name);
  impl_->acceptor = std::thread([this, first] {
    impl_->accept_loop(first);
    impl_->acceptor_done.store(true);
  });
}

PipeServer::~PipeServer() {
  impl_->stopping.store(true);
  // Wake an acceptor blocked in ConnectNamedPipe by connecting to it.
  while (!impl_->acceptor_done.load()) {
    HANDLE h = ::CreateFileW(impl_->wname.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    ::Sleep(2);
  }
  impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& c : impl_->connections) c->stop();
  }
  for (auto& w : impl_->workers) w.join();
}

const std::string& PipeServer::name() const { return impl_->name; }

PipeLayout fake_pipe_layout(const std::filesystem::path& /*runtime_folder*/, const std::string& pipe_key) {
  const std::string base = "\\\\.\\pipe\\cc-daemon-" + pipe_key;
  return PipeLayout{true, base + "-control", base + "-pty-", ""};
}

bool pipes_can_be_busy() { return true; }

}  // namespace kavel::fakes

namespace kavel::fakes {

// While a client of our own holds the only instance, the pipe is busy. The gate opens by making the next
// instance listen before the held one goes, so a waiting client never finds the pipe missing meanwhile.
struct GatedPipe::Impl {
  std::wstring name;
  HANDLE held = INVALID_HANDLE_VALUE;
  HANDLE holder = INVALID_HANDLE_VALUE;
  HANDLE next = INVALID_HANDLE_VALUE;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::mutex mutex;
  std::vector<std::string> received;

  HANDLE make_instance() const {
    return ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 2,
                              65536, 65536, 0, nullptr);
  }
};

GatedPipe::GatedPipe(std::string name) : impl_(std::make_unique<Impl>()) {
  impl_->name = wide(name);
  impl_->held = impl_->make_instance();
  impl_->holder =
      ::CreateFileW(impl_->name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (impl_->held == INVALID_HANDLE_VALUE || impl_->holder == INVALID_HANDLE_VALUE) {
    throw std::runtime_error("could not hold pipe " + name);
  }
}

void GatedPipe::open_gate() {
  impl_->next = impl_->make_instance();
  impl_->acceptor = std::thread([impl = impl_.get()] {
    const bool connected = connect_client(impl->next);
    if (!connected || impl->stopping.load()) return;
    std::string bytes;
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(impl->next, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
    std::lock_guard lock(impl->mutex);
    impl->received.push_back(std::move(bytes));
  });
  ::CloseHandle(impl_->holder);
  ::CloseHandle(impl_->held);
  impl_->holder = impl_->held = INVALID_HANDLE_VALUE;
}

std::vector<std::string> GatedPipe::received(std::chrono::milliseconds settle) {
  std::this_thread::sleep_for(settle);
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

GatedPipe::~GatedPipe() {
  impl_->stopping.store(true);
  if (impl_->acceptor.joinable()) {
    // Wakes a ConnectNamedPipe still waiting, or a read still blocked.
    HANDLE h = ::CreateFileW(impl_->name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ::CancelIoEx(impl_->next, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    impl_->acceptor.join();
  }
  for (HANDLE h : {impl_->holder, impl_->held, impl_->next}) {
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
}

}  // namespace kavel::fakes
