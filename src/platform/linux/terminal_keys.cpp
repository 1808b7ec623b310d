// Typing into X terminals: windows and the active window through the window manager's EWMH properties
// (on an XCB connection), keys through the XTest extension (on an Xlib connection of its own, which
// XTest and the keyboard mapping need). Both connections are opened on first use and live as long as
// the desk, which serves one action on one thread.

#include "platform/terminal_keys.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
// Xlib names its status type with a macro, which would hide ours.
#undef Status

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "platform/linux/x11.h"
#include "util/text.h"

namespace kavel::platform {
namespace {

using linux_os::Reply;
using linux_os::XConnection;


struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

constexpr std::string_view kXTestMissing = "the X server offers no XTest extension, so no keys can be typed";
// A key bound for one character stays bound a little after its press: the terminal looks the key up
// when it handles the event, which may be after this program has moved on.
constexpr std::chrono::milliseconds kRebindPause{60};

struct XTerminal {
  std::string_view exe;
  std::string_view label;
};
constexpr XTerminal kXTerminals[] = {
    {"xterm", "XTerm"},
    {"uxterm", "UXTerm"},
    {"gnome-terminal-server", "GNOME Terminal"},
    {"konsole", "Konsole"},
    {"kitty", "kitty"},
    {"alacritty", "Alacritty"},
    {"wezterm-gui", "WezTerm"},
    {"xfce4-terminal", "Xfce Terminal"},
    {"mate-terminal", "MATE Terminal"},
    {"tilix", "Tilix"},
    {"terminator", "Terminator"},
    {"urxvt", "urxvt"},
    {"st", "st"},
    {"lxterminal", "LXTerminal"},
    {"qterminal", "QTerminal"},
};
// The kernel keeps this many bytes of a process's name.
constexpr std::size_t kProcessNameBytes = 15;

bool is_viewable(const XConnection& x, xcb_window_t window) {
  Reply<xcb_get_window_attributes_reply_t> r(
      xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), window), nullptr));
  return r && r->map_state == XCB_MAP_STATE_VIEWABLE && r->_class != XCB_WINDOW_CLASS_INPUT_ONLY;
}

// WM_CLASS holds the instance and the class, each ended by a NUL; the class names the program.
std::string window_class(const XConnection& x, xcb_window_t window) {
  Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(
      x.get(), xcb_get_property(x.get(), 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr));
  if (!r || r->format != 8) return "";
  const int length = xcb_get_property_value_length(r.get());
  if (length <= 0) return "";
  const std::string_view value(static_cast<const char*>(xcb_get_property_value(r.get())),
                               static_cast<std::size_t>(length));
  const std::size_t nul = value.find('\0');
  if (nul == std::string_view::npos) return "";
  std::string_view cls = value.substr(nul + 1);
  if (const std::size_t end = cls.find('\0'); end != std::string_view::npos) cls = cls.substr(0, end);
  std::string utf8;
  for (unsigned char c : cls) text::append_utf8(utf8, c);  // Latin-1, as the property's type says
  return text::to_lower(utf8);
}

KeySym keysym_for(char32_t c) {
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<KeySym>(c);
  return static_cast<KeySym>(0x01000000u | c);
}

class XTerminalDesk final : public TerminalDesk {
 public:
  ~XTerminalDesk() override { restore_bindings(); }

  std::vector<ProcessRecord> processes() override { return list_processes(ProcessQuery{.arguments = true}); }

  std::vector<WindowCandidate> visible_windows(ProcessId pid, std::size_t limit) override {
    std::vector<WindowCandidate> out;
    const XConnection* x = windows();
    if (x == nullptr) return out;
    const xcb_atom_t net_wm_pid = x->atom("_NET_WM_PID");
    // A client window sits at the top level or, under a window manager that frames it, one level down.
    const auto consider = [&](xcb_window_t w) {
      const auto owner = x->card(w, net_wm_pid, XCB_ATOM_CARDINAL);
      if (!owner) return false;
      if (*owner == pid && out.size() < limit && is_viewable(*x, w)) {
        out.push_back(WindowCandidate{NativeWindow::x11(w), window_class(*x, w)});
      }
      return true;
    };
    for (xcb_window_t top : x->children(x->root())) {
      if (out.size() >= limit) break;
      if (consider(top)) continue;
      for (xcb_window_t inner : x->children(top)) consider(inner);
    }
    return out;
  }

  bool is_window(NativeWindow window) override {
    const XConnection* x = windows();
    if (x == nullptr || !window.is_x11()) return false;
    const auto xid = static_cast<xcb_window_t>(window.value);
    Reply<xcb_get_window_attributes_reply_t> r(
        xcb_get_window_attributes_reply(x->get(), xcb_get_window_attributes(x->get(), xid), nullptr));
    return r != nullptr;
  }

  std::optional<NativeWindow> foreground_window() override {
    const XConnection* x = windows();
    if (x == nullptr) return std::nullopt;
    const auto active = x->card(x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active || *active == 0) return std::nullopt;
    return NativeWindow::x11(*active);
  }

  bool set_foreground(NativeWindow window) override {
    const XConnection* x = windows();
    // Without keys there is no point in focusing, and without a window manager that names the active
    // window no keystroke could be checked against it.
    if (x == nullptr || !window.is_x11() || keyboard() == nullptr || !manager_tracks_active_window(*x)) return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window.value);
    event.type = x->atom("_NET_ACTIVE_WINDOW");
    event.data.data32[0] = 2;  // on the user's behalf, as a pager or task bar asks
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x->get(), 0, x->root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    std::free(xcb_get_input_focus_reply(x->get(), xcb_get_input_focus(x->get()), nullptr));
    return !x->broken();
  }

  Status send_key(TerminalKey key, bool key_up) override {
    Display* d = keyboard();
    if (d == nullptr) return make_error(std::string(kXTestMissing));
    const KeySym sym = key == TerminalKey::down ? XK_Down : key == TerminalKey::enter ? XK_Return : XK_Alt_L;
    const KeyCode code = XKeysymToKeycode(d, sym);
    if (code == 0) return make_error("the keyboard has no key for " + std::string(XKeysymToString(sym)));
    return fake(d, code, !key_up);
  }

  Status type_character(char32_t character) override {
    Display* d = keyboard();
    if (d == nullptr) return make_error(std::string(kXTestMissing));
    const KeySym sym = keysym_for(character);
    bool shifted = false;
    KeyCode code = find_key(d, sym, shifted);
    if (code == 0) {
      code = bind_spare(d, sym);
      if (code == 0) return make_error("the keyboard has no key free to type this character on");
    }
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    if (shifted && shift != 0) {
      if (Status s = fake(d, shift, true); !s) return s;
    }
    Status typed = fake(d, code, true);
    if (typed) typed = fake(d, code, false);
    if (shifted && shift != 0) (void)fake(d, shift, false);
    return typed;
  }

  void release_modifiers() override {
    Display* d = keyboard();
    if (d == nullptr) return;
    static constexpr KeySym kModifiers[] = {XK_Shift_L,   XK_Shift_R, XK_Control_L, XK_Control_R,
                                            XK_Alt_L,     XK_Alt_R,   XK_Super_L,   XK_Super_R,
                                            XK_Meta_L,    XK_Meta_R,  XK_ISO_Level3_Shift};
    for (KeySym sym : kModifiers) {
      if (const KeyCode code = XKeysymToKeycode(d, sym); code != 0) XTestFakeKeyEvent(d, code, False, CurrentTime);
    }
    XSync(d, False);
  }

  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  const XConnection* windows() {
    if (!windows_tried_) {
      windows_tried_ = true;
      windows_ = XConnection::open();
    }
    return windows_ && !windows_->broken() ? &*windows_ : nullptr;
  }

  Display* keyboard() {
    if (!keyboard_tried_) {
      keyboard_tried_ = true;
      std::unique_ptr<Display, CloseDisplay> d(XOpenDisplay(nullptr));
      int event_base = 0;
      int error_base = 0;
      int major = 0;
      int minor = 0;
      if (d && XTestQueryExtension(d.get(), &event_base, &error_base, &major, &minor)) keyboard_ = std::move(d);
    }
    return keyboard_.get();
  }

  static bool manager_tracks_active_window(const XConnection& x) {
    const xcb_atom_t active = x.atom("_NET_ACTIVE_WINDOW");
    const std::vector<std::uint32_t> supported = x.cards(x.root(), x.atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    return std::find(supported.begin(), supported.end(), active) != supported.end();
  }

  static Status fake(Display* d, KeyCode code, bool press) {
    if (XTestFakeKeyEvent(d, code, press ? True : False, CurrentTime) == 0) {
      return make_error("the X server refused the keystrokes");
    }
    XSync(d, False);
    return Status::success();
  }

  // The key that gives the symbol without a modifier, else with Shift; 0 when no key gives it.
  KeyCode find_key(Display* d, KeySym sym, bool& shifted) {
    load_mapping(d);
    for (int code = min_code_; code <= max_code_; ++code) {
      const std::size_t row = static_cast<std::size_t>(code - min_code_) * static_cast<std::size_t>(per_code_);
      for (int level = 0; level < std::min(per_code_, 2); ++level) {
        if (mapping_[row + static_cast<std::size_t>(level)] == sym) {
          shifted = level == 1;
          return static_cast<KeyCode>(code);
        }
      }
    }
    return 0;
  }

  void load_mapping(Display* d) {
    if (!mapping_.empty()) return;
    XDisplayKeycodes(d, &min_code_, &max_code_);
    KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code_), max_code_ - min_code_ + 1, &per_code_);
    if (syms == nullptr || per_code_ <= 0) {
      per_code_ = 1;
      mapping_.assign(static_cast<std::size_t>(max_code_ - min_code_ + 1), NoSymbol);
    } else {
      mapping_.assign(syms, syms + static_cast<std::size_t>(max_code_ - min_code_ + 1) * static_cast<std::size_t>(per_code_));
      XFree(syms);
    }
  }

  // Binds a key that carries no symbol to this one; it is given back when the desk goes. When every spare
  // key is taken, the oldest binding is moved, after a pause that lets the terminal read its last press.
  KeyCode bind_spare(Display* d, KeySym sym) {
    load_mapping(d);
    KeyCode code = 0;
    for (int c = max_code_; c >= min_code_ && code == 0; --c) {
      const std::size_t row = static_cast<std::size_t>(c - min_code_) * static_cast<std::size_t>(per_code_);
      const bool empty = std::all_of(mapping_.begin() + static_cast<std::ptrdiff_t>(row),
                                     mapping_.begin() + static_cast<std::ptrdiff_t>(row + per_code_),
                                     [](KeySym s) { return s == NoSymbol; });
      if (empty && !bound_.contains(static_cast<KeyCode>(c))) code = static_cast<KeyCode>(c);
    }
    if (code == 0) {
      if (order_.empty()) return 0;
      code = order_.front();
      order_.erase(order_.begin());
      std::this_thread::sleep_for(kRebindPause);
    }
    KeySym row[2] = {sym, sym};
    XChangeKeyboardMapping(d, code, 2, row, 1);
    XSync(d, False);
    bound_[code] = sym;
    order_.push_back(code);
    const std::size_t at = static_cast<std::size_t>(code - min_code_) * static_cast<std::size_t>(per_code_);
    // The local copy says what the key gives now, so later characters find it; restoring looks at bound_.
    for (int level = 0; level < per_code_; ++level) mapping_[at + static_cast<std::size_t>(level)] = level < 2 ? sym : NoSymbol;
    return code;
  }

  void restore_bindings() {
    if (bound_.empty() || !keyboard_) return;
    std::this_thread::sleep_for(kRebindPause);
    for (const auto& [code, sym] : bound_) {
      KeySym none = NoSymbol;
      XChangeKeyboardMapping(keyboard_.get(), code, 1, &none, 1);
    }
    XSync(keyboard_.get(), False);
  }

  bool windows_tried_ = false;
  std::optional<XConnection> windows_;
  bool keyboard_tried_ = false;
  std::unique_ptr<Display, CloseDisplay> keyboard_;
  int min_code_ = 0;
  int max_code_ = 0;
  int per_code_ = 0;
  std::vector<KeySym> mapping_;
  std::map<KeyCode, KeySym> bound_;
  std::vector<KeyCode> order_;
};

}  // namespace

std::unique_ptr<TerminalDesk> system_terminal_desk() { return std::make_unique<XTerminalDesk>(); }

std::optional<std::string_view> native_terminal_label(std::string_view process_name) {
  const std::string name = text::ascii_lower(process_name);
  for (const XTerminal& t : kXTerminals) {
    // A longer name stands in the process table cut to the kernel's length.
    if (name == t.exe || (name.size() == kProcessNameBytes && t.exe.size() > kProcessNameBytes &&
                          t.exe.substr(0, kProcessNameBytes) == name)) {
      return t.label;
    }
  }
  return std::nullopt;
}

}  // namespace kavel::platform
