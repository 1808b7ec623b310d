// Typing into X terminals, all on one XCB connection: windows and the active window through the window
// manager's EWMH properties, keys through the XTest extension, and what a key gives read from the XKB
// keymap and state with libxkbcommon. One connection, because each keystroke grabs the server on it, and
// a grab holds every other connection's requests, another of our own included. The connection is opened
// on first use and lives as long as the desk, which serves one action on one thread.

#include "platform/terminal_keys.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include "platform/linux/x11.h"
#include "util/text.h"

// After our own headers: Xlib defines Status, None, True and False as macros. Only its case conversion,
// which needs no display, is used.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status
#undef None
#undef True
#undef False
#undef Bool

namespace kavel::platform {
namespace {

using linux_os::Reply;
using linux_os::XConnection;

constexpr std::string_view kXTestMissing = "the X server offers no XTest extension, so no keys can be typed";
constexpr std::string_view kXkbMissing = "the X server offers no XKB keyboard description, so no keys can be typed";
constexpr std::string_view kRefused = "the X server refused the keystrokes";
constexpr std::string_view kCannotType = "the keyboard cannot type this character with its present layout and locks";
// A key bound for one character stays bound a little after its press: the terminal looks the key up
// when it handles the event, which may be after this program has moved on.
constexpr std::chrono::milliseconds kRebindPause{60};
// EWMH: a request made on the user's behalf, as a pager or task bar makes it.
constexpr std::uint32_t kFromPager = 2;
constexpr std::uint32_t kOnAllDesktops = 0xFFFFFFFF;
// ICCCM's WM_STATE values.
constexpr std::uint32_t kIconicState = 3;
// A window nests this deep at most below the root (client, frame, and a few layers a manager may add).
constexpr int kMostWindowLevels = 32;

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

struct UnrefContext {
  void operator()(xkb_context* c) const { xkb_context_unref(c); }
};
struct UnrefKeymap {
  void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
};
struct UnrefState {
  void operator()(xkb_state* s) const { xkb_state_unref(s); }
};
using XkbContext = std::unique_ptr<xkb_context, UnrefContext>;
using XkbKeymap = std::unique_ptr<xkb_keymap, UnrefKeymap>;
using XkbState = std::unique_ptr<xkb_state, UnrefState>;

Reply<xcb_get_window_attributes_reply_t> attributes(const XConnection& x, xcb_window_t window) {
  return Reply<xcb_get_window_attributes_reply_t>(
      xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), window), nullptr));
}

// Every binding of a spare key is noted on the root window before it is made: the key, the two symbols it
// gets, and a window of the connection that makes it, marked with a number of that connection's own. The
// server destroys the window when the connection goes, so a note whose window is gone (or carries another
// mark, its id since taken by a new client) is of a program that died before it could give its keys back.
// Such a key is given back only while it still holds exactly what the note says: once anyone has bound it
// anew, it is theirs.
constexpr std::string_view kNotesProperty = "_KAVEL_SPARE_KEYS";
constexpr std::string_view kMarkProperty = "_KAVEL_SPARE_KEYS_MARK";
struct SpareNote {
  std::uint32_t owner;
  std::uint32_t mark;
  std::uint32_t code;
  std::uint32_t lower;
  std::uint32_t upper;
};
constexpr std::size_t kNoteCards = 5;
constexpr std::uint32_t kMostNotes = 4096;
// Core key codes, which the mapping requests take.
constexpr std::uint32_t kFirstCoreCode = 8;
constexpr std::uint32_t kLastCoreCode = 255;

// The key holds the note's two symbols and nothing else (the server may repeat them in the columns of
// other groups, and a key of one level may read back with its second column empty).
bool still_as_noted(const XConnection& x, const SpareNote& note) {
  Reply<xcb_get_keyboard_mapping_reply_t> r(xcb_get_keyboard_mapping_reply(
      x.get(), xcb_get_keyboard_mapping(x.get(), static_cast<xcb_keycode_t>(note.code), 1), nullptr));
  if (!r) return false;
  const int n = xcb_get_keyboard_mapping_keysyms_length(r.get());
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r.get());
  if (n < 1 || syms[0] != note.lower) return false;
  bool upper_seen = note.lower == note.upper;
  for (int i = 1; i < n; ++i) {
    if (syms[i] == note.upper) upper_seen = true;
    if (syms[i] != XKB_KEY_NoSymbol && syms[i] != note.lower && syms[i] != note.upper) return false;
  }
  return upper_seen;
}

void clear_key(const XConnection& x, std::uint32_t code) {
  const xcb_keysym_t none = XKB_KEY_NoSymbol;
  xcb_change_keyboard_mapping(x.get(), 1, static_cast<xcb_keycode_t>(code), 1, &none);
}

// Goes through the notes with the server held (another copy may be noting or sweeping too): drops the ones
// of `own_mark`, whose keys the caller has given back itself, keeps those of live connections, and gives
// back the keys of dead ones that still hold what was noted.
void sweep_spare_notes(const XConnection& x, std::uint32_t own_mark) {
  const xcb_atom_t notes_atom = x.atom(kNotesProperty);
  const xcb_atom_t mark_atom = x.atom(kMarkProperty);
  if (notes_atom == XCB_ATOM_NONE || mark_atom == XCB_ATOM_NONE) return;
  xcb_grab_server(x.get());
  const std::vector<std::uint32_t> cards = x.cards(x.root(), notes_atom, XCB_ATOM_CARDINAL, kMostNotes * kNoteCards);
  std::vector<std::uint32_t> kept;
  for (std::size_t i = 0; i + kNoteCards <= cards.size(); i += kNoteCards) {
    const SpareNote note{cards[i], cards[i + 1], cards[i + 2], cards[i + 3], cards[i + 4]};
    if (note.mark == own_mark) continue;
    if (x.card(note.owner, mark_atom, XCB_ATOM_CARDINAL) == note.mark) {
      kept.insert(kept.end(), cards.begin() + static_cast<std::ptrdiff_t>(i),
                  cards.begin() + static_cast<std::ptrdiff_t>(i + kNoteCards));
      continue;
    }
    if (note.code >= kFirstCoreCode && note.code <= kLastCoreCode && still_as_noted(x, note)) {
      clear_key(x, note.code);
    }
  }
  if (kept.empty()) {
    if (!cards.empty()) xcb_delete_property(x.get(), x.root(), notes_atom);
  } else if (kept.size() != cards.size()) {
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, x.root(), notes_atom, XCB_ATOM_CARDINAL, 32,
                        static_cast<std::uint32_t>(kept.size()), kept.data());
  }
  xcb_ungrab_server(x.get());
  x.sync();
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

// The window's top-level ancestor: the child of the root it lies in (its frame, under a window manager
// that frames its windows); 0 when it is gone, or for the root itself.
xcb_window_t top_level(const XConnection& x, xcb_window_t window) {
  for (int level = 0; level < kMostWindowLevels; ++level) {
    const std::optional<xcb_window_t> parent = x.parent(window);
    if (!parent) return 0;
    if (*parent == x.root()) return window;
    window = *parent;
  }
  return 0;
}

bool is_keypad(xkb_keysym_t sym) { return sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal; }

// A symbol's two cases as X clients see them: caps lock turns a symbol to its upper case in the client,
// by libX11's table, which the server also uses to give a key its type. A case that stands for no
// character (libX11 gives ß one such) is no case: the client then keeps the symbol as it is.
struct Cases {
  xkb_keysym_t lower;
  xkb_keysym_t upper;
};
Cases cases_of(xkb_keysym_t sym) {
  KeySym lower = 0;
  KeySym upper = 0;
  XConvertCase(sym, &lower, &upper);
  const auto real = [sym](KeySym other) {
    return other == sym || xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(other)) != 0 ? static_cast<xkb_keysym_t>(other)
                                                                                        : sym;
  };
  return {real(lower), real(upper)};
}

// A key to press for one keystroke, with Shift held or not.
struct Press {
  xkb_keycode_t code = 0;
  bool shift = false;
};

// What one keystroke asks for: a character, or a key by its symbol.
struct Wanted {
  char32_t character = 0;
  xkb_keysym_t sym = XKB_KEY_NoSymbol;
};

class XTerminalDesk final : public TerminalDesk {
 public:
  ~XTerminalDesk() override { end_typing(); }

  std::vector<ProcessRecord> processes() override { return list_processes(ProcessQuery{.arguments = true, .terminals = true}); }

  std::vector<WindowCandidate> windows_of(ProcessId pid, std::size_t limit) override {
    std::vector<WindowCandidate> out;
    const XConnection* x = connection();
    if (x == nullptr) return out;
    const xcb_atom_t net_wm_pid = x->atom("_NET_WM_PID");
    const auto add = [&](xcb_window_t w) {
      const auto a = attributes(*x, w);
      if (a && a->_class != XCB_WINDOW_CLASS_INPUT_ONLY) out.push_back({NativeWindow::x11(w), window_class(*x, w)});
    };
    // The window manager's list holds every window it manages, minimised ones and those on other desktops
    // too (which it unmaps), bottom first; windows it does not manage are not there.
    std::vector<std::uint32_t> stacking =
        x->cards(x->root(), x->atom("_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW, 1u << 16);
    if (!stacking.empty()) {
      for (auto it = stacking.rbegin(); it != stacking.rend() && out.size() < limit; ++it) {
        if (x->card(*it, net_wm_pid, XCB_ATOM_CARDINAL) == pid) add(*it);
      }
      return out;
    }
    // Without the list, the root's children from the top; a client window sits at the top level or, under
    // a window manager that frames it, one level down. A window counts when shown or iconified.
    const xcb_atom_t wm_state = x->atom("WM_STATE");
    const auto consider = [&](xcb_window_t w) {
      const auto owner = x->card(w, net_wm_pid, XCB_ATOM_CARDINAL);
      if (!owner) return false;
      if (*owner == pid && out.size() < limit) {
        const auto a = attributes(*x, w);
        const bool shown = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
        if (shown || x->card(w, wm_state, wm_state) == kIconicState) add(w);
      }
      return true;
    };
    const std::vector<xcb_window_t> tops = x->children(x->root());
    for (auto top = tops.rbegin(); top != tops.rend() && out.size() < limit; ++top) {
      if (consider(*top)) continue;
      const std::vector<xcb_window_t> inner = x->children(*top);
      for (auto w = inner.rbegin(); w != inner.rend(); ++w) consider(*w);
    }
    return out;
  }

  bool is_window(NativeWindow window) override {
    const XConnection* x = connection();
    return x != nullptr && window.is_x11() && attributes(*x, xid(window)) != nullptr;
  }

  std::optional<NativeWindow> foreground_window() override {
    const XConnection* x = connection();
    if (x == nullptr) return std::nullopt;
    const auto active = x->card(x->root(), x->atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    if (!active || *active == 0 || !has_keyboard(*x, *active)) return std::nullopt;
    return NativeWindow::x11(*active);
  }

  bool set_foreground(NativeWindow window) override {
    const XConnection* x = connection();
    // Without keys there is no point in focusing, and without a window manager that names the active
    // window no keystroke could be checked against it.
    if (x == nullptr || !window.is_x11() || !keys().ok() || !manager_tracks_active_window(*x)) return false;
    const xcb_window_t w = xid(window);
    // A window on another desktop is unmapped there; it comes here rather than taking the user away.
    const xcb_atom_t wm_desktop = x->atom("_NET_WM_DESKTOP");
    const auto current = x->card(x->root(), x->atom("_NET_CURRENT_DESKTOP"), XCB_ATOM_CARDINAL);
    const auto on = x->card(w, wm_desktop, XCB_ATOM_CARDINAL);
    if (current && on && *on != *current && *on != kOnAllDesktops) {
      x->ask_window_manager(w, wm_desktop, *current, kFromPager);
    }
    // Activation brings a minimised window back too.
    x->ask_window_manager(w, x->atom("_NET_ACTIVE_WINDOW"), kFromPager, XCB_CURRENT_TIME);
    x->sync();
    return !x->broken();
  }

  Status send_key(TerminalKey key, bool key_up) override {
    if (Status ready = keys(); !ready) return ready;
    const std::optional<xkb_keycode_t> code = code_for(sym_of(key));
    if (!code) return make_error("the keyboard has no key for " + std::string(name_of(key)));
    return fake(*code, !key_up);
  }

  Result<Keystroke> key_into(NativeWindow window, TerminalKey key) override {
    return aimed(window, Wanted{0, sym_of(key)}, name_of(key));
  }

  Result<Keystroke> character_into(NativeWindow window, char32_t character) override {
    return aimed(window, Wanted{character, XKB_KEY_NoSymbol}, {});
  }

  void release_modifiers() override {
    if (!keys()) return;
    static constexpr xkb_keysym_t kModifiers[] = {
        XKB_KEY_Shift_L, XKB_KEY_Shift_R, XKB_KEY_Control_L, XKB_KEY_Control_R, XKB_KEY_Alt_L, XKB_KEY_Alt_R,
        XKB_KEY_Super_L, XKB_KEY_Super_R, XKB_KEY_Meta_L,    XKB_KEY_Meta_R,    XKB_KEY_ISO_Level3_Shift};
    for (xkb_keysym_t sym : kModifiers) {
      if (const auto code = code_for(sym)) (void)fake(*code, false);
    }
  }

  void end_typing() override {
    if (!noted_ || !x_) return;
    pause_after_last_key();
    for (const auto& [code, sym] : bound_) clear_key(*x_, code);
    x_->sync();
    bound_.clear();
    order_.clear();
    sweep_spare_notes(*x_, mark_);
    noted_ = false;
  }

  void sleep(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }

 private:
  // The server, held still for one keystroke: every other connection waits until this one lets go.
  class Grab {
   public:
    explicit Grab(const XConnection& x) : x_(x) { xcb_grab_server(x_.get()); }
    ~Grab() {
      xcb_ungrab_server(x_.get());
      xcb_flush(x_.get());
    }
    Grab(const Grab&) = delete;
    Grab& operator=(const Grab&) = delete;

   private:
    const XConnection& x_;
  };

  static xcb_window_t xid(NativeWindow window) { return static_cast<xcb_window_t>(window.value); }

  static xkb_keysym_t sym_of(TerminalKey key) {
    switch (key) {
      case TerminalKey::down: return XKB_KEY_Down;
      case TerminalKey::enter: return XKB_KEY_Return;
      case TerminalKey::alt: break;
    }
    return XKB_KEY_Alt_L;
  }
  static std::string_view name_of(TerminalKey key) {
    switch (key) {
      case TerminalKey::down: return "Down";
      case TerminalKey::enter: return "Return";
      case TerminalKey::alt: break;
    }
    return "Alt_L";
  }

  const XConnection* connection() {
    if (!tried_) {
      tried_ = true;
      x_ = XConnection::open();
    }
    return x_ && !x_->broken() ? &*x_ : nullptr;
  }

  // XTest to press keys, XKB to know what each gives; both set up once.
  Status keys() {
    const XConnection* x = connection();
    if (x == nullptr) return make_error(std::string(kXTestMissing));
    if (!keys_tried_) {
      keys_tried_ = true;
      const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(x->get(), &xcb_test_id);
      xtest_ = xtest != nullptr && xtest->present != 0;
      if (xkb_x11_setup_xkb_extension(x->get(), XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                      XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                      nullptr) == 1) {
        device_ = xkb_x11_get_core_keyboard_device_id(x->get());
        context_.reset(xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
        if (context_) xkb_context_set_log_level(context_.get(), XKB_LOG_LEVEL_CRITICAL);
        // Keys a killed copy left bound are given back before the keymap is read for spare ones.
        sweep_spare_notes(*x, 0);
        if (device_ >= 0) load_keymap();
      }
    }
    if (!xtest_) return make_error(std::string(kXTestMissing));
    if (!keymap_) return make_error(std::string(kXkbMissing));
    return Status::success();
  }

  void load_keymap() {
    if (!context_ || !x_) return;
    keymap_.reset(xkb_x11_keymap_new_from_device(context_.get(), x_->get(), device_, XKB_KEYMAP_COMPILE_NO_FLAGS));
    shift_mask_ = 0;
    lock_index_ = XKB_MOD_INVALID;
    if (!keymap_) return;
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_.get(), XKB_MOD_NAME_SHIFT);
    if (shift != XKB_MOD_INVALID) shift_mask_ = 1u << shift;
    lock_index_ = xkb_keymap_mod_get_index(keymap_.get(), XKB_MOD_NAME_CAPS);
  }

  // The keyboard's state on the server now: locks, latches and layout group.
  XkbState server_state() {
    return XkbState(xkb_x11_state_new_from_device(keymap_.get(), x_->get(), device_));
  }

  // A key whose first level in some layout gives `sym` (modifiers and the like, whatever the group).
  std::optional<xkb_keycode_t> code_for(xkb_keysym_t sym) const {
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap_.get());
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_.get());
    for (xkb_keycode_t code = first; code <= last; ++code) {
      const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap_.get(), code);
      for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap_.get(), code, layout, 0, &syms) == 1 && syms[0] == sym) {
          return code;
        }
      }
    }
    return std::nullopt;
  }

  // The key that gives exactly what is wanted in the keyboard's present state (its caps lock, num lock
  // and layout group as they are), pressed alone or with Shift; never a key of the keypad, which a
  // terminal in keypad mode turns into an escape sequence.
  std::optional<Press> find_press(const Wanted& wanted, xkb_state* now) const {
    const xkb_mod_mask_t latched = xkb_state_serialize_mods(now, XKB_STATE_MODS_LATCHED);
    const xkb_mod_mask_t locked = xkb_state_serialize_mods(now, XKB_STATE_MODS_LOCKED);
    const xkb_layout_index_t base_group = xkb_state_serialize_layout(now, XKB_STATE_LAYOUT_DEPRESSED);
    const xkb_layout_index_t latched_group = xkb_state_serialize_layout(now, XKB_STATE_LAYOUT_LATCHED);
    const xkb_layout_index_t locked_group = xkb_state_serialize_layout(now, XKB_STATE_LAYOUT_LOCKED);
    const xkb_keycode_t first = xkb_keymap_min_keycode(keymap_.get());
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap_.get());
    for (const bool shift : {false, true}) {
      if (shift && shift_mask_ == 0) break;
      XkbState trial(xkb_state_new(keymap_.get()));
      if (!trial) return std::nullopt;
      xkb_state_update_mask(trial.get(), shift ? shift_mask_ : 0, latched, locked, base_group, latched_group,
                            locked_group);
      for (xkb_keycode_t code = first; code <= last; ++code) {
        const std::optional<xkb_keysym_t> sym = client_sym(trial.get(), code);
        if (!sym || is_keypad(*sym)) continue;
        const bool gives = wanted.sym != XKB_KEY_NoSymbol
                               ? *sym == wanted.sym
                               : xkb_keysym_to_utf32(*sym) == static_cast<std::uint32_t>(wanted.character);
        if (gives) return Press{code, shift};
      }
    }
    return std::nullopt;
  }

  // What an X client makes of the key in that state: the symbol of the level the state picks, turned to
  // upper case when caps lock is on and the key's type does not take it for a level of its own.
  std::optional<xkb_keysym_t> client_sym(xkb_state* state, xkb_keycode_t code) const {
    const xkb_layout_index_t layout = xkb_state_key_get_layout(state, code);
    if (layout == XKB_LAYOUT_INVALID) return std::nullopt;
    const xkb_level_index_t level = xkb_state_key_get_level(state, code, layout);
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap_.get(), code, layout, level, &syms) != 1) return std::nullopt;
    if (lock_index_ != XKB_MOD_INVALID && xkb_state_mod_index_is_active(state, lock_index_, XKB_STATE_MODS_EFFECTIVE) == 1 &&
        xkb_state_mod_index_is_consumed(state, code, lock_index_) == 0) {
      return cases_of(syms[0]).upper;
    }
    return syms[0];
  }

  // Binds a key that carries no symbol to the character (with its other case beside it, so that caps
  // lock and Shift work on it as on any letter); it is given back at the end of the road. When every such
  // key is taken, the oldest binding is moved, once the terminal has had time to read its last press.
  Status bind_spare(char32_t character) {
    const xkb_keysym_t sym = xkb_utf32_to_keysym(static_cast<std::uint32_t>(character));
    if (sym == XKB_KEY_NoSymbol) return make_error(std::string(kCannotType));
    const Cases cases = cases_of(sym);
    const std::array<xcb_keysym_t, 2> row = cases.lower != cases.upper ? std::array<xcb_keysym_t, 2>{cases.lower, cases.upper}
                                                                       : std::array<xcb_keysym_t, 2>{sym, sym};
    xkb_keycode_t code = 0;
    const auto first = static_cast<std::int64_t>(xkb_keymap_min_keycode(keymap_.get()));
    const auto last = std::min<std::int64_t>(xkb_keymap_max_keycode(keymap_.get()), kLastCoreCode);
    for (std::int64_t c = last; c >= first && code == 0; --c) {
      const auto candidate = static_cast<xkb_keycode_t>(c);
      if (xkb_keymap_num_layouts_for_key(keymap_.get(), candidate) == 0 && !bound_.contains(candidate)) code = candidate;
    }
    if (code == 0) {
      if (order_.empty()) return make_error("the keyboard has no key free to type this character on");
      code = order_.front();
      order_.erase(order_.begin());
      pause_after_last_key();
    }
    if (!note_binding(static_cast<std::uint32_t>(code), row)) return make_error(std::string(kRefused));
    const xcb_void_cookie_t changed = xcb_change_keyboard_mapping_checked(
        x_->get(), 1, static_cast<xcb_keycode_t>(code), static_cast<std::uint8_t>(row.size()), row.data());
    if (Reply<xcb_generic_error_t> error{xcb_request_check(x_->get(), changed)}) return make_error(std::string(kRefused));
    bound_[code] = sym;
    order_.push_back(code);
    load_keymap();
    if (!keymap_) return make_error(std::string(kXkbMissing));
    return Status::success();
  }

  // Notes the binding on the root window, with this connection's marked window made on first use.
  bool note_binding(std::uint32_t code, const std::array<xcb_keysym_t, 2>& row) {
    if (owner_ == 0) {
      const xcb_atom_t mark_atom = x_->atom(kMarkProperty);
      if (mark_atom == XCB_ATOM_NONE) return false;
      std::random_device random;
      while (mark_ == 0) mark_ = random();
      owner_ = xcb_generate_id(x_->get());
      xcb_create_window(x_->get(), 0, owner_, x_->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                        XCB_COPY_FROM_PARENT, 0, nullptr);
      xcb_change_property(x_->get(), XCB_PROP_MODE_REPLACE, owner_, mark_atom, XCB_ATOM_CARDINAL, 32, 1, &mark_);
    }
    const xcb_atom_t notes_atom = x_->atom(kNotesProperty);
    if (notes_atom == XCB_ATOM_NONE) return false;
    const std::array<std::uint32_t, kNoteCards> note{owner_, mark_, code, row[0], row[1]};
    // One request, so that notes of two copies made at once both stay.
    const xcb_void_cookie_t noted =
        xcb_change_property_checked(x_->get(), XCB_PROP_MODE_APPEND, x_->root(), notes_atom, XCB_ATOM_CARDINAL, 32,
                                    static_cast<std::uint32_t>(note.size()), note.data());
    if (Reply<xcb_generic_error_t> error{xcb_request_check(x_->get(), noted)}) return false;
    noted_ = true;
    return true;
  }

  // The keyboard focus lies in the window's top level (its frame), and nowhere else.
  static bool has_keyboard(const XConnection& x, xcb_window_t window) {
    Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT) return false;
    const xcb_window_t top = top_level(x, window);
    return top != 0 && top_level(x, focus->focus) == top;
  }

  // Both the window manager and the server must say the window has the keyboard: the manager names the
  // active window only after the focus has moved, so the first alone lets a key slip into a window
  // that has just been clicked.
  bool in_front(const XConnection& x, xcb_window_t window) const {
    const auto active = x.card(x.root(), x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW);
    return active == window && has_keyboard(x, window);
  }

  Result<Keystroke> aimed(NativeWindow window, const Wanted& wanted, std::string_view key_name) {
    if (Status ready = keys(); !ready) return ready.error();
    if (!window.is_x11()) return Keystroke::not_in_front;
    // Twice at most: the key is found (or a spare one bound) before the server is held, since a binding
    // may have to wait for the terminal; when the layout changed in between, the search runs again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      XkbState before = server_state();
      if (!before) return make_error(std::string(kXkbMissing));
      if (!find_press(wanted, before.get())) {
        if (wanted.sym != XKB_KEY_NoSymbol) return make_error("the keyboard has no key for " + std::string(key_name));
        if (Status bound = bind_spare(wanted.character); !bound) return bound.error();
        if (!find_press(wanted, before.get())) return make_error(std::string(kCannotType));
      }
      const Grab held(*x_);
      if (!in_front(*x_, xid(window))) return Keystroke::not_in_front;
      XkbState now = server_state();
      if (!now) return make_error(std::string(kXkbMissing));
      const std::optional<Press> press = find_press(wanted, now.get());
      if (!press) continue;
      if (Status typed = press_and_release(*press); !typed) return typed.error();
      return Keystroke::sent;
    }
    return make_error("the keyboard layout kept changing while a key was typed");
  }

  Status press_and_release(const Press& press) {
    const std::optional<xkb_keycode_t> shift = press.shift ? code_for(XKB_KEY_Shift_L) : std::nullopt;
    if (press.shift && !shift) return make_error("the keyboard has no key for Shift_L");
    if (shift) {
      if (Status s = fake(*shift, true); !s) return s;
    }
    Status typed = fake(press.code, true);
    if (typed) typed = fake(press.code, false);
    if (shift) (void)fake(*shift, false);
    last_key_ = std::chrono::steady_clock::now();
    return typed;
  }

  Status fake(xkb_keycode_t code, bool press) {
    const xcb_void_cookie_t sent =
        xcb_test_fake_input_checked(x_->get(), press ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                                    static_cast<std::uint8_t>(code), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    if (Reply<xcb_generic_error_t> error{xcb_request_check(x_->get(), sent)}) return make_error(std::string(kRefused));
    return Status::success();
  }

  void pause_after_last_key() {
    const auto since = std::chrono::steady_clock::now() - last_key_;
    if (since < kRebindPause) std::this_thread::sleep_for(kRebindPause - since);
  }

  static bool manager_tracks_active_window(const XConnection& x) {
    const xcb_atom_t active = x.atom("_NET_ACTIVE_WINDOW");
    const std::vector<std::uint32_t> supported = x.cards(x.root(), x.atom("_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096);
    return std::find(supported.begin(), supported.end(), active) != supported.end();
  }

  bool tried_ = false;
  std::optional<XConnection> x_;
  bool keys_tried_ = false;
  bool xtest_ = false;
  std::int32_t device_ = -1;
  XkbContext context_;
  XkbKeymap keymap_;
  xkb_mod_mask_t shift_mask_ = 0;
  xkb_mod_index_t lock_index_ = XKB_MOD_INVALID;
  std::map<xkb_keycode_t, xkb_keysym_t> bound_;
  // The window and mark of this connection's notes (none yet: 0), and whether any note was made.
  xcb_window_t owner_ = 0;
  std::uint32_t mark_ = 0;
  bool noted_ = false;
  std::vector<xkb_keycode_t> order_;
  std::chrono::steady_clock::time_point last_key_{};
};

}  // namespace

std::unique_ptr<TerminalDesk> system_terminal_desk() { return std::make_unique<XTerminalDesk>(); }

void give_back_left_keys() {
  if (const auto x = XConnection::open()) sweep_spare_notes(*x, 0);
}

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
