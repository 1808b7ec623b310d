#pragma once
// The listening side of the daemon's pipes, for tests: named pipes in byte mode on Windows, Unix stream
// sockets on Linux. Each accepted connection is served on a thread of its own.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include <chrono>

namespace kavel::fakes {

class ServerConnection {
 public:
  virtual ~ServerConnection() = default;
  // Up to `max` bytes; 0 when the client closed or the server is stopping.
  virtual std::size_t read_some(char* buffer, std::size_t max) = 0;
  virtual bool write_all(std::string_view bytes) = 0;
};

class PipeServer {
 public:
  using Handler = std::function<void(ServerConnection&)>;
  // max_instances 1 makes a second client find the pipe busy while the first is served (Windows).
  PipeServer(std::string name, Handler handler, int max_instances = 0);
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  const std::string& name() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Where the fakes put the daemon's pipes, the way the real daemon lays them out on this system.
struct PipeLayout {
  bool writes_pipe_key;
  std::string control;
  std::string pty_prefix;  // + short id + pty_suffix
  std::string pty_suffix;
};
PipeLayout fake_pipe_layout(const std::filesystem::path& runtime_folder, const std::string& pipe_key);
// Whether a client can be made to find a pipe busy (Windows named pipes with one instance).
bool pipes_can_be_busy();

}  // namespace kavel::fakes

namespace kavel::fakes {

// A pipe that a client cannot open until the gate opens: its connection attempt waits (a busy pipe on
// Windows, a full listening queue on Linux). Records the bytes of every connection made after that.
class GatedPipe {
 public:
  explicit GatedPipe(std::string name);
  ~GatedPipe();
  GatedPipe(const GatedPipe&) = delete;
  GatedPipe& operator=(const GatedPipe&) = delete;
  void open_gate();
  // One entry per connection accepted after the gate opened, complete once the client closed it.
  std::vector<std::string> received(std::chrono::milliseconds settle);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavel::fakes
