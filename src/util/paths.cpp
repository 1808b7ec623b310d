/*
 * Converts between UTF-16 and UTF-8, and between std::filesystem paths and UTF-8 text, choosing
 * the conversion by the platform's native path character type. path_to_utf8 resolves
 * native_to_utf8 on the path's native string; path_from_utf8 builds the native string through
 * native_from_utf8, via UTF-16 for wide strings and byte copy otherwise. last_path_component works
 * on text alone without the file system.
 */
#include "util/paths.h"

#include <type_traits>

#include "util/text.h"

namespace kavel {

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t u = s[i];
    // A high surrogate followed by a low one forms one scalar: D83D DE00 gives 0x10000 + (0x3D <<
    // 10) + 0x200 = 0x1F600. A surrogate without its partner becomes kReplacement.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      const char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (static_cast<char32_t>(s[i + 1]) - 0xDC00);
      text::append_utf8(out, c);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      text::append_utf8(out, text::kReplacement);
    } else {
      text::append_utf8(out, u);
    }
  }
  return out;
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char32_t c : text::to_scalars(s)) {
    // to_scalars has already replaced invalid bytes; scalars from 0x10000 split into a pair, e.g.
    // 0x1F600 - 0x10000 = 0xF600 gives D83D and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

namespace {

// Only the overload for the platform's own path characters is used.
[[maybe_unused]] std::string native_to_utf8(const std::wstring& native) {
  // Reinterprets wchar_t as char16_t, which relies on a two-byte wchar_t.
  return utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
}
[[maybe_unused]] std::string native_to_utf8(const std::string& native) { return text::decode_utf8_lossy(native); }

template <class Native>
Native native_from_utf8(std::string_view utf8) {
  // Wide strings take each UTF-16 unit widened one by one; byte strings take the UTF-8 bytes as
  // they are.
  if constexpr (std::is_same_v<typename Native::value_type, wchar_t>) {
    const std::u16string w = utf8_to_utf16(utf8);
    return Native(w.begin(), w.end());
  } else {
    return Native(utf8);
  }
}

}  // namespace

std::string path_to_utf8(const std::filesystem::path& p) { return native_to_utf8(p.native()); }

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(native_from_utf8<std::filesystem::path::string_type>(utf8));
}

std::optional<std::string_view> last_path_component(std::string_view path) {
  std::string_view last;
  std::size_t pieces = 0;
  std::size_t start = 0;
  // The <= lets a trailing separator's empty tail be visited; after the last piece start becomes
  // size + 1. Example: "C:\work\app\" keeps app; "C:\" leaves one piece matching the first two
  // bytes, a drive; "x/C:" has two pieces and gives "C:".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") {
      last = piece;
      ++pieces;
    }
    start = end + 1;
  }
  if (last.empty() || last == "..") return std::nullopt;
  const bool drive = pieces == 1 && last.size() == 2 && last[1] == ':' && path.substr(0, 2) == last;
  if (drive) return std::nullopt;
  return last;
}

}  // namespace kavel
