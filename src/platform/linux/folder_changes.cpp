#include "platform/folder_changes.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/linux/os_error.h"

namespace kavel::platform {
namespace {

// Entries created, removed or renamed change the folder's own last-write time as well.
constexpr std::uint32_t kEntriesChanged = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// A name that now stands for another entry than the one listed under it before.
constexpr std::uint32_t kEntryReplaced = IN_CREATE | IN_MOVED_TO;
constexpr std::uint32_t kEntryWritten = IN_MODIFY | IN_ATTRIB;
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
constexpr std::uint32_t kWatchMask =
    kEntriesChanged | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

}  // namespace

struct FolderChanges::State {
  linux_os::UniqueFd fd;
  // Each watched folder's path once, the text its node in the cache keeps too: the look-up by path names
  // the texts of the first map.
  std::unordered_map<int, SharedNativeText> by_watch;
  std::unordered_map<std::string_view, int> by_path;

  void forget(int wd) {
    const auto it = by_watch.find(wd);
    if (it == by_watch.end()) return;
    const auto p = by_path.find(*it->second);
    if (p != by_path.end() && p->second == wd) by_path.erase(p);
    by_watch.erase(it);
  }
};

FolderChanges::FolderChanges() : state_(std::make_unique<State>()) {
  state_->fd = linux_os::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
}

FolderChanges::~FolderChanges() = default;

bool FolderChanges::watch(const SharedNativeText& folder) {
  if (!state_->fd.valid()) return false;
  const int wd = ::inotify_add_watch(state_->fd.get(), folder->c_str(), kWatchMask);
  if (wd < 0) return false;
  const auto it = state_->by_watch.find(wd);
  if (it != state_->by_watch.end() && *it->second == *folder) return true;
  // The same folder met under another path (renamed since): its events now belong to this path.
  if (it != state_->by_watch.end()) state_->forget(wd);
  // Another watch still under this path (its folder was replaced) is left to go on its own.
  if (const auto old = state_->by_path.find(*folder); old != state_->by_path.end()) state_->by_path.erase(old);
  state_->by_watch.emplace(wd, folder);
  state_->by_path[*folder] = wd;
  return true;
}

bool FolderChanges::watching(const NativeText& folder) const { return state_->by_path.contains(folder); }

void FolderChanges::unwatch(const NativeText& folder) {
  const auto it = state_->by_path.find(folder);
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
      const std::filesystem::path folder(*it->second);
      // The name is padded with NULs; none for an event on the watched folder itself.
      const std::string_view name = ev->len > 0 ? std::string_view(ev->name) : std::string_view();
      if ((ev->mask & kEntriesChanged) != 0) {
        batch.changed.push_back(folder);
        batch.touched.push_back(folder);
        if ((ev->mask & kEntryReplaced) != 0 && !name.empty()) batch.changed.push_back(folder / name);
      }
      if ((ev->mask & kEntryWritten) != 0) batch.touched.push_back(name.empty() ? folder : folder / name);
      if ((ev->mask & kFolderGone) != 0) {
        batch.changed.push_back(folder);
        batch.changed.push_back(folder.parent_path());
      }
      // A renamed folder is watched again under its new path once that is listed.
      if ((ev->mask & IN_MOVE_SELF) != 0) ::inotify_rm_watch(state_->fd.get(), ev->wd);
      if ((ev->mask & IN_IGNORED) != 0) state_->forget(ev->wd);
    }
  }
  return batch;
}

}  // namespace kavel::platform
