#pragma once
// Conversions between file-system paths and UTF-8 text. A path that is not valid Unicode (bytes on
// Linux, lone surrogates on Windows) becomes text with the invalid parts replaced by U+FFFD.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavel {

std::string path_to_utf8(const std::filesystem::path& p);
std::filesystem::path path_from_utf8(std::string_view utf8);

// UTF-16 (Windows) text to UTF-8 and back; lone surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view s);
std::u16string utf8_to_utf16(std::string_view s);

// The last component of a path held as text, "\" and "/" both counting as separators, so that paths
// written on either system read alike: "app" for C:\work\app\ and for /work/app. Nothing for an empty
// path, a root, a drive ("C:") or a path ending in "..".
std::optional<std::string_view> last_path_component(std::string_view path);

}  // namespace kavel
