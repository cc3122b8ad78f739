// Preloaded into a process (LD_PRELOAD), it changes what the process's renames do, as the
// words in MIRVO_TEST_RENAME_FAULT say, so that a test can interrupt a swap between its
// steps or make one fail:
//   no-exchange       an exchange (RENAME_EXCHANGE) fails with EINVAL, as on a file
//                     system that cannot exchange; it does not count as a rename
//   kill-before       SIGKILL just before the first rename
//   kill-after        SIGKILL just after the first rename
//   fail              every rename fails with EIO
//   fail-after-first  every rename after the first fails with EIO
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace {

bool wanted(std::string_view fault) {
  const char* words = std::getenv("MIRVO_TEST_RENAME_FAULT");
  std::string_view rest = words ? words : "";
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    if (rest.substr(0, comma) == fault) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

int renames = 0;

template <typename Call>
int faulty(Call real) {
  const bool first = renames++ == 0;
  if (first && wanted("kill-before")) ::raise(SIGKILL);
  if (wanted("fail") || (!first && wanted("fail-after-first"))) {
    errno = EIO;
    return -1;
  }
  const int rc = real();
  if (first && wanted("kill-after")) ::raise(SIGKILL);
  return rc;
}

}  // namespace

extern "C" {

int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
  using Fn = int (*)(int, const char*, int, const char*, unsigned int);
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "renameat2"));
  if ((flags & RENAME_EXCHANGE) && wanted("no-exchange")) {
    errno = EINVAL;
    return -1;
  }
  return faulty([&] { return real(olddirfd, oldpath, newdirfd, newpath, flags); });
}

int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  using Fn = int (*)(int, const char*, int, const char*);
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "renameat"));
  return faulty([&] { return real(olddirfd, oldpath, newdirfd, newpath); });
}

int rename(const char* oldpath, const char* newpath) {
  using Fn = int (*)(const char*, const char*);
  static const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "rename"));
  return faulty([&] { return real(oldpath, newpath); });
}
}
