#pragma once
// Folder listings with what the listing itself tells (kind, size, last-write time), so that listing
// a folder of thousands of old transcripts opens none of them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/time.h"

namespace kavel::platform {

// A path or a name as the system spells it (bytes on Linux, UTF-16 on Windows).
using NativeText = std::filesystem::path::string_type;
using SharedNativeText = std::shared_ptr<const NativeText>;

struct FolderEntry {
  std::string name;  // the entry's name as UTF-8 (invalid parts replaced)
  bool is_folder = false;
  // A symbolic link, junction or other reparse point. Such entries are never followed: is_folder and
  // is_file describe the link itself.
  bool is_link = false;
  bool is_file = false;
  std::uint64_t size = 0;
  SystemTime modified{};
  // The folder listed, one text for all of its entries: a listing of thousands of entries kept from one
  // tick to the next holds each folder's path once, not once per entry. Null for an entry made by hand.
  SharedNativeText folder;
  // The name as the system spells it, where `name` does not give it back (it is not valid Unicode).
  SharedNativeText own_name;

  // The folder's path joined with the entry's name.
  std::filesystem::path path() const;
  // The name as the system spells it.
  NativeText native_name() const;
  // Whether the name, as the system spells it, is `native`.
  bool is_named(const NativeText& native) const;
  // Whether the kind, size and last-write time are those of `o`; taking them from `o`.
  bool same_attributes(const FolderEntry& o) const;
  void take_attributes(const FolderEntry& o);
  bool operator==(const FolderEntry& o) const;
};

// Whether the entry's name has exactly this extension (a dot and no other dot: ".jsonl"), as
// std::filesystem::path::extension reads it (a name that is nothing but the extension, like ".jsonl", has
// none), without parsing the path.
bool has_extension(const FolderEntry& entry, std::string_view extension);

// The entries of one folder ("." and ".." left out), in the order the system lists them.
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

// Lists `folder` again over `entries`, its listing as last made (the entries' `folder` is `folder`): the
// entries as they were are left untouched, so that an unchanged folder costs no memory, and from the first
// that differs on the listing is made afresh. Whether anything differs; on failure `entries` is of no use.
Result<bool> relist_folder(const SharedNativeText& folder, std::vector<FolderEntry>& entries);

// Looks one listed entry up again, as a listing of its folder would show it now; its name and folder stay.
Status refresh_entry(FolderEntry& entry);

// Gives a folder's entries, or null when it cannot be listed; what it gives stays valid while the walk
// that asked for it goes on. `below_root` tells that the folder is the walk's root or a folder (not a
// link) met in a listing of the same walk.
using FolderLister = std::function<const std::vector<FolderEntry>*(const std::filesystem::path& folder, bool below_root)>;

// Walks the tree below `root` depth first: `visit` sees every entry of every folder listed. Folders up
// to `max_depth` levels below the root are listed; links and junctions are never entered, since they
// may lead anywhere, even back up the tree. Folders that cannot be listed are passed over. Without a
// lister each folder is listed afresh.
void walk_folders(const std::filesystem::path& root, int max_depth, const std::function<void(const FolderEntry&)>& visit,
                  const FolderLister& list = {});

// The modification time of one file or folder, without following a final link.
Result<SystemTime> modified_time(const std::filesystem::path& path);
// The modification time of what the path leads to, links followed, as opening it would.
Result<SystemTime> target_modified_time(const std::filesystem::path& path);

// Builds a listing over the one last made, entry by entry in the order the system gives them: while the
// entries are as kept nothing is made, and from the first that differs the rest is made afresh. Both
// backends list through it.
class Relisting {
 public:
  explicit Relisting(std::vector<FolderEntry>& entries) : entries_(entries) {}
  // The next entry the system gives: `same(kept)` tells whether a kept entry is that one, as it is now;
  // `make()` gives it afresh.
  template <class Same, class Make>
  void next(const Same& same, const Make& make) {
    if (!changed_ && at_ < entries_.size() && same(entries_[at_])) {
      ++at_;
      return;
    }
    if (!changed_) {
      changed_ = true;
      entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at_), entries_.end());
    }
    entries_.push_back(make());
    ++at_;
  }
  // Whether the listing differs from the kept one; the entries are then the new listing.
  bool finish() {
    if (!changed_ && at_ != entries_.size()) {
      changed_ = true;
      entries_.resize(at_);
    }
    return changed_;
  }

 private:
  std::vector<FolderEntry>& entries_;
  std::size_t at_ = 0;
  bool changed_ = false;
};

}  // namespace kavel::platform
