/*
 * Checks the extraction of conversation facts from Claude Code and Codex JSONL transcripts:
 * parse_transcript_tail over text, helpers such as extract_model, summarize_tool_input and
 * collect_option_labels on their own, and read_transcript_tail on real files. Builder functions
 * write one-line entries with fixed stamps that rise in the order user, assistant, tool call, tool
 * result, so which entry is newest decides the expected facts. The file tests read only a bounded
 * tail of kTailBytes plus a head of kHeadBytes for model and title, and pad_to builds files of
 * exact sizes to probe those edges.
 */
#include "monitor/transcript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/temp_folder.h"
#include "util/time.h"

namespace kavel::monitor {
namespace {

using json::Json;
using kavel::testing::TempFolder;

// Ends every line with '\n', the last one included, so no entry looks cut off.
std::string lines(std::initializer_list<std::string_view> ls) {
  std::string s;
  for (std::string_view l : ls) {
    s += l;
    s += '\n';
  }
  return s;
}

std::string user(std::string_view text, std::string_view stamp = "2025-06-01T10:00:00Z") {
  return Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}, {"timestamp", stamp}}.dump();
}
std::string assistant(std::string_view text, std::string_view stamp = "2025-06-01T10:00:05Z") {
  return Json{{"type", "assistant"},
              {"message", {{"model", "claude-opus-4-1"}, {"content", Json::array({{{"type", "text"}, {"text", text}}})}}},
              {"timestamp", stamp}}
      .dump();
}
std::string tool_call(std::string_view name, const Json& input) {
  return Json{{"type", "assistant"},
              {"message", {{"content", Json::array({{{"type", "tool_use"}, {"name", name}, {"input", input}}})}}},
              {"timestamp", "2025-06-01T10:00:06Z"}}
      .dump();
}
std::string tool_result() {
  return Json{{"type", "user"},
              {"message", {{"content", Json::array({{{"type", "tool_result"}, {"content", "ok"}}})}}},
              {"timestamp", "2025-06-01T10:00:07Z"}}
      .dump();
}
// A single question with the given options and multiSelect flag.
Json question_input(const Json& options, bool multi = false) {
  return Json{{"questions", Json::array({{{"question", "Which one?"}, {"header", "Pick"}, {"options", options},
                                          {"multiSelect", multi}}})}};
}
// An options array of {"label": ...} objects in the order given.
Json labels(std::initializer_list<const char*> ls) {
  Json a = Json::array();
  for (const char* l : ls) a.push_back({{"label", l}});
  return a;
}

// Dereferences without checking, so it is only given stamps that parse.
SystemTime at(const char* stamp) { return *parse_rfc3339(stamp); }

TEST(ParseTranscriptTail, ConversationFacts) {
  const TranscriptTail t = parse_transcript_tail(lines({
      R"({"type":"permission-mode","permissionMode":"plan"})",
      user("Fix the parser"),
      assistant("Done. The tests pass."),
  }));
  EXPECT_EQ(t.prompt, "Fix the parser");
  EXPECT_EQ(t.snippet, "Done. The tests pass.");
  EXPECT_EQ(t.says, "Done. The tests pass.");
  // The "claude-" prefix is dropped from the model name.
  EXPECT_EQ(t.model, "opus-4-1");
  EXPECT_EQ(t.mode, "plan");
  EXPECT_EQ(t.last_event, at("2025-06-01T10:00:05Z"));
  // The newest entry is assistant text, so the turn has ended and that text is what the agent
  // says.
  EXPECT_TRUE(t.turn_ended);
  EXPECT_FALSE(t.tool_in_flight);
  EXPECT_FALSE(t.pending_question);
  EXPECT_FALSE(t.current_tool);
  EXPECT_EQ(t.task_title, "");
}

// The newest entry is a plain user message, so says is empty, but the walk goes on to older
// entries for the model, the title and the last tool call. The Read call gets no tool_result, so
// it is still in flight, and only the file name of its path is shown.
TEST(ParseTranscriptTail, SettledWalkStillLooksForTheModel) {
  const TranscriptTail t = parse_transcript_tail(lines({
      R"({"type":"assistant","message":{"model":"claude-old-1","content":"Older words."}})",
      R"({"type":"custom-title","customTitle":"Named"})",
      tool_call("Read", {{"file_path", "/a/b.txt"}}),
      R"({"type":"user","permissionMode":"default","message":{"content":"Go on"},"timestamp":"2025-06-01T10:00:09Z"})",
  }));
  EXPECT_EQ(t.model, "old-1");
  EXPECT_EQ(t.task_title, "Named");
  EXPECT_EQ(t.current_tool, (CurrentTool{"Read", "b.txt"}));
  EXPECT_TRUE(t.tool_in_flight);
  EXPECT_EQ(t.says, "");
}

// A user entry newer than the reply means the agent has not spoken yet, and the snippet then comes
// from the user's text.
TEST(ParseTranscriptTail, NewerUserEntryMeansTheAgentHasNotSpoken) {
  const TranscriptTail t = parse_transcript_tail(lines({assistant("All done."), user("Now the docs")}));
  EXPECT_EQ(t.says, "");
  EXPECT_FALSE(t.turn_ended);
  EXPECT_EQ(t.snippet, "Now the docs");
  EXPECT_EQ(t.last_event, at("2025-06-01T10:00:00Z"));

  // A tool result is a user entry too: the words before the call are no longer the last ones.
  const TranscriptTail r = parse_transcript_tail(lines({assistant("Let me check."), tool_result()}));
  EXPECT_EQ(r.says, "");
  EXPECT_EQ(r.snippet, "Let me check.");
}

// A tool call ends the turn and is in flight until a tool_result follows, which reopens the turn.
TEST(ParseTranscriptTail, ToolCallRightAfterThePrompt) {
  const std::string call = tool_call("Bash", {{"command", "make test"}});
  TranscriptTail t = parse_transcript_tail(lines({user("Run the tests"), call}));
  EXPECT_EQ(t.says, "");
  EXPECT_TRUE(t.turn_ended);
  EXPECT_TRUE(t.tool_in_flight);
  EXPECT_EQ(t.current_tool, (CurrentTool{"Bash", "make test"}));

  t = parse_transcript_tail(lines({user("Run the tests"), call, tool_result()}));
  EXPECT_FALSE(t.tool_in_flight);
  EXPECT_FALSE(t.turn_ended);
  EXPECT_EQ(t.current_tool, (CurrentTool{"Bash", "make test"}));  // the newest call, answered or not
}

// Options with no label are skipped, so 12 entries give 10 labels in order.
TEST(ParseTranscriptTail, OpenQuestion) {
  Json twelve = Json::array();
  for (int i = 1; i <= 12; ++i) {
    if (i == 3 || i == 5) {
      twelve.push_back({{"description", "no label"}});
    } else {
      twelve.push_back({{"label", "Option " + std::to_string(i)}});
    }
  }
  const std::string ask = tool_call("AskUserQuestion", question_input(twelve, true));
  TranscriptTail t = parse_transcript_tail(lines({user("Help"), ask}));
  ASSERT_TRUE(t.pending_question);
  EXPECT_EQ(t.pending_question->question, "Which one?");
  EXPECT_EQ(t.pending_question->header, "Pick");
  EXPECT_TRUE(t.pending_question->multi_select);
  const std::vector<std::string> expected = {"Option 1", "Option 2", "Option 4", "Option 6", "Option 7",
                                             "Option 8", "Option 9", "Option 10", "Option 11", "Option 12"};
  EXPECT_EQ(t.pending_question->options, expected);

  // Answered by a newer user entry: no longer open.
  EXPECT_FALSE(parse_transcript_tail(lines({ask, user("The first")})).pending_question);

  // A call without input or with no questions gives nothing; older calls are still searched.
  const std::string older = tool_call("AskUserQuestion", question_input(labels({"Yes", "No"})));
  // The two newest calls carry no usable question, so the search falls back to the older call.
  t = parse_transcript_tail(lines({older, tool_call("AskUserQuestion", Json::object()),
                                   tool_call("AskUserQuestion", {{"questions", Json::array()}})}));
  ASSERT_TRUE(t.pending_question);
  EXPECT_EQ(t.pending_question->options, (std::vector<std::string>{"Yes", "No"}));
  EXPECT_FALSE(t.pending_question->multi_select);
  // ... but not past a user entry.
  EXPECT_FALSE(parse_transcript_tail(lines({older, user("x"), tool_call("AskUserQuestion", Json::object())}))
                   .pending_question);
}

// Labels are cut to 90 characters with no mark and are not trimmed. At most 10 are taken, input
// that is not an array gives none, and a non-object entry or a label that is not a string is
// skipped.
TEST(CollectOptionLabels, CutToNinetyCharactersWithoutMark) {
  const std::string long_label(100, 'x');
  const std::vector<std::string> got = collect_option_labels(labels({long_label.c_str(), "  spaced  "}));
  EXPECT_EQ(got, (std::vector<std::string>{std::string(90, 'x'), "  spaced  "}));
  EXPECT_EQ(collect_option_labels(labels({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"})).size(), 10u);
  EXPECT_TRUE(collect_option_labels(Json::object()).empty());
  EXPECT_EQ(collect_option_labels(Json::parse(R"([{"label":5},"x",{"label":"ok"}])")), std::vector<std::string>{"ok"});
}

// Text that opens with markup is not a prompt, so an older entry is used; of several text parts,
// the first one is taken.
TEST(ParseTranscriptTail, PromptSkipsMarkupAndTakesTheCodexForm) {
  const std::string markup =
      R"({"type":"user","message":{"content":[{"type":"text","text":"<command-name>/clear</command-name>"}]}})";
  EXPECT_EQ(parse_transcript_tail(lines({user("Older prompt"), markup})).prompt, "Older prompt");
  const std::string parts =
      R"({"type":"user","message":{"content":[{"type":"image"},{"type":"text","text":"Look at this"},{"type":"text","text":"second"}]}})";
  EXPECT_EQ(parse_transcript_tail(parts).prompt, "Look at this");
  EXPECT_EQ(parse_transcript_tail(R"({"payload":{"type":"user_message","message":"Codex ask"}})").prompt,
            "Codex ask");
}

// The newest non-empty string wins; an empty or non-string mode is passed over.
TEST(ParseTranscriptTail, EmptyModeIsIgnored) {
  EXPECT_EQ(parse_transcript_tail(lines({R"({"permissionMode":"acceptEdits"})", R"({"permissionMode":""})",
                                         R"({"permissionMode":7})"}))
                .mode,
            "acceptEdits");
}

// last_event comes from the newest readable stamp. A stamp with a space and no offset cannot be
// read, an offset is turned into UTC, and with no readable stamp there is none.
TEST(ParseTranscriptTail, UnreadableTimestampsArePassedOver) {
  TranscriptTail t = parse_transcript_tail(lines({user("a", "2025-06-01T10:00:00.123Z"), assistant("b", "2025-06-01 10:00:00")}));
  EXPECT_EQ(t.last_event, at("2025-06-01T10:00:00.123Z"));
  EXPECT_TRUE(t.turn_ended);  // fixed by the newest entry even though its time is unreadable
  t = parse_transcript_tail(lines({user("a", "2025-06-01T12:00:00+02:00")}));
  EXPECT_EQ(t.last_event, at("2025-06-01T10:00:00Z"));
  EXPECT_FALSE(parse_transcript_tail(lines({user("a", "yesterday")})).last_event);
}

// A custom title outranks an agent name, which outranks an AI title. Among titles of one kind the
// newest wins, trimmed; blank or non-string titles are ignored.
TEST(ParseTranscriptTail, TitlePrecedence) {
  struct Case {
    const char* name;
    std::string text;
    std::string title;
  };
  const Case cases[] = {
      {"custom beats newer others",
       lines({R"({"type":"custom-title","customTitle":"Mine"})", R"({"type":"agent-name","agentName":"Agent"})",
              R"({"type":"ai-title","aiTitle":"AI"})"}),
       "Mine"},
      {"agent name beats ai title",
       lines({R"({"type":"agent-name","agentName":"Agent"})", R"({"type":"ai-title","aiTitle":"AI"})"}), "Agent"},
      {"newer ai title wins",
       lines({R"({"type":"ai-title","aiTitle":"Old"})", R"({"type":"ai-title","aiTitle":"  New  "})"}), "New"},
      {"blank title ignored",
       lines({R"({"type":"ai-title","aiTitle":"Kept"})", R"({"type":"ai-title","aiTitle":"   "})"}), "Kept"},
      {"wrong type ignored", lines({R"({"type":"custom-title","customTitle":["x"]})"}), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_transcript_tail(c.text).task_title, c.title) << c.name;
}

// Only lines that open with the exact compact type text count: the one with a space after the
// colon is missed. Of the matches, "First" is returned over the later AI title, and an unfinished
// line gives nothing.
TEST(ExtractTitles, ParsesOnlyExactTitleLines) {
  const std::string head = lines({R"({"type":"custom-title","customTitle":"First"})",
                                  R"({"type": "custom-title","customTitle":"Spaced"})",
                                  R"({"type":"ai-title","aiTitle":"AI"})", R"({"type":"ai-title")"});
  EXPECT_EQ(extract_titles(head), "First");
  EXPECT_EQ(extract_titles(R"({"type":"agent-name","agentName":"Bot"})"), "Bot");
  EXPECT_EQ(extract_titles("no titles here"), "");
}

// A raw scan for the exact text "model":" that stops at the next quote: every "claude-" is
// dropped, the first match wins, escapes are not decoded, and empty or unterminated values give
// nothing.
TEST(ExtractModel, RawTextUpToTheQuote) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {R"(x"model":"claude-sonnet-4-claude-x","y":1)", "sonnet-4-x"},
      {R"("model":"gpt-5" "model":"second")", "gpt-5"},
      {R"("model":"a\"b")", "a\\"},  // raw text, no unescaping
      {R"("model":"")", std::nullopt},
      {R"("model":"unterminated)", std::nullopt},
      {R"("model": "spaced")", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_model(c.in), c.out) << c.in;
}

TEST(SummarizeToolInput, DetailPerTool) {
  // 40 + 1 + 30 + 2 + 28 characters; the summary cuts this to 60, with the first break as one
  // space and no mark.
  const std::string command = std::string(40, 'a') + "\n" + std::string(30, 'b') + "\r\n" + std::string(28, 'c');
  struct Case {
    const char* tool;
    std::optional<Json> input;
    std::string detail;
  };
  // Bash shows its trimmed command, and file tools show the last path part after either kind of
  // separator, keeping a path that ends in one whole. Other tools show the first string value; any
  // non-string value, a non-object input or a null input gives "".
  const Case cases[] = {
      {"Bash", Json{{"command", command}}, std::string(40, 'a') + " " + std::string(19, 'b')},
      {"Bash", Json{{"command", "  ls -la  "}}, "ls -la"},
      {"Bash", Json{{"command", 5}}, ""},
      {"Read", Json{{"file_path", "C:\\work\\src\\notes.txt"}}, "notes.txt"},
      {"Edit", Json{{"file_path", "/home/ana/a.cpp"}}, "a.cpp"},
      {"Write", Json{{"file_path", "plain"}}, "plain"},
      {"Write", Json{{"file_path", "dir/"}}, "dir/"},
      {"Grep", Json{{"b", "two"}, {"a", 1}, {"c", "three"}}, "two"},
      {"Grep", Json{{"b", ""}, {"c", "three"}}, ""},  // an empty string is still the first string
      {"Grep", Json{{"a", 1}}, ""},
      {"Grep", Json::array({"x"}), ""},
      {"Bash", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // A missing input is passed as a null pointer.
    EXPECT_EQ(summarize_tool_input(c.tool, c.input ? &*c.input : nullptr), c.detail) << c.tool;
  }
}

TEST(ExtractMessageText, ContentForms) {
  struct Case {
    const char* entry;
    std::optional<std::string> text;
  };
  // String content is trimmed. In an array, the last part with string text is taken, whatever its
  // type. Text that looks like JSON or a tag gives nothing, and Codex payloads are read in both
  // the flat and the nested shape.
  const Case cases[] = {
      {R"({"message":{"content":"  hi  "}})", "hi"},
      {R"({"message":{"content":[{"type":"text","text":"first"},{"type":"tool_use"},{"type":"other","text":"last"},{"text":3}]}})",
       "last"},
      {R"({"message":{"content":"{\"a\":1}"}})", std::nullopt},
      {R"({"message":{"content":"<tag>"}})", std::nullopt},
      {R"({"message":{"content":[]}})", std::nullopt},
      {R"({"payload":{"content":"codex text"}})", "codex text"},
      {R"({"payload":{"message":{"content":[{"text":"nested"}]}}})", "nested"},
      {R"({"message":"flat"})", std::nullopt},
      {R"([1,2])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_message_text(Json::parse(c.entry)), c.text) << c.entry;
}

// Each damaged line is skipped alone: the deep nesting must not break parsing, and the 1 MiB
// prompt is cut to 90 characters plus the mark. The truncated assistant line is dropped, so the
// turn stays open and nothing is said.
TEST(ParseTranscriptTail, DamagedLinesGiveFewerFactsNeverWrongOnes) {
  const std::string nested = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string mega = R"({"type":"user","message":{"content":")" + std::string(1 << 20, 'x') + "\"}}";
  const std::string text = lines({
      user("Real prompt"),
      "not json at all",
      nested,
      R"(["type","user"])",
      R"("just a string")",
      R"({"type":5,"message":{"content":7},"timestamp":12})",
      R"({"type":"user","message":{"content":[{"type":"text","text":5}]}})",
      "\xFF\xFE{\"type\":\"user\"}",
      mega,
  }) + R"({"type":"assistant","message":{"content":[{"type":"text","text":"cut)";  // truncated last line
  const TranscriptTail t = parse_transcript_tail(text);
  EXPECT_EQ(t.prompt, std::string(90, 'x') + "\xE2\x80\xA6");
  EXPECT_FALSE(t.turn_ended);
  EXPECT_EQ(t.says, "");
  EXPECT_FALSE(t.current_tool);
}

TEST(ParseTranscriptTail, LineEndings) {
  // CRLF parses like LF.
  EXPECT_EQ(parse_transcript_tail(user("crlf") + "\r\n" + assistant("Hello there.") + "\r\n").says, "Hello there.");
  // A lone CR is no line break: two entries joined by it are one unreadable line.
  const TranscriptTail t = parse_transcript_tail(user("older") + "\n" + user("a") + "\r" + user("b"));
  EXPECT_EQ(t.prompt, "older");
  // A final CR without LF stays in the line (JSON allows it as white space).
  EXPECT_EQ(parse_transcript_tail(user("cr") + "\r").prompt, "cr");
}

TEST(ParseTranscriptTail, CodexEntries) {
  const TranscriptTail t = parse_transcript_tail(lines({
      R"({"payload":{"type":"user_message","message":"Codex prompt"}})",
      R"({"payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":"Codex reply."}]}})",
  }));
  EXPECT_EQ(t.prompt, "Codex prompt");
  EXPECT_EQ(t.snippet, "Codex reply.");
  EXPECT_EQ(t.says, "");  // only Claude Code's typed entries tell who spoke
}

// Claude Code writes the requests it sends into the transcript as well, its own instructions in them, and
// a subagent's transcript is full of them; only what the user and the assistant said is the snippet.
TEST(ParseTranscriptTail, ClaudeCodesOtherEntriesGiveNoSnippetWhileCodexEntriesDo) {
  // Its role is user, but an entry of this type is not what the user said.
  const std::string request =
      R"({"type":"api-request-blob","message":{"role":"user","content":[{"type":"text","text":"# Environment\nYou )"
      R"(have been invoked in the following environment: \n - Primary working directory: /work"}]}})";
  const std::string attachment = R"({"type":"attachment","message":{"content":"Some reminder text"}})";
  const struct {
    const char* what;
    std::string tail;
    std::string snippet;
  } cases[] = {
      {"a request after the prompt", lines({user("Run the tests"), request}), "Run the tests"},
      {"entries of other kinds after the reply", lines({assistant("All green."), request, attachment}), "All green."},
      {"nothing the user or the assistant said", lines({request, attachment}), ""},
      {"Codex events of any kind",
       lines({R"({"type":"event_msg","payload":{"type":"agent_message","message":{"content":"Codex says hi."}}})"}),
       "Codex says hi."},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_transcript_tail(c.tail).snippet, c.snippet) << c.what;
}

// Filler entries that carry no facts, so a file can be padded to an exact size.
std::string pad_to(std::string text, std::size_t size) {
  const std::string open = R"({"type":"progress","pad":")";
  const std::string close = "\"}\n";
  while (text.size() < size) {
    const std::size_t room = size - text.size();
    const std::size_t fill = room >= open.size() + close.size() + 1000 ? 900
                             : room > open.size() + close.size()     ? room - open.size() - close.size()
                                                                     : 0;
    if (fill == 0) {
      text.append(room, '\n');
      break;
    }
    text += open + std::string(fill, '.') + close;
  }
  return text;
}

// A file of exactly kTailBytes is read from its first byte, so the first line is whole.
TEST(ReadTranscriptTail, ExactlyTheTailSizeIsReadWhole) {
  TempFolder tmp;
  const std::string first = user("From the first line");
  const auto path = tmp.write("a.jsonl", pad_to(first + "\n", kTailBytes));
  ASSERT_EQ(std::filesystem::file_size(path), kTailBytes);
  EXPECT_EQ(read_transcript_tail(path).prompt, "From the first line");

  // One byte more cuts the first line, so it gives nothing.
  const auto longer = tmp.write("b.jsonl", pad_to(first + "\n", kTailBytes + 1));
  // With one more byte the tail starts inside the first line, and that partial line is dropped.
  EXPECT_EQ(read_transcript_tail(longer).prompt, "");
}

// The 200,000 bytes of filler push the head out of the tail, so the model and title come from the
// head read.
TEST(ReadTranscriptTail, HeadSuppliesModelAndTitleOfALongFile) {
  TempFolder tmp;
  const std::string head = lines({R"({"type":"ai-title","aiTitle":"Head title"})",
                                  R"({"type":"assistant","message":{"model":"claude-haiku-4"}})"});
  const auto path = tmp.write("a.jsonl", pad_to(head, 200'000) + user("Latest") + "\n");
  const TranscriptTail t = read_transcript_tail(path);
  EXPECT_EQ(t.prompt, "Latest");
  EXPECT_EQ(t.model, "haiku-4");
  EXPECT_EQ(t.task_title, "Head title");

  // The head read is bounded too: a title past its first 64 KiB is not found.
  const std::string late = pad_to("", kHeadBytes) + R"({"type":"ai-title","aiTitle":"Too late"})" + "\n";
  // The title lies past kHeadBytes and before the tail, so neither read sees it.
  const auto far = tmp.write("b.jsonl", pad_to(late, 300'000));
  EXPECT_EQ(read_transcript_tail(far).task_title, "");

  // The tail's own facts win over the head.
  const auto both = tmp.write("c.jsonl", pad_to(head, 200'000) + R"({"type":"ai-title","aiTitle":"Tail title"})" +
                                             "\n" + R"({"model":"tail-model"})" + "\n");
  EXPECT_EQ(read_transcript_tail(both).task_title, "Tail title");
  EXPECT_EQ(read_transcript_tail(both).model, "tail-model");
}

TEST(ReadTranscriptTail, TailStartingInsideACharacter) {
  TempFolder tmp;
  // The tail starts on the second byte of "é"; the cut line still yields its model, nothing else.
  const std::string cut_line = "\xC3\xA9" + user("cut prompt").insert(1, R"("model":"claude-cut-1",)");
  // Padding to the body size plus kTailBytes minus the cut line's length makes the tail start at
  // the cut line's second byte: the cut line begins at byte 10,000 and the tail at 10,001.
  std::string body = pad_to("", 10'000) + cut_line + "\n";
  body = pad_to(body, body.size() + kTailBytes - cut_line.size());
  const auto path = tmp.write("a.jsonl", body);
  const TranscriptTail t = read_transcript_tail(path);
  // The raw model scan still works on the partial line, while the JSON of that line cannot be
  // parsed.
  EXPECT_EQ(t.model, "cut-1");
  EXPECT_EQ(t.prompt, "");
}

TEST(ReadTranscriptTail, UnreadableFilesGiveAnEmptyTail) {
  TempFolder tmp;
  // A missing file, a directory and an empty file each give a default TranscriptTail.
  EXPECT_EQ(read_transcript_tail(tmp / "missing.jsonl"), TranscriptTail{});
  EXPECT_EQ(read_transcript_tail(tmp.path()), TranscriptTail{});
  EXPECT_EQ(read_transcript_tail(tmp.write("empty.jsonl", "")), TranscriptTail{});
}

TEST(ReadTranscriptTail, EndlessFileWithoutSizeIsReadBounded) {
  // A device that never ends and has no size: the read must still stop.
  if (!std::filesystem::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero here";
  // The read must end after a bounded amount of data even when the file reports no size.
  EXPECT_EQ(read_transcript_tail("/dev/zero").model, "");
}

}  // namespace
}  // namespace kavel::monitor
