#include "control/session_actions.h"

#include "ipc/pty_exchange.h"
#include "monitor/registry.h"
#include "monitor/transcript.h"
#include "util/paths.h"
#include "util/text.h"

namespace kavel::control {
namespace {

using ipc::DaemonOutcome;

constexpr std::string_view kNotEchoed =
    "This prompt could not be confirmed: the session did not echo it back in time. It may still have been "
    "delivered, so it was not sent again. Check the session before retrying.";

// What the daemon road left to do: nothing (`result` holds the command's answer), or typing, with the
// message to report if typing fails too.
struct DaemonStep {
  std::optional<Status> result;
  std::optional<std::string> daemon_message;
};

DaemonStep after_reply(const DaemonOutcome& outcome) {
  switch (outcome.kind) {
    case DaemonOutcome::Kind::Done: return {Status::success(), std::nullopt};
    case DaemonOutcome::Kind::Final: return {Status(make_error(outcome.message)), std::nullopt};
    case DaemonOutcome::Kind::TypingMayFollow: break;
  }
  return {std::nullopt, outcome.message};
}

// The label of the option the user picked, while `question` still shows it at that place.
Result<std::string> shown_label(const monitor::Question& question, const ShownOption& shown) {
  if (question.question != shown.question) return make_error(std::string(kQuestionChanged));
  if (question.options.empty()) return make_error("this question has no options to choose from");
  if (shown.index >= question.options.size()) {
    return make_error("option " + std::to_string(std::uint64_t{shown.index} + 1) + " is out of range: this question has " +
                      std::to_string(question.options.size()) + " option(s)");
  }
  if (question.options[shown.index] != shown.label) return make_error(std::string(kQuestionChanged));
  return question.options[shown.index];
}

// The session's files, read just now, still show the question the user answered open, with that option.
bool still_open(const std::optional<monitor::Question>& now, const ShownOption& shown) {
  return now && shown_label(*now, shown).ok();
}

// `type` runs with the question the transcript shows open at that moment, read once the terminal is in
// front: what the session shows then is what the keys reach.
template <class TypeFn>
Status typing_road(const TypingRoad& typing, std::string_view id, const std::optional<std::string>& daemon_message,
                   bool daemon_run, TypeFn&& type) {
  const Status typed = type_into_session_terminal(
      typing.desk, id, typing.index, daemon_run, typing.timings, [&](platform::NativeWindow window) -> Status {
        const std::optional<monitor::Question> question = open_question_now(id);
        if (typing.terminal_wait) {
          const std::string what = typing.terminal_wait(id, question.has_value());
          if (!what.empty()) return make_error(waits_in_terminal_message(what));
        }
        return type(window, question);
      });
  if (typed) return typed;
  return make_error(daemon_and_typing_error(daemon_message, typed.message()));
}

}  // namespace

DaemonRoads daemon_roads(const ipc::DaemonSite& site) {
  DaemonRoads roads;
  roads.is_daemon_session = [site](std::string_view id) { return ipc::is_daemon_session(site.profile, id); };
  roads.reply_prompt = [site](std::string_view id, std::string_view text) {
    return ipc::daemon_reply_prompt(site, id, text);
  };
  roads.job_status = [site](std::string_view id) { return ipc::daemon_job_status(site, id); };
  roads.paste = [site](std::string_view id, std::string_view text) { return ipc::send_text_via_daemon(site, id, text); };
  return roads;
}

TerminalWaitCheck registry_wait_check(std::filesystem::path profile, const Guarded<monitor::ProcIndex>& index) {
  return [profile = std::move(profile), &index](std::string_view id, bool question_open) {
    const Result<monitor::ProcessId> pid =
        index.read([&](const monitor::ProcIndex& i) { return monitor::find_live_process(id, i); });
    if (!pid) return std::string();
    return monitor::terminal_wait(monitor::read_registry(profile), *pid, question_open);
  };
}

std::string waits_in_terminal_message(std::string_view what) {
  return "this session waits for an answer in its terminal (" + std::string(what) +
         "), which these keys would give instead, so nothing was typed: answer it there first";
}

std::optional<monitor::Question> open_question_now(std::string_view id) {
  const std::filesystem::path path = path_from_utf8(id);
  if (!path.is_absolute()) return std::nullopt;
  const std::optional<monitor::TranscriptTail> tail = monitor::read_tail_facts(path);
  if (!tail) return std::nullopt;
  return tail->pending_question;
}

const monitor::Session* find_session_row(const std::vector<monitor::Session>& rows, std::string_view id) {
  for (const monitor::Session& row : rows) {
    if (row.id == id) return &row;
    if (const monitor::Session* child = find_session_row(row.children, id)) return child;
  }
  return nullptr;
}

std::optional<monitor::Question> find_pending_question(const std::vector<monitor::Session>& rows,
                                                       std::string_view id) {
  const monitor::Session* row = find_session_row(rows, id);
  if (row == nullptr) return std::nullopt;
  return row->pending_question;
}

std::string daemon_and_typing_error(const std::optional<std::string>& daemon_message,
                                    std::string_view typing_message) {
  if (!daemon_message) return std::string(typing_message);
  return "the Claude Code daemon could not take this: " + *daemon_message +
         ". Typing it into a terminal did not work either: " + std::string(typing_message);
}

Result<std::string> checked_text(std::string_view text) {
  const std::string trimmed(text::trim(text));
  if (trimmed.empty()) return make_error("nothing to send");
  const std::u32string characters = text::to_scalars(trimmed);
  if (characters.size() > kMostTextChars) {
    return make_error("text is too long: " + std::to_string(characters.size()) + " characters, the limit is " +
                      std::to_string(kMostTextChars));
  }
  for (char32_t c : characters) {
    if (text::is_control(c)) {
      return make_error("text may not contain line breaks or control characters");
    }
  }
  return trimmed;
}

Status answer_question(std::string_view id, const ShownOption& shown, const Guarded<monitor::UiState>& state,
                       const DaemonRoads& daemon, const TypingRoad& typing) {
  const Result<std::string> label = state.read([&](const monitor::UiState& s) -> Result<std::string> {
    const auto question = find_pending_question(s.sessions, id);
    if (!question) return make_error("this session has no question waiting to be answered");
    return shown_label(*question, shown);
  });
  if (!label) return label.error();
  // Labels come from the agent's transcript: one holding a line break, an escape sequence or the paste's
  // end marker would act on the terminal as keys, so an answer passes the checks of a typed line.
  const Result<std::string> answer = checked_text(*label);
  if (!answer) return make_error("this answer cannot be sent: " + answer.message());

  const bool daemon_run = daemon.is_daemon_session(id);
  std::optional<std::string> daemon_message;
  if (daemon_run) {
    // The daemon takes a reply to a job no longer blocked on its question as a new prompt.
    const std::optional<ipc::Tempo> tempo = daemon.job_status(id);
    if (!tempo) return make_error(std::string(kQuestionUnconfirmed));
    if (*tempo != ipc::Tempo::Blocked || !still_open(open_question_now(id), shown)) {
      return make_error(std::string(kQuestionChanged));
    }
    DaemonStep step = after_reply(daemon.reply_prompt(id, *answer));
    if (step.result) return *step.result;
    daemon_message = std::move(step.daemon_message);
  }
  return typing_road(typing, id, daemon_message, daemon_run,
                     [&](platform::NativeWindow window, const std::optional<monitor::Question>& now) -> Status {
                       // Down and Enter at the prompt would send whatever the user had half typed there.
                       if (!still_open(now, shown)) return make_error(std::string(kQuestionChanged));
                       return press_option_keys(typing.desk, window, shown.index, typing.timings);
                     });
}

Status send_text(std::string_view id, std::string_view raw_text, const DaemonRoads& daemon, const TypingRoad& typing) {
  const Result<std::string> text = checked_text(raw_text);
  if (!text) return text.error();

  const bool daemon_run = daemon.is_daemon_session(id);
  std::optional<std::string> daemon_message;
  if (daemon_run) {
    const std::optional<ipc::Tempo> tempo = daemon.job_status(id);
    if (tempo == ipc::Tempo::Active || tempo == ipc::Tempo::Idle) {
      // A session at its prompt takes a paste, whose echo confirms it; a reply is the fallback when the
      // paste could not even start.
      const ipc::DaemonResult<bool> pasted = daemon.paste(id, *text);
      if (pasted.ok()) {
        if (pasted.value()) return Status::success();
        return make_error(std::string(kNotEchoed));
      }
      if (pasted.failure().kind == ipc::FailureKind::Final) return make_error(pasted.failure().message);
      const DaemonOutcome replied = daemon.reply_prompt(id, *text);
      DaemonStep step = after_reply(replied);
      if (step.result) return *step.result;
      daemon_message = pasted.failure().message + ", then " + replied.message;
    } else {
      // Blocked on a question, or unknown: the reply road is the one that reaches such a session.
      DaemonStep step = after_reply(daemon.reply_prompt(id, *text));
      if (step.result) return *step.result;
      daemon_message = std::move(step.daemon_message);
    }
  }
  return typing_road(typing, id, daemon_message, daemon_run,
                     [&](platform::NativeWindow window, const std::optional<monitor::Question>&) {
                       return type_unicode_text(typing.desk, window, *text, typing.timings);
                     });
}

Result<std::shared_ptr<SessionActions::Claim>> SessionActions::claim(const std::string& id) {
  {
    std::lock_guard lock(mutex_);
    if (!running_.insert(id).second) return make_error(std::string(kActionRunning));
  }
  return std::make_shared<Claim>(*this, id);
}

void SessionActions::release(const std::string& id) {
  std::lock_guard lock(mutex_);
  running_.erase(id);
}

SessionActions& session_actions() {
  static SessionActions actions;
  return actions;
}

Status check_snapshot_row(const Guarded<monitor::UiState>& state, std::string_view id) {
  const bool known =
      state.read([&](const monitor::UiState& s) { return find_session_row(s.sessions, id) != nullptr; });
  if (!known) return make_error(std::string(kNotASession));
  return Status::success();
}

}  // namespace kavel::control
