#include <string_view>
#include <utility>
#include <vector>

#include "platform/folders.h"

namespace kavel::platform {

bool has_extension(const FolderEntry& entry, std::string_view extension) {
  // The extension begins at the name's last dot unless that dot is its first character; `extension` has
  // only its leading dot, so a name ending with it and longer than it has exactly that extension.
  const std::string_view name = entry.name;
  return name.size() > extension.size() && name.ends_with(extension);
}

void walk_folders(const std::filesystem::path& root, int max_depth, const std::function<void(const FolderEntry&)>& visit,
                  const FolderLister& list) {
  std::vector<FolderEntry> afresh;
  const FolderLister list_afresh = [&](const std::filesystem::path& folder, bool) -> const std::vector<FolderEntry>* {
    auto listed = list_folder(folder);
    if (!listed) return nullptr;
    afresh = std::move(*listed);
    return &afresh;
  };
  const FolderLister& lister = list ? list : list_afresh;
  // A given lister's entries stay valid for the whole walk, so folders still to list are pointed at;
  // the walk's own listings are replaced folder by folder, so their paths are copied.
  struct Pending {
    const std::filesystem::path* folder = nullptr;
    std::filesystem::path copy;
    int depth = 0;
  };
  std::vector<Pending> stack;
  stack.push_back({&root, {}, 0});
  while (!stack.empty()) {
    Pending pending = std::move(stack.back());
    stack.pop_back();
    const std::filesystem::path& folder = pending.folder != nullptr ? *pending.folder : pending.copy;
    const std::vector<FolderEntry>* listed = lister(folder, true);
    if (listed == nullptr) continue;
    for (const FolderEntry& e : *listed) {
      if (e.is_folder && !e.is_link && pending.depth < max_depth) {
        if (list) {
          stack.push_back({&e.path, {}, pending.depth + 1});
        } else {
          stack.push_back({nullptr, e.path, pending.depth + 1});
        }
      }
      visit(e);
    }
  }
}

}  // namespace kavel::platform
