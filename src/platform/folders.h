#pragma once
// Folder listings with what the listing itself tells (kind, size, last-write time), so that listing
// a folder of thousands of old transcripts opens none of them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/time.h"

namespace kavel::platform {

struct FolderEntry {
  std::filesystem::path path;  // the folder's path joined with the entry's name
  std::string name;            // the entry's name as UTF-8 (invalid parts replaced)
  bool is_folder = false;
  // A symbolic link, junction or other reparse point. Such entries are never followed: is_folder and
  // is_file describe the link itself.
  bool is_link = false;
  bool is_file = false;
  std::uint64_t size = 0;
  SystemTime modified{};
};

// Whether the entry's name has exactly this extension (a dot and no other dot: ".jsonl"), as
// std::filesystem::path::extension reads it (a name that is nothing but the extension, like ".jsonl", has
// none), without parsing the path.
bool has_extension(const FolderEntry& entry, std::string_view extension);

// The entries of one folder ("." and ".." left out), in the order the system lists them.
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& folder);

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

}  // namespace kavel::platform
