/*
 * Maps PermissionMode values to their camel-case names and reads a name back loosely, by folding
 * the text to lower-case ASCII letters and digits and comparing it with a fixed spelling table.
 */
#include "util/permission_mode.h"

#include <string>
#include <utility>

#include "util/text.h"

namespace kavel {

std::string_view permission_mode_name(PermissionMode mode) {
  switch (mode) {
    case PermissionMode::default_mode: return "default";
    case PermissionMode::accept_edits: return "acceptEdits";
    case PermissionMode::plan: return "plan";
    case PermissionMode::auto_mode: return "auto";
    case PermissionMode::bypass_permissions: return "bypassPermissions";
    case PermissionMode::dont_ask: return "dontAsk";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "default";
}

std::optional<PermissionMode> parse_permission_mode(std::string_view text) {
  std::string key;
  // Non-ASCII bytes are dropped like punctuation, so "bypass_permissions" and "Bypass Permissions"
  // both fold to bypasspermissions, while "plan mode" folds to planmode and matches nothing.
  for (char ch : text::trim(text)) {
    if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) {
      key.push_back(ch);
    } else if (ch >= 'A' && ch <= 'Z') {
      key.push_back(static_cast<char>(ch + ('a' - 'A')));
    }
  }
  static constexpr std::pair<std::string_view, PermissionMode> kSpellings[] = {
      {"default", PermissionMode::default_mode},
      {"acceptedits", PermissionMode::accept_edits},
      {"plan", PermissionMode::plan},
      {"auto", PermissionMode::auto_mode},
      {"bypasspermissions", PermissionMode::bypass_permissions},
      {"dontask", PermissionMode::dont_ask},
  };
  for (const auto& [spelling, mode] : kSpellings) {
    if (key == spelling) return mode;
  }
  return std::nullopt;
}

}  // namespace kavel
