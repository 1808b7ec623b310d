#pragma once
// The page's 13 commands: the one handler the shell is run with. It picks the command by its exact name,
// reads the arguments by key in a fixed order (the first missing or mistyped one rejects the call with the
// shell's message and nothing runs), runs the body and turns its outcome into the reply.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "app/cover_window.h"
#include "app/self_restart.h"
#include "main/serial_work.h"
#include "shell/shell.h"

namespace kavel::startup {

enum class Command {
  get_state,
  get_config,
  set_config,
  choose_pet,
  set_expanded,
  set_cover,
  surface_notch,
  answer_question,
  send_text,
  set_mode,
  start_listening,
  stop_listening,
  quit,
};

// Byte for byte, case-sensitive; nothing for any other name.
std::optional<Command> command_named(std::string_view name);

struct CommandServices {
  std::filesystem::path profile;         // the user's profile folder, where the settings live
  app::ThreadSpawner spawn_worker;       // answers, texts, mode changes and settings writes run off the main thread
  // Settings and pet writes, one after another in the order the page sent them; quit waits for them.
  std::shared_ptr<SerialWork> settings_writes = std::make_shared<SerialWork>();
  app::NotchProbe notch;                 // surface_notch's view of the notch window
  app::WindowStacking stacking;
};

// Handles one call; false when the name is none of the 13 (the shell then rejects it).
bool handle_command(shell::CommandCall& call, const CommandServices& services);

shell::CommandHandler command_handler(CommandServices services);

}  // namespace kavel::startup
