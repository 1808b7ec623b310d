#include "platform/foreground.h"

#include <windows.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "platform/win32/os_error.h"

namespace kavel::platform {
namespace {

constexpr DWORD kImagePathUnits = 1024;

// Removes a WinEvent hook once.
class UniqueWinEventHook {
 public:
  explicit UniqueWinEventHook(HWINEVENTHOOK h) : h_(h) {}
  UniqueWinEventHook(const UniqueWinEventHook&) = delete;
  UniqueWinEventHook& operator=(const UniqueWinEventHook&) = delete;
  ~UniqueWinEventHook() {
    if (h_ != nullptr) ::UnhookWinEvent(h_);
  }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HWINEVENTHOOK h_;
};

// An out-of-context hook calls back on the thread that installed it, from inside its message loop,
// with no place for our own data: the run in progress on this thread keeps its callback here.
thread_local const std::function<void(std::optional<ProcessId>)>* t_changed = nullptr;

class ChangedOnThisThread {
 public:
  explicit ChangedOnThisThread(const std::function<void(std::optional<ProcessId>)>& changed) { t_changed = &changed; }
  ChangedOnThisThread(const ChangedOnThisThread&) = delete;
  ChangedOnThisThread& operator=(const ChangedOnThisThread&) = delete;
  ~ChangedOnThisThread() { t_changed = nullptr; }
};

void CALLBACK on_win_event(HWINEVENTHOOK, DWORD event, HWND window, LONG object_id, LONG child_id, DWORD, DWORD) {
  // Only a top-level window itself coming to the front, not a part of one.
  if (window == nullptr || event != EVENT_SYSTEM_FOREGROUND || object_id != OBJID_WINDOW || child_id != CHILDID_SELF) {
    return;
  }
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == 0 || owner == ::GetCurrentProcessId() || t_changed == nullptr) return;
  (*t_changed)(owner);
}

// The part of a version block that VerQueryValueW pointed at, when all `bytes` of it lie inside the
// block: a damaged resource must not make us read past what was loaded.
const unsigned char* inside(const std::vector<unsigned char>& block, const void* p, std::size_t bytes) {
  const auto* at = static_cast<const unsigned char*>(p);
  const unsigned char* begin = block.data();
  const unsigned char* end = begin + block.size();
  if (at == nullptr || at < begin || at > end || bytes > static_cast<std::size_t>(end - at)) return nullptr;
  return at;
}

void append_hex4(std::wstring& out, unsigned value) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

struct ForegroundSource::State {
  // Guards the two fields together, so that stop() never posts to a thread that has left its loop
  // (its id could already belong to another thread).
  std::mutex mutex;
  bool stop_requested = false;
  DWORD loop_thread = 0;  // the thread whose message loop takes WM_QUIT, while it runs
};

ForegroundSource::ForegroundSource() : state_(std::make_unique<State>()) {}
ForegroundSource::~ForegroundSource() = default;

ForegroundEnd ForegroundSource::run(const std::function<void(std::optional<ProcessId>)>& changed) {
  MSG msg;
  // Gives the thread its message queue now, so that stop() can post to it as soon as it is known.
  ::PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
  ChangedOnThisThread on_this_thread(changed);
  UniqueWinEventHook hook(::SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, on_win_event,
                                            0, 0, WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS));
  if (!hook) return ForegroundEnd::unavailable;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stop_requested) return ForegroundEnd::ended;
    state_->loop_thread = ::GetCurrentThreadId();
  }
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  std::lock_guard lock(state_->mutex);
  state_->loop_thread = 0;
  return ForegroundEnd::ended;
}

void ForegroundSource::stop() {
  // Posting only queues a message, so holding the lock across it cannot block.
  std::lock_guard lock(state_->mutex);
  state_->stop_requested = true;
  if (state_->loop_thread != 0) ::PostThreadMessageW(state_->loop_thread, WM_QUIT, 0, 0);
}

std::optional<std::string> process_image_path(ProcessId pid) {
  win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  wchar_t buf[kImagePathUnits];
  DWORD size = kImagePathUnits;
  if (::QueryFullProcessImageNameW(process.get(), 0, buf, &size) == 0 || size == 0 || size > kImagePathUnits) {
    return std::nullopt;
  }
  return win32::narrow(std::wstring_view(buf, size));
}

std::optional<std::string> file_description(std::string_view image_path) {
  const std::wstring path = win32::widen(image_path);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> block(size, 0);
  if (::GetFileVersionInfoW(path.c_str(), 0, size, block.data()) == 0) return std::nullopt;

  void* value = nullptr;
  UINT length = 0;  // bytes for the translation table
  if (::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) == 0 || length < 4) {
    return std::nullopt;
  }
  const unsigned char* table = inside(block, value, 4);
  if (table == nullptr) return std::nullopt;
  WORD pair[2];
  std::memcpy(pair, table, sizeof pair);  // language, then code page; further pairs are not used

  std::wstring key = L"\\StringFileInfo\\";
  append_hex4(key, pair[0]);
  append_hex4(key, pair[1]);
  key += L"\\FileDescription";
  value = nullptr;
  length = 0;  // UTF-16 units for a string
  if (::VerQueryValueW(block.data(), key.c_str(), &value, &length) == 0 || length == 0) return std::nullopt;
  const unsigned char* text = inside(block, value, std::size_t{length} * sizeof(wchar_t));
  if (text == nullptr) return std::nullopt;
  std::wstring description(length, L'\0');
  std::memcpy(description.data(), text, std::size_t{length} * sizeof(wchar_t));
  while (!description.empty() && description.back() == L'\0') description.pop_back();
  return win32::narrow(description);
}

}  // namespace kavel::platform
