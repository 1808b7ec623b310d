#include "monitor/folder_cache.h"

#include <utility>

namespace kavel::monitor {

FolderCache::FolderCache(Mode mode) : mode_(mode) {
  if (mode_ == Mode::keep_unchanged) changes_ = std::make_unique<platform::FolderChanges>();
}

void FolderCache::begin_tick() {
  ++tick_;
  if (!changes_) {
    nodes_.clear();
    return;
  }
  platform::FolderChanges::Batch batch = changes_->take();
  if (batch.lost || tick_ % kFullRelistEvery == 0) {
    for (auto& [path, node] : nodes_) node.stale = true;
    return;
  }
  for (const std::filesystem::path& folder : batch.changed) {
    if (const auto it = nodes_.find(folder.native()); it != nodes_.end()) it->second.stale = true;
  }
}

const std::vector<platform::FolderEntry>* FolderCache::list(const std::filesystem::path& folder, bool below_root) {
  Node& node = nodes_[folder.native()];
  if (node.used != tick_) {
    node.used = tick_;
    if (node.stale || !node.watched) {
      // Watched before it is listed, so that a change made meanwhile is seen on the next tick. A watch
      // still in place is kept as it is.
      if (!(node.watched && below_root && changes_->watching(folder))) {
        node.watched = changes_ && below_root && changes_->watch(folder);
      }
      auto listed = platform::list_folder(folder);
      node.listed = listed.ok();
      node.entries = node.listed ? std::move(*listed) : std::vector<platform::FolderEntry>{};
      // A failure is tried again on the next tick, whatever the notification says.
      node.stale = !node.listed;
      ++io_.folders_listed;
      io_.listing_entries += node.entries.size();
    } else {
      ++io_.folders_kept;
    }
  }
  return node.listed ? &node.entries : nullptr;
}

void FolderCache::end_tick() {
  for (auto it = nodes_.begin(); it != nodes_.end();) {
    if (it->second.used == tick_) {
      ++it;
      continue;
    }
    if (changes_ && it->second.watched) changes_->unwatch(std::filesystem::path(it->first));
    it = nodes_.erase(it);
  }
}

platform::FolderLister FolderCache::lister() {
  return [this](const std::filesystem::path& folder, bool below_root) { return list(folder, below_root); };
}

}  // namespace kavel::monitor
