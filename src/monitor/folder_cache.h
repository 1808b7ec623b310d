#pragma once
// The listings of the agents' folders, shared by everything a tick reads (the Codex reader, session
// discovery, the statistics): each folder is listed at most once per tick. Kept between ticks, the
// folders met below a root form a tree whose listings change only where change notification says the
// disk changed: at the start of a tick the folders reported are listed again, and entries reported as
// written to are looked up one by one. What differs from the last tick is noted in order, so that a
// reader which keeps its own results per folder looks at those folders only. Entries keep their
// last-write times, from which every reader computes ages against its own clock, so rows age exactly as
// with fresh listings.
//
// Notification can miss what happens on some file systems (network shares among them), so every kept
// folder is also listed again once in every 20 ticks, a twentieth of them at each tick. A lost
// notification lists everything again; a folder that cannot be watched, or reached through a link, is
// listed again on every tick.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/folder_changes.h"
#include "platform/folders.h"

namespace kavel::monitor {

inline constexpr std::uint64_t kFullRelistEvery = 20;

// What the cache did, for benchmarks and tests.
struct FolderCacheIo {
  std::size_t folders_listed = 0;     // listed in full
  std::size_t listing_entries = 0;    // in those listings
  std::size_t folders_kept = 0;       // asked for and given as kept
  std::size_t entries_refreshed = 0;  // looked up again one by one
};

// One kept folder whose listing differs from the last tick's.
struct FolderChange {
  enum class Kind {
    listed,     // listed for the first time, or listed again with other entries (or none: it cannot be listed)
    refreshed,  // the same names, some of them with other sizes, times or kinds
    gone,       // no longer kept: its folder's listing no longer shows it as a folder
  };
  platform::SharedNativeText folder;
  Kind kind = Kind::listed;
};

// Where a reader stands in the cache's account of changes.
struct ChangeMark {
  std::uint64_t cache = 0;  // which cache; 0: none
  std::uint64_t at = 0;     // the changes before this one have been looked at
};

class FolderCache {
 public:
  enum class Mode {
    keep_unchanged,  // across ticks, with change notification
    list_afresh,     // every tick lists what it asks for once, as if nothing were known before
  };
  explicit FolderCache(Mode mode = Mode::keep_unchanged);
  ~FolderCache();
  FolderCache(FolderCache&&) noexcept;
  FolderCache& operator=(FolderCache&&) noexcept;
  FolderCache(const FolderCache&) = delete;
  FolderCache& operator=(const FolderCache&) = delete;

  // Starts a tick: what changed since the last one is listed or looked up again.
  void begin_tick();
  // The folder's entries, or null when it cannot be listed; valid until the next begin_tick. `below_root`:
  // the folder is a root of the agents' trees or a real folder (not a link) met in a kept listing, so it is
  // kept in the tree below its folder's listing, and change notification on it can be trusted; other folders
  // are listed on every tick.
  const std::vector<platform::FolderEntry>* list(const std::filesystem::path& folder, bool below_root);
  // Ends a tick: roots and folders outside the trees that were not asked for in it are dropped, with their
  // watches and everything kept below them.
  void end_tick();

  // The kept listing of a folder below a root as it stands, without listing anything: null when it is not
  // kept or cannot be listed. For readers going through the changes, some of which name folders gone since.
  const std::vector<platform::FolderEntry>* kept_listing(const platform::NativeText& folder) const;

  // The lister of platform::walk_folders, through this cache.
  platform::FolderLister lister();

  // Whether anything is kept from one tick to the next.
  bool keeps_unchanged() const { return mode_ == Mode::keep_unchanged; }

  // The end of the changes noted so far; a reader that has looked at everything before it keeps it.
  ChangeMark change_mark() const;
  // Whether the changes since `mark` are all still known: the mark is this cache's, taken in the last tick
  // or this one. Otherwise (another cache, a tick passed over, listings made afresh) a reader must look at
  // everything again.
  bool knows_changes_since(const ChangeMark& mark) const;
  // The change at `at` (from a mark known to this cache, before change_mark()); it stays where it is while
  // the tick goes on, though further changes may be noted meanwhile.
  const FolderChange& change(std::uint64_t at) const;

  const FolderCacheIo& io() const { return io_; }
  void reset_io() { io_ = {}; }

 private:
  struct Node;
  using Key = std::basic_string_view<platform::NativeText::value_type>;

  Node* find(Key folder) const;
  Node& add(const std::filesystem::path& folder, bool tree);
  void list_again(Node& node);
  void refresh_entries(Node& node, const std::vector<platform::NativeText>& names);
  void drop_children_not_listed(Node& node);
  void drop(Node& node);
  void note(const Node& node, FolderChange::Kind kind);
  void to_back(Node& node);
  void unlink_round(Node& node);

  Mode mode_;
  std::uint64_t id_;
  std::unique_ptr<platform::FolderChanges> changes_;
  std::unordered_map<Key, std::unique_ptr<Node>> nodes_;  // keys name the nodes' own paths
  std::vector<Node*> tops_;   // tree nodes no kept listing holds: the roots
  std::vector<Node*> loose_;  // folders outside the trees, listed again on every tick
  std::unordered_set<Node*> restless_;  // tree nodes that cannot be watched or listed, listed again every tick
  std::vector<std::unique_ptr<Node>> dropped_;  // dropped during the step under way, freed at its end
  // Tree nodes by the time of their last full listing, the oldest first: the round of checks takes from the front.
  Node* oldest_ = nullptr;
  Node* newest_ = nullptr;
  std::size_t tree_nodes_ = 0;
  std::uint64_t round_credit_ = 0;  // twentieths of a folder owed to the round
  std::deque<FolderChange> noted_;
  std::uint64_t noted_base_ = 0;        // the number of the first change in noted_
  std::uint64_t last_tick_start_ = 0;   // the number of the first change of the last tick
  std::uint64_t this_tick_start_ = 0;
  std::uint64_t tick_ = 0;
  FolderCacheIo io_;
};

}  // namespace kavel::monitor
