#pragma once
// Change notification on folders: which folders' listings may have changed since the last look, so that
// the listings of the others can be kept. A folder's listing changes in two ways: an entry is created,
// removed or renamed (the folder must be listed again, and the folder itself, whose last-write time that
// changes, is an entry of its parent's listing whose attributes changed), or an entry is written to or has
// its attributes changed (only that entry of the listing differs).
//
// On Linux each watched folder has an inotify watch of its own; on Windows a watched folder that no watch
// covers yet gets one over its whole subtree (ReadDirectoryChangesW), so a walk that starts at a root
// watches everything below it with one handle.

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/folders.h"

namespace kavel::platform {

class FolderChanges {
 public:
  FolderChanges();
  ~FolderChanges();
  FolderChanges(const FolderChanges&) = delete;
  FolderChanges& operator=(const FolderChanges&) = delete;

  // Starts (or goes on) noticing changes to `folder`'s entries (a path as the system spells it, which the
  // watch keeps). False when that cannot be done (no notification facility, the folder is gone, a system
  // limit is reached): its changes then go unseen. Watch a folder before listing it, so that nothing
  // between the listing and the watch goes unseen.
  bool watch(const SharedNativeText& folder);
  // Whether a watch set by watch() still covers `folder` (one whose folder went away or was renamed is
  // gone once take() has seen that).
  bool watching(const NativeText& folder) const;
  // Stops watching `folder` (a folder a watch over a whole subtree covers stays covered).
  void unwatch(const NativeText& folder);

  struct Batch {
    std::vector<std::filesystem::path> changed;  // folders to list again; repeats possible
    // Entries whose size, times or kind may differ while their folder holds the same names; repeats possible.
    std::vector<std::filesystem::path> touched;
    bool lost = false;  // notifications were dropped: any watched folder may have changed
  };
  // What happened since the last call. Never blocks.
  Batch take();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kavel::platform
