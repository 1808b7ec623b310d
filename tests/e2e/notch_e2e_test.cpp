// The notch as the user gets it: the real program, started on a temporary profile, watched through the X
// server. Window geometry comes from the server's own notifications, so a window that shows up in the
// wrong place even for a moment is seen.

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "acting_peers/transcript_lines.h"
#include "monitor/path_keys.h"
#include "monitor/transcript.h"
#include "peers/peer_scenario.h"
#include "platform/processes.h"
#include "platform/top_windows.h"
#include "support/claude_transcripts.h"
#include "support/eventually.h"
#include "support/own_desktop.h"
#include "support/spawn.h"
#include "support/temp_folder.h"

namespace kavel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ProcessId;

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool mapped = false;
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

std::ostream& operator<<(std::ostream& out, const Geometry& g) {
  return out << g.width << "x" << g.height << "+" << g.x << "+" << g.y << (g.mapped ? " mapped" : " unmapped");
}

// The top-level windows of the display as the server reports them: created, configured, mapped and
// unmapped, in order.
class XWatch {
 public:
  XWatch() {
    ASSERT_TRUE_OR_THROW(testing::eventually(
        [&] {
          if (c_ != nullptr) xcb_disconnect(c_);
          c_ = xcb_connect(nullptr, nullptr);
          return xcb_connection_has_error(c_) == 0;
        },
        5s));
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, screen_->root, XCB_CW_EVENT_MASK, &mask);
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  ~XWatch() { xcb_disconnect(c_); }

  int screen_width() const { return screen_->width_in_pixels; }
  xcb_connection_t* get() const { return c_; }

  // Takes in every notification that has arrived; records, per window, its geometry when first mapped.
  void drain() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      switch (e->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
          auto* n = reinterpret_cast<xcb_create_notify_event_t*>(e);
          windows_[n->window] = Geometry{n->x, n->y, n->width, n->height, false};
          created_.push_back(n->window);
          break;
        }
        case XCB_CONFIGURE_NOTIFY: {
          auto* n = reinterpret_cast<xcb_configure_notify_event_t*>(e);
          Geometry& g = windows_[n->window];
          g = Geometry{n->x, n->y, n->width, n->height, g.mapped};
          break;
        }
        case XCB_MAP_NOTIFY: {
          auto* n = reinterpret_cast<xcb_map_notify_event_t*>(e);
          windows_[n->window].mapped = true;
          if (!first_map_.contains(n->window)) first_map_[n->window] = windows_[n->window];
          break;
        }
        case XCB_UNMAP_NOTIFY:
          windows_[reinterpret_cast<xcb_unmap_notify_event_t*>(e)->window].mapped = false;
          break;
        case XCB_REPARENT_NOTIFY: {
          auto* n = reinterpret_cast<xcb_reparent_notify_event_t*>(e);
          if (n->parent == screen_->root) {
            framed_.erase(n->window);
          } else {
            framed_.insert(n->window);
          }
          break;
        }
        default: break;
      }
      std::free(e);
    }
  }

  bool seen_created(xcb_window_t w) const { return std::find(created_.begin(), created_.end(), w) != created_.end(); }
  std::optional<Geometry> first_map(xcb_window_t w) const {
    const auto it = first_map_.find(w);
    return it == first_map_.end() ? std::nullopt : std::optional<Geometry>(it->second);
  }
  // A window that a window manager has put into a frame of its own is no longer the root's child, and its
  // changes no longer reach the root's notifications: it is read from the server instead.
  Geometry now(xcb_window_t w) {
    drain();
    if (framed_.contains(w)) return asked(w);
    return windows_[w];
  }

  // Position in the root's stacking order, bottom first.
  std::size_t stacking_index(xcb_window_t w) const {
    auto* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, screen_->root), nullptr);
    const xcb_window_t* kids = xcb_query_tree_children(r);
    const auto n = static_cast<std::size_t>(xcb_query_tree_children_length(r));
    const auto i = static_cast<std::size_t>(std::find(kids, kids + n, w) - kids);
    std::free(r);
    return i;
  }

  // Where the server has the window at this moment, whatever parent it has.
  Geometry on_screen(xcb_window_t w) const { return asked(w); }

  // A 32-bit property of the window (of type CARDINAL), when it has one.
  std::optional<std::uint32_t> cardinal(xcb_window_t w, const char* name) const {
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, atom(name), XCB_ATOM_CARDINAL, 0, 1), nullptr);
    std::optional<std::uint32_t> value;
    if (r != nullptr && r->format == 32 && xcb_get_property_value_length(r) >= 4) {
      value = *static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    }
    std::free(r);
    return value;
  }

  std::vector<std::string> wm_state(xcb_window_t w) const {
    std::vector<std::string> names;
    const xcb_atom_t state = atom("_NET_WM_STATE");
    auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, state, XCB_ATOM_ATOM, 0, 32), nullptr);
    if (r == nullptr) return names;
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
    for (int i = 0; i < xcb_get_property_value_length(r) / 4; ++i) {
      auto* n = xcb_get_atom_name_reply(c_, xcb_get_atom_name(c_, atoms[i]), nullptr);
      if (n != nullptr) names.emplace_back(xcb_get_atom_name_name(n), xcb_get_atom_name_name_length(n));
      std::free(n);
    }
    std::free(r);
    return names;
  }

  // A plain window of the test's own, mapped on top of everything; painted in one colour (0xRRGGBB) when given.
  xcb_window_t cover_window(std::optional<std::uint32_t> colour = std::nullopt) {
    const xcb_window_t w = xcb_generate_id(c_);
    const std::uint32_t background = colour.value_or(0);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, 0, 0, 1920, 400, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, colour ? static_cast<std::uint32_t>(XCB_CW_BACK_PIXEL) : 0u,
                      colour ? &background : nullptr);
    xcb_map_window(c_, w);
    sync();
    return w;
  }
  void unmap(xcb_window_t w) {
    xcb_unmap_window(c_, w);
    sync();
  }

  // The colour on the screen at that point, as 0xRRGGBB.
  std::uint32_t pixel(int x, int y) const {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        c_,
        xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), 1, 1, ~0u),
        nullptr);
    if (image == nullptr) return 0;
    const std::uint8_t* data = xcb_get_image_data(image);  // blue first
    const std::uint32_t rgb = xcb_get_image_data_length(image) >= 3
                                  ? (static_cast<std::uint32_t>(data[2]) << 16) | (data[1] << 8) | data[0]
                                  : 0;
    std::free(image);
    return rgb;
  }
  void destroy(xcb_window_t w) {
    xcb_destroy_window(c_, w);
    sync();
  }

 private:
  static void ASSERT_TRUE_OR_THROW(bool ok) {
    if (!ok) throw std::runtime_error("no X server answers on DISPLAY");
  }
  xcb_atom_t atom(const char* name) const {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                                    nullptr);
    const xcb_atom_t a = r != nullptr ? r->atom : 0;
    std::free(r);
    return a;
  }
  void sync() const { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // Where the server has the window now, on the screen; a window gone reads as unmapped, of no size.
  Geometry asked(xcb_window_t w) const {
    Geometry g;
    auto* attributes = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    auto* size = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    auto* place = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, screen_->root, 0, 0), nullptr);
    if (attributes != nullptr && size != nullptr && place != nullptr) {
      g = Geometry{place->dst_x, place->dst_y, size->width, size->height,
                   attributes->map_state == XCB_MAP_STATE_VIEWABLE};
    }
    std::free(attributes);
    std::free(size);
    std::free(place);
    return g;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  std::map<xcb_window_t, Geometry> windows_;
  std::map<xcb_window_t, Geometry> first_map_;
  std::vector<xcb_window_t> created_;
  std::set<xcb_window_t> framed_;
};

class Notch : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs an X server: set DISPLAY (scripts/test does)";
    ::chmod(runtime_.path().c_str(), 0700);
    env_ = {"HOME=" + home_.path().string(), "USERPROFILE=" + home_.path().string(),
            "XDG_RUNTIME_DIR=" + runtime_.path().string(), "GDK_BACKEND=x11", "MESA_SHADER_CACHE_DISABLE=true",
            "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME="};
    x_.emplace();
    write_settings(home_.path());
  }

  // A profile past its first run: with a name given no prompt opens the panel by itself at start, and
  // muted, nothing is spoken.
  static void write_settings(const fs::path& profile) {
    testing::write_file(profile / ".config" / "glimmerdeck" / "config.json",
                        R"({"name": "Ada", "voiceUri": "", "style": "standard", "muted": true, "theme": "dark",)"
                        R"( "petAlways": false, "remindMins": 0, "coverApps": []})",
                        Clock::now());
  }

  void TearDown() override {
    for (pid_t pid : agents_) ::kill(pid, SIGKILL);
    // Every copy started from this profile, relaunched ones included, which are not children of the test.
    for (const platform::ProcessRecord& p : platform::list_processes({.image_paths = true})) {
      if (p.image_path && *p.image_path == fs::path(KAVEL_PROGRAM) && runs_on_our_profile(p.pid)) {
        ::kill(static_cast<pid_t>(p.pid), SIGKILL);
      }
    }
    for (pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }

  bool runs_on_our_profile(ProcessId pid) const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string environ_text(std::istreambuf_iterator<char>(in), {});
    return environ_text.find(env_[0] + '\0') != std::string::npos;
  }

  // Starts the program with these arguments; its standard error goes to a file of the test's own.
  pid_t start(std::vector<std::string> args = {}) {
    args.insert(args.begin(), KAVEL_PROGRAM);
    return spawn(std::move(args), home_.path());
  }

  // Starts `args` (the program first) in `cwd` on the test's profile; its standard error goes to the
  // test's file.
  pid_t spawn(std::vector<std::string> args, const fs::path& cwd) {
    const pid_t pid = testing::spawn_process(std::move(args), cwd, {.env = env_, .stderr_log = home_ / "stderr.log"});
    EXPECT_NE(pid, -1);
    children_.push_back(pid);
    return pid;
  }

  // Waits for a child to end; its exit code, or nothing when it is still running after `limit`.
  std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    std::optional<int> code;
    testing::eventually(
        [&] {
          if (::waitpid(pid, &status, WNOHANG) != pid) return false;
          code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
          return true;
        },
        limit);
    if (code) std::erase(children_, pid);
    return code;
  }

  // The notch window of that process once the server has mapped it.
  xcb_window_t notch_of(ProcessId pid, std::chrono::milliseconds limit = 30s) {
    xcb_window_t found = 0;
    testing::eventually(
        [&] {
          for (const platform::TopWindow& w : platform::list_top_windows()) {
            if (w.owner == pid && w.title == "Kavel" && x_->now(static_cast<xcb_window_t>(w.window.value)).mapped) {
              found = static_cast<xcb_window_t>(w.window.value);
            }
          }
          return found != 0;
        },
        limit);
    return found;
  }

  Geometry collapsed() const { return Geometry{(x_->screen_width() - 320) / 2, 0, 320, 44, true}; }

  // The copy of the program the watchdog started on this profile, once there is one.
  std::optional<platform::ProcessRecord> relaunched_copy() const {
    std::optional<platform::ProcessRecord> relaunched;
    testing::eventually(
        [&] {
          for (const platform::ProcessRecord& p : platform::list_processes({.arguments = true, .image_paths = true})) {
            if (p.image_path && *p.image_path == fs::path(KAVEL_PROGRAM) && runs_on_our_profile(p.pid)) relaunched = p;
          }
          return relaunched.has_value();
        },
        10s);
    return relaunched;
  }

  // The web view's page processes of that copy of the program.
  static std::vector<ProcessId> web_processes_of(pid_t program) {
    std::vector<ProcessId> found;
    for (const platform::ProcessRecord& p : platform::list_processes({})) {
      // The system keeps 15 characters of a command's name.
      if (p.parent == static_cast<ProcessId>(program) && p.name == "WebKitWebProces") found.push_back(p.pid);
    }
    return found;
  }

  // Kills the page's process of that copy once it has one other than `before`; the ones killed.
  static std::vector<ProcessId> kill_web_process(pid_t program, const std::vector<ProcessId>& before = {}) {
    std::vector<ProcessId> now;
    testing::eventually(
        [&] {
          now = web_processes_of(program);
          return !now.empty() && now != before;
        },
        30s);
    for (ProcessId pid : now) ::kill(static_cast<pid_t>(pid), SIGKILL);
    return now;
  }

  // Kills a page process of that copy the moment it shows, while it is still loading, before it can have told
  // the web view who it is: the children of the program's threads are read over and over. Gives the one
  // killed; nothing when none but `before` came within `limit` or the program ended.
  static std::optional<ProcessId> kill_web_process_as_it_starts(pid_t program, const std::set<ProcessId>& before,
                                                                std::chrono::milliseconds limit) {
    const fs::path tasks = "/proc/" + std::to_string(program) + "/task";
    const auto ended = [&] {
      std::ifstream in("/proc/" + std::to_string(program) + "/stat");
      const std::string stat(std::istreambuf_iterator<char>(in), {});
      const std::size_t close = stat.rfind(')');
      return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
    };
    const auto end = std::chrono::steady_clock::now() + limit;
    auto next_look = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
      if (std::chrono::steady_clock::now() >= next_look) {
        if (ended()) return std::nullopt;
        next_look = std::chrono::steady_clock::now() + 100ms;
      }
      std::error_code ec;
      fs::directory_iterator it(tasks, ec);
      if (ec) return std::nullopt;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::ifstream children(it->path() / "children");
        ProcessId child = 0;
        while (children >> child) {
          if (before.contains(child)) continue;
          std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
          std::string name;
          // Named after the program until it has started the page process's own executable.
          if (std::getline(comm, name) && name == "WebKitWebProces") {
            ::kill(static_cast<pid_t>(child), SIGKILL);
            return child;
          }
        }
      }
    }
    return std::nullopt;
  }

  std::string program_errors() const {
    std::ifstream in(home_ / "stderr.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Clicks the bar until the window takes the open width. The page may still be loading when the window
  // first shows, so a click may go unanswered; each gets time enough, since a second click on an opening
  // panel would close it again.
  bool open_panel(xcb_window_t notch) {
    for (int attempt = 0; attempt < 6; ++attempt) {
      click(x_->screen_width() / 2, 22);
      if (testing::eventually([&] { return x_->now(notch).width == 620; }, 5s)) return true;
    }
    return false;
  }

  // Open at the top centre, at a height the page asked for: the native side keeps it within 120 to 640.
  bool is_expanded(const Geometry& g) const {
    return g.width == 620 && g.x == (x_->screen_width() - 620) / 2 && g.y == 0 && g.height >= 120 &&
           g.height <= 640;
  }

  // The window's geometry once it has stayed the same for `quiet`: the page may measure its rows again
  // when its first state comes in after the panel opened.
  std::optional<Geometry> settled(xcb_window_t notch, std::chrono::milliseconds quiet = 1500ms) {
    Geometry last = x_->now(notch);
    auto since = std::chrono::steady_clock::now();
    const bool still = testing::eventually(
        [&] {
          const Geometry g = x_->now(notch);
          if (!(g == last)) {
            last = g;
            since = std::chrono::steady_clock::now();
          }
          return std::chrono::steady_clock::now() - since >= quiet;
        },
        quiet + 10s);
    return still ? std::optional<Geometry>(last) : std::nullopt;
  }

  // That part of the screen as a PNG beside the test executable; gives its path.
  static fs::path screenshot(const std::string& name, const Geometry& g) {
    const fs::path file = fs::read_symlink("/proc/self/exe").parent_path() / (name + ".png");
    const std::string command = "import -window root -crop " + std::to_string(g.width) + "x" +
                                std::to_string(g.height) + "+" + std::to_string(g.x) + "+" + std::to_string(g.y) +
                                " '" + file.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "imagemagick's import is needed (scripts/setup installs it)";
    return file;
  }

  // Pixels of the voice orb's violet in the 20 x 20 square at the centre of the bar, read from the server.
  int voice_orb_pixels(const Geometry& bar) const {
    const int size = 20;
    const int x0 = bar.x + bar.width / 2 - size / 2;
    const int y0 = bar.y + 22 - size / 2;
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        x_->get(),
        xcb_get_image(x_->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, xcb_setup_roots_iterator(xcb_get_setup(x_->get())).data->root,
                      static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0), size, size, ~0u),
        nullptr);
    if (image == nullptr) return 0;
    const std::uint8_t* data = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    int violet = 0;
    // 32 bits a pixel, blue first.
    for (int i = 0; i + 3 < length; i += 4) {
      const int b = data[i];
      const int g = data[i + 1];
      const int r = data[i + 2];
      if (b > 120 && b > g + 50 && r > g + 20) ++violet;
    }
    std::free(image);
    return violet;
  }

  // That part of the screen, pixel by pixel (red, green, blue, row after row).
  struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
  };
  static Pixels grab(const Geometry& g) {
    const fs::path file = fs::temp_directory_path() / ("kavel-grab-" + std::to_string(::getpid()) + ".ppm");
    const std::string command = "import -window root -crop " + std::to_string(g.width) + "x" +
                                std::to_string(g.height) + "+" + std::to_string(g.x) + "+" + std::to_string(g.y) +
                                " -depth 8 'ppm:" + file.string() + "' >/dev/null 2>&1";
    Pixels p;
    if (std::system(command.c_str()) != 0) return p;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> p.width >> p.height >> max;
    in.get();
    if (magic != "P6" || max != 255 || p.width <= 0 || p.height <= 0) return Pixels{};
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    fs::remove(file);
    return in ? p : Pixels{};
  }

  // The vertical middle of each option button of the question block, top to bottom, read off the
  // screen: down the panel's middle column, every button is a band between two amber border lines
  // about 25 px apart, with a 4 px gap before the next one. With `dimmed_too`, also the buttons of a
  // block whose answer has been sent, drawn in a faint amber.
  static std::vector<int> option_rows(const Pixels& p, bool dimmed_too = false) {
    std::vector<int> lines;  // the first row of each amber line
    const int x = p.width / 2;
    bool in_line = false;
    for (int y = 44; y < p.height; ++y) {
      const unsigned char* c = p.at(x, y);
      const bool amber = dimmed_too ? c[0] > 30 && c[0] > c[2] + 25 : c[0] > 60 && c[0] > c[2] + 40;
      if (amber && !in_line) lines.push_back(y);
      in_line = amber;
    }
    const auto band = [](int d) { return d >= 18 && d <= 34; };
    const auto gap = [](int d) { return d >= 2 && d <= 8; };
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      std::vector<int> middles;
      for (std::size_t j = i; j + 1 < lines.size() && band(lines[j + 1] - lines[j]);) {
        middles.push_back((lines[j] + lines[j + 1]) / 2);
        if (j + 2 >= lines.size() || !gap(lines[j + 2] - lines[j + 1])) break;
        j += 2;
      }
      if (middles.size() >= 2) return middles;
    }
    return {};
  }

  // Whether a text field has the focus: its focus ring's top and bottom lines in the accent blue run
  // across most of the panel, wider than any blue text or button.
  static bool field_focused(const Pixels& p) {
    for (int y = 44; y < p.height; ++y) {
      int run = 0;
      for (int x = 0; x < p.width; ++x) {
        const unsigned char* c = p.at(x, y);
        run = c[2] > c[0] + 120 && c[2] > c[1] + 60 ? run + 1 : 0;
        if (run >= p.width / 2) return true;
      }
    }
    return false;
  }

  // Whether the rows above the question block show a tool line: it is the only text there in the accent
  // blue. Only the inner part is read, clear of the silhouette's edges, where the beam runs.
  static bool tool_line_above(const Pixels& p, int block_top) {
    for (int y = 44; y < std::min(block_top, p.height); ++y) {
      for (int x = 80; x < p.width - 80; ++x) {
        const unsigned char* c = p.at(x, y);
        if (c[2] > c[0] + 80 && c[2] > c[1] + 40) return true;
      }
    }
    return false;
  }

  static void type_line(const std::string& text) {
    const std::string command = "xdotool type --delay 40 " + kavel::testing::shell_quote(text) +
                                " >/dev/null 2>&1 && xdotool key Return >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "xdotool is needed (scripts/setup installs it)";
  }

  static void click(int x, int y) {
    const std::string command =
        "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "xdotool is needed (scripts/setup installs it)";
  }

  kavel::testing::TempFolder home_;
  kavel::testing::TempFolder runtime_;
  std::vector<std::string> env_;
  std::optional<XWatch> x_;
  std::vector<pid_t> children_;
  std::vector<pid_t> agents_;

  // The open panel grows by an agent's row while the agent runs, and back to its empty height when it ends;
  // `notch` is the program's window.
  void agent_row_comes_and_goes(xcb_window_t& notch) {
    const fs::path folder = fs::canonical(home_.path()) / "lantern";
    fs::create_directories(folder);
    const SystemTime now = std::chrono::floor<std::chrono::seconds>(Clock::now());
    testing::write_file(home_ / ".claude" / "projects" / monitor::project_folder_name(folder.string()) /
                            "aa11bb22-0000-4000-8000-000000000001.jsonl",
                        testing::conversation(now - 95s), now - 95s);
    const fs::path agent = home_ / "bin" / "claude";
    fs::create_directories(agent.parent_path());
    fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "processes" / KAVEL_STAND_IN_AGENT,
                  agent);

    const pid_t program = start();
    notch = notch_of(static_cast<ProcessId>(program));
    ASSERT_NE(notch, 0u) << program_errors();
    ASSERT_TRUE(open_panel(notch)) << x_->now(notch) << "\n" << program_errors();
    const std::optional<Geometry> empty = settled(notch);
    ASSERT_TRUE(empty && is_expanded(*empty)) << x_->now(notch);
    std::cout << "panel without the agent: " << screenshot("notch_panel_without_agent", *empty).string() << "\n";

    const pid_t claude = spawn({agent.string(), "--name", "Fix login"}, folder);
    agents_.push_back(claude);
    Geometry grown;
    ASSERT_TRUE(testing::eventually(
        [&] {
          grown = x_->now(notch);
          return is_expanded(grown) && grown.height > empty->height;
        },
        15s))
        << "still " << grown << ", as without the agent\n"
        << program_errors();
    const std::optional<Geometry> with_row = settled(notch);
    ASSERT_TRUE(with_row && is_expanded(*with_row) && with_row->height > empty->height) << x_->now(notch);
    std::cout << "panel with the agent's row: " << screenshot("notch_panel_with_agent", *with_row).string() << "\n";

    // Back to the very height it had before the agent ran: what grew was that row and nothing else.
    ::kill(claude, SIGKILL);
    EXPECT_EQ(wait_exit(claude, 5s), -1);
    std::erase(agents_, claude);
    Geometry after;
    EXPECT_TRUE(testing::eventually([&] { return (after = x_->now(notch)) == *empty; }, 15s))
        << after << " once the agent ended, " << *empty << " before it ran";
  }

};

TEST_F(Notch, AppearsHiddenFirstThenCollapsedAtTheTopCentreAboveOthersAndOutOfTheTaskbar) {
  const pid_t program = start();
  const xcb_window_t notch = notch_of(static_cast<ProcessId>(program));
  ASSERT_NE(notch, 0u) << program_errors();
  x_->drain();
  EXPECT_TRUE(x_->seen_created(notch)) << "the window existed, unmapped, before it was shown";
  EXPECT_EQ(x_->first_map(notch), collapsed()) << "first shown already in place";
  EXPECT_EQ(x_->now(notch), collapsed());
  const auto state = x_->wm_state(notch);
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE"), state.end());
  EXPECT_NE(std::find(state.begin(), state.end(), "_NET_WM_STATE_SKIP_TASKBAR"), state.end());
}

TEST_F(Notch, ASecondLaunchSurfacesTheRunningNotchAndEndsWithZero) {
  const pid_t first = start();
  const xcb_window_t notch = notch_of(static_cast<ProcessId>(first));
  ASSERT_NE(notch, 0u) << program_errors();

  const xcb_window_t cover = x_->cover_window();
  x_->unmap(notch);
  ASSERT_GT(x_->stacking_index(cover), x_->stacking_index(notch));
  const pid_t second = start();
  EXPECT_EQ(wait_exit(second, 10s), 0) << program_errors();
  EXPECT_TRUE(testing::eventually([&] { return x_->now(notch).mapped; }, 5s));
  EXPECT_GT(x_->stacking_index(notch), x_->stacking_index(cover)) << "brought in front of the test's window";
  for (const platform::TopWindow& w : platform::list_top_windows()) {
    EXPECT_NE(w.owner, static_cast<ProcessId>(second)) << "the second copy showed no window of its own";
  }
  EXPECT_EQ(wait_exit(first, 0ms), std::nullopt) << "the first copy runs on";
}

// A second X server of its own, for as long as the test runs.
class SecondDisplay {
 public:
  SecondDisplay() {
    const testing::OwnXServer x = testing::start_own_x_server("1280x800x24");
    pid_ = x.pid;
    name_ = x.display;
  }
  ~SecondDisplay() {
    if (pid_ == -1) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  const std::string& name() const { return name_; }
  // Whether a notch window is mapped on this display.
  bool shows_a_notch() const {
    const std::string command = "DISPLAY=" + name_ + " xdotool search --onlyvisible --name '^Kavel$' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// A second display (a VNC session, ssh -X, another seat) gets a notch of its own: the copy there neither
// hands over to the first display's notch nor ends it as a copy that shows no window; a further copy on
// the second display hands over to the notch there.
TEST_F(Notch, EachDisplayHasANotchOfItsOwn) {
  SecondDisplay other;
  ASSERT_FALSE(other.name().empty()) << "no second X server could be started";
  const pid_t first = start();
  ASSERT_NE(notch_of(static_cast<ProcessId>(first)), 0u) << program_errors();

  env_.push_back("DISPLAY=" + other.name());
  const pid_t second = start();
  EXPECT_TRUE(testing::eventually([&] { return other.shows_a_notch(); }, 60s)) << program_errors();
  EXPECT_EQ(wait_exit(second, 0ms), std::nullopt) << "the copy on the second display runs";
  EXPECT_EQ(wait_exit(first, 0ms), std::nullopt) << "the first display's notch was left alone";

  const pid_t third = start();
  EXPECT_EQ(wait_exit(third, 20s), 0) << program_errors();
  EXPECT_EQ(wait_exit(second, 0ms), std::nullopt);
  EXPECT_EQ(wait_exit(first, 0ms), std::nullopt);
}

TEST_F(Notch, ThePageOpensAndClosesThePanelThroughTheBridge) {
  const pid_t program = start();
  const xcb_window_t notch = notch_of(static_cast<ProcessId>(program));
  ASSERT_NE(notch, 0u) << program_errors();
  const int centre = x_->screen_width() / 2;
  ASSERT_TRUE(open_panel(notch)) << x_->now(notch) << "\n" << program_errors();
  // The page asks for the height its rows need; the native side keeps it within 120 to 640.
  Geometry open;
  EXPECT_TRUE(testing::eventually([&] { return is_expanded(open = x_->now(notch)); }, 5s)) << open;
  EXPECT_TRUE(open.mapped);

  // Once the opening has played, a click on the panel's bar closes it again.
  std::this_thread::sleep_for(1s);
  click(centre, 22);
  EXPECT_TRUE(testing::eventually([&] { return x_->now(notch) == collapsed(); }, 10s)) << x_->now(notch);
}

// A transcript alone lists nothing: its row comes with an agent process working in its folder, and
// goes with it. The panel's height is the page's own measure of its rows.
TEST_F(Notch, AnAgentRunningInASessionsFolderGetsItsRowInTheOpenPanel) {
  xcb_window_t notch = 0;
  agent_row_comes_and_goes(notch);
}

// A question waiting in a live session is announced when the notch starts: the shut bar shows the voice
// orb in its centre while the web view speaks the line through its Flite voice, and the orb goes when the
// engine reports the line's end. A sound server with a silent sink of its own plays the speech, so the line
// takes as long as it sounds; an engine that failed would end the state at once. The cut-off for an engine
// that never reports the end (2.5 s plus 60 ms a character) comes less than a second after this voice has
// finished any line, so the two cannot be told apart by time on a loaded machine: which one ended the state
// is left to the page's tests with a scripted engine.
TEST_F(Notch, AWaitingQuestionIsSpokenWithTheVoiceOrbUntilTheLineEnds) {
  const fs::path pulse = "/usr/bin/pulseaudio";
  ASSERT_TRUE(fs::exists(pulse)) << "PulseAudio is needed (scripts/setup installs it)";
  agents_.push_back(spawn({pulse.string(), "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                           "--load=module-null-sink sink_name=quiet",
                           "--load=module-native-protocol-unix auth-anonymous=1"},
                          home_.path()));
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(runtime_.path() / "pulse" / "native"); }, 20s))
      << "the sound server did not start";

  const fs::path folder = fs::canonical(home_.path()) / "lantern";
  fs::create_directories(folder);
  const SystemTime now = std::chrono::floor<std::chrono::seconds>(Clock::now());
  const std::string at = format_rfc3339(now - 5s);
  testing::write_file(
      home_ / ".claude" / "projects" / monitor::project_folder_name(folder.string()) /
          "aa11bb22-0000-4000-8000-000000000002.jsonl",
      testing::conversation(now - 20s) + "{\"type\":\"assistant\",\"timestamp\":\"" + at +
          "\",\"message\":{\"role\":\"assistant\",\"content\":[{\"type\":\"tool_use\",\"id\":\"toolu_1\","
          "\"name\":\"AskUserQuestion\",\"input\":{\"questions\":[{\"question\":\"Ship it?\",\"header\":\"Release\","
          "\"options\":[{\"label\":\"Yes\"},{\"label\":\"No\"}],\"multiSelect\":false}]}}]}}\n",
      now - 5s);
  const fs::path agent = home_ / "bin" / "claude";
  fs::create_directories(agent.parent_path());
  fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "processes" / KAVEL_STAND_IN_AGENT,
                agent);
  agents_.push_back(spawn({agent.string(), "--name", "Lantern"}, folder));
  // The line the page speaks for it, and the most the speaking state may last for it.
  const std::string line = "Ada, Lantern from Claude is asking: Ship it? Option one: Yes. Option two: No.";
  const auto longest = std::chrono::milliseconds(2500 + 60 * static_cast<int>(line.size()));
  testing::write_file(home_ / ".config" / "glimmerdeck" / "config.json",
                      "{\"name\":\"Ada\",\"remindMins\":5}", now);

  const pid_t program = start();
  const xcb_window_t notch = notch_of(static_cast<ProcessId>(program));
  ASSERT_NE(notch, 0u) << program_errors();
  const Geometry bar = collapsed();
  const auto orb_shown = [&] { return voice_orb_pixels(bar) >= 12; };
  ASSERT_TRUE(testing::eventually(orb_shown, 30s)) << "no voice orb in the bar\n" << program_errors();
  const auto shown_at = std::chrono::steady_clock::now();
  std::cout << "speaking: " << screenshot("notch_speaking", bar).string() << "\n";
  ASSERT_TRUE(testing::eventually([&] { return !orb_shown(); }, longest + 10s))
      << "the orb stayed\n" << program_errors();
  const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shown_at);
  std::cout << "the voice orb showed for about " << shown.count() << " ms; the cut-off is at " << longest.count()
            << " ms\n";
  EXPECT_GE(shown, 1500ms) << "the line was not spoken: the engine ended it at once";
  // The engine builds every line with GStreamer elements that the set-up installs, and complains of each it lacks.
  EXPECT_EQ(program_errors().find("GStreamer element"), std::string::npos) << program_errors();
  std::cout << "after the line: " << screenshot("notch_after_speaking", bar).string() << "\n";
}

// The notch on a desktop with a window manager, as the user has it. A bare X server gives the keyboard focus
// to whatever is under the pointer: when an answered question leaves the list, the window shrinks away from
// under the pointer, the page loses the focus and closes the panel, as it does whenever the user turns to
// another window.
class NotchOnADesktop : public Notch {
 protected:
  void SetUp() override {
    if (const auto missing = testing::OwnDesktop::missing()) GTEST_SKIP() << *missing;
    desktop_.emplace();
    ASSERT_TRUE(desktop_->error().empty()) << desktop_->error();
    Notch::SetUp();
  }

  // Ended after the fixture's own tear-down has ended the programs on it.
  std::optional<testing::OwnDesktop> desktop_;
};

// A window manager holds a window that may not be resized to the size limits it last heard of: the notch
// must follow its page there too, shrinking as well as growing, and close to the bar.
TEST_F(NotchOnADesktop, ThePanelFollowsItsRowsBothWaysAndClosesToTheBar) {
  xcb_window_t notch = 0;
  agent_row_comes_and_goes(notch);
  if (HasFatalFailure() || notch == 0) return;
  // The panel has long settled at its empty height, so this click closes it.
  click(x_->screen_width() / 2, 22);
  EXPECT_TRUE(testing::eventually([&] { return x_->now(notch) == collapsed(); }, 10s)) << x_->now(notch);
}

// A real background session of Claude Code's daemon asks a question: the user clicks its second option in
// the notch, then opens the session's row and types a line. The session's transcript records the answer
// and, as the user's next prompt, the line.
TEST_F(NotchOnADesktop, ARealSessionsQuestionIsAnsweredByAClickAndATypedLineReachesIt) {
  kavel::testing::PeerScenario peers;
  KAVEL_REQUIRE_PEERS(peers);
  const auto option = [](const char* label) { return nlohmann::json{{"label", label}, {"description", label}}; };
  ASSERT_FALSE(peers.reply({{"ask", {{"questions", nlohmann::json::array({{{"question", "Which fruit?"},
                                                                             {"header", "Fruit"},
                                                                             {"multiSelect", false},
                                                                             {"options", nlohmann::json::array({
                                                                                 option("Apple"), option("Quince"),
                                                                                 option("Plum")})}}})}}}})
                   .is_null());
  const auto job = peers.bg({"--name", "orchard", "--prompt", "Ask me about fruit"});
  ASSERT_FALSE(job.is_null());
  const std::string transcript = job["transcript"].get<std::string>();
  ASSERT_TRUE(testing::eventually([&] { return monitor::read_transcript_tail(transcript).pending_question.has_value(); },
                                  90s))
      << "the job never asked";

  // The notch on the agents' own profile.
  env_[0] = "HOME=" + peers.home().string();
  env_[1] = "USERPROFILE=" + peers.home().string();
  write_settings(peers.home());
  const pid_t program = spawn({KAVEL_PROGRAM}, peers.home());
  const xcb_window_t notch = notch_of(static_cast<ProcessId>(program));
  ASSERT_NE(notch, 0u) << program_errors();
  ASSERT_TRUE(open_panel(notch)) << x_->now(notch) << "\n" << program_errors();

  // The row with its question: the options are read off the screen, twice a second apart, so the list is
  // not about to move under the click. A row shows its tool line only while its agent wrote lately, so
  // some 30 s after the question the line goes and everything below it moves up: the options are looked
  // for once it has gone.
  ASSERT_FALSE(peers.reply({{"text", "Quince it is"}}).is_null());
  std::vector<int> options;
  Geometry open;
  ASSERT_TRUE(testing::eventually(
      [&] {
        const std::optional<Geometry> g = settled(notch, 1000ms);
        if (!g || !is_expanded(*g)) return false;
        open = *g;
        const Pixels before = grab(open);
        options = option_rows(before);
        // The block's head and top border lie above the first option's middle.
        if (options.size() != 3 || tool_line_above(before, options[0] - 40)) return false;
        std::this_thread::sleep_for(1s);
        const Pixels after = grab(open);
        return x_->now(notch) == open && option_rows(after) == options && !tool_line_above(after, options[0] - 40);
      },
      120s))
      << "no question block with three options stood still on screen; " << options.size() << " found: "
      << screenshot("notch_question_unsteady", x_->now(notch)).string() << "\n"
      << program_errors();
  click(open.x + open.width / 2, open.y + options[1]);
  std::cout << "the question block: " << screenshot("notch_question_block", open).string() << "\n";
  const bool answered_in_time =
      testing::eventually([&] { return !testing::answers_recorded(transcript, "Which fruit?").empty(); }, 90s);
  std::cout << "after the click: " << screenshot("notch_question_clicked", x_->now(notch)).string() << "\n";
  EXPECT_TRUE(answered_in_time) << "the answer never reached the transcript\n" << program_errors();
  EXPECT_EQ(testing::answers_recorded(transcript, "Which fruit?"), std::vector<std::string>{"Quince"})
      << "the second option, once";

  // The question leaves the row, which stays open; a click on the row's prompt line (57 px above the
  // middle of the first option: the block's head and border lay between) opens its composer with the
  // focus in its field.
  ASSERT_TRUE(testing::eventually([&] { return option_rows(grab(x_->now(notch)), true).empty(); }, 60s))
      << "the question stayed on screen";
  const Geometry answered = x_->now(notch);
  std::cout << "the answer taken: " << screenshot("notch_question_answered", answered).string() << "\n";
  ASSERT_TRUE(is_expanded(answered)) << "the panel closed after the answer: " << answered << "\n"
                                     << program_errors();
  ASSERT_FALSE(peers.reply({{"text", "Line taken"}}).is_null());
  click(answered.x + answered.width / 2, answered.y + options[0] - 57);
  ASSERT_TRUE(testing::eventually([&] { return field_focused(grab(x_->now(notch))); }, 30s))
      << "no composer field took the focus\n"
      << program_errors();
  std::cout << "the composer: " << screenshot("notch_composer", x_->now(notch)).string() << "\n";
  const std::string line = "A line typed in the notch";
  type_line(line);
  EXPECT_TRUE(testing::eventually([&] { return testing::prompts_reading(transcript, line) == 1; }, 90s))
      << "the typed line never stood in the transcript as the user's prompt\n"
      << program_errors();
  std::cout << "the composer after the line: " << screenshot("notch_composer_sent", x_->now(notch)).string()
            << "\n";

  const auto ended = peers.stop();
  ASSERT_FALSE(ended.is_null());
  EXPECT_TRUE(ended["left"].empty());
}

// On Windows the notch is a tool window, which no virtual desktop owns: it stands on every one. On a Linux
// desktop it is on every workspace and out of the pager; before, it stood on the first workspace only.
TEST_F(NotchOnADesktop, StandsOnEveryWorkspaceOutOfTheTaskbarAndThePager) {
  const pid_t program = start();
  const xcb_window_t notch = notch_of(static_cast<ProcessId>(program));
  ASSERT_NE(notch, 0u) << program_errors();
  const auto state = x_->wm_state(notch);
  for (const char* hint : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"}) {
    EXPECT_TRUE(std::find(state.begin(), state.end(), hint) != state.end()) << hint;
  }
  EXPECT_EQ(x_->cardinal(notch, "_NET_WM_DESKTOP"), 0xFFFFFFFFu) << "on every workspace";

  // A window of the first workspace goes out of sight once the second one is in front.
  const xcb_window_t first_workspace_window = x_->cover_window();
  ASSERT_TRUE(testing::eventually([&] { return x_->on_screen(first_workspace_window).mapped; }, 30s));
  ASSERT_EQ(std::system("xdotool set_desktop 1 >/dev/null 2>&1"), 0) << "xdotool is needed (scripts/setup installs it)";
  ASSERT_TRUE(testing::eventually([&] { return !x_->on_screen(first_workspace_window).mapped; }, 30s))
      << "the window manager did not go to the second workspace";
  EXPECT_EQ(x_->on_screen(notch), collapsed()) << "the notch on the second workspace";
  const std::optional<Geometry> there = settled(notch);
  EXPECT_TRUE(there && *there == collapsed()) << x_->on_screen(notch);
}

// Another program hides the notch (unmaps its window, as `xdotool windowunmap` does), minimises it or moves
// it away: each time the same window of the same process is back in place within a few seconds, still on
// every workspace and above the others. Before, an unmapped notch stayed away for good: the window manager
// lets go of a window unmapped that way, and the toolkit went on counting it as shown.
TEST_F(NotchOnADesktop, ComesBackWhenAnotherProgramUnmapsMinimisesOrMovesIt) {
  const pid_t program = start();
  const xcb_window_t notch = notch_of(static_cast<ProcessId>(program));
  ASSERT_NE(notch, 0u) << program_errors();
  ASSERT_TRUE(testing::eventually([&] { return x_->on_screen(notch) == collapsed(); }, 30s)) << x_->on_screen(notch);
  const std::string id = std::to_string(notch);
  struct Case {
    const char* what;
    std::string command;
  };
  const Case cases[] = {
      {"unmapped", "xdotool windowunmap --sync " + id},
      {"minimised", "xdotool windowminimize --sync " + id},
      {"moved", "xdotool windowmove --sync " + id + " 17 230"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(std::system((c.command + " >/dev/null 2>&1").c_str()), 0) << c.command;
    const Geometry disturbed = x_->on_screen(notch);
    const auto since = std::chrono::steady_clock::now();
    Geometry now;
    EXPECT_TRUE(testing::eventually([&] { return (now = x_->on_screen(notch)) == collapsed(); }, 30s))
        << c.what << ": still " << now << "\n" << program_errors();
    std::cout << c.what << " (" << disturbed << "): back in place after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count()
              << " ms\n";
    const auto state = x_->wm_state(notch);
    EXPECT_TRUE(std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE") != state.end()) << c.what;
    EXPECT_EQ(x_->cardinal(notch, "_NET_WM_DESKTOP"), 0xFFFFFFFFu) << c.what;
    EXPECT_EQ(wait_exit(program, 0ms), std::nullopt) << c.what << ": the program ended\n" << program_errors();
  }
}

// The page's process killed: the bar comes back, shut as at start, and works. Killed three times within a
// minute: the program gives up its window and the watchdog relaunches it.
TEST_F(Notch, AKilledPageProcessBringsTheBarBackAndOneThatKeepsDyingRelaunchesTheProgram) {
  const pid_t program = start();
  const xcb_window_t notch = notch_of(static_cast<ProcessId>(program));
  ASSERT_NE(notch, 0u) << program_errors();
  ASSERT_TRUE(open_panel(notch)) << x_->now(notch) << "\n" << program_errors();

  // Each time once the page is back and works: a page process killed while it starts makes the web view's
  // engine end the program, which then restarts at once (the next test), not after three failures.
  std::vector<ProcessId> killed;
  for (int round = 1; round <= 2; ++round) {
    killed = kill_web_process(program, killed);
    ASSERT_FALSE(killed.empty()) << "the program has no web process of its own";
    EXPECT_TRUE(testing::eventually([&] { return x_->now(notch) == collapsed(); }, 20s)) << x_->now(notch);
    ASSERT_TRUE(open_panel(notch)) << "the bar did not come back after kill " << round << ": " << x_->now(notch)
                                   << "\n" << program_errors();
  }
  (void)kill_web_process(program, killed);
  EXPECT_EQ(wait_exit(program, 30s), 1) << program_errors();
  const std::optional<platform::ProcessRecord> relaunched = relaunched_copy();
  ASSERT_TRUE(relaunched.has_value()) << program_errors();
  EXPECT_EQ(relaunched->arguments, (std::vector<std::string>{KAVEL_PROGRAM, "--respawn=1"}));
  EXPECT_NE(notch_of(relaunched->pid), 0u) << program_errors();
}

// The page's process killed the moment it starts, before it has told the web view who it is: the web view's
// engine then ends the whole program, and before, nothing started it again. Now the program takes its restart
// path. A kill that came a moment too late is answered by the page coming back, with a new process that is
// killed as it starts in turn; the third failure within a minute gives the window up, and the restart path
// takes over all the same.
TEST_F(Notch, APageProcessKilledAsItStartsIsFollowedByAFreshCopyOfTheProgram) {
  const pid_t program = start();
  std::set<ProcessId> killed;
  for (int round = 0; round < 3; ++round) {
    const std::optional<ProcessId> one = kill_web_process_as_it_starts(program, killed, 60s);
    if (!one) break;
    killed.insert(*one);
  }
  ASSERT_FALSE(killed.empty()) << "the program started no page process\n" << program_errors();
  std::cout << killed.size() << " page processes killed as they started\n";
  EXPECT_EQ(wait_exit(program, 60s), 1) << "the program did not end through its restart path\n" << program_errors();
  const std::optional<platform::ProcessRecord> relaunched = relaunched_copy();
  ASSERT_TRUE(relaunched.has_value()) << program_errors();
  EXPECT_EQ(relaunched->arguments, (std::vector<std::string>{KAVEL_PROGRAM, "--respawn=1"}));
  EXPECT_NE(notch_of(relaunched->pid), 0u) << program_errors();
}

// The notch stands aside while a listed application is in front. Before, a window that names no process
// (xcalc's has no _NET_WM_PID) or the bare desktop coming to the front left it buried under the listed one.
TEST_F(NotchOnADesktop, AWindowThatNamesNoProcessOrTheBareDesktopBringsTheNotchBackOnTop) {
  testing::write_file(home_ / ".config" / "glimmerdeck" / "config.json",
                      R"({"name": "Ada", "muted": true, "remindMins": 0,)"
                      R"( "coverApps": [{"exe": "xterm", "label": "XTerm"}]})",
                      Clock::now());
  const pid_t program = start();
  const xcb_window_t notch = notch_of(static_cast<ProcessId>(program));
  ASSERT_NE(notch, 0u) << program_errors();
  const auto on_top = [&] {
    const auto state = x_->wm_state(notch);
    return std::find(state.begin(), state.end(), "_NET_WM_STATE_ABOVE") != state.end();
  };
  ASSERT_TRUE(testing::eventually(on_top, 30s));
  // The page hears of the foreground only once it runs: it answers a click on the bar by then.
  ASSERT_TRUE(open_panel(notch)) << x_->now(notch) << "\n" << program_errors();
  // A click while the opening still plays is not taken: clicked again while the panel stays open.
  bool shut = false;
  for (int attempt = 0; attempt < 6 && !shut; ++attempt) {
    click(x_->screen_width() / 2, 22);
    shut = testing::eventually([&] { return x_->now(notch) == collapsed(); }, 5s);
  }
  ASSERT_TRUE(shut) << x_->now(notch);

  // The listed application in front, then each of the two that are none.
  const pid_t listed = spawn({"/usr/bin/xterm", "-geometry", "80x24+40+500", "-e", "/bin/cat"}, home_.path());
  agents_.push_back(listed);
  std::optional<platform::NativeWindow> listed_window;
  ASSERT_TRUE(testing::eventually(
      [&] {
        for (const platform::TopWindow& w : platform::list_top_windows()) {
          if (w.owner == static_cast<ProcessId>(listed)) listed_window = w.window;
        }
        return listed_window.has_value();
      },
      30s));
  // Activated as a task bar does it, on the user's behalf.
  const auto activate = [](std::uintptr_t window) {
    return std::system(("xdotool windowactivate " + std::to_string(window) + " >/dev/null 2>&1").c_str()) == 0;
  };
  const auto listed_in_front = [&] {
    return activate(listed_window->value) && testing::eventually([&] { return !on_top(); }, 30s);
  };
  ASSERT_TRUE(listed_in_front()) << "the notch did not stand aside for the listed xterm\n" << program_errors();

  const xcb_window_t nameless = x_->cover_window();
  ASSERT_TRUE(activate(nameless));
  EXPECT_TRUE(testing::eventually(on_top, 30s)) << "still under the xterm with a window of no process in front";

  ASSERT_TRUE(listed_in_front()) << program_errors();
  x_->destroy(nameless);
  click(x_->screen_width() - 10, 1070);  // the bare desktop, below every window
  EXPECT_TRUE(testing::eventually(on_top, 30s)) << "still under the xterm with the bare desktop in front";
}

TEST_F(Notch, ADestroyedNotchWindowIsRelaunchedByTheWatchdog) {
  const pid_t program = start();
  const xcb_window_t notch = notch_of(static_cast<ProcessId>(program));
  ASSERT_NE(notch, 0u) << program_errors();
  x_->destroy(notch);

  EXPECT_EQ(wait_exit(program, 20s), 1) << program_errors();
  const std::optional<platform::ProcessRecord> relaunched = relaunched_copy();
  ASSERT_TRUE(relaunched.has_value()) << program_errors();
  EXPECT_EQ(relaunched->arguments, (std::vector<std::string>{KAVEL_PROGRAM, "--respawn=1"}));
  const xcb_window_t again = notch_of(relaunched->pid);
  ASSERT_NE(again, 0u) << program_errors();
  EXPECT_EQ(x_->now(again), collapsed());
}

// The notch on a display of its own, over a green window of the test's: the desktop shows around the
// notch's outline, shut and open, with a compositing manager blending the window's clear parts and without
// one, where the window is cut to the outline.
class NotchOverTheDesktop : public Notch {
 protected:
  void start_desktop(testing::OwnDesktop::Manager manager) {
    if (const auto missing = testing::OwnDesktop::missing()) GTEST_SKIP() << *missing;
    desktop_.emplace(manager);
    ASSERT_TRUE(desktop_->error().empty()) << desktop_->error();
    Notch::SetUp();
  }
  void SetUp() override {}

  // Blended: a compositing manager shows the panel's see-through black as black with a hint of the green.
  void the_desktop_shows_around_the_notch(const std::string& name, bool blended) {
    constexpr std::uint32_t kGreen = 0x30a030;
    const auto green = [&](int x, int y) { return x_->pixel(x, y) == kGreen; };
    (void)x_->cover_window(kGreen);
    const pid_t program = start();
    const xcb_window_t notch = notch_of(static_cast<ProcessId>(program));
    ASSERT_NE(notch, 0u) << program_errors();
    const Geometry bar = collapsed();
    ASSERT_TRUE(testing::eventually([&] { return !green(bar.x + 60, 38); }, 30s))
        << "the bar was never painted: " << screenshot(name + "_bar", bar).string();
    std::cout << "the shut bar: " << screenshot(name + "_bar", Geometry{bar.x - 20, 0, bar.width + 40, 64, true}).string()
              << "\n";
    // The corners of the window's rectangle lie outside the notch's outline, once the page has drawn it (a
    // compositor may show a frame from before the outline first).
    const std::pair<int, int> corners[] = {{bar.x + 1, 42}, {bar.x + bar.width - 2, 42}, {bar.x + 2, 2}};
    const auto corners_clear = [&] {
      return std::all_of(std::begin(corners), std::end(corners), [&](const auto& c) { return green(c.first, c.second); });
    };
    if (!testing::eventually(corners_clear, 30s)) {
      for (const auto& [x, y] : corners) {
        EXPECT_TRUE(green(x, y)) << "at " << x << "," << y << ": " << std::hex << x_->pixel(x, y);
      }
    }

    ASSERT_TRUE(open_panel(notch)) << x_->now(notch) << "\n" << program_errors();
    const std::optional<Geometry> open = settled(notch);
    ASSERT_TRUE(open && is_expanded(*open)) << x_->now(notch);
    // The window has its new size before the page's first frame at that size arrives, later on a busy
    // machine: until then a compositor shows the window's clear parts, the desktop.
    EXPECT_TRUE(testing::eventually([&] { return !green(open->x + open->width / 2, open->y + open->height / 2); }, 30s))
        << "the open panel was never painted";
    std::cout << "the open panel: " << screenshot(name + "_panel", *open).string() << "\n";
    const int bottom = open->y + open->height - 3;
    EXPECT_TRUE(green(open->x + 4, bottom)) << std::hex << x_->pixel(open->x + 4, bottom);
    EXPECT_TRUE(green(open->x + open->width - 5, bottom)) << std::hex << x_->pixel(open->x + open->width - 5, bottom);
    if (blended) {
      // The panel's colour is 92 % black, painted again frame after frame as it opened: over the green, about
      // 0x040d04 (drawn over its own last frame, it would add up to an opaque 0x000000).
      const int x = open->x + open->width / 2;
      const int y = open->y + open->height - 10;
      const auto hint = [&] {
        const std::uint32_t p = x_->pixel(x, y);
        const int red = static_cast<int>((p >> 16) & 0xff);
        const int grn = static_cast<int>((p >> 8) & 0xff);
        return grn >= red + 5 && grn < 0x30;
      };
      EXPECT_TRUE(testing::eventually(hint, 30s)) << "at " << x << "," << y << ": " << std::hex << x_->pixel(x, y);
    }
  }

  std::optional<testing::OwnDesktop> desktop_;
};

TEST_F(NotchOverTheDesktop, WithoutACompositingManagerTheDesktopShowsAroundTheNotch) {
  start_desktop(testing::OwnDesktop::Manager::none);
  if (IsSkipped() || HasFatalFailure()) return;
  the_desktop_shows_around_the_notch("notch_uncomposited", false);
}

TEST_F(NotchOverTheDesktop, WithACompositingManagerTheDesktopShowsAroundTheNotch) {
  start_desktop(testing::OwnDesktop::Manager::compositing);
  if (IsSkipped() || HasFatalFailure()) return;
  the_desktop_shows_around_the_notch("notch_composited", true);
}

// A panel whose rows run past its foot: eight live sessions waiting at their prompt, written long enough
// ago that no row's time changes while a test looks at it, and nothing on the notch moving (no session at
// work, no question, the voice muted): every picture of it is the page painted whole, over and over.
class NotchWithALongList : public NotchOnADesktop {
 protected:
  // Starts the program on eight sessions and opens its panel; the pointer then rests on the list.
  xcb_window_t open_long_list() {
    const fs::path agent = home_ / "bin" / "claude";
    if (!fs::exists(agent)) {
      fs::create_directories(agent.parent_path());
      fs::copy_file(fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "processes" / KAVEL_STAND_IN_AGENT,
                    agent);
    }
    const SystemTime then = std::chrono::floor<std::chrono::seconds>(Clock::now()) - 3h;
    int n = 0;
    for (const char* name : {"atlas", "beacon", "cinder", "dune", "ember", "fjord", "garnet", "harbor"}) {
      const fs::path folder = fs::canonical(home_.path()) / name;
      fs::create_directories(folder);
      testing::write_file(home_ / ".claude" / "projects" / monitor::project_folder_name(folder.string()) /
                              ("aa11bb22-0000-4000-8000-00000000000" + std::to_string(++n) + ".jsonl"),
                          testing::conversation(then), then);
      // Alive for the whole test: the stand-in ends by itself after a minute unless told otherwise.
      std::vector<std::string> env = env_;
      env.push_back("KAVEL_STAND_IN_SECONDS=900");
      const pid_t pid = testing::spawn_process({agent.string(), "--name", name}, folder, {.env = env, .stderr_log = home_ / "stderr.log"});
      EXPECT_NE(pid, -1);
      if (pid == -1) return 0;
      children_.push_back(pid);
      agents_.push_back(pid);
    }
    const pid_t program = start();
    const xcb_window_t notch = notch_of(static_cast<ProcessId>(program));
    EXPECT_NE(notch, 0u) << program_errors();
    if (notch == 0) return 0;
    EXPECT_TRUE(open_panel(notch)) << x_->now(notch) << "\n" << program_errors();
    // Every row listed: the panel stops growing at its tallest.
    Geometry g;
    EXPECT_TRUE(testing::eventually([&] { return is_expanded(g = x_->now(notch)) && g.height >= 300; }, 30s)) << g;
    const std::optional<Geometry> open = settled(notch);
    EXPECT_TRUE(open && is_expanded(*open)) << x_->now(notch);
    if (!open) return 0;
    panel_ = *open;
    std::system(("xdotool mousemove " + std::to_string(list_x()) + " " + std::to_string(list_y()) + " >/dev/null 2>&1").c_str());
    return notch;
  }
  int list_x() const { return panel_.x + panel_.width / 2; }
  int list_y() const { return panel_.y + 200; }

  // The open panel as it is on screen once it has held still for two seconds: the compositing web view,
  // with software GL on a loaded machine, can take seconds to show its next frame.
  Pixels still_panel() const {
    Pixels last = grab(panel_);
    auto since = std::chrono::steady_clock::now();
    testing::eventually(
        [&] {
          Pixels now = grab(panel_);
          if (differing(now, last) != 0 || now.width == 0) {
            last = std::move(now);
            since = std::chrono::steady_clock::now();
          }
          return last.width > 0 && std::chrono::steady_clock::now() - since >= 2s;
        },
        30s);
    return last;
  }
  // Pixels of `a` and `b` whose colours differ by more than a rounding.
  static int differing(const Pixels& a, const Pixels& b) {
    if (a.width != b.width || a.height != b.height) return a.width * a.height + b.width * b.height + 1;
    int n = 0;
    for (std::size_t i = 0; i + 2 < a.rgb.size(); i += 3) {
      for (int k = 0; k < 3; ++k) {
        if (std::abs(int{a.rgb[i + k]} - int{b.rgb[i + k]}) > 4) {
          ++n;
          break;
        }
      }
    }
    return n;
  }
  // The list's rows are drawn: bright pixels (titles, lines, buttons) below the panel's bar.
  static bool shows_rows(const Pixels& p) {
    int bright = 0;
    for (int y = 60; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const unsigned char* c = p.at(x, y);
        if (std::max({c[0], c[1], c[2]}) > 0x60) ++bright;
      }
    }
    return bright > 200;
  }
  // Keeps a picture beside the test executable as a PPM file; gives its path.
  static fs::path keep(const Pixels& p, const std::string& name) {
    const fs::path file = fs::read_symlink("/proc/self/exe").parent_path() / (name + ".ppm");
    std::ofstream out(file, std::ios::binary);
    out << "P6\n" << p.width << " " << p.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    return file;
  }
  static void wheel(int button, int times) {
    for (int i = 0; i < times; ++i) {
      ASSERT_EQ(std::system(("xdotool click " + std::to_string(button) + " >/dev/null 2>&1").c_str()), 0);
    }
  }

  // The wheel moves the list down and back to its top, and the picture there is the one painted before:
  // the rows it scrolled past leave nothing behind. `name` names the screenshots of a failure.
  void the_wheel_scrolls_and_leaves_no_trace(const std::string& name, int tolerance = 8) {
    // Right after a compositing manager came or went the window may still show a frame from before (the shut
    // bar), until the page paints again: the picture to come back to is one of the list's rows.
    Pixels before;
    const bool rows = testing::eventually([&] { return shows_rows(before = still_panel()); }, 60s);
    ASSERT_TRUE(rows) << name << ": the open panel never showed its rows: " << keep(before, name + "_no_rows").string();
    wheel(5, 3);
    EXPECT_TRUE(testing::eventually([&] { return differing(grab(panel_), before) > 1000; }, 30s))
        << name << ": the wheel did not move the list " << screenshot(name + "_wheel_down", panel_).string();
    wheel(4, 8);
    int off = 0;
    Pixels after;
    const bool back =
        testing::eventually([&] { return (off = differing(after = still_panel(), before)) <= tolerance; }, 60s);
    EXPECT_TRUE(back) << name << ": back at the top, " << off << " pixels differ from the picture painted there before: "
                      << keep(after, name + "_back_at_top").string() << ", before: " << keep(before, name + "_before").string();
  }

  // A click on a waiting row (`row` from the top, each a new one, as a click on the row already open would
  // close it) opens its field with the focus; Escape in the empty field closes the field and nothing more:
  // the panel stays open.
  void a_row_click_focuses_its_field_and_escape_closes_only_the_field(xcb_window_t notch, int row, const std::string& name) {
    click(list_x(), panel_.y + 80 + 77 * row);
    EXPECT_TRUE(testing::eventually([&] { return field_focused(grab(panel_)); }, 10s))
        << name << ": the click on the row gave no field the focus " << screenshot(name + "_row_click", panel_).string();
    ASSERT_EQ(std::system("xdotool key Escape >/dev/null 2>&1"), 0);
    EXPECT_TRUE(testing::eventually([&] { return !field_focused(grab(panel_)); }, 10s)) << name;
    EXPECT_TRUE(is_expanded(x_->now(notch))) << name << ": Escape in the empty field closed the panel";
    // Once more at rest on the list, where the next wheel turns.
    std::system(("xdotool mousemove " + std::to_string(list_x()) + " " + std::to_string(list_y()) + " >/dev/null 2>&1").c_str());
  }

  // Starts or ends a compositing manager on the display while the program runs.
  void compositing_manager(bool on) {
    if (on) {
      compositor_ = testing::spawn_process({"/usr/bin/xcompmgr"}, "/", {});
      ASSERT_GT(compositor_, 0);
    } else if (compositor_ > 0) {
      ::kill(compositor_, SIGTERM);
      ::waitpid(std::exchange(compositor_, -1), nullptr, 0);
    }
    // xcompmgr holds the selection _NET_WM_CM_S0 through a window it names after itself.
    const auto running = [] { return std::system("xdotool search --name '^xcompmgr$' >/dev/null 2>&1") == 0; };
    ASSERT_TRUE(testing::eventually([&] { return running() == on; }, 30s)) << (on ? "xcompmgr never ran" : "xcompmgr never left");
  }

  void TearDown() override {
    compositing_manager(false);
    NotchOnADesktop::TearDown();
  }

  Geometry panel_;
  pid_t compositor_ = -1;
};

// Painted straight into the window, where nothing see-through can show: what the list scrolled past does not
// show through the rows that took its place.
TEST_F(NotchWithALongList, WithoutACompositingManagerTheScrolledListIsTheOnePaintedWhole) {
  const xcb_window_t notch = open_long_list();
  if (HasFatalFailure() || notch == 0) return;
  the_wheel_scrolls_and_leaves_no_trace("uncomposited_list");
}

// A compositing manager that comes and goes under a running notch, starting from either painting mode:
// the wheel, a click on a row and Escape in its field still do what they did.
TEST_F(NotchWithALongList, ACompositingManagerComingAndGoingLeavesTheWheelClicksAndKeysWorking) {
  for (const bool composited_first : {false, true}) {
    SCOPED_TRACE(composited_first ? "started under a compositing manager" : "started without one");
    if (composited_first) compositing_manager(true);
    const xcb_window_t notch = open_long_list();
    if (HasFatalFailure() || notch == 0) return;
    int row = 0;
    for (const bool on : {!composited_first, composited_first}) {
      compositing_manager(on);
      if (HasFatalFailure()) return;
      const std::string name = std::string(composited_first ? "from_composited" : "from_uncomposited") +
                               (on ? "_manager_started" : "_manager_stopped");
      // Painted for a compositing manager that has gone (until the program starts again), the see-through
      // edges of the rows' buttons and chips are blended over what was there before: a few hundred pixels of
      // them may differ. Titles left behind by the scroll would be thousands, a frame from before the change
      // the whole list.
      const bool painted_for_a_gone_manager = composited_first && !on;
      the_wheel_scrolls_and_leaves_no_trace(name, painted_for_a_gone_manager ? 1000 : 8);
      a_row_click_focuses_its_field_and_escape_closes_only_the_field(notch, row++, name);
    }
    compositing_manager(false);
    // The next round starts the program anew on the same sessions.
    Notch::TearDown();
    children_.clear();
    agents_.clear();
  }
}

}  // namespace
}  // namespace kavel
