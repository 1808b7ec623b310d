// The transcript tail parser on arbitrary bytes: it must never crash, and what it reports must keep
// the shapes the page relies on. Inputs longer than the tail are also read as a file, so the cut at
// kTailBytes (inside a line, inside a character) is what gets parsed; they need the length control off
// and a seed past the boundary to be reached at all.
// fuzz-options: -len_control=0 -max_len=262144
// fuzz-seed-script: tests/fuzz/transcript_tail_seeds.py
// fuzz-sources: src/monitor/transcript.cpp src/monitor/snippets.cpp
// fuzz-sources: src/util/json.cpp src/util/text.cpp src/util/paths.cpp src/util/time.cpp
// fuzz-sources: src/platform/files.cpp src/platform/linux/files.cpp
// fuzz-seed-script: tests/fuzz/deep_json_seeds.py

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_profile.h"
#include "monitor/snippets.h"
#include "monitor/transcript.h"
#include "util/text.h"

namespace {

using kavel::text::char_count;
using kavel::text::is_valid_utf8;

void check(bool ok) {
  if (!ok) std::abort();
}

// A tail decoded the way the reader decodes it gives only whole characters and bounded texts.
void check_shapes(const kavel::monitor::TranscriptTail& t) {
  for (const std::string* s : {&t.snippet, &t.says, &t.model, &t.prompt, &t.task_title, &t.mode}) {
    check(is_valid_utf8(*s));
  }
  check(char_count(t.snippet) <= kavel::monitor::kPreviewChars + 1);
  check(char_count(t.prompt) <= kavel::monitor::kPreviewChars + 1);
  check(char_count(t.says) <= kavel::monitor::kSnippetChars);
  if (t.pending_question) {
    check(t.pending_question->options.size() <= kavel::monitor::kMaxOptions);
    for (const std::string& o : t.pending_question->options) {
      check(is_valid_utf8(o) && char_count(o) <= kavel::monitor::kOptionLabelChars);
    }
    check(char_count(t.pending_question->question) <= kavel::monitor::kPreviewChars + 1);
  }
  if (t.current_tool) {
    check(is_valid_utf8(t.current_tool->name) && is_valid_utf8(t.current_tool->detail));
    const std::string& n = t.current_tool->name;
    if (n != "Read" && n != "Edit" && n != "Write") check(char_count(t.current_tool->detail) <= kavel::monitor::kToolDetailChars);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string decoded = kavel::text::decode_utf8_lossy(raw);
  check_shapes(kavel::monitor::parse_transcript_tail(decoded));
  (void)kavel::monitor::extract_titles(decoded);
  (void)kavel::monitor::extract_model(decoded);
  // Callers with a tail of their own may pass undecoded bytes.
  (void)kavel::monitor::parse_transcript_tail(raw);
  if (size > kavel::monitor::kTailBytes) {
    const std::filesystem::path relative = "transcript.jsonl";
    kavel::fuzz::write_profile_file(relative, raw);
    check_shapes(kavel::monitor::read_transcript_tail(kavel::fuzz::fuzz_profile() / relative));
  }
  return 0;
}
