#pragma once
// A real HTTPS server for tests: tests/support/https_server.py (HTTP/1.1) or
// tests/support/http2_server.mjs (HTTP/2 only, Node) run as a child process with a
// self-signed certificate for 127.0.0.1 made by the openssl tool in a temporary folder.
// It answers from a script (see the Python file for the answer fields) and records every
// request. Test code only: failures to start throw.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/unique_fd.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace mirvo::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < key.size() && same; ++i)
        same = std::tolower(static_cast<unsigned char>(key[i])) == std::tolower(static_cast<unsigned char>(name[i]));
      if (same) return value;
    }
    return std::nullopt;
  }
};

namespace detail {

// Runs a program to its end, its outputs dropped; throws unless it exits 0.
inline void run_checked(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  if (child.wait(std::chrono::minutes(1)) != 0) throw std::runtime_error(argv[0] + " failed");
}

inline std::string hex_decode(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

}  // namespace detail

// A certificate and key made beforehand, and the one port to listen on.
struct FixedAddress {
  std::string cert;
  std::string key;
  int port;
};

enum class HttpVersion { Http1, Http2 };

inline std::string to_string(HttpVersion v) { return v == HttpVersion::Http1 ? "Http1" : "Http2"; }

class HttpsServer {
 public:
  // `script` maps request paths to an answer or a list of answers. The server listens on a
  // free port with a certificate of its own.
  explicit HttpsServer(const nlohmann::json& script, HttpVersion version = HttpVersion::Http1) : version_(version) {
    const auto cert = dir_ / "cert.pem";
    const auto key = dir_ / "key.pem";
    detail::run_checked({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key.string(), "-out", cert.string(),
                         "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    start(script, {cert.string(), key.string(), 0});
  }

  // The same on a fixed port with a given certificate (for a program that has both
  // compiled in); tests that use one port must not run side by side.
  HttpsServer(const nlohmann::json& script, const FixedAddress& address) { start(script, address); }

  ~HttpsServer() {
    stdin_.reset();  // the server ends at its end of file
    server_.end();
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

 private:
  void start(const nlohmann::json& script, const FixedAddress& address) {
    // The local server is reached directly, whatever proxy the environment names.
    setenv("no_proxy", "127.0.0.1", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
    ca_file_ = address.cert;
    const auto script_file = dir_.write("script.json", script.dump());
    record_file_ = dir_ / "requests.jsonl";

    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    platform::linux::UniqueFd out_read(out[0]), out_write(out[1]);
    if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    platform::linux::UniqueFd in_read(in[0]);
    stdin_.reset(in[1]);
    const auto log = dir_ / "server.log";
    const platform::linux::UniqueFd err(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    const bool http2 = version_ == HttpVersion::Http2;
    const std::string server =
        std::string(MIRVO_SOURCE_DIR) + (http2 ? "/tests/support/http2_server.mjs" : "/tests/support/https_server.py");
    server_ = ChildProcess(
        {http2 ? "node" : "/usr/bin/python3", server, "--cert", address.cert, "--key", address.key, "--script",
         script_file.string(), "--record", record_file_.string(), "--port", std::to_string(address.port)},
        {.in = in_read.get(), .out = out_write.get(), .err = err.get()});
    out_write.reset();
    const std::string line = read_line(out_read.get());
    if (line.empty()) throw std::runtime_error("the HTTPS server did not start: " + read_file(log));
    port_ = std::stoi(line);
  }

 public:
  int port() const { return port_; }
  // "https://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // The server's certificate, to be trusted by the client under test.
  const std::string& ca_file() const { return ca_file_; }

  // Every line of the record file (requests and events), in the order written.
  std::vector<nlohmann::json> records() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(record_file_));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  // The requests received so far, in the order of arrival.
  std::vector<RecordedRequest> requests() const {
    std::vector<RecordedRequest> out;
    for (const auto& r : records()) {
      if (!r.contains("method")) continue;
      RecordedRequest request{r["method"], r["path"], {}, detail::hex_decode(r["body_hex"].get<std::string>())};
      for (const auto& h : r["headers"]) request.headers.emplace_back(h[0], h[1]);
      out.push_back(std::move(request));
    }
    return out;
  }

 private:
  HttpVersion version_ = HttpVersion::Http1;
  TempDir dir_;
  std::string ca_file_;
  std::filesystem::path record_file_;
  platform::linux::UniqueFd stdin_;
  ChildProcess server_;
  int port_ = 0;
};

}  // namespace mirvo::test
