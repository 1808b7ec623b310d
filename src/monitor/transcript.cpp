/*
 * Reads what a transcript says about its session. parse_transcript_tail splits the text into lines
 * and walks them newest first, testing each raw line for a model by substring and handing each
 * parsed line to Walk::visit. visit fills each TranscriptTail fact from the newest entry that has
 * it, and the walk parses no more lines once Walk::settled holds. read_transcript_tail reads a
 * bounded tail and, only for a longer file still missing its model or title, a bounded head. The
 * other functions pull message text, tool calls, questions and titles out of single entries for
 * the walk and for other callers.
 */
#include "monitor/transcript.h"

#include "monitor/snippets.h"
#include "platform/files.h"
#include "util/text.h"
#include "util/time.h"

namespace kavel::monitor {
namespace {

using json::Json;

bool has_type(const Json& value, std::string_view type) { return json::get_string(value, "type") == type; }

// `message.content` when it is a non-empty array; agents put tool calls and results there.
const Json* content_parts(const Json& entry) {
  const Json* message = json::get_object(entry, "message");
  if (message == nullptr) return nullptr;
  const Json* parts = json::get_array(*message, "content");
  // An empty array counts as absent, so callers that loop over the parts see at least one.
  return parts != nullptr && !parts->empty() ? parts : nullptr;
}

// A content is a string or a list of parts; anything else counts as absent.
const Json* content_of(const Json* holder) {
  if (holder == nullptr) return nullptr;
  const Json* content = json::member(*holder, "content");
  return content != nullptr && (content->is_string() || content->is_array()) ? content : nullptr;
}

// Claude Code also writes message text into entries of other kinds (the requests it sends, with its own
// instructions in them); only what the user and the assistant said is the session's. A Codex entry
// carries its text in its `payload` instead, and gives it whatever the entry's kind.
bool gives_snippet(const Json& entry, bool is_user, bool is_assistant) {
  // An entry whose `message` holds no string or array content passes whatever its type, so a Codex
  // entry with its text in `payload` can give the snippet, while a Claude Code entry of another
  // kind with message content cannot.
  return is_user || is_assistant || content_of(json::get_object(entry, "message")) == nullptr;
}

std::optional<std::string> prompt_candidate(const Json& entry) {
  // A Codex `user_message` payload is checked first; its `message` string wins before the Claude
  // Code shape is looked at.
  if (const Json* payload = json::get_object(entry, "payload"); payload != nullptr && has_type(*payload, "user_message")) {
    if (auto message = json::get_string(*payload, "message")) return std::string(*message);
  }
  if (!has_type(entry, "user")) return std::nullopt;
  const Json* message = json::member(entry, "message");
  if (message == nullptr) return std::nullopt;
  if (auto content = json::get_string(*message, "content")) return std::string(*content);
  const Json* parts = json::get_array(*message, "content");
  if (parts == nullptr) return std::nullopt;
  // The first part of type "text" in array order is the prompt, whereas extract_message_text takes
  // the last text part.
  for (const Json& part : *parts) {
    if (!has_type(part, "text")) continue;
    if (auto text = json::get_string(part, "text")) return std::string(*text);
  }
  return std::nullopt;
}

// The first question of an AskUserQuestion call, when this entry makes one.
std::optional<Question> find_question(const Json& entry) {
  const Json* parts = content_parts(entry);
  if (parts == nullptr) return std::nullopt;
  for (const Json& part : *parts) {
    if (!has_type(part, "tool_use") || json::get_string(part, "name") != "AskUserQuestion") continue;
    const Json* input = json::member(part, "input");
    const Json* questions = input != nullptr ? json::get_array(*input, "questions") : nullptr;
    // Only the first AskUserQuestion call in the entry counts: when its `questions` is missing or
    // empty, later parts are not searched.
    if (questions == nullptr || questions->empty()) return std::nullopt;
    const Json& first = questions->front();
    Question q;
    q.question = preview_field(first, "question");
    q.header = preview_field(first, "header");
    if (const Json* options = json::get_array(first, "options")) q.options = collect_option_labels(*options);
    q.multi_select = json::get_bool(first, "multiSelect").value_or(false);
    return q;
  }
  return std::nullopt;
}

bool has_tool_result(const Json& entry) {
  const Json* parts = content_parts(entry);
  if (parts == nullptr) return false;
  for (const Json& part : *parts) {
    if (has_type(part, "tool_result")) return true;
  }
  return false;
}

// The walk's memory besides the result itself.
struct Walk {
  TitleSet titles;
  std::optional<bool> tool_in_flight;  // undecided until a tool call or a tool result is met
  bool turn_latched = false;           // a user entry, or an assistant entry with text, was met
  bool question_latched = false;       // a user entry came before any question: it was answered
  bool turn_ended_fixed = false;

  // Everything but the model is known, so older lines need not be parsed.
  bool settled(const TranscriptTail& t) const {
    // The model is left out because it is found by substring on raw lines; a question counts as
    // decided either when one is pending or when a user entry came first.
    return !t.snippet.empty() && !t.prompt.empty() && t.last_event && titles.custom_title && t.current_tool &&
           !t.mode.empty() && turn_latched && tool_in_flight && (t.pending_question || question_latched);
  }

  void visit(const Json& entry, TranscriptTail& t) {
    const std::optional<std::string_view> type = json::get_string(entry, "type");
    const bool is_user = type == "user";
    const bool is_assistant = type == "assistant";
    const bool snippet_wanted = t.snippet.empty() && gives_snippet(entry, is_user, is_assistant);
    std::optional<std::string> message_text;
    // Message text is extracted only when it can still be used: for the snippet, or for `says`
    // while no turn is latched.
    if (snippet_wanted || (!turn_latched && is_assistant)) message_text = extract_message_text(entry);

    if (snippet_wanted && message_text) {
      if (auto preview = preview_text(*message_text)) t.snippet = std::move(*preview);
    }
    if (t.prompt.empty()) {
      if (auto candidate = prompt_candidate(entry)) {
        if (auto preview = preview_text(*candidate)) t.prompt = std::move(*preview);
      }
    }
    // Walking newest first, a user entry newer than any assistant text latches the turn with
    // `says` left empty, so `says` only ever holds text the user has not answered yet.
    if (!turn_latched) {
      if (is_user) {
        turn_latched = true;
      } else if (is_assistant && message_text) {
        t.says = extract_snippet(*message_text).value_or("");
        turn_latched = true;
      }
    }
    // An assistant entry without a question leaves this open, so an older question is still found
    // unless a user entry lies between it and the end.
    if (!t.pending_question && !question_latched) {
      if (is_user) {
        question_latched = true;
      } else if (is_assistant) {
        t.pending_question = find_question(entry);
      }
    }
    if (!titles.custom_title && type) apply_title_line(titles, *type, entry);
    // The newest tool call sets tool_in_flight to true; a user entry carrying a tool_result that
    // is newer than every tool call sets it to false. current_tool is the newest call either way.
    if (!t.current_tool || !tool_in_flight) {
      std::optional<CurrentTool> tool = extract_current_tool(entry);
      if (!tool_in_flight) {
        if (tool) {
          tool_in_flight = true;
        } else if (is_user && has_tool_result(entry)) {
          tool_in_flight = false;
        }
      }
      if (!t.current_tool && tool) t.current_tool = std::move(tool);
    }
    if (t.mode.empty()) {
      if (auto mode = json::get_string(entry, "permissionMode"); mode && !mode->empty()) t.mode = std::string(*mode);
    }
    // turn_ended comes from the newest user or assistant entry even when that entry has no
    // timestamp, while last_event keeps searching older entries until a timestamp parses.
    if (!t.last_event && (is_user || is_assistant)) {
      if (!turn_ended_fixed) {
        t.turn_ended = is_assistant;
        turn_ended_fixed = true;
      }
      if (auto stamp = json::get_string(entry, "timestamp")) t.last_event = parse_rfc3339(*stamp);
    }
  }
};

}  // namespace

std::string chosen_title(const TitleSet& titles) {
  if (titles.custom_title) return *titles.custom_title;
  if (titles.agent_name) return *titles.agent_name;
  if (titles.ai_title) return *titles.ai_title;
  return {};
}

TranscriptTail parse_transcript_tail(std::string_view text) {
  TranscriptTail tail;
  Walk walk;
  const std::vector<std::string_view> lines = text::split_lines(text);
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    // Checked on every line, including lines that do not parse and lines after the walk has
    // settled, because extract_model needs no parsing.
    if (tail.model.empty()) {
      if (auto model = extract_model(*line)) tail.model = std::move(*model);
    }
    // Once settled, lines are only scanned for a model, and the loop ends as soon as one is found.
    if (walk.settled(tail)) {
      if (!tail.model.empty()) break;
      continue;
    }
    if (const std::optional<Json> entry = json::parse(*line)) walk.visit(*entry, tail);
  }
  tail.task_title = chosen_title(walk.titles);
  // A tail with neither a tool call nor a tool result counts as no tool in flight.
  tail.tool_in_flight = walk.tool_in_flight.value_or(false);
  return tail;
}

TranscriptTail read_transcript_tail(const std::filesystem::path& path) {
  auto file = platform::SharedFile::open(path);
  if (!file) return {};
  // Bounded even when the size is unknown (then the first bytes are read) or the file grows meanwhile.
  auto read = platform::read_file_tail(*file, kTailBytes);
  if (!read) return {};
  TranscriptTail tail = parse_transcript_tail(text::decode_utf8_lossy(read->bytes));
  // An unknown size counts as not longer, so no head is read then.
  const bool longer_than_tail = read->size && *read->size > kTailBytes;
  // For example, a 200000-byte file is longer than the 131072-byte tail, so its head is read when
  // the tail lacked the model or every title.
  if (!longer_than_tail || (!tail.model.empty() && !tail.task_title.empty())) return tail;
  // The model and the title are often written only once, at the start of a long session.
  auto head_bytes = file->read_at(0, kHeadBytes);
  if (!head_bytes) return tail;
  const std::string head = text::decode_utf8_lossy(*head_bytes);
  if (tail.model.empty()) {
    if (auto model = extract_model(head)) tail.model = std::move(*model);
  }
  // The head's title is used only when the tail gave none, so a title in the tail always wins.
  if (tail.task_title.empty()) tail.task_title = extract_titles(head);
  return tail;
}

std::optional<TranscriptTail> read_tail_facts(const std::filesystem::path& path) {
  // No head is read, so the model and title may be empty for a long file.
  const auto read = platform::read_file_tail(path, kTailBytes);
  if (!read) return std::nullopt;
  return parse_transcript_tail(text::decode_utf8_lossy(read->bytes));
}

std::optional<std::string> extract_model(std::string_view raw) {
  constexpr std::string_view kKey = "\"model\":\"";
  // Only the first occurrence counts. For example, "model":"claude-x" gives "x", and an empty
  // value gives nothing because end equals start.
  const std::size_t key = raw.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  const std::size_t start = key + kKey.size();
  const std::size_t end = raw.find('"', start);
  if (end == std::string_view::npos || end == start) return std::nullopt;
  return text::replace_all(raw.substr(start, end - start), "claude-", "");
}

void apply_title_line(TitleSet& titles, std::string_view type, const Json& entry) {
  std::optional<std::string>* slot = nullptr;
  std::string_view key;
  if (type == "ai-title") {
    slot = &titles.ai_title;
    key = "aiTitle";
  } else if (type == "agent-name") {
    slot = &titles.agent_name;
    key = "agentName";
  } else if (type == "custom-title") {
    slot = &titles.custom_title;
    key = "customTitle";
  } else {
    return;
  }
  // A filled slot is kept, and both callers walk newest first, so the newest title of each kind
  // wins.
  if (*slot) return;
  const auto value = json::get_string(entry, key);
  if (!value) return;
  const std::string_view title = text::trim(*value);
  if (!title.empty()) *slot = std::string(title);
}

std::string extract_titles(std::string_view head) {
  TitleSet titles;
  const std::vector<std::string_view> lines = text::split_lines(head);
  // The loop stops at the first custom title, because it outranks the other two kinds.
  for (auto line = lines.rbegin(); line != lines.rend() && !titles.custom_title; ++line) {
    // Only title entries are worth parsing; the head may hold long messages.
    if (line->find("\"type\":\"custom-title\"") == std::string_view::npos &&
        line->find("\"type\":\"agent-name\"") == std::string_view::npos &&
        line->find("\"type\":\"ai-title\"") == std::string_view::npos) {
      continue;
    }
    const std::optional<Json> entry = json::parse(*line);
    if (!entry) continue;
    if (auto type = json::get_string(*entry, "type")) apply_title_line(titles, *type, *entry);
  }
  return chosen_title(titles);
}

std::optional<std::string> extract_message_text(const Json& entry) {
  const Json* payload = json::get_object(entry, "payload");
  // Content is looked for in `message`, then in `payload`, then in `payload.message`; the first
  // that is a string or an array wins.
  const Json* content = content_of(json::get_object(entry, "message"));
  if (content == nullptr) content = content_of(payload);
  if (content == nullptr && payload != nullptr) content = content_of(json::get_object(*payload, "message"));
  if (content == nullptr) return std::nullopt;

  std::optional<std::string_view> candidate;
  if (content->is_string()) {
    candidate = json::as_string(*content);
  } else {
    // Parts are searched from the end, so the last part with a string `text` gives the candidate.
    for (auto part = content->rbegin(); part != content->rend() && !candidate; ++part) {
      candidate = json::get_string(*part, "text");
    }
  }
  if (!candidate) return std::nullopt;
  const std::string_view trimmed = text::trim(*candidate);
  // Text that is blank, or whose first non-blank character is '<' or '{', gives no message text.
  if (trimmed.empty() || trimmed.front() == '<' || trimmed.front() == '{') return std::nullopt;
  return std::string(trimmed);
}

std::optional<CurrentTool> extract_current_tool(const Json& entry) {
  // Only assistant entries count; the first tool_use part with a string name wins, in array order.
  if (!has_type(entry, "assistant")) return std::nullopt;
  const Json* parts = content_parts(entry);
  if (parts == nullptr) return std::nullopt;
  for (const Json& part : *parts) {
    if (!has_type(part, "tool_use")) continue;
    const auto name = json::get_string(part, "name");
    if (!name) continue;
    return CurrentTool{std::string(*name), summarize_tool_input(*name, json::member(part, "input"))};
  }
  return std::nullopt;
}

std::string summarize_tool_input(std::string_view tool_name, const Json* input) {
  if (input == nullptr) return {};
  if (tool_name == "Bash") {
    const auto command = json::get_string(*input, "command");
    return command ? flatten_line(*command, kToolDetailChars) : std::string();
  }
  if (tool_name == "Read" || tool_name == "Edit" || tool_name == "Write") {
    const auto path = json::get_string(*input, "file_path");
    if (!path) return {};
    // For example, "/a/b/c.txt" gives "c.txt"; "a/b/" ends with a separator, so the whole path is
    // kept.
    const std::size_t sep = path->find_last_of("\\/");
    const std::string_view last = sep == std::string_view::npos ? *path : path->substr(sep + 1);
    return std::string(last.empty() ? *path : last);
  }
  if (!input->is_object()) return {};
  // Members come in ascending byte order of their names, so the pick does not depend on how the
  // agent happened to order them.
  for (const auto& [name, value] : input->items()) {
    // Members whose value is not a string are skipped; the first string member gives the summary.
    if (auto text = json::as_string(value)) return flatten_line(*text, kToolDetailChars);
  }
  return {};
}

std::vector<std::string> collect_option_labels(const Json& options) {
  std::vector<std::string> labels;
  if (!options.is_array()) return labels;
  for (const Json& option : options) {
    // At most kMaxOptions labels are kept; an option without a string label is skipped and does
    // not count toward that limit.
    if (labels.size() == kMaxOptions) break;
    if (auto label = json::get_string(option, "label")) labels.emplace_back(text::take_chars(*label, kOptionLabelChars));
  }
  return labels;
}

std::string preview_field(const Json& object, std::string_view name) {
  const auto value = json::get_string(object, name);
  if (!value) return {};
  // A string that preview_text refuses gives "" as well, the same as a missing member.
  return preview_text(*value).value_or("");
}

}  // namespace kavel::monitor
