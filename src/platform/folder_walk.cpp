#include <utility>
#include <vector>

#include "platform/folders.h"

namespace kavel::platform {

void walk_folders(const std::filesystem::path& root, int max_depth, const std::function<void(const FolderEntry&)>& visit) {
  std::vector<std::pair<std::filesystem::path, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [folder, depth] = std::move(stack.back());
    stack.pop_back();
    auto listed = list_folder(folder);
    if (!listed) continue;
    for (const FolderEntry& e : *listed) {
      if (e.is_folder && !e.is_link && depth < max_depth) stack.emplace_back(e.path, depth + 1);
      visit(e);
    }
  }
}

}  // namespace kavel::platform
