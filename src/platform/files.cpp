#include "platform/files.h"

#include <algorithm>
#include <random>

#include "util/paths.h"
#include "util/text.h"

namespace kavel::platform {

Result<std::string> SharedFile::read_at(std::uint64_t offset, std::size_t max_bytes) const {
  // The buffer starts at what the file holds from `offset` on, one byte more to see its end at once, and
  // grows only if the file does: a small file read under a large limit costs its own size, not the limit's.
  // Files that report no size (those under /proc) start at a page.
  constexpr std::size_t kSmallest = 4096;
  std::size_t room = max_bytes;
  if (const std::optional<std::uint64_t> size = this->size(); size && *size >= offset && *size - offset < max_bytes) {
    room = std::min(max_bytes, std::max(kSmallest, static_cast<std::size_t>(*size - offset) + 1));
  }
  std::string out(room, '\0');
  std::size_t got = 0;
  while (got < max_bytes) {
    if (got == out.size()) out.resize(std::min(max_bytes, out.size() * 2));
    auto n = read_some(offset + got, out.data() + got, out.size() - got);
    if (!n) return n.error();
    if (*n == 0) break;
    got += *n;
  }
  out.resize(got);
  return out;
}

Result<FileTail> read_file_tail(const SharedFile& file, std::size_t max_bytes) {
  const std::optional<std::uint64_t> size = file.size();
  const std::uint64_t offset = size && *size > max_bytes ? *size - max_bytes : 0;
  auto bytes = file.read_at(offset, max_bytes);
  if (!bytes) return bytes.error();
  return FileTail{std::move(bytes).value(), size};
}

Result<FileTail> read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) {
  auto file = SharedFile::open(path);
  if (!file) return file.error();
  return read_file_tail(*file, max_bytes);
}

Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t max_bytes) {
  auto file = SharedFile::open(path);
  if (!file) return file.error();
  return file->read_at(0, max_bytes);
}

Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto file = SharedFile::open(path);
  if (!file) return file.error();
  // One byte more than allowed tells a file at the limit from a larger one.
  auto bytes = file->read_at(0, max_bytes + 1);
  if (!bytes) return bytes.error();
  if (bytes->size() > max_bytes) return make_error("the file is larger than " + std::to_string(max_bytes) + " bytes");
  return bytes;
}

Error not_a_regular_file(const std::filesystem::path& path, const std::filesystem::path& target,
                         std::string_view kind) {
  std::string what;
  if (path == target) {
    what = path_to_utf8(path) + " is ";
  } else if (target.empty()) {
    what = path_to_utf8(path) + " leads to ";
  } else {
    what = path_to_utf8(path.filename()) + " leads to " + path_to_utf8(target.lexically_normal()) + ", which is ";
  }
  return Error{what + std::string(kind) + ", not a regular file; it was left as it is"};
}

namespace {
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryIdDigits = 16;
}  // namespace

std::string temporary_file_name(std::string_view file_name) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string name = std::string(file_name) + std::string(kTemporarySuffix) + "-";
  for (std::size_t i = 0; i < kTemporaryIdDigits; ++i) name.push_back(kHex[random() % 16]);
  return name;
}

bool is_temporary_file_name(std::string_view candidate, std::string_view file_name) {
  if (!text::starts_with(candidate, file_name)) return false;
  candidate.remove_prefix(file_name.size());
  if (!text::starts_with(candidate, kTemporarySuffix)) return false;
  candidate.remove_prefix(kTemporarySuffix.size());
  if (candidate.empty()) return true;
  if (candidate.size() != kTemporaryIdDigits + 1 || candidate[0] != '-') return false;
  for (const char c : candidate.substr(1)) {
    if (!text::is_ascii_hex_digit(c)) return false;
  }
  return true;
}

}  // namespace kavel::platform
