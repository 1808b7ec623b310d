#include "platform/processes.h"

namespace kavel::platform {

ProcessTable::ProcessTable(std::vector<ProcessRecord> processes) : processes_(std::move(processes)) { index(); }

void ProcessTable::refresh(const ProcessQuery& query) {
  // A program may rewrite its argument list in place, which nothing in its stamp shows: every so many
  // refreshes every list is read again.
  const bool keep = query.arguments && ++refreshes_ % kProcessRereadEvery != 0;
  ProcessListing listing = list_processes(query, keep ? this : nullptr);
  processes_ = std::move(listing.processes);
  stamps_ = std::move(listing.stamps);
  arguments_read_ = query.arguments;
  index();
}

const ProcessRecord* ProcessTable::find(ProcessId pid) const {
  const auto it = by_pid_.find(pid);
  return it == by_pid_.end() ? nullptr : &processes_[it->second];
}

const ProcessRecord* ProcessTable::same_process(ProcessId pid, std::string_view name, const ProcessStamp& stamp) const {
  if (!arguments_read_ || !stamp.known) return nullptr;
  const auto it = by_pid_.find(pid);
  if (it == by_pid_.end() || it->second >= stamps_.size() || stamps_[it->second] != stamp) return nullptr;
  const ProcessRecord& record = processes_[it->second];
  return record.name == name ? &record : nullptr;
}

std::vector<ProcessRecord> list_processes(const ProcessQuery& query) {
  return list_processes(query, nullptr).processes;
}

void ProcessTable::index() {
  by_pid_.clear();
  by_pid_.reserve(processes_.size());
  for (std::size_t i = 0; i < processes_.size(); ++i) by_pid_.emplace(processes_[i].pid, i);
}

bool is_foreign_process(std::optional<std::uint32_t> own_session, std::optional<std::uint32_t> session,
                        std::optional<bool> same_user) {
  if (own_session && session && *own_session != *session) return true;
  return same_user == false;
}

std::string display_key(std::string_view display) {
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::string(display);
  std::string_view host = display.substr(0, colon);
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::string(display);
  }
  if (host == "unix") host = {};
  return std::string(host) + ":" + std::string(number);
}

std::optional<std::string> working_folder_from_text(std::string folder) {
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  if (folder.empty()) return std::nullopt;
  return folder;
}

}  // namespace kavel::platform
