/*
 * Implements XConnection. open() reaches the screen that DISPLAY selects and records its root; the
 * object owns the connection and disconnects it on destruction or move-assignment. Each property
 * read goes through get_property, which turns errors and replies of another type into nothing.
 * cards() reads 32-bit values, card() takes the first of them, and text() reads 8-bit strings.
 * ask_window_manager() posts EWMH client messages to the root, and sync() blocks on a round trip
 * so that earlier requests have taken effect.
 */
#include "platform/linux/x11.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kavel::platform::linux_os {
namespace {

// The reply to a property request; errors (a window that just closed) come back as nothing.
Reply<xcb_get_property_reply_t> get_property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                             xcb_atom_t type, std::uint32_t length_32bit) {
  // atom() gives XCB_ATOM_NONE when interning fails, so that case returns nothing without a
  // request to the server.
  if (property == XCB_ATOM_NONE) return nullptr;
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, length_32bit), &error));
  std::free(error);
  // A missing property comes back with type None, and a property of another type comes back with
  // its real type and no value; both are reset to look missing.
  if (reply && reply->type != type) reply.reset();
  return reply;
}

}  // namespace

std::optional<XConnection> XConnection::open() {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  // xcb_connect always returns an object, which must be freed even when it holds only the error.
  XConnection connection(c, 0);
  if (connection.broken()) return std::nullopt;
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Steps to the screen number parsed from DISPLAY, so ":0.1" gives 1 and one step; running out of
  // screens leaves rem at 0, which the next line rejects.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return std::nullopt;
  connection.root_ = it.data->root;
  return connection;
}

XConnection& XConnection::operator=(XConnection&& o) noexcept {
  if (this != &o) {
    // The self check keeps a self-move from closing its own connection; otherwise the old
    // connection is closed so it does not leak.
    if (c_ != nullptr) xcb_disconnect(c_);
    c_ = o.c_;
    root_ = o.root_;
    // A null c_ tells the destructor of the moved-from object to skip xcb_disconnect.
    o.c_ = nullptr;
  }
  return *this;
}

XConnection::~XConnection() {
  if (c_ != nullptr) xcb_disconnect(c_);
}

xcb_atom_t XConnection::atom(std::string_view name) const {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
  if (!reply) return XCB_ATOM_NONE;
  return reply->atom;
}

std::vector<std::uint32_t> XConnection::cards(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                              std::uint32_t max_values) const {
  std::vector<std::uint32_t> out;
  const auto reply = get_property(c_, window, property, type, max_values);
  if (!reply || reply->format != 32) return out;
  const int bytes = xcb_get_property_value_length(reply.get());
  if (bytes <= 0) return out;
  // Only whole 32-bit values are kept, so 12 bytes give 3 values.
  out.resize(static_cast<std::size_t>(bytes) / 4);
  std::memcpy(out.data(), xcb_get_property_value(reply.get()), out.size() * 4);
  return out;
}

std::optional<std::uint32_t> XConnection::card(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
  // Asks the server for a single 32-bit value.
  const std::vector<std::uint32_t> values = cards(window, property, type, 1);
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::optional<std::string> XConnection::text(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const {
  const auto reply = get_property(c_, window, property, type, 1024);
  if (!reply || reply->format != 8) return std::nullopt;
  const int bytes = xcb_get_property_value_length(reply.get());
  if (bytes < 0) return std::nullopt;
  std::string value(static_cast<const char*>(xcb_get_property_value(reply.get())), static_cast<std::size_t>(bytes));
  // Cuts at the first NUL, so "abc\0def" yields "abc"; an empty property gives an empty string,
  // not nothing.
  if (const auto nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
  return value;
}

std::vector<xcb_window_t> XConnection::children(xcb_window_t window) const {
  std::vector<xcb_window_t> out;
  Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr));
  if (!r) return out;
  const xcb_window_t* kids = xcb_query_tree_children(r.get());
  out.assign(kids, kids + xcb_query_tree_children_length(r.get()));
  return out;
}

std::optional<xcb_window_t> XConnection::parent(xcb_window_t window) const {
  Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c_, xcb_query_tree(c_, window), nullptr));
  if (!r || r->parent == XCB_WINDOW_NONE) return std::nullopt;
  return r->parent;
}

// GetInputFocus needs a reply and replies arrive in request order, so once it arrives every
// earlier request has been handled; the reply itself is discarded.
void XConnection::sync() const { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

void XConnection::ask_window_manager(xcb_window_t window, xcb_atom_t message, std::uint32_t d0, std::uint32_t d1,
                                     std::uint32_t d2) const {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = message;
  event.data.data32[0] = d0;
  event.data.data32[1] = d1;
  event.data.data32[2] = d2;
  // EWMH has clients send these to the root with no propagation and both substructure masks, which
  // reach the window manager that has selected SubstructureRedirect there.
  xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

}  // namespace kavel::platform::linux_os
