#pragma once
// The listings of the agents' folders for one tick, shared by everything the tick reads (the Codex reader,
// session discovery, the statistics): each folder is listed at most once per tick. Kept between ticks, a
// folder's listing is reused as long as change notification says the folder has not changed; its
// entries keep their last-write times, from which every reader computes ages against its own clock, so
// rows age exactly as with fresh listings. A lost notification, a folder that cannot be watched (listed
// again on every tick instead), and every 20th tick list afresh.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/folder_changes.h"
#include "platform/folders.h"

namespace kavel::monitor {

inline constexpr std::uint64_t kFullRelistEvery = 20;

// What the cache did, for benchmarks and tests.
struct FolderCacheIo {
  std::size_t folders_listed = 0;
  std::size_t listing_entries = 0;
  std::size_t folders_kept = 0;
};

class FolderCache {
 public:
  enum class Mode {
    keep_unchanged,  // across ticks, with change notification
    list_afresh,     // every tick lists what it asks for once, as if nothing were known before
  };
  explicit FolderCache(Mode mode = Mode::keep_unchanged);

  // Starts a tick: what changed since the last one is listed again when asked for.
  void begin_tick();
  // The folder's entries, or null when it cannot be listed; valid until the next begin_tick. `below_root`:
  // the folder is a root of the agents' trees or a real folder (not a link) met in a listing of this tick,
  // so change notification on it can be trusted; other folders are listed on every tick.
  const std::vector<platform::FolderEntry>* list(const std::filesystem::path& folder, bool below_root);
  // Ends a tick: listings not asked for in it are dropped, with their watches.
  void end_tick();

  // The lister of platform::walk_folders, through this cache.
  platform::FolderLister lister();

  // Whether anything is kept from one tick to the next.
  bool keeps_unchanged() const { return mode_ == Mode::keep_unchanged; }

  const FolderCacheIo& io() const { return io_; }
  void reset_io() { io_ = {}; }

 private:
  struct Node {
    std::vector<platform::FolderEntry> entries;
    bool listed = false;   // the last listing succeeded
    bool watched = false;  // change notification covers it
    bool stale = true;     // may have changed since it was listed
    std::uint64_t used = 0;
  };

  Mode mode_;
  std::unique_ptr<platform::FolderChanges> changes_;
  std::unordered_map<std::filesystem::path::string_type, Node> nodes_;
  std::uint64_t tick_ = 0;
  FolderCacheIo io_;
};

}  // namespace kavel::monitor
