#pragma once
// What a real transcript (or a Codex rollout) recorded, counted line by line.

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace kavel::testing {

// Calls `each(line, entry)` for every user entry of the transcript, in order.
template <class Each>
void for_each_user_entry(const std::string& transcript, Each each) {
  std::ifstream in(transcript);
  std::string line;
  while (std::getline(in, line)) {
    const auto entry = json::parse(line);
    if (entry && json::get_string(*entry, "type") == "user") each(line, *entry);
  }
}

// User entries (prompts or tool results) that mention `text`.
inline int user_entries_mentioning(const std::string& transcript, std::string_view text) {
  int found = 0;
  for_each_user_entry(transcript, [&](const std::string& line, const json::Json&) {
    if (line.find(text) != std::string::npos) ++found;
  });
  return found;
}

// User entries whose prompt (a plain string) reads exactly `text`.
inline int prompts_reading(const std::string& transcript, std::string_view text) {
  int found = 0;
  for_each_user_entry(transcript, [&](const std::string&, const json::Json& entry) {
    const json::Json* message = json::get_object(entry, "message");
    const auto content = message ? json::get_string(*message, "content") : std::nullopt;
    if (content && *content == text) ++found;
  });
  return found;
}

// User entries carrying a tool result that mentions `text` (an answered question names the answer).
inline int tool_results_naming(const std::string& transcript, std::string_view text) {
  int found = 0;
  for_each_user_entry(transcript, [&](const std::string& line, const json::Json&) {
    if (line.find("\"tool_result\"") != std::string::npos && line.find(text) != std::string::npos) ++found;
  });
  return found;
}

// The answers the agent recorded to `question`, one per answered asking, in order: a tool result's
// toolUseResult names the question with every option it offered, so only its answers tell which was picked.
inline std::vector<std::string> answers_recorded(const std::string& transcript, std::string_view question) {
  std::vector<std::string> answers;
  for_each_user_entry(transcript, [&](const std::string&, const json::Json& entry) {
    const json::Json* result = json::get_object(entry, "toolUseResult");
    const json::Json* given = result ? json::get_object(*result, "answers") : nullptr;
    const auto answer = given ? json::get_string(*given, question) : std::nullopt;
    if (answer) answers.emplace_back(*answer);
  });
  return answers;
}

// Codex: the user messages of a rollout whose text reads exactly `text`.
inline int codex_prompts_reading(const std::string& rollout, std::string_view text) {
  int found = 0;
  std::ifstream in(rollout);
  std::string line;
  while (std::getline(in, line)) {
    const auto entry = json::parse(line);
    if (!entry || json::get_string(*entry, "type") != "response_item") continue;
    const json::Json* payload = json::get_object(*entry, "payload");
    if (payload == nullptr || json::get_string(*payload, "role") != "user") continue;
    const json::Json* content = json::get_array(*payload, "content");
    if (content == nullptr) continue;
    for (const json::Json& part : *content) {
      if (json::get_string(part, "text") == text) ++found;
    }
  }
  return found;
}

}  // namespace kavel::testing
