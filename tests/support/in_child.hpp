#pragma once
// Work run in a forked child process, whose answer comes back through a pipe; also as
// the user nobody, where file permissions hold (the tests run as root).
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace mirvo::test {

// What a child process answered through a pipe, and how it ended (waitpid's status;
// -1 when it could not be started).
struct ChildAnswer {
  int status = -1;
  std::string text;
};

// Runs `work` in a forked child and reads what it answers. `work` may call _exit itself
// to report that its setting up failed.
inline ChildAnswer in_child(const std::function<std::string()>& work) {
  ChildAnswer out;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return out;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string answer = work();
    if (::write(pipe_fds[1], answer.data(), answer.size()) < 0) _exit(3);
    _exit(0);
  }
  ::close(pipe_fds[1]);
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    out.text.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  if (pid < 0 || ::waitpid(pid, &out.status, 0) != pid) out.status = -1;
  return out;
}

inline constexpr uid_t kNobody = 65534;

// Gives `tree` and everything in it (links themselves, not what they lead to) to nobody,
// then runs `work` in a child process as nobody and answers what it answered; nullopt
// when this process cannot change its user.
inline std::optional<std::string> as_nobody(const std::filesystem::path& tree,
                                            const std::function<std::string()>& work) {
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it)
    if (::lchown(it->path().c_str(), kNobody, kNobody) != 0) return std::nullopt;
  if (::chown(tree.c_str(), kNobody, kNobody) != 0) return std::nullopt;

  const ChildAnswer child = in_child([&] {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
      _exit(2);
    return work();
  });
  if (child.status == -1 || !WIFEXITED(child.status) || WEXITSTATUS(child.status) != 0) return std::nullopt;
  return child.text;
}

}  // namespace mirvo::test
