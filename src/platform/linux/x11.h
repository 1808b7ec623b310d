#pragma once
// A connection to the X server and the few property reads the Linux backend needs. Linux backend only.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavel::platform::linux_os {

// An XCB reply, freed as XCB wants.
struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

class XConnection {
 public:
  // The server and default screen that DISPLAY names; nothing when none answers.
  static std::optional<XConnection> open();

  XConnection(XConnection&& o) noexcept : c_(o.c_), root_(o.root_) { o.c_ = nullptr; }
  XConnection& operator=(XConnection&& o) noexcept;
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
  ~XConnection();

  xcb_connection_t* get() const { return c_; }
  xcb_window_t root() const { return root_; }
  // The server closed the connection or a request broke it.
  bool broken() const { return xcb_connection_has_error(c_) != 0; }

  // The atom of that name, created when no client has used it yet.
  xcb_atom_t atom(std::string_view name) const;
  // The 32-bit values of a window's property of that type, at most `max_values` of them; empty when the
  // window or property is missing or of another type or format.
  std::vector<std::uint32_t> cards(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                   std::uint32_t max_values) const;
  std::optional<std::uint32_t> card(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const;
  // An 8-bit text property (such as WM_CLIENT_MACHINE), up to its first NUL; nothing when missing.
  std::optional<std::string> text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const;
  // A window's children, bottom first; empty when the window is gone.
  std::vector<xcb_window_t> children(xcb_window_t window) const;
  // The window's parent; nothing for the root or a window that is gone.
  std::optional<xcb_window_t> parent(xcb_window_t window) const;

  // Waits until the server has carried out every request made so far on this connection.
  void sync() const;
  // A client message about `window` to the window manager, the way EWMH has pagers and task bars ask.
  void ask_window_manager(xcb_window_t window, xcb_atom_t message, std::uint32_t d0, std::uint32_t d1 = 0,
                          std::uint32_t d2 = 0) const;

 private:
  XConnection(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {}
  xcb_connection_t* c_;
  xcb_window_t root_;
};

}  // namespace kavel::platform::linux_os
