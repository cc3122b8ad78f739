#include "platform/linux/process_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/linux/unique_fd.hpp"
#include "util/os_error.hpp"

extern char** environ;

namespace mirvo::platform::linux {

namespace {

constexpr const char* kNulByte = "nul byte found in provided data";

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A close-on-exec pipe whose ends are above the standard descriptors, so that the
// child's dup2 onto 0, 1 or 2 always makes a fresh, inheritable copy.
Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Pipe p{UniqueFd(fds[0]), UniqueFd(fds[1])};
  for (UniqueFd* end : {&p.read, &p.write}) {
    if (end->get() > STDERR_FILENO) continue;
    const int moved = ::fcntl(end->get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return fail(os_error_text(errno));
    end->reset(moved);
  }
  return p;
}

// Owns one posix_spawn file-actions or attributes object.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { ok_ = Init(&object_) == 0; }
  ~SpawnObject() {
    if (ok_) Destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  bool ok() const { return ok_; }
  T* get() { return &object_; }

 private:
  T object_;
  bool ok_ = false;
};

using SpawnActions =
    SpawnObject<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;

// The child starts with no blocked signals and with SIGPIPE and SIGXFSZ at their
// default actions, whatever this process (or a library in it) chose for itself.
int prepare_attributes(SpawnAttributes& attributes) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  if (int e = ::posix_spawnattr_setsigmask(attributes.get(), &none)) return e;
  if (int e = ::posix_spawnattr_setsigdefault(attributes.get(), &defaults)) return e;
  return ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

int prepare_actions(SpawnActions& actions, const Pipe& out, const Pipe& err) {
  if (int e = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0)) return e;
  if (int e = ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO)) return e;
  return ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
}

// Reads both pipes until each reports its end. Answers 0 or the errno that stopped it.
int drain(UniqueFd& out_fd, UniqueFd& err_fd, std::string& out, std::string& err) {
  std::array<char, 65536> buffer;
  std::array<pollfd, 2> fds{{{out_fd.get(), POLLIN, 0}, {err_fd.get(), POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&out, &err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
      } else if (n == 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno;
      }
    }
  }
  return 0;
}

// Waits for the child's end; answers its wait status or the errno.
std::expected<int, int> await(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return status;
}

}  // namespace

Result<ProcessOutcome> SpawnProcessRunner::run(const std::string& program, const std::vector<std::string>& arguments) {
  if (has_nul(program)) return fail(kNulByte);
  for (const std::string& argument : arguments)
    if (has_nul(argument)) return fail(kNulByte);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  auto out = make_pipe();
  if (!out) return fail(out.error());
  auto err = make_pipe();
  if (!err) return fail(err.error());

  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return fail(os_error_text(ENOMEM));
  if (int e = prepare_actions(actions, *out, *err)) return fail(os_error_text(e));
  if (int e = prepare_attributes(attributes)) return fail(os_error_text(e));

  pid_t pid = -1;
  if (int e = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ))
    return fail(os_error_text(e));

  // Our copies of the write ends must go, or the reads would never see the end.
  out->write.reset();
  err->write.reset();

  ProcessOutcome outcome;
  const int read_error = drain(out->read, err->read, outcome.standard_output, outcome.standard_error);
  // Closing the read ends lets a child blocked on a full pipe go on (or die of SIGPIPE),
  // so the wait below ends even after a failed read.
  out->read.reset();
  err->read.reset();
  const auto status = await(pid);
  if (read_error != 0) return fail(os_error_text(read_error));
  if (!status) return fail(os_error_text(status.error()));
  outcome.wait_status = *status;
  return outcome;
}

}  // namespace mirvo::platform::linux
