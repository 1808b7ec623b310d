#pragma once
// The two forms in which paths are compared: transcript paths and folders compared as paths
// (`normalize_path`), and working folders matched to project folders (`project_folder_name`).

#include <string>
#include <string_view>

namespace kavel::monitor {

// "/" becomes "\", the whole text is lower-cased (full Unicode mapping), trailing "\" are removed.
std::string normalize_path(std::string_view path);

// ASCII letters and digits kept, every other character (one per character, not per byte) becomes "-":
// the name Claude Code gives a working folder's project folder.
std::string project_folder_name(std::string_view folder);

}  // namespace kavel::monitor
