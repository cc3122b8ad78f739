// A test process that ends badly, for desktop_test.cpp, which runs it under ctest. It
// starts what an end-to-end test starts (the desktop: X server, session bus, tray
// watcher; the program, with its web processes and the accessibility bus that the
// session bus starts for them), prints "up" once the program's tray is there, then
// ends as its argument says:
//   exit    calls exit(1), as Xlib's default error handler does
//   abort   dies of SIGABRT, as a crash does
//   hang    waits until it is killed (ctest's timeout)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/program.hpp"

int main(int argc, char** argv) {
  using namespace mirvo::test;
  const std::string how = argc > 1 ? argv[1] : "";
  Desktop desktop;
  Program mirvo(program_path());
  const auto menu = tray_probe({"menu", "--wait", "60"});
  if (menu.status != 0) {
    std::fprintf(stderr, "no tray: %s%s\n", menu.error.c_str(), mirvo.err().c_str());
    return 2;
  }
  std::printf("up\n");
  std::fflush(stdout);
  if (how == "exit") std::exit(1);
  if (how == "abort") std::abort();
  while (true) pause();
}
