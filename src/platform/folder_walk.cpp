#include <utility>
#include <vector>

#include "platform/folders.h"

namespace kavel::platform {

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
  std::vector<std::pair<std::filesystem::path, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    const std::vector<FolderEntry>* listed = lister(folder, true);
    if (listed == nullptr) continue;
    for (const FolderEntry& e : *listed) {
      if (e.is_folder && !e.is_link && depth < max_depth) stack.emplace_back(e.path, depth + 1);
      visit(e);
    }
  }
}

}  // namespace kavel::platform
