/*
 * Integration tests of check_for_update and http_get against local HTTPS servers. The Check
 * fixture serves a temporary folder through UpdateServer; publish writes the manifest at
 * updates/latest.json and, given a status, a sibling ".status" file holding it, and config points
 * the updater there as version 0.1.17 for linux/x86_64/app, trusting the server's certificate
 * file. A table of manifests checks for an offer, no offer, or an exact or prefix error; further
 * tests cover a body with no end, redirects, request headers and URL placeholders, an untrusted
 * certificate and a non-HTTPS endpoint.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/https_server.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "updater/http.hpp"
#include "updater/updater.hpp"

using namespace mirvo::updater;
using mirvo::test::TempDir;
using mirvo::test::UpdateServer;

namespace {

// A local HTTPS update server whose manifest each test writes.
class Check : public ::testing::Test {
 protected:
  UpdaterConfig config() const {
    UpdaterConfig c;
    c.endpoint = server.url("updates/latest.json");
    c.current_version = "0.1.17";
    c.target = PlatformTarget{"linux", "x86_64", "app"};
    c.ca_file = server.cert_file();
    return c;
  }
  // A status of 0 writes no status file, leaving the server's default answer.
  void publish(const std::string& body, int status = 0) {
    files.write("updates/latest.json", body);
    if (status) files.write("updates/latest.json.status", std::to_string(status));
  }

  TempDir files;
  UpdateServer server{files.path()};
};

// Two entries, one keyed with the bundle type and one without; the text starts at the "platforms"
// key with no braces, so it is spliced into a manifest object after a comma.
const std::string kEntries = R"("platforms":{"linux-x86_64-app":{"url":"https://h/app.tgz","signature":"S1"},)"
                             R"("linux-x86_64":{"url":"https://h/plain.tgz","signature":"S2"}})";

// `levels` arrays, each inside the one before.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// A newer manifest whose ignored field nests `levels` arrays (the manifest object itself
// is one more level).
std::string newer_with_nesting(std::size_t levels) {
  // With the manifest object as one more level, 63 gives a depth of 64, the bound, and 64 gives
  // 65, one beyond it.
  return R"({"version":"0.2.0","ignored":)" + nested(levels) + "," + kEntries + "}";
}

struct CheckCase {
  const char* name;
  std::string body;
  int status;
  std::string offered;  // "" for no update
  std::string error;    // exact, or a prefix when it ends in "…"
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckAgainstServer : public Check, public ::testing::WithParamInterface<CheckCase> {};

// A non-empty error means failure is expected; otherwise an empty offered means the check succeeds
// with no offer.
TEST_P(CheckAgainstServer, Answers) {
  const auto& c = GetParam();
  publish(c.body, c.status);
  const auto result = check_for_update(config());
  if (!c.error.empty()) {
    ASSERT_FALSE(result);
    // The ellipsis is several bytes in UTF-8, so its length is taken from std::string("…").size()
    // rather than counted as one.
    if (c.error.ends_with("…"))
      EXPECT_TRUE(result.error().starts_with(c.error.substr(0, c.error.size() - std::string("…").size())))
          << result.error();
    else
      EXPECT_EQ(result.error(), c.error);
    return;
  }
  ASSERT_TRUE(result) << result.error();
  if (c.offered.empty()) {
    // The result holds an optional offer; empty means nothing newer.
    EXPECT_FALSE(*result);
  } else {
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->version, c.offered);
  }
}

// A 204 answer means no update even with a body that is not JSON, and 201 counts as success;
// "Name" takes the version from a name with a leading v; "NestedAndNotJson" never closes its
// brackets, so depth is refused before the parse error; in "LargerThanOneMiB" the notes alone are
// 1 << 20 = 1048576 bytes, so the whole body exceeds the limit.
INSTANTIATE_TEST_SUITE_P(
    Manifests, CheckAgainstServer,
    ::testing::Values(
        CheckCase{"NoContent", "", 204, "", ""}, CheckCase{"NoContentWithStrayBody", "{not json", 204, "", ""},
        CheckCase{"Newer", R"({"version":"0.2.0",)" + kEntries + "}", 0, "0.2.0", ""},
        CheckCase{"NewerWithStatus201", R"({"version":"0.2.0",)" + kEntries + "}", 201, "0.2.0", ""},
        CheckCase{"Equal", R"({"version":"0.1.17",)" + kEntries + "}", 0, "", ""},
        CheckCase{"NotNewer", R"({"version":"0.1.3",)" + kEntries + "}", 0, "", ""},
        CheckCase{"PreReleaseOfSameVersion", R"({"version":"0.1.17-beta",)" + kEntries + "}", 0, "", ""},
        CheckCase{"Name", R"({"name":"v0.3.0",)" + kEntries + "}", 0, "0.3.0", ""},
        CheckCase{"NotFound", R"({"version":"0.2.0",)" + kEntries + "}", 404, "",
                  "Could not fetch a valid release JSON from the remote"},
        CheckCase{"ServerError", "oops", 500, "", "Could not fetch a valid release JSON from the remote"},
        CheckCase{"NotJson", "<html>hello</html>", 0, "", "[json.exception.parse_error.101] parse error at line 1…"},
        CheckCase{"BadPubDate", R"({"version":"0.2.0","pub_date":"yesterday",)" + kEntries + "}", 0, "",
                  "invalid value for `pub_date`: …"},
        // Bounds on what the endpoint may answer: refused with a clear error, nothing kept.
        CheckCase{"NestedToTheBound", newer_with_nesting(63), 0, "0.2.0", ""},
        CheckCase{"NestedOneLevelDeeper", newer_with_nesting(64), 0, "",
                  "the release JSON is nested deeper than 64 levels"},
        CheckCase{"Nested100000Levels", newer_with_nesting(100000), 0, "",
                  "the release JSON is nested deeper than 64 levels"},
        CheckCase{"NestedAndNotJson", R"({"version":"0.2.0","ignored":)" + std::string(100000, '['), 0, "",
                  "the release JSON is nested deeper than 64 levels"},
        CheckCase{
            "LargerThanOneMiB",
            R"({"version":"0.2.0",)" + kEntries + R"(,"notes":")" + std::string(std::size_t{1} << 20, 'x') + R"("})", 0,
            "", "the response body is larger than the limit of 1048576 bytes"},
        CheckCase{"NeitherKey",
                  R"({"version":"0.1.0","platforms":{"darwin-aarch64":{"url":"https://h/m","signature":"S"}}})", 0, "",
                  "None of the fallback platforms `linux-x86_64-app, linux-x86_64` were found in the response "
                  "`platforms` object"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Check, AnEndlessBodyStopsAtTheSizeBound) {
  // Only 4096 bytes are written, so the size error can come only from the server sending more than
  // that; the check must stop at the bound rather than wait for the body's end.
  files.write("updates/latest.json.endless", R"({"version":"0.2.0","notes":")" + std::string(4096, 'x'));
  const auto result = check_for_update(config());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the response body is larger than the limit of 1048576 bytes");
}

// Redirects are followed over HTTPS only, and at most ten times.
TEST(CheckRedirects, AreFollowedOverHttpsOnlyAndAtMostTenTimes) {
  const std::string manifest = R"({"version":"0.2.0",)" + kEntries + "}";
  nlohmann::json script = {{"/latest.json", {{"body", manifest}}},
                           {"/moved", {{"redirect", "{base}/latest.json"}}},
                           {"/to-http", {{"redirect", "http://127.0.0.1:1/latest.json"}}}};
  // hop0 to hop10 each lead to the next and hop11 answers, so reaching it from hop0 takes 11
  // redirects, one more than ten.
  for (int i = 0; i < 11; ++i)
    script["/hop" + std::to_string(i)] = {{"redirect", "{base}/hop" + std::to_string(i + 1)}};
  script["/hop11"] = {{"body", manifest}};
  mirvo::test::HttpsServer server(script);
  UpdaterConfig c;
  c.current_version = "0.1.17";
  c.target = PlatformTarget{"linux", "x86_64", "app"};
  c.ca_file = server.ca_file();

  c.endpoint = server.url("/moved");
  const auto moved = check_for_update(c);
  ASSERT_TRUE(moved && *moved) << (moved ? "no offer" : moved.error());
  EXPECT_EQ((*moved)->version, "0.2.0");

  // The redirect target is plain HTTP on port 1; the error must name the scheme.
  c.endpoint = server.url("/to-http");
  const auto to_http = check_for_update(c);
  ASSERT_FALSE(to_http);
  EXPECT_NE(to_http.error().find("http"), std::string::npos) << to_http.error();

  c.endpoint = server.url("/hop0");
  const auto too_many = check_for_update(c);
  ASSERT_FALSE(too_many);
  EXPECT_NE(too_many.error().find("redirect"), std::string::npos) << too_many.error();
}

TEST_F(Check, SendsAcceptAndUserAgentAndFillsPlaceholders) {
  // A flat manifest with url and signature at its top level, with no platforms object, also gives
  // an offer.
  files.write("linux/x86_64/0.1.17/app.json", R"({"version":"0.2.0","url":"https://h/flat.tgz","signature":"S"})");
  auto c = config();
  // The arch placeholder is percent-encoded, yet the logged path shows it filled like the others.
  c.endpoint = server.url("{{target}}/%7B%7Barch%7D%7D/{{current_version}}/{{bundle_type}}.json");
  const auto result = check_for_update(c);
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(*result);
  EXPECT_EQ((*result)->url, "https://h/flat.tgz");
  // Each logged request is its path, Accept and User-Agent separated by tabs; the agent carries
  // the current version.
  EXPECT_EQ(server.requests(), "/linux/x86_64/0.1.17/app.json\tapplication/json\tmirvo-updater/0.1.17\n");
}

TEST_F(Check, AnUntrustedCertificateFailsWithTheClientsMessage) {
  publish(R"({"version":"0.2.0",)" + kEntries + "}");
  auto c = config();
  c.ca_file.reset();  // the system's roots do not know the test certificate
  const auto result = check_for_update(c);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("certificate"), std::string::npos) << result.error();
  // The handshake fails, so no request is logged.
  EXPECT_EQ(server.requests(), "");
}

TEST_F(Check, ANonHttpsEndpointIsNotContacted) {
  auto c = config();
  c.endpoint = "http://127.0.0.1:1/updates/latest.json";
  const auto result = check_for_update(c);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("http"), std::string::npos) << result.error();
}

}  // namespace

namespace {

// The limit is inclusive: a 100-byte body fails at max_body 10 and passes at exactly 100.
TEST_F(Check, BodiesBeyondTheLimitAreRefused) {
  files.write("big.bin", std::string(100, 'x'));
  HttpRequest request;
  request.url = server.url("big.bin");
  request.ca_file = server.cert_file();
  request.max_body = 10;
  const auto result = http_get(request);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the response body is larger than the limit of 10 bytes");
  request.max_body = 100;
  EXPECT_EQ(http_get(request).value().body, std::string(100, 'x'));
}

}  // namespace
