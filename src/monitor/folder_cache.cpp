#include "monitor/folder_cache.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace kavel::monitor {
namespace {

namespace fs = std::filesystem;
using platform::FolderEntry;
using platform::NativeText;

std::atomic<std::uint64_t> next_cache_id{1};

}  // namespace

struct FolderCache::Node {
  platform::SharedNativeText path;
  std::vector<FolderEntry> entries;
  bool tree = false;      // kept from one tick to the next, below its folder's node or as a root
  bool known = false;     // listed at least once
  bool listed = false;    // the last listing succeeded
  bool watched = false;   // change notification covers it
  bool due = false;       // to be listed again in the step under way
  bool restless = false;  // in restless_
  bool gone = false;      // dropped
  bool in_round = false;  // in the round of checks
  Node* parent = nullptr;
  std::vector<Node*> children;
  std::size_t child_index = 0;  // its place among its parent's children
  std::uint64_t used = 0;       // the last tick it was asked for
  std::uint64_t listed_at = 0;  // the tick of its last full listing
  Node* older = nullptr;        // its neighbours in the round of checks
  Node* newer = nullptr;

  Key key() const { return Key(*path); }
  fs::path folder() const { return fs::path(*path); }
};

FolderCache::FolderCache(Mode mode) : mode_(mode), id_(next_cache_id.fetch_add(1)) {
  if (mode_ == Mode::keep_unchanged) changes_ = std::make_unique<platform::FolderChanges>();
}

FolderCache::~FolderCache() = default;
FolderCache::FolderCache(FolderCache&&) noexcept = default;
FolderCache& FolderCache::operator=(FolderCache&&) noexcept = default;

FolderCache::Node* FolderCache::find(Key folder) const {
  const auto it = nodes_.find(folder);
  return it == nodes_.end() ? nullptr : it->second.get();
}

FolderCache::Node& FolderCache::add(const fs::path& folder, bool tree) {
  auto owned = std::make_unique<Node>();
  Node& n = *owned;
  n.path = std::make_shared<const NativeText>(folder.native());
  n.tree = tree;
  nodes_.emplace(n.key(), std::move(owned));
  if (!tree) {
    loose_.push_back(&n);
    return n;
  }
  ++tree_nodes_;
  Node* parent = find(Key(folder.parent_path().native()));
  if (parent != nullptr && parent != &n && parent->tree) {
    n.parent = parent;
    n.child_index = parent->children.size();
    parent->children.push_back(&n);
  } else {
    tops_.push_back(&n);
  }
  to_back(n);
  return n;
}

void FolderCache::to_back(Node& n) {
  unlink_round(n);
  n.older = newest_;
  n.newer = nullptr;
  if (newest_ != nullptr) newest_->newer = &n;
  newest_ = &n;
  if (oldest_ == nullptr) oldest_ = &n;
  n.in_round = true;
}

void FolderCache::unlink_round(Node& n) {
  if (!n.in_round) return;
  (n.older != nullptr ? n.older->newer : oldest_) = n.newer;
  (n.newer != nullptr ? n.newer->older : newest_) = n.older;
  n.older = n.newer = nullptr;
  n.in_round = false;
}

void FolderCache::note(const Node& n, FolderChange::Kind kind) { noted_.push_back(FolderChange{n.path, kind}); }

void FolderCache::list_again(Node& n) {
  // Watched before it is listed, so that a change made meanwhile is seen at the next tick. A watch still
  // in place is kept as it is.
  if (n.tree && changes_ && !(n.watched && changes_->watching(*n.path))) n.watched = changes_->watch(n.path);
  auto relisted = platform::relist_folder(n.path, n.entries);
  bool differs = !n.known;
  if (relisted) {
    differs = differs || *relisted || !n.listed;
    n.listed = true;
  } else {
    differs = differs || n.listed;
    n.listed = false;
    n.entries.clear();
  }
  // A listing made entry by entry may hold room for as many again; a folder of thousands of entries kept
  // for good is worth holding in what it needs.
  if (n.entries.capacity() > n.entries.size() + n.entries.size() / 4 + 16) n.entries.shrink_to_fit();
  n.known = true;
  n.due = false;
  n.listed_at = tick_;
  ++io_.folders_listed;
  io_.listing_entries += n.entries.size();
  if (!n.tree) return;
  to_back(n);
  if (differs) {
    note(n, FolderChange::Kind::listed);
    drop_children_not_listed(n);
  }
  // A failure is tried again at the next tick, whatever the notification says.
  if ((!n.watched || !n.listed) && !n.restless) {
    n.restless = true;
    restless_.insert(&n);
  }
}

void FolderCache::refresh_entries(Node& n, const std::vector<NativeText>& names) {
  bool differs = false;
  for (const NativeText& name : names) {
    const auto it =
        std::find_if(n.entries.begin(), n.entries.end(), [&](const FolderEntry& e) { return e.is_named(name); });
    // Not among the names listed: the names changed after all.
    if (it == n.entries.end()) return list_again(n);
    const FolderEntry before = *it;
    ++io_.entries_refreshed;
    if (!platform::refresh_entry(*it)) return list_again(n);
    differs = differs || !(before == *it);
  }
  if (!differs) return;
  note(n, FolderChange::Kind::refreshed);
  drop_children_not_listed(n);
}

void FolderCache::drop_children_not_listed(Node& n) {
  if (n.children.empty()) return;
  std::unordered_set<NativeText> folders;
  for (const FolderEntry& e : n.entries) {
    if (e.is_folder && !e.is_link) folders.insert(e.native_name());
  }
  const std::vector<Node*> children = n.children;
  for (Node* child : children) {
    if (!folders.contains(child->folder().filename().native())) drop(*child);
  }
}

void FolderCache::drop(Node& n) {
  const std::vector<Node*> children = n.children;
  for (Node* child : children) drop(*child);
  if (n.parent != nullptr) {
    std::vector<Node*>& siblings = n.parent->children;
    Node* last = siblings.back();
    siblings[n.child_index] = last;
    last->child_index = n.child_index;
    siblings.pop_back();
  } else {
    std::vector<Node*>& list = n.tree ? tops_ : loose_;
    list.erase(std::remove(list.begin(), list.end(), &n), list.end());
  }
  if (n.restless) restless_.erase(&n);
  if (n.tree) {
    unlink_round(n);
    --tree_nodes_;
    note(n, FolderChange::Kind::gone);
    if (n.watched && changes_) changes_->unwatch(*n.path);
  }
  n.gone = true;
  const auto it = nodes_.find(n.key());
  dropped_.push_back(std::move(it->second));
  nodes_.erase(it);
}

void FolderCache::begin_tick() {
  ++tick_;
  if (!changes_) {
    // Listing afresh: nothing of the last tick is known.
    nodes_.clear();
    tops_.clear();
    loose_.clear();
    return;
  }
  // What the last tick changed stays known to readers that looked during it.
  last_tick_start_ = this_tick_start_;
  this_tick_start_ = noted_base_ + noted_.size();
  while (noted_base_ < last_tick_start_ && !noted_.empty()) {
    noted_.pop_front();
    ++noted_base_;
  }

  std::vector<Node*> due;
  const auto make_due = [&](Node* n) {
    if (n == nullptr || !n->tree || n->due) return;
    n->due = true;
    due.push_back(n);
  };
  platform::FolderChanges::Batch batch = changes_->take();
  if (batch.lost) {
    for (Node* n = oldest_; n != nullptr; n = n->newer) make_due(n);
  }
  for (const fs::path& folder : batch.changed) make_due(find(Key(folder.native())));
  for (Node* n : restless_) {
    n->restless = false;
    make_due(n);
  }
  restless_.clear();
  // The round of checks: a twentieth of the kept folders, the longest unlisted first, and any that went
  // 20 ticks without a listing. What is owed carries over, so that a few folders are listed once in 20
  // ticks too, not one of them at every tick.
  round_credit_ = std::min<std::uint64_t>(round_credit_ + tree_nodes_, tree_nodes_ + kFullRelistEvery);
  for (Node* n = oldest_; n != nullptr; n = n->newer) {
    if (round_credit_ >= kFullRelistEvery) {
      round_credit_ -= kFullRelistEvery;
    } else if (n->listed_at + kFullRelistEvery > tick_) {
      break;
    }
    make_due(n);
  }

  // Entries written to, in folders not listed again anyway.
  std::unordered_map<Node*, std::vector<NativeText>> touched;
  for (const fs::path& entry : batch.touched) {
    Node* folder = find(Key(entry.parent_path().native()));
    if (folder != nullptr && folder->tree && !folder->due) touched[folder].push_back(entry.filename().native());
  }

  // A folder before those below it: one its folder no longer lists is dropped, not listed.
  std::sort(due.begin(), due.end(), [](const Node* a, const Node* b) { return a->path->size() < b->path->size(); });
  for (Node* n : due) {
    if (!n->gone) list_again(*n);
  }
  for (const auto& [n, names] : touched) {
    if (!n->gone) refresh_entries(*n, names);
  }
  dropped_.clear();
}

const std::vector<FolderEntry>* FolderCache::list(const fs::path& folder, bool below_root) {
  const bool tree = below_root && changes_ != nullptr;
  if (Node* n = find(Key(folder.native()))) {
    if (n->tree || !tree) {
      if (!n->tree && n->used != tick_) {
        list_again(*n);
      } else {
        ++io_.folders_kept;
      }
      n->used = tick_;
      return n->listed ? &n->entries : nullptr;
    }
    // Met outside the trees before, below a root now: kept from now on.
    drop(*n);
  }
  Node& n = add(folder, tree);
  n.used = tick_;
  list_again(n);
  return n.listed ? &n.entries : nullptr;
}

void FolderCache::end_tick() {
  if (!changes_) return;
  for (std::vector<Node*>* list : {&tops_, &loose_}) {
    const std::vector<Node*> nodes = *list;
    for (Node* n : nodes) {
      if (n->used != tick_) drop(*n);
    }
  }
  dropped_.clear();
}

const std::vector<FolderEntry>* FolderCache::kept_listing(const NativeText& folder) const {
  const Node* n = find(Key(folder));
  return n != nullptr && n->tree && n->listed ? &n->entries : nullptr;
}

platform::FolderLister FolderCache::lister() {
  return [this](const fs::path& folder, bool below_root) { return list(folder, below_root); };
}

ChangeMark FolderCache::change_mark() const { return ChangeMark{id_, noted_base_ + noted_.size()}; }

bool FolderCache::knows_changes_since(const ChangeMark& mark) const {
  return changes_ != nullptr && mark.cache == id_ && mark.at >= last_tick_start_ && mark.at >= noted_base_ &&
         mark.at <= noted_base_ + noted_.size();
}

const FolderChange& FolderCache::change(std::uint64_t at) const { return noted_[at - noted_base_]; }

}  // namespace kavel::monitor
