#pragma once
// The two forms in which paths are compared: transcript paths and folders compared as paths
// (`normalize_path`), and working folders matched to project folders (`project_folder_name`).

#include <string>
#include <string_view>

namespace kavel::monitor {

// "/" becomes "\", the whole text is lower-cased (full Unicode mapping), trailing "\" are removed.
std::string normalize_path(std::string_view path);

// The name Claude Code gives a working folder's project folder: ASCII letters and digits kept, every other
// character becomes "-" (one per UTF-16 code unit, so two for a character beyond U+FFFF, never one per byte);
// a name longer than 200 characters is cut to 200 and ends in "-" and a hash of the whole folder text.
std::string project_folder_name(std::string_view folder);

// A project folder's name without the hash Claude Code appends when it shortens one: only a shortened name
// is longer than 200 characters, and its hash says nothing of the folder to a person.
std::string_view unhashed_folder_name(std::string_view name);

}  // namespace kavel::monitor
