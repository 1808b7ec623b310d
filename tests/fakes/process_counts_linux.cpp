/*
 * Counts threads and open descriptors as the entries of /proc/self/task and /proc/self/fd.
 */
#include <filesystem>
#include <system_error>

#include "fakes/process_counts.h"

namespace kavel::fakes {

namespace {

std::size_t entries(const char* folder) {
  // An error on opening or stepping ends the count with what was counted so far, so an unreadable
  // folder gives 0.
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

}  // namespace

ProcessCounts own_process_counts() { return ProcessCounts{entries("/proc/self/task"), entries("/proc/self/fd")}; }

}  // namespace kavel::fakes
