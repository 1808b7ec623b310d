#include "platform/top_windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "platform/linux/x11.h"
#include "util/text.h"

namespace kavel::platform {
namespace {

using linux_os::Reply;
using linux_os::XConnection;

// Each call opens a connection of its own: calls are rare (start-up, a check every two seconds, a cover
// change), and a connection per call is never shared between threads or left broken. Each change waits
// until the server has carried it out, so that it is in place before a later call, on a connection of
// its own, looks or changes again.
xcb_window_t xid_of(NativeWindow window) { return window.is_x11() ? static_cast<xcb_window_t>(window.value) : 0; }

Reply<xcb_get_window_attributes_reply_t> attributes(const XConnection& x, xcb_window_t window) {
  return Reply<xcb_get_window_attributes_reply_t>(
      xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), window), nullptr));
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) text::append_utf8(out, c);
  return out;
}

struct TitleAtoms {
  xcb_atom_t net_wm_name;
  xcb_atom_t utf8_string;
};

// _NET_WM_NAME in UTF-8, else the older WM_NAME.
std::optional<std::string> window_title(const XConnection& x, xcb_window_t window, const TitleAtoms& atoms) {
  if (auto t = x.text(window, atoms.net_wm_name, atoms.utf8_string)) return text::decode_utf8_lossy(*t);
  if (auto t = x.text(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) return latin1_to_utf8(*t);
  if (auto t = x.text(window, XCB_ATOM_WM_NAME, atoms.utf8_string)) return text::decode_utf8_lossy(*t);
  return std::nullopt;
}

// Input-only windows can never be shown; toolkits keep such helpers (GTK's client leader takes the
// application's title). They are no more windows than Windows' message-only windows are.
bool can_be_shown(const XConnection& x, xcb_window_t window) {
  const auto r = attributes(x, window);
  return r && r->_class != XCB_WINDOW_CLASS_INPUT_ONLY;
}

}  // namespace

// The root's children are the top-level windows, mapped or not. Under a window manager that frames its
// windows, a mapped application window sits one level down, inside a frame that has no title of its own.
std::vector<TopWindow> list_top_windows() {
  std::vector<TopWindow> out;
  const auto x = XConnection::open();
  if (!x) return out;
  const TitleAtoms atoms{x->atom("_NET_WM_NAME"), x->atom("UTF8_STRING")};
  const xcb_atom_t net_wm_pid = x->atom("_NET_WM_PID");
  const auto add = [&](xcb_window_t w) {
    auto title = window_title(*x, w, atoms);
    if (!title) return false;
    if (can_be_shown(*x, w)) {
      out.push_back(TopWindow{NativeWindow::x11(w), x->card(w, net_wm_pid, XCB_ATOM_CARDINAL).value_or(0),
                              std::move(*title)});
    }
    return true;
  };
  for (xcb_window_t top : x->children(x->root())) {
    if (add(top)) continue;
    for (xcb_window_t inner : x->children(top)) add(inner);
  }
  return out;
}

bool window_exists(NativeWindow window) {
  const xcb_window_t xid = xid_of(window);
  if (xid == 0) return false;
  const auto x = XConnection::open();
  return x && attributes(*x, xid) != nullptr;
}

std::optional<ProcessId> window_owner(NativeWindow window) {
  const xcb_window_t xid = xid_of(window);
  if (xid == 0) return std::nullopt;
  const auto x = XConnection::open();
  if (!x) return std::nullopt;
  return x->card(xid, x->atom("_NET_WM_PID"), XCB_ATOM_CARDINAL);
}

void show_on_top(NativeWindow window) {
  const xcb_window_t xid = xid_of(window);
  if (xid == 0) return;
  const auto x = XConnection::open();
  if (!x) return;
  const xcb_atom_t wm_state = x->atom("_NET_WM_STATE");
  const xcb_atom_t above = x->atom("_NET_WM_STATE_ABOVE");
  if (const auto a = attributes(*x, xid); a && a->map_state == XCB_MAP_STATE_UNMAPPED) {
    // A withdrawn window's state is the client's to set; a window manager reads it when it maps the window.
    bool has_above = false;
    for (std::uint32_t state : x->cards(xid, wm_state, XCB_ATOM_ATOM, 64)) has_above = has_above || state == above;
    if (!has_above) xcb_change_property(x->get(), XCB_PROP_MODE_APPEND, xid, wm_state, XCB_ATOM_ATOM, 32, 1, &above);
  }
  constexpr std::uint32_t kAdd = 1;
  constexpr std::uint32_t kFromApplication = 1;
  x->ask_window_manager(xid, wm_state, kAdd, above, kFromApplication);
  xcb_map_window(x->get(), xid);
  const std::uint32_t stack_above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(x->get(), xid, XCB_CONFIG_WINDOW_STACK_MODE, &stack_above);
  x->sync();
}

void bring_to_foreground(NativeWindow window) {
  const xcb_window_t xid = xid_of(window);
  if (xid == 0) return;
  const auto x = XConnection::open();
  if (!x) return;
  constexpr std::uint32_t kFromApplication = 1;
  constexpr std::uint32_t kCurrentTime = 0;
  x->ask_window_manager(xid, x->atom("_NET_ACTIVE_WINDOW"), kFromApplication, kCurrentTime);
  x->sync();
}

void send_to_bottom(NativeWindow window) {
  const xcb_window_t xid = xid_of(window);
  if (xid == 0) return;
  const auto x = XConnection::open();
  if (!x) return;
  const std::uint32_t below = XCB_STACK_MODE_BELOW;
  xcb_configure_window(x->get(), xid, XCB_CONFIG_WINDOW_STACK_MODE, &below);
  x->sync();
}

}  // namespace kavel::platform
