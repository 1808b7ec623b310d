#pragma once
// What a transcript (a file of JSON lines that Claude Code or Codex appends to while a session runs)
// says about its session, read from a bounded tail (and, when needed, a bounded head) of the file.
// Damaged input is the normal case, since the agent may be writing the last line as we read it:
// whatever cannot be read just gives fewer facts.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/records.h"
#include "util/json.h"

namespace kavel::monitor {

// The read stays this size however long the file is, or when its size is unknown or it keeps growing.
inline constexpr std::size_t kTailBytes = 131'072;
inline constexpr std::size_t kHeadBytes = 65'536;
inline constexpr std::size_t kToolDetailChars = 60;
inline constexpr std::size_t kOptionLabelChars = 90;
inline constexpr std::size_t kMaxOptions = 10;

// A session's own titles by kind; each slot is filled once and never replaced.
struct TitleSet {
  std::optional<std::string> custom_title;
  std::optional<std::string> agent_name;
  std::optional<std::string> ai_title;
};
// The custom title, else the agent name, else the AI title, else "".
std::string chosen_title(const TitleSet& titles);

// Never fails: a file that cannot be opened or read gives an empty tail.
TranscriptTail read_transcript_tail(const std::filesystem::path& path);
// The tail's facts alone (no head is read for a model or a title), as an action checks them just before
// it acts; none when the file cannot be read.
std::optional<TranscriptTail> read_tail_facts(const std::filesystem::path& path);
// The walk over a text of JSON lines, newest line first.
TranscriptTail parse_transcript_tail(std::string_view text);

// The raw text after the first "model":" up to the next quote, with every "claude-" removed.
std::optional<std::string> extract_model(std::string_view raw);
// The title from the head of a file (its title entries, newest first).
std::string extract_titles(std::string_view head);
// Stores the entry's title into its slot when the type names one and the slot is still empty.
void apply_title_line(TitleSet& titles, std::string_view type, const json::Json& entry);

std::optional<std::string> extract_message_text(const json::Json& entry);
std::optional<CurrentTool> extract_current_tool(const json::Json& entry);
// `input` is null when the tool call has none.
std::string summarize_tool_input(std::string_view tool_name, const json::Json* input);
std::vector<std::string> collect_option_labels(const json::Json& options);
// The preview of a string member; "" otherwise.
std::string preview_field(const json::Json& object, std::string_view name);

}  // namespace kavel::monitor
