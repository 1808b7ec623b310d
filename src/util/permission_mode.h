#pragma once
// Claude Code's permission modes and their names: what a transcript, a command line, a session's mode
// banner and the page all speak of, so every layer reads and writes them the same way.

#include <optional>
#include <string_view>

namespace kavel {

enum class PermissionMode { default_mode, accept_edits, plan, auto_mode, bypass_permissions, dont_ask };

std::string_view permission_mode_name(PermissionMode mode);
// Every character but ASCII letters and digits is dropped and case is ignored: "Accept Edits",
// "accept-edits" and "ACCEPT_EDITS" are all acceptEdits.
std::optional<PermissionMode> parse_permission_mode(std::string_view text);

// The modes a button may switch to, in the order the row shows them.
inline constexpr PermissionMode kOfferableModes[] = {PermissionMode::default_mode, PermissionMode::accept_edits,
                                                     PermissionMode::plan, PermissionMode::auto_mode};

}  // namespace kavel
