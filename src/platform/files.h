#pragma once
// Reading files that other programs are writing. Files are opened so that their writers may keep
// writing, renaming and deleting them while we read (on Windows: read, write and delete sharing).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace kavel::platform {

class SharedFile {
 public:
  static Result<SharedFile> open(const std::filesystem::path& path);

  SharedFile(SharedFile&&) noexcept;
  SharedFile& operator=(SharedFile&&) noexcept;
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  ~SharedFile();

  // The size from the file's metadata; nothing when it cannot be read.
  std::optional<std::uint64_t> size() const;
  // At most `max_bytes` from `offset` on, fewer at the end of the file. Never reads more than asked,
  // however much the file grows meanwhile.
  Result<std::string> read_at(std::uint64_t offset, std::size_t max_bytes) const;

 private:
  struct Handle;
  explicit SharedFile(std::unique_ptr<Handle> h);
  // One read of at most `n` bytes at `offset`; 0 at the end of the file.
  Result<std::size_t> read_some(std::uint64_t offset, char* into, std::size_t n) const;
  std::unique_ptr<Handle> handle_;
};

// The last `max_bytes` of a file (all of it when smaller) and the size measured before reading.
struct FileTail {
  std::string bytes;
  std::optional<std::uint64_t> size;
};
// When the size cannot be measured, the first `max_bytes` are read instead: the read stays bounded.
Result<FileTail> read_file_tail(const SharedFile& file, std::size_t max_bytes);
Result<FileTail> read_file_tail(const std::filesystem::path& path, std::size_t max_bytes);
Result<std::string> read_file_head(const std::filesystem::path& path, std::size_t max_bytes);

// Creates a folder and every missing parent; an existing folder is fine.
Status create_folders(const std::filesystem::path& folder);

// Replaces a file's contents as one step: the bytes go to a temporary file in the same folder, are
// flushed, and the temporary file is renamed over the old one. A failure leaves the old file whole.
// A path that is a symbolic link is written at its target, which keeps being linked to; only a regular
// file (or a missing one, which is made) is replaced: a device, FIFO, socket or folder there, at the end of
// the links or not, makes the write fail with nothing replaced. The new file
// keeps the old one's permissions (Windows: its attributes); temporary files that writes killed
// half-way left behind are removed; and the folder is flushed after the rename where the system allows.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The failure of write_file_atomically when the file at `path` (`target` the same path), or the
// `target` its links lead to (empty when it has no name), is `kind` ("a device", "a FIFO", ...) rather
// than a regular file.
Error not_a_regular_file(const std::filesystem::path& path, const std::filesystem::path& target,
                         std::string_view kind);

// The temporary files of write_file_atomically beside the file `file_name`: a name of its own for each
// write, and whether a name is one of them (or the single name that earlier versions used).
std::string temporary_file_name(std::string_view file_name);
bool is_temporary_file_name(std::string_view candidate, std::string_view file_name);

// The whole file, refusing files larger than `max_bytes`.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace kavel::platform
