#include "platform/files.h"

#include <random>

#include "util/text.h"

namespace kavel::platform {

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
