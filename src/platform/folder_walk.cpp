#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/folders.h"
#include "util/paths.h"

namespace kavel::platform {
namespace {

bool same_text(const SharedNativeText& a, const SharedNativeText& b) {
  if (a == b) return true;
  return a && b && *a == *b;
}

// A UTF-8 name in the system's own spelling: the same bytes on Linux, UTF-16 on Windows.
template <class Native>
Native native_text(const std::string& utf8) {
  if constexpr (std::is_same_v<Native, std::string>) {
    return utf8;
  } else {
    return path_from_utf8(utf8).native();
  }
}

template <class Native>
bool spelled_as(const std::string& utf8, const Native& native) {
  if constexpr (std::is_same_v<Native, std::string>) {
    return utf8 == native;
  } else {
    return native_text<Native>(utf8) == native;
  }
}

}  // namespace

NativeText FolderEntry::native_name() const { return own_name ? *own_name : native_text<NativeText>(name); }

bool FolderEntry::is_named(const NativeText& native) const {
  return own_name ? *own_name == native : spelled_as(name, native);
}

std::filesystem::path FolderEntry::path() const {
  std::filesystem::path p = folder ? std::filesystem::path(*folder) : std::filesystem::path();
  p /= native_name();
  return p;
}

bool FolderEntry::same_attributes(const FolderEntry& o) const {
  return is_folder == o.is_folder && is_link == o.is_link && is_file == o.is_file && size == o.size &&
         modified == o.modified;
}

void FolderEntry::take_attributes(const FolderEntry& o) {
  is_folder = o.is_folder;
  is_link = o.is_link;
  is_file = o.is_file;
  size = o.size;
  modified = o.modified;
}

bool FolderEntry::operator==(const FolderEntry& o) const {
  return name == o.name && same_attributes(o) && same_text(folder, o.folder) && same_text(own_name, o.own_name);
}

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
  // A given lister's entries stay valid for the whole walk, so folders still to list are pointed at (a
  // kept folder of thousands of folders costs no path of each); the walk's own listings are replaced
  // folder by folder, so their paths are made at once.
  struct Pending {
    const FolderEntry* entry = nullptr;
    std::filesystem::path folder;
    int depth = 0;
  };
  std::vector<Pending> stack;
  stack.push_back({nullptr, root, 0});
  while (!stack.empty()) {
    Pending pending = std::move(stack.back());
    stack.pop_back();
    const std::filesystem::path folder = pending.entry != nullptr ? pending.entry->path() : std::move(pending.folder);
    const std::vector<FolderEntry>* listed = lister(folder, true);
    if (listed == nullptr) continue;
    for (const FolderEntry& e : *listed) {
      if (e.is_folder && !e.is_link && pending.depth < max_depth) {
        if (list) {
          stack.push_back({&e, {}, pending.depth + 1});
        } else {
          stack.push_back({nullptr, e.path(), pending.depth + 1});
        }
      }
      visit(e);
    }
  }
}

}  // namespace kavel::platform
