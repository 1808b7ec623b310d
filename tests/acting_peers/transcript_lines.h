#pragma once
// What a real transcript recorded, counted line by line.

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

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

// The answers the agent recorded to `question`, one per answered asking, in order: a tool result's
// toolUseResult names the question with every option it offered, so only its answers tell which was picked.
inline std::vector<std::string> answers_recorded(const std::string& transcript, std::string_view question) {
  std::ifstream in(transcript);
  std::string line;
  std::vector<std::string> answers;
  while (std::getline(in, line)) {
    const auto entry = json::parse(line);
    if (!entry || json::get_string(*entry, "type") != "user") continue;
    const json::Json* result = json::get_object(*entry, "toolUseResult");
    const json::Json* given = result ? json::get_object(*result, "answers") : nullptr;
    const auto answer = given ? json::get_string(*given, question) : std::nullopt;
    if (answer) answers.emplace_back(*answer);
  }
  return answers;
}

}  // namespace kavel::testing
