#pragma once
// The pty socket of a daemon job: typing into the session's terminal and watching its screen. One
// exchange connects, announces itself, authenticates, sends its key chunks, collects the screen for a
// while (stopping early once what it waits for shows up) and disconnects.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/control_pipe.h"
#include "ipc/daemon_outcome.h"
#include "util/permission_mode.h"

namespace kavel::ipc {

// A frame: 4-byte big-endian payload length, 1 kind byte (1: a JSON control message, 0: keys; any
// other kind from the daemon is screen output), then the payload.
inline constexpr std::uint8_t kControlFrame = 1;
inline constexpr std::uint8_t kKeysFrame = 0;
inline constexpr std::size_t kMaxFramePayload = 1u << 20;
std::string encode_pty_frame(std::uint8_t kind, std::string_view payload);
std::string pong_frame();
std::string auth_frame(std::string_view token);

// The screen buffer never holds more than this after an append; past it, only the newest part is kept.
inline constexpr std::size_t kScreenBufferLimit = 512u << 10;
inline constexpr std::size_t kScreenBufferKeep = 256u << 10;

// Shared by an exchange's worker and reader threads.
struct PtyShared {
  std::mutex mutex;
  std::string buffer;                   // screen output, behind the mutex
  std::atomic<std::size_t> live_mark{0};  // buffer length when "live" came; meaningful once `live` is set
  std::atomic<bool> auth_required{false};
  std::atomic<bool> live{false};
  std::atomic<bool> stop{false};
  std::atomic<bool> reader_done{false};
};

// Appends screen output and trims the buffer, shifting the live mark with it.
void append_screen(PtyShared& shared, std::string_view bytes);
// Reads frames until the stream ends, a frame is oversized or the stop flag is set.
void pty_reader(const ReadFn& read, PtyShared& shared);

struct ScreenCheck {
  enum class Kind { Echo, BannerInReplay, BannerAfterLive };
  Kind kind = Kind::BannerInReplay;
  std::string echo;  // Echo only: the text awaited in the new output
};

struct PtyExchange {
  std::vector<std::string> keys;
  milliseconds pause{0};
  milliseconds settle{0};
  ScreenCheck check;
  milliseconds wait{0};
};

struct PtyCapture {
  std::string screen;
  std::size_t live_mark = 0;
  bool live = false;
  // The output that came after the replay (empty when the connection never became live).
  std::string_view after_live() const;
};

DaemonResult<PtyCapture> pty_send(const DaemonSite& site, std::string_view short_id, const PtyExchange& exchange);

// Visible text only: escape sequences, white space and control characters dropped.
std::string normalize_screen_text(std::string_view bytes);
bool screen_contains(std::string_view screen, std::string_view text);
// The mode of the banner drawn last on the screen.
std::optional<PermissionMode> detect_mode_banner(std::string_view screen);

DaemonResult<std::optional<PermissionMode>> read_session_screen(const DaemonSite& site, std::string_view session_id);
// Presses Shift+Tab once; `left_behind` is the mode the session was in before the key.
DaemonResult<std::optional<PermissionMode>> cycle_mode_via_daemon(const DaemonSite& site, std::string_view session_id,
                                                                  std::optional<PermissionMode> left_behind);
// Pastes the text and presses Enter; true when the screen echoed it.
DaemonResult<bool> send_text_via_daemon(const DaemonSite& site, std::string_view session_id, std::string_view text);

}  // namespace kavel::ipc
