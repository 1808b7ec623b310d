// A stand-in agent process: it does nothing but wait to be ended, so that tests can give it any
// argument list and working folder. "--spawn <program> <args...>" first starts that program as its
// child, as a terminal starts the agent it hosts.
#include <unistd.h>

#include <string_view>

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "--spawn") {
    const pid_t child = ::fork();
    if (child == 0) {
      ::execv(argv[2], argv + 2);
      ::_exit(127);
    }
  }
  // Tests end it long before; the limit only keeps a crashed test from leaving it behind for good.
  ::sleep(60);
  return 0;
}
