#include "monitor/proc_scan.h"

namespace kavel::monitor {

std::vector<ProcessId> collect_agent_pids(const ProcScan& scan) {
  std::vector<ProcessId> pids;
  for (const auto* list : {&scan.claude_by_path, &scan.codex_by_path, &scan.claude_by_folder, &scan.codex_by_folder,
                           &scan.opencode_by_folder}) {
    for (const ProcEntry& e : *list) pids.push_back(e.pid);
  }
  return pids;
}

}  // namespace kavel::monitor
