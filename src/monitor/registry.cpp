#include "monitor/registry.h"

#include "ipc/control_pipe.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "util/json.h"
#include "util/paths.h"
#include "util/text.h"

namespace kavel::monitor {
namespace {

// Registry files are a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxRegistryFileBytes = 1024 * 1024;

}  // namespace

SessionRegistry read_session_registry(const std::filesystem::path& profile) {
  SessionRegistry registry;
  auto entries = platform::list_folder(profile / ".claude" / "sessions");
  if (!entries) return registry;
  for (const platform::FolderEntry& e : *entries) {
    if (e.is_folder || !platform::has_extension(e, ".json")) continue;
    auto bytes = platform::read_whole_file(e.path(), kMaxRegistryFileBytes);
    if (!bytes) continue;
    const auto value = json::parse(text::decode_utf8_lossy(*bytes));
    if (!value) continue;
    const auto id = json::get_string(*value, "sessionId");
    const auto status = json::get_string(*value, "status");
    if (!id || !status) continue;
    registry.insert_or_assign(text::ascii_lower(*id), std::string(*status));
  }
  return registry;
}

std::string registry_session_id(std::string_view row_id) {
  const std::filesystem::path name = path_from_utf8(row_id).filename();
  if (name.empty() || name == "." || name == "..") return "";
  return text::ascii_lower(path_to_utf8(name.stem()));
}

bool check_session_idle(std::string_view session_id, bool tool_in_flight, const SessionRegistry& registry,
                        std::optional<ipc::Tempo> tempo) {
  if (tool_in_flight) return false;
  const auto it = registry.find(std::string(session_id));
  if (it == registry.end() || it->second != "idle") return false;
  return tempo == ipc::Tempo::Idle || tempo == ipc::Tempo::Blocked;
}

bool session_is_idle(const ipc::DaemonSite& site, std::string_view row_id, bool tool_in_flight) {
  if (tool_in_flight) return false;  // nothing else needs asking
  return check_session_idle(registry_session_id(row_id), false, read_session_registry(site.profile),
                            ipc::daemon_job_status(site, row_id));
}

}  // namespace kavel::monitor
