#pragma once
// Answering a session's question and sending it a line of text: through Claude Code's daemon when it runs
// the session, else by typing into the session's terminal, and typing only where nothing can have reached
// the session yet. Also the guards every action on a session passes first.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "control/terminal_typing.h"
#include "ipc/control_pipe.h"
#include "ipc/daemon_files.h"
#include "ipc/daemon_outcome.h"
#include "monitor/proc_index.h"
#include "monitor/records.h"
#include "util/guarded.h"
#include "util/result.h"

namespace kavel::control {

inline constexpr std::size_t kMostTextChars = 500;

// The daemon's side, as functions so that tests can script it.
struct DaemonRoads {
  std::function<bool(std::string_view id)> is_daemon_session;
  std::function<ipc::DaemonOutcome(std::string_view id, std::string_view text)> reply_prompt;
  std::function<std::optional<ipc::Tempo>(std::string_view id)> job_status;
  std::function<ipc::DaemonResult<bool>(std::string_view id, std::string_view text)> paste;
};
DaemonRoads daemon_roads(const ipc::DaemonSite& site);

// What the session waits on in its terminal instead of its prompt ("" when nothing), from a fresh read of
// Claude Code's registry for the process the keys would reach; asked once the terminal is in front, just
// before the first key. `question_open`: the session's transcript shows a question open now.
using TerminalWaitCheck = std::function<std::string(std::string_view id, bool question_open)>;

struct TypingRoad {
  platform::TerminalDesk& desk;
  const Guarded<monitor::ProcIndex>& index;
  TypingTimings timings{};
  TerminalWaitCheck terminal_wait{};
};

// The check as the commands make it: the registry read afresh, for the process the session's keys would reach.
TerminalWaitCheck registry_wait_check(std::filesystem::path profile, const Guarded<monitor::ProcIndex>& index);

// Why nothing was typed into a terminal that waits on `what` (as Claude Code names it).
std::string waits_in_terminal_message(std::string_view what);

// The first row, depth first in list order (each row, then its children), whose id is `id`.
const monitor::Session* find_session_row(const std::vector<monitor::Session>& rows, std::string_view id);
std::optional<monitor::Question> find_pending_question(const std::vector<monitor::Session>& rows,
                                                       std::string_view id);

std::string daemon_and_typing_error(const std::optional<std::string>& daemon_message, std::string_view typing_message);

// The text as it will be sent (trimmed), or why it cannot be.
Result<std::string> checked_text(std::string_view text);

// The option the user picked, as the page showed it: the text of its question, its place and its label.
struct ShownOption {
  std::string question;
  std::uint32_t index = 0;
  std::string label;
};

inline constexpr std::string_view kQuestionChanged = "the question has changed: look at it again";
inline constexpr std::string_view kQuestionUnconfirmed =
    "the Claude Code daemon does not say whether this session still waits on its question, so nothing was sent: "
    "look at it again";

// The question the session's transcript shows open now (read afresh, its tail only); none for an id that
// is not a transcript's absolute path.
std::optional<monitor::Question> open_question_now(std::string_view id);

// Acts only while the session's question is still the one the page showed, with that option at that
// place: by the snapshot first, then, just before either road acts, by the session's own files read
// afresh (its transcript and, for a daemon job, the job's state), since the snapshot may be seconds old
// and a question answered meanwhile would take the answer as a new prompt or its keys at the prompt. A
// question that changed under the user's click sends nothing.
Status answer_question(std::string_view id, const ShownOption& shown, const Guarded<monitor::UiState>& state,
                       const DaemonRoads& daemon, const TypingRoad& typing);
Status send_text(std::string_view id, std::string_view text, const DaemonRoads& daemon, const TypingRoad& typing);

inline constexpr std::string_view kNotASession = "this session is not in the notch's list any more";
inline constexpr std::string_view kActionRunning = "another action for this session is still running";

// Sessions with an answer, a text or a mode change under way. One action at a time per session, so that
// the keys and pastes of two actions never interleave in one terminal.
class SessionActions {
 public:
  class Claim {
   public:
    Claim(SessionActions& owner, std::string id) : owner_(&owner), id_(std::move(id)) {}
    Claim(Claim&& o) noexcept : owner_(std::exchange(o.owner_, nullptr)), id_(std::move(o.id_)) {}
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;
    Claim& operator=(Claim&&) = delete;
    ~Claim() {
      if (owner_ != nullptr) owner_->release(id_);
    }

   private:
    SessionActions* owner_;
    std::string id_;
  };

  // A claim held until the action ends; the refusal when another action for the session still runs.
  Result<std::shared_ptr<Claim>> claim(const std::string& id);

 private:
  void release(const std::string& id);
  std::mutex mutex_;
  std::set<std::string> running_;
};

SessionActions& session_actions();

// The page's id acts only when it names a row (or child row) of the current snapshot; nothing else ever
// reaches a file, a pipe or a process look-up.
Status check_snapshot_row(const Guarded<monitor::UiState>& state, std::string_view id);

}  // namespace kavel::control
