#include "platform/folder_changes.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <unordered_map>

#include "platform/linux/os_error.h"

namespace kavel::platform {
namespace {

// Entries created, removed or renamed change the folder's own last-write time as well.
constexpr std::uint32_t kEntriesChanged = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
constexpr std::uint32_t kWatchMask =
    kEntriesChanged | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

struct FolderChanges::State {
  linux_os::UniqueFd fd;
  std::unordered_map<int, std::string> by_watch;  // paths as strings: a path object keeps its parts too
  std::unordered_map<std::string, int> by_path;

  void forget(int wd) {
    const auto it = by_watch.find(wd);
    if (it == by_watch.end()) return;
    const auto p = by_path.find(it->second);
    if (p != by_path.end() && p->second == wd) by_path.erase(p);
    by_watch.erase(it);
  }
};

FolderChanges::FolderChanges() : state_(std::make_unique<State>()) {
  state_->fd = linux_os::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

FolderChanges::~FolderChanges() = default;

bool FolderChanges::watch(const std::filesystem::path& folder) {
  if (!state_->fd.valid()) return false;
  const int wd = ::inotify_add_watch(state_->fd.get(), folder.c_str(), kWatchMask);
  if (wd < 0) return false;
  // The same folder met under another path (renamed since): its events now belong to this path.
  if (const auto it = state_->by_watch.find(wd); it != state_->by_watch.end() && it->second != folder.native()) {
    state_->forget(wd);
  }
  state_->by_watch[wd] = folder.native();
  state_->by_path[folder.native()] = wd;
  return true;
}

bool FolderChanges::watching(const std::filesystem::path& folder) const {
  return state_->by_path.contains(folder.native());
}

void FolderChanges::unwatch(const std::filesystem::path& folder) {
  const auto it = state_->by_path.find(folder.native());
  if (it == state_->by_path.end()) return;
  const int wd = it->second;
  ::inotify_rm_watch(state_->fd.get(), wd);
  state_->forget(wd);
}

FolderChanges::Batch FolderChanges::take() {
  Batch batch;
  if (!state_->fd.valid()) return batch;
  alignas(inotify_event) char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(state_->fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) batch.lost = true;
      break;
    }
    if (n == 0) break;
    for (const char* p = buf; p < buf + n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      p += sizeof(inotify_event) + ev->len;
      if ((ev->mask & IN_Q_OVERFLOW) != 0) {
        batch.lost = true;
        continue;
      }
      const auto it = state_->by_watch.find(ev->wd);
      if (it == state_->by_watch.end()) continue;
      const std::filesystem::path folder(it->second);
      batch.changed.push_back(folder);
      if ((ev->mask & (kEntriesChanged | kFolderGone)) != 0) batch.changed.push_back(folder.parent_path());
      // A renamed folder is watched again under its new path once that is listed.
      if ((ev->mask & IN_MOVE_SELF) != 0) ::inotify_rm_watch(state_->fd.get(), ev->wd);
      if ((ev->mask & IN_IGNORED) != 0) state_->forget(ev->wd);
    }
  }
  return batch;
}

}  // namespace kavel::platform
