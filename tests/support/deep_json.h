#pragma once
// JSON texts nested far deeper than any reader here takes, as a hostile file or a faulty page may hold.

#include <cstddef>
#include <string>
#include <string_view>

namespace kavel::testing {

// `levels` arrays (or objects, each with the one key "k") around `inner`.
inline std::string nested_json(std::size_t levels, bool objects = false, std::string_view inner = "1") {
  std::string out;
  out.reserve(levels * (objects ? 6 : 2) + inner.size());
  for (std::size_t i = 0; i < levels; ++i) out += objects ? "{\"k\":" : "[";
  out += inner;
  out.append(levels, objects ? '}' : ']');
  return out;
}

}  // namespace kavel::testing
