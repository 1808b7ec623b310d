/*
 * Tests the command handler the shell dispatches page calls to: exact name lookup, argument
 * checks, settings writes, window placement, cover stand-aside, notch surfacing and the
 * per-session agent actions. The Commands fixture resets the process-wide app values, builds a
 * FakeApp with one "main" window, and fills CommandServices with fakes that record instead of
 * acting. spawn_worker only stores each body, so a command answered on the spot shows as a reply
 * from call, while one handed to a worker shows as no reply until its body is run. done runs those
 * bodies and returns the last reply.
 */
#include "main/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "app/cover_list.h"
#include "app/notch_layout.h"
#include "app/process_values.h"
#include "app/settings.h"
#include "control/session_actions.h"
#include "monitor/proc_index.h"
#include "monitor/records.h"
#include "monitor/snapshot_json.h"
#include "platform/files.h"
#include "shell/bridge.h"
#include "shell/fake/fake_shell.h"
#include "support/eventually.h"
#include "support/temp_folder.h"
#include "util/guarded.h"

namespace kavel::startup {
namespace {

using shell::Json;
using shell::fake::FakeApp;
using shell::fake::FakeWindow;

// The id the fake notch owner reports by default; surface_notch acts only when that owner equals
// services.notch.own_pid.
constexpr platform::ProcessId kOwnPid = 4242;
// Stacking records name windows by this handle's value, so expected strings are built from
// kNotch.value.
const platform::NativeWindow kNotch = platform::NativeWindow::x11(0x400001);

class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // These values outlive a test, so each test starts them cleared; a quit left set by an earlier
    // test would otherwise change what later commands do.
    app::cover_list().replace({});
    app::standing_aside().store(false);
    app::quitting().store(false);
    app::notch_layout().store({});

    shell::StateStore state;
    // The handler finds the snapshot through this store, so replacing ui_state in a test changes
    // what get_state and the session checks see.
    state.manage(ui_state);
    state.manage(std::make_shared<Guarded<monitor::ProcIndex>>());
    app_ = FakeApp::create(std::move(state));
    window_ = &app_->add_window("main");
    window_->primary = shell::Monitor{{0, 0}, {1920, 1080}, 1.0};
    window_->handle = kNotch;

    services.profile = profile.path();
    // Stores the body rather than running it, so a test decides when a worker's work happens; with
    // refuse_workers set it fails with "no threads left", the tail of every "could not start"
    // message checked below.
    services.spawn_worker = [this](std::string name, std::function<void()> body) -> Status {
      if (refuse_workers) return make_error("no threads left");
      worker_names.push_back(std::move(name));
      workers.push_back(std::move(body));
      return Status::success();
    };
    services.notch.quitting = [] { return false; };
    services.notch.handle = [this] { return notch_handle; };
    // Any nonzero handle counts as live, so setting notch_handle to {} stands for a window that is
    // gone.
    services.notch.exists = [](platform::NativeWindow w) { return w.value != 0; };
    // Reports notch_owner whatever window is asked about; a test changes it to make the handle
    // belong to another process.
    services.notch.owner = [this](platform::NativeWindow) { return notch_owner; };
    services.notch.own_pid = kOwnPid;
    // Each request is logged as "top N" or "bottom N", N being the handle's value, so tests can
    // check order and count.
    services.stacking.show_on_top = [this](platform::NativeWindow w) { stacking.push_back("top " + std::to_string(w.value)); };
    services.stacking.send_to_bottom = [this](platform::NativeWindow w) {
      stacking.push_back("bottom " + std::to_string(w.value));
    };
  }

  // Calls the handler as the shell does; the reply the page gets, or nothing when none came yet.
  std::optional<FakeApp::ReplyRecord> call(const std::string& name, Json args = Json::object(),
                                           const std::string& window = "main") {
    // A reply added during dispatch means the command answered on the main thread; an unchanged
    // count means its answer is still to come.
    const std::size_t before = app_->replies().size();
    shell::bridge::dispatch(command_handler(services), app_->make_call(name, std::move(args), window));
    const auto replies = app_->replies();
    if (replies.size() == before) return std::nullopt;
    return replies.back();
  }

  // A command as the page calls it, the workers it started run to the end; the reply.
  std::optional<FakeApp::ReplyRecord> done(const std::string& name, const Json& args) {
    // Only bodies added by this call are run, from index started; the loop rereads size, so a body
    // that starts another worker has that one run too.
    const std::size_t started = workers.size();
    auto r = call(name, args);
    if (r) return r;
    for (std::size_t i = started; i < workers.size(); ++i) workers[i]();
    return app_->replies().back();
  }
  std::optional<FakeApp::ReplyRecord> saved(const Json& args) { return done("set_config", args); }

  // A complete valid settings record; its cover entry " Editor.EXE " with an empty label comes
  // back from get_config as exe "editor.exe", label "Editor".
  static Json config_args() {
    return Json{{"name", "Ana"},        {"voiceUri", "v"},       {"style", "pidgin"},       {"muted", true},
                {"theme", "dark"},      {"petAlways", false},    {"remindMins", 10},
                {"coverApps", Json::array({Json{{"exe", " Editor.EXE "}, {"label", ""}}})}};
  }

  // The snapshot: one row, asking `question`.
  monitor::Session show_question(const std::string& id, const std::string& question, std::vector<std::string> options) {
    // Replaces the whole snapshot, so the returned row is the only session the handler can find.
    monitor::Session row;
    row.id = id;
    row.pending_question = monitor::Question{};
    row.pending_question->question = question;
    row.pending_question->options = std::move(options);
    monitor::UiState state;
    state.sessions.push_back(row);
    ui_state->replace(state);
    return row;
  }

  std::string settings_file() const {
    auto bytes = platform::read_whole_file(app::config_path(profile.path()), 1 << 20);
    return bytes ? *bytes : "<none>";
  }

  kavel::testing::TempFolder profile;
  std::shared_ptr<Guarded<monitor::UiState>> ui_state = std::make_shared<Guarded<monitor::UiState>>();
  std::shared_ptr<FakeApp> app_;
  FakeWindow* window_ = nullptr;
  CommandServices services;
  // Names and bodies of the workers asked for, in the order spawn_worker received them.
  std::vector<std::string> worker_names;
  std::vector<std::function<void()>> workers;
  bool refuse_workers = false;
  // By default the handle is live and owned by this process, so surface_notch acts unless a test
  // changes one of them.
  platform::NativeWindow notch_handle = kNotch;
  std::optional<platform::ProcessId> notch_owner = kOwnPid;
  std::vector<std::string> stacking;
};

// An answer as the page sends it: the option's place, its label, and the question it belongs to.
Json answer_args(const std::string& id, const std::string& question = "Go on?", std::uint32_t index = 0,
                 const std::string& label = "Yes") {
  // Defaults describe option 0, "Yes", of "Go on?"; tests change the question or option to make it
  // differ from what the session shows.
  return Json{{"id", id}, {"optionIndex", index}, {"option", label}, {"question", question}};
}

// Success whose body is the JSON literal null, which is how a command with nothing to return
// resolves.
bool resolved_null(const std::optional<FakeApp::ReplyRecord>& r) { return r && r->ok && r->text == "null"; }

// The error text must quote both the command and the key in backticks, for example "`set_config`"
// and "`remindMins`".
bool rejected_naming(const std::optional<FakeApp::ReplyRecord>& r, const std::string& command, const std::string& key) {
  return r && !r->ok && r->text.find("`" + command + "`") != std::string::npos &&
         r->text.find("`" + key + "`") != std::string::npos;
}

TEST(CommandNames, ThirteenExactNames) {
  const std::pair<const char*, Command> names[] = {
      {"get_state", Command::get_state},         {"get_config", Command::get_config},
      {"set_config", Command::set_config},       {"choose_pet", Command::choose_pet},
      {"set_expanded", Command::set_expanded},   {"set_cover", Command::set_cover},
      {"surface_notch", Command::surface_notch}, {"answer_question", Command::answer_question},
      {"send_text", Command::send_text},         {"set_mode", Command::set_mode},
      {"start_listening", Command::start_listening}, {"stop_listening", Command::stop_listening},
      {"quit", Command::quit},
  };
  for (const auto& [name, command] : names) EXPECT_EQ(command_named(name), command) << name;
  // Matching is exact: another case, a trailing space, a prefix, one extra letter or a hyphen for
  // an underscore all give nothing.
  for (const char* other : {"Quit", "QUIT", "get_states", "get_stat", "quit ", "", "set-mode", "answer_questio"}) {
    EXPECT_EQ(command_named(other), std::nullopt) << other;
  }
}

TEST_F(Commands, UnknownNamesAreRejectedByTheShellAndRunNothing) {
  for (const char* name : {"Quit", "get_states"}) {
    const auto r = call(name);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->text, shell::bridge::unknown_command_message(name));
  }
  // The rejected names must not reach quit, so no quitting flag and no exit code.
  EXPECT_FALSE(app::quitting().load());
  EXPECT_EQ(app_->exit_code(), std::nullopt);
}

TEST_F(Commands, GetStateCopiesTheLastSnapshotAndStartsWithTheInitialOne) {
  auto r = call("get_state");
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->text, monitor::ui_state_to_json(monitor::UiState{}));
  // The initial snapshot names the pet "codex"; unknown arguments such as "ignored" are passed
  // over.
  EXPECT_NE(r->text.find("\"pet\":\"codex\""), std::string::npos);

  monitor::UiState later;
  later.claude = "running";
  ui_state->replace(later);
  r = call("get_state", Json{{"ignored", 1}});
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->text, monitor::ui_state_to_json(later));
}

TEST_F(Commands, ConfigRoundTripWithTheNormalisedCoverList) {
  auto r = call("get_config");
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(r->text, app::app_config_to_json(app::AppConfig{}));
  // get_config before any save returns the defaults without writing them.
  EXPECT_EQ(settings_file(), "<none>") << "reading creates no file";

  Json args = config_args();
  args["extra"] = "ignored";
  EXPECT_TRUE(resolved_null(saved(args)));
  EXPECT_TRUE(app::cover_list().is_listed("editor.exe"));
  r = call("get_config");
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(Json::parse(r->text)["coverApps"], Json::parse(R"([{"exe":"editor.exe","label":"Editor"}])"));
  EXPECT_EQ(Json::parse(r->text)["remindMins"], 10);
}

TEST_F(Commands, SetConfigWithABadArgumentLeavesTheFileAlone) {
  ASSERT_TRUE(resolved_null(saved(config_args())));
  const std::string before = settings_file();
  struct Case {
    const char* key;
    std::optional<Json> value;  // nothing: the key is left out
  };
  // 4294967296 is 2^32, one past the largest 32-bit unsigned value; the others are a negative, a
  // fraction, a string for a number, a string for a bool, null for a name, missing keys, and cover
  // lists of the wrong shape.
  const Case cases[] = {
      {"coverApps", std::nullopt},
      {"remindMins", Json(-1)},
      {"remindMins", Json(1.5)},
      {"remindMins", Json(4294967296LL)},
      {"remindMins", Json("5")},
      {"muted", Json("yes")},
      {"name", Json(nullptr)},
      {"theme", std::nullopt},
      {"coverApps", Json::object()},
      {"coverApps", Json::array({Json{{"exe", 5}}})},
      {"coverApps", Json::array({Json("editor.exe")})},
  };
  for (const Case& c : cases) {
    Json args = config_args();
    // A changed name makes any partial write show up in the file comparison after the loop.
    args["name"] = "Changed";
    if (c.value) {
      args[c.key] = *c.value;
    } else {
      args.erase(c.key);
    }
    EXPECT_TRUE(rejected_naming(call("set_config", args), "set_config", c.key)) << c.key;
  }
  EXPECT_EQ(settings_file(), before);
}

TEST_F(Commands, CoverEntriesMayLeaveOutTheirKeys) {
  Json args = config_args();
  // The entry without "exe" is dropped and the extra key is ignored; the kept one gets the label
  // "Notepad" from its exe name.
  args["coverApps"] = Json::array({Json{{"exe", "notepad.exe"}, {"other", true}}, Json::object()});
  EXPECT_TRUE(resolved_null(saved(args)));
  EXPECT_EQ(app::cover_list().snapshot(), (std::vector<app::CoverApp>{{"notepad.exe", "Notepad"}}));
}

TEST_F(Commands, SettingsAreWrittenOffTheMainThreadInTheOrderThePageSentThem) {
  Json first = config_args();
  first["name"] = "First";
  Json second = config_args();
  second["name"] = "Second";
  // Neither write answers at once; the second joins the first's queue rather than starting a
  // worker of its own, as the single "settings" worker shows.
  EXPECT_EQ(call("set_config", first), std::nullopt);
  EXPECT_EQ(call("set_config", second), std::nullopt);
  auto r = call("get_config");
  ASSERT_TRUE(r && r->ok) << "answered while the writes wait";
  ASSERT_EQ(workers.size(), 1u) << "one worker takes the writes in turn";
  EXPECT_EQ(worker_names, std::vector<std::string>{"settings"});
  // Running that one worker resolves both calls in the order sent, so the later name, "Second", is
  // what stays on disk.
  workers.front()();
  const auto replies = app_->replies();
  ASSERT_GE(replies.size(), 2u);
  EXPECT_TRUE(resolved_null(replies[replies.size() - 2]));
  EXPECT_TRUE(resolved_null(replies.back()));
  EXPECT_EQ(app::load_config(profile.path()).name, "Second");

  // A refused worker is reported on the spot and does not block the next write.
  refuse_workers = true;
  r = call("set_config", first);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "the settings were not saved: no threads left");
  refuse_workers = false;
  EXPECT_TRUE(resolved_null(saved(first))) << "a refused start leaves the next write free to run";
  EXPECT_EQ(app::load_config(profile.path()).name, "First");
}

// A record the settings file could not give back is refused before anything changes: reported saved,
// it would be lost at the next read.
TEST_F(Commands, AnOversizedRecordIsRefusedAndTheSavedOneStays) {
  ASSERT_TRUE(resolved_null(saved(config_args())));
  const std::string before = settings_file();
  const auto covers = app::cover_list().snapshot();
  Json huge = config_args();
  // 16u << 20 is 16777216 characters, far over the name limit of 1000 quoted in the message.
  huge["name"] = std::string(16u << 20, 'n');
  huge["coverApps"] = Json::array({Json{{"exe", "other.exe"}}});
  const auto r = saved(huge);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->text, "name is too long: 16777216 characters, the limit is 1000");
  EXPECT_EQ(settings_file(), before);
  // The cover list is not switched to "other.exe" either: the record is refused before anything is
  // applied.
  EXPECT_EQ(app::cover_list().snapshot(), covers);
  const auto read_back = call("get_config");
  ASSERT_TRUE(read_back && read_back->ok);
  EXPECT_EQ(Json::parse(read_back->text)["name"], "Ana");
}

TEST_F(Commands, ChoosePet) {
  // A missing or non-string id is refused on the main thread, before any worker.
  EXPECT_TRUE(rejected_naming(call("choose_pet"), "choose_pet", "id"));
  EXPECT_TRUE(rejected_naming(call("choose_pet", Json{{"id", 3}}), "choose_pet", "id"));
  auto r = done("choose_pet", Json{{"id", "Rocky"}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->text, "unknown pet: Rocky");
  // " rocky " is stored as "rocky" while "Rocky" is unknown, so surrounding spaces are trimmed but
  // case is kept.
  EXPECT_EQ(call("choose_pet", Json{{"id", " rocky "}}), std::nullopt) << "written off the main thread";
  EXPECT_EQ(worker_names.back(), "settings") << "in turn with the settings";
  workers.back()();
  EXPECT_TRUE(resolved_null(app_->replies().back()));
  EXPECT_EQ(app::read_pet(profile.path()), "rocky");
}

// The process ends when quit has been answered: a write still queued then would be lost. Here the
// settings worker starts only once quit has been asked for, so both writes are still to come when it is.
TEST_F(Commands, QuitLetsQueuedWritesFinishFirst) {
  std::vector<std::thread> threads;
  std::atomic<bool> started_after_exit{false};
  // Real threads this time; each waits up to 30 seconds for quitting to be set, notes whether an
  // exit code already exists, then runs its body.
  services.spawn_worker = [&](const std::string&, std::function<void()> body) -> Status {
    threads.emplace_back([&, body = std::move(body)] {
      if (!kavel::testing::eventually([] { return app::quitting().load(); }, std::chrono::seconds(30))) return;
      started_after_exit = app_->exit_code().has_value();
      body();
    });
    return Status::success();
  };
  Json args = config_args();
  args["name"] = "Changed just before quitting";
  EXPECT_EQ(call("set_config", args), std::nullopt);
  EXPECT_EQ(call("choose_pet", Json{{"id", "seedy"}}), std::nullopt);

  // When call returns, the name and pet are already on disk, so the quit handling waited for the
  // queued writes before asking for the exit.
  EXPECT_TRUE(resolved_null(call("quit")));
  EXPECT_EQ(app_->exit_code(), 0);
  EXPECT_EQ(app::load_config(profile.path()).name, "Changed just before quitting");
  EXPECT_EQ(app::read_pet(profile.path()), "seedy");
  // Joined before the check so started_after_exit holds the value the worker thread wrote.
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(started_after_exit.load()) << "the exit was asked for only after the writes";
}

TEST_F(Commands, SetExpandedPlacesTheCallingWindow) {
  struct Case {
    Json args;
    shell::PhysicalSize size;
  };
  // Expanded width is 620, default height 240, null means default, 50.5 comes out as 120;
  // collapsed is 320 by 44 whatever height is sent.
  const Case cases[] = {
      {Json{{"expanded", true}}, {620, 240}},
      {Json{{"expanded", true}, {"height", nullptr}}, {620, 240}},
      {Json{{"expanded", true}, {"height", 300}}, {620, 300}},
      {Json{{"expanded", true}, {"height", 50.5}}, {620, 120}},
      {Json{{"expanded", false}, {"height", 300}}, {320, 44}},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(resolved_null(call("set_expanded", c.args))) << c.args.dump();
    EXPECT_EQ(window_->size, c.size) << c.args.dump();
  }
  // The last case was collapsed with height 300, so the stored layout keeps that height alongside
  // expanded false.
  EXPECT_EQ(app::notch_layout().load(), (app::NotchLayout{false, 300.0}));

  // Cleared so the rejected calls below can be shown to touch the window not at all.
  window_->calls.clear();
  EXPECT_TRUE(rejected_naming(call("set_expanded", Json{{"height", 300}}), "set_expanded", "expanded"));
  EXPECT_TRUE(rejected_naming(call("set_expanded", Json{{"expanded", true}, {"height", "300"}}), "set_expanded", "height"));
  EXPECT_TRUE(rejected_naming(call("set_expanded", Json{{"expanded", 1}}), "set_expanded", "expanded"));
  EXPECT_TRUE(window_->calls.empty());
  // A window name the fake app does not have gives an error reply.
  const auto gone = call("set_expanded", Json{{"expanded", true}}, "elsewhere");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->ok);
}

TEST_F(Commands, SetCoverStandsAsideOnlyForAListedApplicationWhileNotInUse) {
  app::cover_list().replace({{"editor.exe", "Editor"}});
  // " Editor.EXE " matches the listed "editor.exe" after trimming and lower-casing, so the notch
  // drops from on top and is sent to the bottom once.
  EXPECT_TRUE(resolved_null(call("set_cover", Json{{"exe", " Editor.EXE "}, {"interacting", false}})));
  EXPECT_TRUE(app::standing_aside().load());
  EXPECT_FALSE(window_->always_on_top);
  EXPECT_EQ(stacking, (std::vector<std::string>{"bottom " + std::to_string(kNotch.value)}));

  EXPECT_TRUE(resolved_null(call("surface_notch")));
  EXPECT_EQ(stacking.size(), 1u) << "standing aside: no surfacing";

  // The same application while in use ends the stand-aside, and surfacing works again.
  EXPECT_TRUE(resolved_null(call("set_cover", Json{{"exe", "editor.exe"}, {"interacting", true}})));
  EXPECT_FALSE(app::standing_aside().load());
  EXPECT_TRUE(window_->always_on_top);
  EXPECT_TRUE(resolved_null(call("surface_notch")));
  EXPECT_EQ(stacking.back(), "top " + std::to_string(kNotch.value));

  EXPECT_TRUE(resolved_null(call("set_cover", Json{{"exe", ""}, {"interacting", false}})));
  EXPECT_FALSE(app::standing_aside().load());
  EXPECT_TRUE(resolved_null(call("set_cover", Json{{"exe", "EDİTOR.exe"}, {"interacting", false}})));
  EXPECT_FALSE(app::standing_aside().load()) << "only A-Z are lower-cased";

  // Without interacting the call is rejected and leaves standing_aside unchanged.
  EXPECT_TRUE(rejected_naming(call("set_cover", Json{{"exe", "editor.exe"}}), "set_cover", "interacting"));
  EXPECT_FALSE(app::standing_aside().load());
  for (const auto& c : window_->calls) {
    // rfind with position 0 finds only a call that starts with "set_size".
    EXPECT_EQ(c.rfind("set_size", 0), std::string::npos) << "never moved or resized";
    EXPECT_NE(c, "show");
  }
}

TEST_F(Commands, SurfaceNotchOnlyForTheProcessOwnLiveWindow) {
  // Both calls still resolve null; they simply send no stacking request.
  notch_owner = kOwnPid + 1;  // the handle now names another program's window
  EXPECT_TRUE(resolved_null(call("surface_notch")));
  notch_handle = {};
  EXPECT_TRUE(resolved_null(call("surface_notch")));
  EXPECT_TRUE(stacking.empty());
}

TEST_F(Commands, AgentControlCommandsReadTheirArgumentsFirst) {
  EXPECT_TRUE(rejected_naming(call("answer_question", Json{{"optionIndex", 1}}), "answer_question", "id"));
  // optionIndex must be a non-negative integer: a string, -1, 1.5 and null are each rejected.
  for (const Json& index : {Json("1"), Json(-1), Json(1.5), Json(nullptr)}) {
    EXPECT_TRUE(rejected_naming(call("answer_question", Json{{"id", "s"}, {"optionIndex", index}}), "answer_question",
                                "optionIndex"))
        << index.dump();
  }
  for (const char* key : {"option", "question"}) {
    Json args = answer_args("s");
    args.erase(key);
    EXPECT_TRUE(rejected_naming(call("answer_question", args), "answer_question", key)) << key;
    args[key] = 1;
    EXPECT_TRUE(rejected_naming(call("answer_question", args), "answer_question", key)) << key;
  }
  EXPECT_TRUE(rejected_naming(call("send_text", Json{{"id", "s"}}), "send_text", "text"));
  EXPECT_TRUE(rejected_naming(call("send_text", Json{{"id", 1}, {"text", "hi"}}), "send_text", "id"));
  // All these rejections came before any worker was asked for.
  EXPECT_TRUE(workers.empty());
}

TEST_F(Commands, AnIdThatIsNoRowOfTheSnapshotActsOnNothing) {
  monitor::UiState state;
  monitor::Session row;
  row.id = "/p/.claude/projects/w/aaaa.jsonl";
  monitor::Session child;
  child.id = "/p/.claude/projects/w/aaaa/subagents/agent-1.jsonl";
  row.children.push_back(child);
  state.sessions.push_back(row);
  ui_state->replace(state);

  // Ids are compared exactly with rows and child rows: a path outside them, an empty id and a case
  // change all get kNotASession on the spot.
  for (const std::string id : {"/etc/passwd", "", "/p/.claude/projects/w/AAAA.jsonl"}) {
    auto r = call("answer_question", answer_args(id));
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(r->text, control::kNotASession) << id;
    r = call("send_text", Json{{"id", id}, {"text", "hi"}});
    ASSERT_TRUE(r) << id;
    EXPECT_EQ(r->text, control::kNotASession) << id;
  }
  EXPECT_TRUE(workers.empty());

  // A row and a child row both act, each on a worker of its own.
  EXPECT_EQ(call("send_text", Json{{"id", row.id}, {"text", "hi"}}), std::nullopt);
  EXPECT_EQ(call("answer_question", answer_args(child.id)), std::nullopt);
  // A top-level row and a child row are both accepted, each on its own worker.
  EXPECT_EQ(worker_names, (std::vector<std::string>{"send-text", "answer"}));
}

TEST_F(Commands, OneActionAtATimePerSession) {
  monitor::UiState state;
  for (const char* id : {"/p/a.jsonl", "/p/b.jsonl"}) {
    monitor::Session row;
    row.id = id;
    state.sessions.push_back(row);
  }
  ui_state->replace(state);

  // This first action holds its session's claim until its worker runs.
  EXPECT_EQ(call("send_text", Json{{"id", "/p/a.jsonl"}, {"text", "hi"}}), std::nullopt);
  for (const auto& [name, args] : {std::pair<std::string, Json>{"send_text", Json{{"id", "/p/a.jsonl"}, {"text", "x"}}},
                                   {"answer_question", answer_args("/p/a.jsonl")}}) {
    auto r = call(name, args);
    ASSERT_TRUE(r) << name;
    // A second action on the same session is turned away at once, whichever command it is.
    EXPECT_EQ(r->text, control::kActionRunning) << name;
  }
  // The first worker has not run yet, so its claim still stands.
  EXPECT_EQ(call("set_mode", Json{{"id", "/p/a.jsonl"}, {"mode", "plan"}}), std::nullopt);
  ASSERT_EQ(workers.size(), 2u);
  workers.back()();
  EXPECT_EQ(app_->replies().back().text, control::kActionRunning);

  // Another session is not held up.
  EXPECT_EQ(call("send_text", Json{{"id", "/p/b.jsonl"}, {"text", "hi"}}), std::nullopt);
}

TEST_F(Commands, AnAnswerActsOnlyOnTheOptionThePageShowed) {
  // The page still showed [Yes, No, Maybe] of "Go on?" when the session asked something else.
  show_question("/p/e.jsonl", "Delete the branch?", {"Keep it", "Delete the branch", "Ask me later"});
  // The mismatch is found in the worker, which compares the sent question with the one the session
  // now shows.
  EXPECT_EQ(call("answer_question", answer_args("/p/e.jsonl", "Go on?", 1, "No")), std::nullopt);
  ASSERT_EQ(workers.size(), 1u);
  workers.front()();
  const auto r = app_->replies().back();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "the question has changed: look at it again");
}

TEST_F(Commands, TheSessionIsFreeAgainWhenTheReplyReachesThePage) {
  const monitor::Session row = show_question("/p/d.jsonl", "Go on?", {"Yes", "No"});
  // Each action ends in a refusal of its own body, after the session was claimed; the page may act again
  // the moment it hears back.
  const std::pair<std::string, Json> actions[] = {
      {"send_text", Json{{"id", row.id}, {"text", "   "}}},
      {"answer_question", answer_args(row.id, "Stop?")},
      {"set_mode", Json{{"id", row.id}, {"mode", "plan"}}},
  };
  for (const auto& [name, args] : actions) {
    std::optional<bool> free_at_reply;
    // Claiming inside the reply callback shows the session was let go before the page heard back;
    // a claim still held would make again fail.
    shell::Reply reply(name, [&, id = row.id](bool, std::string) {
      auto again = control::session_actions().claim(id);
      free_at_reply = again.ok();
    });
    // Cleared so front() is the worker of this action alone.
    workers.clear();
    shell::bridge::dispatch(command_handler(services),
                            shell::CommandCall(name, args, "main", app_, std::move(reply)));
    ASSERT_EQ(workers.size(), 1u) << name;
    workers.front()();
    ASSERT_TRUE(free_at_reply.has_value()) << name;
    EXPECT_TRUE(*free_at_reply) << name;
  }
}

TEST_F(Commands, ActionsThatCannotStartAWorkerAreRejected) {
  monitor::UiState state;
  monitor::Session row;
  row.id = "/p/c.jsonl";
  state.sessions.push_back(row);
  ui_state->replace(state);
  refuse_workers = true;
  auto r = call("send_text", Json{{"id", row.id}, {"text", "hi"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->text, "the text was not sent: no threads left");
  r = call("answer_question", answer_args(row.id));
  ASSERT_TRUE(r);
  // Had the failed send_text kept its claim, this answer would have got kActionRunning instead.
  EXPECT_EQ(r->text, "the answer did not run: no threads left") << "the first action's claim was let go";
}

TEST_F(Commands, SetModeRunsOnAWorkerWhileOtherCommandsAreServed) {
  EXPECT_EQ(call("set_mode", Json{{"id", "s"}, {"mode", "plan"}}), std::nullopt);
  ASSERT_EQ(workers.size(), 1u);
  // get_state is answered while the set_mode body has not run.
  auto state = call("get_state");
  ASSERT_TRUE(state && state->ok) << "answered while the mode change waits";

  struct Case {
    Json args;
    std::string message;
  };
  // "plan" and "Accept Edits" get past the mode check and fail on the unknown id "s", while "warp
  // drive" fails on the mode, so the mode is checked before the session.
  const Case cases[] = {
      {Json{{"id", "s"}, {"mode", "plan"}}, std::string(control::kNotASession)},
      {Json{{"id", "s"}, {"mode", "Accept Edits"}}, std::string(control::kNotASession)},
      {Json{{"id", "s"}, {"mode", "warp drive"}}, "unknown permission mode: warp drive"},
      {Json{{"id", "s"}, {"mode", "bypass_permissions"}}, "bypass-permissions cannot be set from here"},
  };
  workers.front()();
  auto r = app_->replies().back();
  EXPECT_EQ(r.text, control::kNotASession);
  for (const Case& c : cases) {
    workers.clear();
    EXPECT_EQ(call("set_mode", c.args), std::nullopt);
    ASSERT_EQ(workers.size(), 1u);
    workers.front()();
    r = app_->replies().back();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, c.message);
  }

  workers.clear();
  // The missing mode is reported only once the worker runs, and the rejection still names set_mode
  // and mode.
  call("set_mode", Json{{"id", "s"}});
  workers.front()();
  EXPECT_TRUE(rejected_naming(app_->replies().back(), "set_mode", "mode"));

  refuse_workers = true;
  // A refused worker gives its reply at once, so value() has a reply to take.
  r = call("set_mode", Json{{"id", "s"}, {"mode", "plan"}}).value();
  EXPECT_EQ(r.text, "the mode change did not run: no threads left");
}

// Resolves null even though listening was never started.
TEST_F(Commands, StopListeningAlwaysResolves) { EXPECT_TRUE(resolved_null(call("stop_listening"))); }

TEST_F(Commands, QuitMarksQuittingAndAsksForExitZero) {
  // Arguments of quit are ignored; the exit asked for is code 0.
  EXPECT_TRUE(resolved_null(call("quit", Json{{"unused", true}})));
  EXPECT_TRUE(app::quitting().load());
  EXPECT_EQ(app_->exit_code(), 0);
}

}  // namespace
}  // namespace kavel::startup
