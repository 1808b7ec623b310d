// Stands in for a copy of the program in the desktop tests.
//   notch_stand_in window <title> hidden|shown   a top-level window with that title and this process's id,
//                                                 beside an input-only helper window of the same title
//   notch_stand_in relaunch                       starts a copy of itself with "--respawn=7", exits with 3
//   notch_stand_in --respawn=<n>                  (the copy) writes its arguments to $KAVEL_STAND_IN_OUT
//   notch_stand_in windows <count> <title>        maps <count> top-level windows titled <title>-1 ...
//                                                 <title>-<count> in that order, each with this process's id
//                                                 and, as its class, the name it was started by: a terminal
//                                                 program serving several windows from one process
//   notch_stand_in windows <count> <title> shells the same, with a shell for each window: a child in a
//                                                 terminal of its own (`sleep`, ended with its terminal)

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/self.h"

namespace {

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r != nullptr ? r->atom : 0;
  std::free(r);
  return a;
}

void name(xcb_connection_t* c, xcb_window_t w, const std::string& title) {
  const auto len = static_cast<std::uint32_t>(title.size());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8, len,
                      title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, len, title.data());
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
}

int show_window(const std::string& title, bool shown) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t helper = xcb_generate_id(c);
  xcb_create_window(c, 0, helper, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                    nullptr);
  name(c, helper, title);
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 100, 100, 200, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  name(c, w, title);
  if (shown) xcb_map_window(c, w);
  xcb_flush(c);
  while (true) ::pause();
}

// A child in a pseudo-terminal of its own, as a terminal program starts the shell of a window or tab.
bool start_shell() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return false;
  const char* slave = ::ptsname(master);
  if (slave == nullptr) return false;
  const std::string slave_path = slave;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(master);
    if (::setsid() < 0) ::_exit(126);
    const int tty = ::open(slave_path.c_str(), O_RDWR);
    if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(126);
    ::dup2(tty, 0);
    ::dup2(tty, 1);
    ::dup2(tty, 2);
    ::execl("/bin/sleep", "sleep", "infinity", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return true;  // the master stays open for as long as this process lives
}

int show_windows(const std::string& program, int count, const std::string& title, bool shells) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const std::string name_of_program = program.substr(program.rfind('/') + 1);
  const std::string wm_class = name_of_program + '\0' + name_of_program + '\0';
  for (int i = 1; i <= count; ++i) {
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<std::int16_t>(100 * i),
                      static_cast<std::int16_t>(80 * i), 400, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      0, nullptr);
    name(c, w, title + "-" + std::to_string(i));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(wm_class.size()), wm_class.data());
    xcb_map_window(c, w);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (shells && !start_shell()) return 6;
  }
  while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]).starts_with("--respawn=")) {
    const char* out = std::getenv("KAVEL_STAND_IN_OUT");
    if (out == nullptr) return 4;
    std::ofstream file(std::string(out) + ".part");
    for (int i = 0; i < argc; ++i) file << argv[i] << "\n";
    file.close();
    std::rename((std::string(out) + ".part").c_str(), out);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "relaunch") {
    if (!kavel::platform::start_copy_of_self("--respawn=7")) return 5;
    std::fputs("relaunched", stdout);  // no line feed: exit_now must still flush it
    kavel::platform::exit_now(3);
  }
  if (argc == 4 && std::string_view(argv[1]) == "window") return show_window(argv[2], std::string_view(argv[3]) == "shown");
  if ((argc == 4 || (argc == 5 && std::string_view(argv[4]) == "shells")) && std::string_view(argv[1]) == "windows") {
    return show_windows(argv[0], std::atoi(argv[2]), argv[3], argc == 5);
  }
  return 1;
}
