#pragma once
// The page's files, compiled into the program at build time: each one a Brotli stream, found by its exact
// request path ("/index.html", "/pets/pet-codex.webp") and decompressed when it is served.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kavel::shell {

struct EmbeddedAsset {
  std::string_view path;                  // request path, beginning with "/"
  std::span<const unsigned char> stored;  // one Brotli stream
};

class EmbeddedAssets {
 public:
  EmbeddedAssets() = default;
  // `entries` must be sorted by path (byte order) and outlive this record.
  explicit EmbeddedAssets(std::span<const EmbeddedAsset> entries) : entries_(entries) {}

  // The entry stored under exactly this path, or null.
  const EmbeddedAsset* find(std::string_view path) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }

 private:
  std::span<const EmbeddedAsset> entries_;
};

// The served bytes of one entry; fails when the stored stream is damaged.
Result<std::string> decompress(const EmbeddedAsset& asset);

// The content type that goes with a request path, from its extension ("text/html; charset=utf-8",
// "image/webp"); "application/octet-stream" for an extension it does not know.
std::string_view content_type_for(std::string_view path);

}  // namespace kavel::shell
