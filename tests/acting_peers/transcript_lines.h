#pragma once
// What a real transcript recorded, counted line by line.

#include <fstream>
#include <string>
#include <string_view>

#include "util/json.h"

namespace kavel::testing {

// User entries whose prompt (a plain string) reads exactly `text`.
inline int prompts_reading(const std::string& transcript, std::string_view text) {
  std::ifstream in(transcript);
  std::string line;
  int found = 0;
  while (std::getline(in, line)) {
    const auto entry = json::parse(line);
    if (!entry || json::get_string(*entry, "type") != "user") continue;
    const json::Json* message = json::get_object(*entry, "message");
    const auto content = message ? json::get_string(*message, "content") : std::nullopt;
    if (content && *content == text) ++found;
  }
  return found;
}

// User entries carrying a tool result that mentions `text` (an answered question names the answer).
inline int tool_results_naming(const std::string& transcript, std::string_view text) {
  std::ifstream in(transcript);
  std::string line;
  int found = 0;
  while (std::getline(in, line)) {
    if (line.find("\"tool_result\"") == std::string::npos) continue;
    const auto entry = json::parse(line);
    if (!entry || json::get_string(*entry, "type") != "user") continue;
    if (line.find(text) != std::string::npos) ++found;
  }
  return found;
}

}  // namespace kavel::testing
