#pragma once
// What the daemon client's tests share: a profile folder of their own, a byte source, a fast site.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "ipc/control_pipe.h"

namespace kavel::ipc {

// A profile folder of its own for one test, with a short runtime folder beside it for sockets.
class TempProfile {
 public:
  TempProfile() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("kvl-" + std::to_string(rd() % 1000000000u));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "run");
  }
  ~TempProfile() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path runtime() const { return root_ / "run"; }
  std::filesystem::path root() const { return root_; }

  void write(const std::filesystem::path& relative, const std::string& content) const {
    const auto p = home() / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }

 private:
  std::filesystem::path root_;
};

// Hands out `data` in pieces of at most `piece` bytes, then 0.
inline ReadFn read_from(std::string data, std::size_t piece = 4096) {
  auto rest = std::make_shared<std::string>(std::move(data));
  auto at = std::make_shared<std::size_t>(0);
  return [rest, at, piece](char* out, std::size_t max) {
    const std::size_t n = std::min({max, piece, rest->size() - *at});
    std::copy_n(rest->data() + *at, n, out);
    *at += n;
    return n;
  };
}

// Short waits, so that the failure paths take milliseconds.
inline DaemonSite fast_site(const TempProfile& t) {
  DaemonSite site{t.home(), {}};
  site.timings.pipe_busy_wait = milliseconds(50);
  site.timings.protocol_check = milliseconds(2000);
  site.timings.reply = milliseconds(2000);
  site.timings.job_status = milliseconds(2000);
  site.timings.key_pause = milliseconds(20);
  site.timings.screen_settle = milliseconds(400);
  site.timings.screen_wait = milliseconds(2000);
  site.timings.reread_pause = milliseconds(20);
  site.timings.paste_pause = milliseconds(20);
  site.timings.paste_settle = milliseconds(400);
  site.timings.paste_wait = milliseconds(2000);
  return site;
}

}  // namespace kavel::ipc
