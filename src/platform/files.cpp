#include "platform/files.h"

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

}  // namespace kavel::platform
