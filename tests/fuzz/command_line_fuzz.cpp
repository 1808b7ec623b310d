// Another process's Windows command line, split the way Windows programs split theirs: any line must
// split without crashing, and the arguments are made of the line's own characters, never more of them.
// fuzz-sources: src/platform/command_line.cpp

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string line(size / 2, u'\0');
  std::memcpy(line.data(), data, line.size() * sizeof(char16_t));
  std::size_t units = 0;
  for (const std::u16string& arg : kavel::platform::split_windows_command_line(line)) units += arg.size();
  if (units > line.size()) std::abort();
  return 0;
}
