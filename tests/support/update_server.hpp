#pragma once
// Starts tests/support/update_server.py over a folder, with a certificate made for
// 127.0.0.1 at start; stops it when destroyed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/linux/unique_fd.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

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
    // An empty cert path means both files are generated, so a key given without a cert is
    // overwritten here.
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
    // O_CLOEXEC keeps the read end out of the child; only the write end is handed over, as its
    // standard output.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    platform::linux::UniqueFd out_read(out[0]), out_write(out[1]);
    const std::string script = std::string(MIRVO_SOURCE_DIR) + "/tests/support/update_server.py";
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    server_ = ChildProcess(
        {python, script, root_.string(), listen.cert.string(), listen.key.string(), std::to_string(listen.port)},
        {.out = out_write.get()});
    // The parent's copy of the write end is closed so that if the child exits without writing,
    // read_line sees end of file instead of blocking.
    out_write.reset();
    // atoi gives 0 for an empty or non-numeric line, which the next check turns into an exception;
    // "8443" gives 8443.
    port_ = std::atoi(read_line(out_read.get()).c_str());
    if (port_ <= 0) throw std::runtime_error("the test server did not report its port");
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
  // This is declared before cert_ and server_, so it already exists when the constructor body
  // writes certificates into it.
  TempDir certs_;
  std::filesystem::path cert_;
  ChildProcess server_;
  int port_ = 0;
};

}  // namespace mirvo::test
