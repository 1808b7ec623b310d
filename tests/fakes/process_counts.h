#pragma once
// How many threads and open descriptors (on Windows: handles) this process holds, so that a test can
// show that work which gave up left nothing running or open behind it.

#include <cstddef>

namespace kavel::fakes {

struct ProcessCounts {
  std::size_t threads = 0;
  std::size_t handles = 0;
};

ProcessCounts own_process_counts();

}  // namespace kavel::fakes
