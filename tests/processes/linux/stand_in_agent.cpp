// A stand-in agent process: it does nothing but wait to be ended, so that tests can give it any
// argument list and working folder. "--spawn <program> <args...>" first starts that program as its
// child, as a terminal starts the agent it hosts. "--exec-on-signal <args...>": on SIGUSR1 it starts
// itself again in place (same process, same program) with just those arguments, as a launcher that
// execs the real program does. It ends by itself after a minute, or after KAVEL_STAND_IN_SECONDS when
// that is set (the page's benchmark holds its sessions for half an hour).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace {

volatile sig_atomic_t exec_asked = 0;

void ask_exec(int) { exec_asked = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "--spawn") {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execv(argv[2], argv + 2);
      ::_exit(127);
    }
  }
  if (argc > 1 && std::string_view(argv[1]) == "--exec-on-signal") {
    sigset_t usr1;
    ::sigemptyset(&usr1);
    ::sigaddset(&usr1, SIGUSR1);
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &usr1, &before);
    struct sigaction action {};
    action.sa_handler = ask_exec;
    ::sigaction(SIGUSR1, &action, nullptr);
    // Tests end it long before; the limit only keeps a crashed test from leaving it behind for good.
    ::alarm(60);
    while (exec_asked == 0) ::sigsuspend(&before);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    argv[1] = argv[0];
    ::execv(argv[0], argv + 1);
    ::_exit(127);
  }
  unsigned lifetime = 60;
  if (const char* given = std::getenv("KAVEL_STAND_IN_SECONDS"); given != nullptr) {
    const unsigned long seconds = std::strtoul(given, nullptr, 10);
    if (seconds > 0 && seconds < 86400) lifetime = static_cast<unsigned>(seconds);
  }
  ::sleep(lifetime);
  return 0;
}
