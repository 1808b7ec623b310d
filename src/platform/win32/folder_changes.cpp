#include "platform/folder_changes.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/win32/os_error.h"

namespace kavel::platform {
namespace {

constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES |
                                FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_CREATION;
// The most a notification buffer may hold for folders on a network share.
constexpr DWORD kBufferBytes = 64 * 1024;

// One folder with its whole subtree, read without blocking: a request is always outstanding, and the
// system keeps what happens between two requests for the next one.
class TreeWatch {
 public:
  explicit TreeWatch(std::filesystem::path root) : root_(std::move(root)), buffer_(kBufferBytes / sizeof(DWORD)) {}
  ~TreeWatch() {
    if (pending_) {
      ::CancelIoEx(dir_.get(), &overlapped_);
      DWORD ignored = 0;
      ::GetOverlappedResult(dir_.get(), &overlapped_, &ignored, TRUE);
    }
  }
  TreeWatch(const TreeWatch&) = delete;
  TreeWatch& operator=(const TreeWatch&) = delete;

  const std::filesystem::path& root() const { return root_; }

  bool start() {
    dir_ = win32::UniqueHandle(::CreateFileW(root_.c_str(), FILE_LIST_DIRECTORY,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    event_ = win32::UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return dir_.valid() && event_.valid() && request();
  }

  bool covers(const std::wstring& f) const {
    const std::wstring& root = root_.native();
    return f == root || (f.size() > root.size() && f.compare(0, root.size(), root) == 0 &&
                         (f[root.size()] == L'\\' || f[root.size()] == L'/'));
  }

  // Adds what happened to `batch`; false when the watch has stopped (its folder went away).
  bool collect(FolderChanges::Batch& batch) {
    if (!pending_) return false;
    DWORD bytes = 0;
    if (!::GetOverlappedResult(dir_.get(), &overlapped_, &bytes, FALSE)) {
      const DWORD err = ::GetLastError();
      if (err == ERROR_IO_INCOMPLETE) return true;
      pending_ = false;
      batch.lost = true;
      return err == ERROR_NOTIFY_ENUM_DIR && request();
    }
    pending_ = false;
    if (bytes == 0) {
      batch.lost = true;  // more happened than the buffer could hold
    } else {
      read_records(bytes, batch);
    }
    if (request()) return true;
    batch.lost = true;
    return false;
  }

 private:
  bool request() {
    ::ResetEvent(event_.get());
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    if (!::ReadDirectoryChangesW(dir_.get(), buffer_.data(), kBufferBytes, TRUE, kNotifyFilter, nullptr, &overlapped_,
                                 nullptr)) {
      return false;
    }
    pending_ = true;
    return true;
  }

  void read_records(DWORD bytes, FolderChanges::Batch& batch) const {
    const auto* base = reinterpret_cast<const unsigned char*>(buffer_.data());
    DWORD offset = 0;
    while (offset + sizeof(FILE_NOTIFY_INFORMATION) <= bytes) {
      const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(base + offset);
      const std::wstring name(record->FileName, record->FileNameLength / sizeof(WCHAR));
      const std::filesystem::path entry = root_ / name;
      if (record->Action == FILE_ACTION_MODIFIED) {
        // Written to, or its attributes or times changed: only its line of its folder's listing differs.
        batch.touched.push_back(entry);
      } else {
        // Added, removed or renamed: its folder lists other names now, and has a new last-write time in
        // its own folder's listing; the entry itself, when it is a folder, may list something else now.
        batch.changed.push_back(entry.parent_path());
        batch.touched.push_back(entry.parent_path());
        batch.changed.push_back(entry);
      }
      if (record->NextEntryOffset == 0) break;
      offset += record->NextEntryOffset;
    }
  }

  std::filesystem::path root_;
  win32::UniqueHandle dir_;
  win32::UniqueHandle event_;
  OVERLAPPED overlapped_{};
  std::vector<DWORD> buffer_;  // DWORD-aligned, as the records must be
  bool pending_ = false;
};

}  // namespace

struct FolderChanges::State {
  std::vector<std::unique_ptr<TreeWatch>> trees;
};

FolderChanges::FolderChanges() : state_(std::make_unique<State>()) {}
FolderChanges::~FolderChanges() = default;

bool FolderChanges::watch(const SharedNativeText& folder) {
  for (const auto& tree : state_->trees) {
    if (tree->covers(*folder)) return true;
  }
  auto tree = std::make_unique<TreeWatch>(std::filesystem::path(*folder));
  if (!tree->start()) return false;
  state_->trees.push_back(std::move(tree));
  return true;
}

bool FolderChanges::watching(const NativeText& folder) const {
  return std::any_of(state_->trees.begin(), state_->trees.end(), [&](const auto& tree) { return tree->covers(folder); });
}

void FolderChanges::unwatch(const NativeText& folder) {
  std::erase_if(state_->trees, [&](const auto& tree) { return tree->root().native() == folder; });
}

FolderChanges::Batch FolderChanges::take() {
  Batch batch;
  // A watch whose folder went away is dropped; the folder is watched afresh when it is listed again.
  std::erase_if(state_->trees, [&](const auto& tree) { return !tree->collect(batch); });
  return batch;
}

}  // namespace kavel::platform
