#include "platform/top_windows.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "util/text.h"

namespace kavel::platform {
namespace {

// Each call opens a connection of its own: calls are rare (start-up, a check every two seconds, a cover
// change), and a connection of its own per call is never shared between threads or left broken.
struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

class Connection {
 public:
  static std::optional<Connection> open() {
    int screen_number = 0;
    Connection conn(xcb_connect(nullptr, &screen_number));
    if (xcb_connection_has_error(conn.c_) != 0) return std::nullopt;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn.c_));
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
    if (it.rem == 0) return std::nullopt;
    conn.root_ = it.data->root;
    return conn;
  }
  Connection(Connection&& o) noexcept : c_(std::exchange(o.c_, nullptr)), root_(o.root_) {}
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (c_ != nullptr) xcb_disconnect(c_);
  }

  xcb_connection_t* get() const { return c_; }
  xcb_window_t root() const { return root_; }

  xcb_atom_t atom(std::string_view name) const {
    Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
        c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  Reply<xcb_get_property_reply_t> property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                           std::uint32_t length_32bit) const {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, property, type, 0, length_32bit), &error));
    std::free(error);
    if (r && r->type == XCB_ATOM_NONE) r.reset();
    return r;
  }

  std::vector<xcb_window_t> children(xcb_window_t window) const {
    std::vector<xcb_window_t> out;
    Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr));
    if (!r) return out;
    const xcb_window_t* kids = xcb_query_tree_children(r.get());
    out.assign(kids, kids + xcb_query_tree_children_length(r.get()));
    return out;
  }

  // Waits until the server has carried out every request made so far, so that a change made through this
  // connection is in place before a later call, on a connection of its own, looks or changes again.
  void sync() const { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  void send_to_root(xcb_window_t window, xcb_atom_t message, std::uint32_t d0, std::uint32_t d1,
                    std::uint32_t d2) const {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = message;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
  }

 private:
  explicit Connection(xcb_connection_t* c) : c_(c) {}
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

xcb_window_t xid_of(NativeWindow window) { return window.is_x11() ? static_cast<xcb_window_t>(window.value) : 0; }

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) text::append_utf8(out, c);
  return out;
}

// _NET_WM_NAME in UTF-8, else the older WM_NAME.
std::optional<std::string> window_title(const Connection& conn, xcb_window_t window, xcb_atom_t net_wm_name,
                                        xcb_atom_t utf8_string) {
  constexpr std::uint32_t kTitleLength32 = 256;
  const auto value = [](const xcb_get_property_reply_t& r) {
    return std::string_view(static_cast<const char*>(xcb_get_property_value(&r)),
                            static_cast<std::size_t>(std::max(xcb_get_property_value_length(&r), 0)));
  };
  if (auto r = conn.property(window, net_wm_name, utf8_string, kTitleLength32); r && r->format == 8) {
    return text::decode_utf8_lossy(value(*r));
  }
  auto r = conn.property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, kTitleLength32);
  if (!r || r->format != 8) return std::nullopt;
  if (r->type == XCB_ATOM_STRING) return latin1_to_utf8(value(*r));
  return text::decode_utf8_lossy(value(*r));
}

std::optional<std::uint32_t> card(const Connection& conn, xcb_window_t window, xcb_atom_t property) {
  auto r = conn.property(window, property, XCB_ATOM_CARDINAL, 1);
  if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) != 4) return std::nullopt;
  std::uint32_t v = 0;
  std::memcpy(&v, xcb_get_property_value(r.get()), 4);
  return v;
}

Reply<xcb_get_window_attributes_reply_t> attributes(const Connection& conn, xcb_window_t window) {
  return Reply<xcb_get_window_attributes_reply_t>(
      xcb_get_window_attributes_reply(conn.get(), xcb_get_window_attributes(conn.get(), window), nullptr));
}

bool is_mapped(const Connection& conn, xcb_window_t window) {
  const auto r = attributes(conn, window);
  return r && r->map_state != XCB_MAP_STATE_UNMAPPED;
}

// Input-only windows can never be shown; toolkits keep such helpers (GTK's client leader takes the
// application's title). They are no more windows than Windows' message-only windows are.
bool can_be_shown(const Connection& conn, xcb_window_t window) {
  const auto r = attributes(conn, window);
  return r && r->_class != XCB_WINDOW_CLASS_INPUT_ONLY;
}

}  // namespace

// The root's children are the top-level windows, mapped or not. Under a window manager that frames its
// windows, a mapped application window sits one level down, inside a frame that has no title of its own.
std::vector<TopWindow> list_top_windows() {
  std::vector<TopWindow> out;
  const auto conn = Connection::open();
  if (!conn) return out;
  const xcb_atom_t net_wm_name = conn->atom("_NET_WM_NAME");
  const xcb_atom_t utf8_string = conn->atom("UTF8_STRING");
  const xcb_atom_t net_wm_pid = conn->atom("_NET_WM_PID");
  const auto add = [&](xcb_window_t w) {
    auto title = window_title(*conn, w, net_wm_name, utf8_string);
    if (!title) return false;
    if (!can_be_shown(*conn, w)) return true;
    out.push_back(TopWindow{NativeWindow::x11(w), card(*conn, w, net_wm_pid).value_or(0), std::move(*title)});
    return true;
  };
  for (xcb_window_t top : conn->children(conn->root())) {
    if (add(top)) continue;
    for (xcb_window_t inner : conn->children(top)) add(inner);
  }
  return out;
}

bool window_exists(NativeWindow window) {
  const xcb_window_t xid = xid_of(window);
  if (xid == 0) return false;
  const auto conn = Connection::open();
  if (!conn) return false;
  return attributes(*conn, xid) != nullptr;
}

std::optional<ProcessId> window_owner(NativeWindow window) {
  const xcb_window_t xid = xid_of(window);
  if (xid == 0) return std::nullopt;
  const auto conn = Connection::open();
  if (!conn) return std::nullopt;
  return card(*conn, xid, conn->atom("_NET_WM_PID"));
}

void show_on_top(NativeWindow window) {
  const xcb_window_t xid = xid_of(window);
  if (xid == 0) return;
  const auto conn = Connection::open();
  if (!conn) return;
  const xcb_atom_t wm_state = conn->atom("_NET_WM_STATE");
  const xcb_atom_t above = conn->atom("_NET_WM_STATE_ABOVE");
  if (!is_mapped(*conn, xid)) {
    // A withdrawn window's state is the client's to set; the window manager reads it when it maps the window.
    bool has_above = false;
    if (auto r = conn->property(xid, wm_state, XCB_ATOM_ATOM, 64); r && r->format == 32) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r.get()));
      const int n = xcb_get_property_value_length(r.get()) / 4;
      for (int i = 0; i < n; ++i) has_above = has_above || atoms[i] == above;
    }
    if (!has_above) xcb_change_property(conn->get(), XCB_PROP_MODE_APPEND, xid, wm_state, XCB_ATOM_ATOM, 32, 1, &above);
  }
  constexpr std::uint32_t kAdd = 1;
  constexpr std::uint32_t kFromApplication = 1;
  conn->send_to_root(xid, wm_state, kAdd, above, kFromApplication);
  xcb_map_window(conn->get(), xid);
  const std::uint32_t stack_above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(conn->get(), xid, XCB_CONFIG_WINDOW_STACK_MODE, &stack_above);
  conn->sync();
}

void bring_to_foreground(NativeWindow window) {
  const xcb_window_t xid = xid_of(window);
  if (xid == 0) return;
  const auto conn = Connection::open();
  if (!conn) return;
  constexpr std::uint32_t kFromApplication = 1;
  constexpr std::uint32_t kCurrentTime = 0;
  conn->send_to_root(xid, conn->atom("_NET_ACTIVE_WINDOW"), kFromApplication, kCurrentTime, 0);
  conn->sync();
}

void send_to_bottom(NativeWindow window) {
  const xcb_window_t xid = xid_of(window);
  if (xid == 0) return;
  const auto conn = Connection::open();
  if (!conn) return;
  const std::uint32_t below = XCB_STACK_MODE_BELOW;
  xcb_configure_window(conn->get(), xid, XCB_CONFIG_WINDOW_STACK_MODE, &below);
  conn->sync();
}

}  // namespace kavel::platform
