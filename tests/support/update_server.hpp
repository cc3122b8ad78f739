#pragma once
// Starts tests/support/update_server.py over a folder, with a certificate made for
// 127.0.0.1 at start; stops it when destroyed.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/temp_dir.hpp"

extern char** environ;

namespace mirvo::test {

// A fixed port and certificate; by default a free port and a certificate made now.
struct ServerListen {
  int port = 0;
  std::filesystem::path cert, key;
};

class UpdateServer {
 public:
  using Listen = ServerListen;

  // Serves the files of `root`.
  explicit UpdateServer(std::filesystem::path folder, Listen listen = {}) : root_(std::move(folder)) {
    if (listen.cert.empty()) {
      listen.cert = certs_ / "cert.pem";
      listen.key = certs_ / "key.pem";
      const std::string cmd =
          "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
          " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
          listen.key.string() + "' -out '" + listen.cert.string() + "' 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    }
    cert_ = listen.cert;

    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(MIRVO_SOURCE_DIR) + "/tests/support/update_server.py";
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string root = root_.string(), cert = listen.cert.string(), key = listen.key.string();
    const std::string port = std::to_string(listen.port);
    const char* argv[] = {python.c_str(), script.c_str(), root.c_str(), cert.c_str(),
                          key.c_str(),    port.c_str(),   nullptr};
    const int rc = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("could not start the test server");
    }
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error("the test server did not report its port");
  }
  ~UpdateServer() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  // "https://127.0.0.1:<port>/<path>"
  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
  }
  std::filesystem::path cert_file() const { return cert_; }
  // Requests so far, one "path<TAB>Accept<TAB>User-Agent" line each.
  std::string requests() const { return read_file(root_ / "requests.log"); }

 private:
  std::filesystem::path root_;
  TempDir certs_;
  std::filesystem::path cert_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace mirvo::test
