#pragma once
// Condensing an agent's or a user's message into something that fits the notch: a one-line preview,
// and a readable summary of the agent's last words that is also spoken aloud.

#include <optional>
#include <string>
#include <string_view>

namespace kavel::monitor {

// Longest preview before it is cut and marked with an ellipsis.
inline constexpr std::size_t kPreviewChars = 90;
// Longest summary kept whole; a longer one is cut at a sentence end within this many characters.
inline constexpr std::size_t kSnippetChars = 180;

// Trimmed, each carriage return and line feed turned into one space, and cut to its first
// `max_chars` characters (no mark added).
std::string flatten_line(std::string_view text, std::size_t max_chars);

// One line of at most 90 characters, followed by "…" when cut. Nothing for an empty text or one that
// starts with "{" or "<" (serialised data or markup, not something a person wrote).
std::optional<std::string> preview_text(std::string_view text);

// The prose at the top of a message, up to the first code, table, diff or shell block, cut at a
// sentence end; nothing when the result still looks like code, a path, a link or an identifier, since
// it would be read out loud.
std::optional<std::string> extract_snippet(std::string_view message);

// The word without the characters " ' ( ) , . : ; at either end.
std::string_view trim_word_punctuation(std::string_view word);

}  // namespace kavel::monitor
