/*
 * Looks up, decompresses and types the page's embedded files. find does a binary search over the
 * entries, which are sorted by path. decompress runs one Brotli stream through a fixed buffer into
 * a growing string. content_type_for maps the last extension of a request path to a content type.
 */
#include "shell/assets.h"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>

#include "util/text.h"

namespace kavel::shell {

// lower_bound needs entries sorted by path in byte order and lands on the first entry not less
// than path, so a match must still be checked. For example, "/index.htm" lands on "/index.html"
// and is rejected.
const EmbeddedAsset* EmbeddedAssets::find(std::string_view path) const {
  const auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                                   [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  if (it == entries_.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return make_error("out of memory while decompressing " + std::string(asset.path));
  std::string out;
  std::size_t available_in = asset.stored.size();
  const std::uint8_t* next_in = asset.stored.data();
  // Output arrives in pieces of up to 64 KiB, so a larger file takes several passes of the loop,
  // each appending what was written.
  std::array<std::uint8_t, 64 * 1024> chunk;
  // Starting from NEEDS_MORE_OUTPUT makes the loop run at least once.
  BrotliDecoderResult rc = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    rc = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  // A stream that ends early asks for more input; either way the stored bytes are damaged.
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
    return make_error("the embedded file " + std::string(asset.path) + " is damaged");
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  };
  // Only the last path segment is searched for a dot, so "/a.b/file" has no extension. Of several
  // dots the last one counts: "x.min.js" gives ".js". The comparison ignores ASCII case, so
  // "/logo.PNG" gives image/png.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view ext = name.substr(dot);
    for (const auto& [known, type] : kTypes) {
      if (text::ascii_iequals(ext, known)) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace kavel::shell
