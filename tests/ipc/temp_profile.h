/*
 * Gives one test a fresh folder in the system temp directory, named "kvl-" plus a random number
 * below one billion, with home and run made empty at construction and the whole tree removed at
 * destruction; write creates a file's parent folders under home first.
 */
#pragma once
// A profile folder of its own for one test, with a short runtime folder beside it for sockets.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace kavel::ipc {

class TempProfile {
 public:
  TempProfile() {
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() / ("kvl-" + std::to_string(rd() % 1000000000u));
    // Clears anything left at the same name, so the test starts from empty folders.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "home");
    std::filesystem::create_directories(root_ / "run");
  }
  ~TempProfile() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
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

}  // namespace kavel::ipc
