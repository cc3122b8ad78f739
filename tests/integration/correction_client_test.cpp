/*
 * Runs pipeline::correct_text against a scripted local HTTPS server, over HTTP/1.1 and HTTP/2, and
 * checks three things for each call: the returned Result, the requests the server recorded, and
 * the timing lines written to a diagnostic log in a temporary directory. The fixture builds
 * CorrectionOptions from the server's URL and CA file, gives it a shared CorrectionStop and a 200
 * ms grace, and routes every log message into that log. Parameterised suites cover request body
 * encoding, how answers and statuses are read, redirects, replies with a broken head, Stop
 * handling, concurrency and proxies. correction_request_body and http::status_text are also tested
 * on their own, without a server.
 */
#include "pipeline/correction_client.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include "util/http_status.hpp"

#include <thread>

#include "host/diagnostics.hpp"
#include "platform/memory/fixed_folders.hpp"
#include "support/https_server.hpp"
#include "support/log_lines.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace mirvo;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

namespace {

// MatchesRegex must match a whole line, so each test appends the exact expected length. For
// example, "3" for "Hej" matches "length=3" but would not match "length=30".
constexpr const char* kStart = R"(\[native\] correct_text start: length=)";
// Tests append the expected status text, such as "200 OK". The line appears only once the head of
// the final answer has arrived, so calls that never get a head log no such line.
constexpr const char* kResponse = R"(\[native\] backend response received after [0-9]+ ms, status=)";
// Expected only when a corrected text is returned; every failing case in the tests ends before
// this line.
constexpr const char* kDone = R"(\[native\] correct_text done: total=[0-9]+ ms, json=[0-9]+ ms)";

// A TCP socket bound to a free loopback port; without listening it refuses connections.
struct LoopbackSocket {
  // The address is zero-initialised, so it binds to port 0 and the kernel picks a free port, which
  // getsockname reads back. SOCK_CLOEXEC keeps the descriptor out of child processes started by
  // the test.
  explicit LoopbackSocket(bool listening) : fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname both reads and overwrites this length.
    socklen_t length = sizeof address;
    // The chain stops at its first failing call, and any failure throws, so a constructed object
    // always holds a bound socket and a known port.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listening && listen(fd, 1) != 0) || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("cannot set up a loopback socket");
    // The port arrives in network byte order; it is converted before being put into URLs.
    port = ntohs(address.sin_port);
  }
  // Copying is deleted below so that each descriptor is closed exactly once.
  ~LoopbackSocket() { close(fd); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd;
  int port = 0;
};

// The server learns (within 5 s) that the client went away from an answer it was sending.
bool server_hears_the_client_close(const test::HttpsServer& server) {
  // Polls 500 times at 10 ms intervals, about 5 s in all, and returns true as soon as any record
  // carries the event closed_by_client; records without an "event" member read as an empty string.
  for (int i = 0; i < 500; ++i) {
    for (const auto& r : server.records())
      if (r.value("event", "") == "closed_by_client") return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A correction call whose timing lines go to a real diagnostic log, as in the program.
class CorrectionClient : public ::testing::Test {
 protected:
  // Builds the URL from the server's path (default "/correct") and trusts the server's own CA
  // file; the language defaults to "da".
  Result<std::string> correct(const test::HttpsServer& server, std::string_view text, std::string_view language = "da",
                              std::string_view path = "/correct") {
    return correct_at(server.url(path), server.ca_file(), text, language);
  }
  // Takes the URL and CA file as given, so tests can aim at refusing sockets, a proxy or an
  // untrusted certificate.
  Result<std::string> correct_at(std::string url, std::string ca_file, std::string_view text,
                                 std::string_view language = "da") {
    pipeline::CorrectionOptions options;
    options.url = std::move(url);
    options.ca_file = std::move(ca_file);
    // Shares the fixture's stop with tray threads in the tests; raising it affects only calls made
    // through this fixture.
    options.stop = stop_;
    // AnEarlierRunsStopLeavesALaterRequestAlone waits 300 ms, which is longer than this grace.
    options.stop_grace = std::chrono::milliseconds(200);
    return pipeline::correct_text(
        text, language, [this](std::string_view m) { (void)host::write_diagnostic_log(folders_, m); }, options);
  }
  // Reads back the messages from the log file that write_diagnostic_log fills for these folders,
  // in the order they were written.
  std::vector<std::string> log() const { return test::log_messages(dir_ / "data/logs/mirvo.log"); }

  // Declared before folders_ because members are initialised in declaration order, and folders_ is
  // built from dir_.path().
  test::TempDir dir_;
  platform::memory::FixedFolders folders_ = platform::memory::FixedFolders::under(dir_.path());
  // Each test gets a fresh stop, so a Stop raised in one test cannot reach another.
  std::shared_ptr<pipeline::CorrectionStop> stop_ = std::make_shared<pipeline::CorrectionStop>();
};

// The same case against an HTTP/1.1 server and an HTTP/2-only server.
class BothVersions : public CorrectionClient, public ::testing::WithParamInterface<test::HttpVersion> {};

// Produces test-name suffixes such as "PostsCompactJsonAndAnswersTheCorrectedText/<version>" from
// the version's to_string.
std::string version_name(const ::testing::TestParamInfo<test::HttpVersion>& info) { return to_string(info.param); }

// Reused in Combine for every suite that runs against both server versions.
const auto kBothVersions = ::testing::Values(test::HttpVersion::Http1, test::HttpVersion::Http2);

TEST_P(BothVersions, PostsCompactJsonAndAnswersTheCorrectedText) {
  // The server's script maps each path to its answer; here /correct returns a 200 with this body.
  test::HttpsServer server(json{{"/correct", {{"body", R"({"correctedText":"Hej med dig"})"}}}}, GetParam());

  // Compares the Result with the expected string through std::expected's equality with a value,
  // which fails on an error result.
  EXPECT_EQ(correct(server, "Hej"), "Hej med dig");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/correct");
  // The body is compact with "language" first: 2+8+4+1+6+1+5 characters plus the braces, colons
  // and quotes add up to the 30 bytes checked next.
  EXPECT_EQ(r.body, R"({"language":"da","text":"Hej"})");
  EXPECT_EQ(r.body.size(), 30u);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  // Content-Length must agree with the 30-byte body, so the body is sent in one piece of known
  // size rather than chunked.
  EXPECT_EQ(r.header("Content-Length"), "30");
  EXPECT_EQ(r.header("Accept"), "*/*");
  EXPECT_EQ(r.header("User-Agent"), std::nullopt);
  // No Expect header means the client does not wait for a 100 Continue before sending the body.
  EXPECT_EQ(r.header("Expect"), std::nullopt);
  // Exactly three lines in this order: start with length 3, the response with its status, then
  // done.
  EXPECT_THAT(log(), ElementsAre(MatchesRegex(std::string(kStart) + "3"),
                                 MatchesRegex(std::string(kResponse) + "200 OK"), MatchesRegex(kDone)));
}

TEST_F(CorrectionClient, SendsTextUnchangedAndCountsItsLengthInBytes) {
  test::HttpsServer server(json{{"/correct", {{"body", R"({"correctedText":"æøå"})"}}}});

  // The language given here ("en") replaces the default and shows up in the body.
  EXPECT_EQ(correct(server, "æøå", "en"), "æøå");

  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"language":"en","text":"æøå"})");  // UTF-8, not \u escapes
  ASSERT_FALSE(log().empty());
  // Each of æ, ø and å is two UTF-8 bytes, so the logged length is 6, not 3.
  EXPECT_THAT(log()[0], MatchesRegex(std::string(kStart) + "6"));
}

TEST_F(CorrectionClient, SendsALongTextWholeInOneRequest) {
  const std::string text(9000, 'x');  // 3000 UTF-16 units of three UTF-8 bytes at most
  test::HttpsServer server(json{{"/correct", {{"body", R"({"correctedText":"ok"})"}}}});

  EXPECT_EQ(correct(server, text), "ok");
  ASSERT_EQ(server.requests().size(), 1u);
  // The body must be the exact concatenation, so the 9000 bytes are neither cut nor split across
  // requests.
  EXPECT_EQ(server.requests()[0].body, R"({"language":"da","text":")" + text + R"("})");
}

struct BodyCase {
  const char* name;
  std::string text;
  std::string language;
  std::string body;
};

// Calls correction_request_body directly with no server, checking the exact bytes.
class RequestBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(RequestBody, IsCompactJsonWithLanguageFirst) {
  // Exact string equality, so key order, whitespace and every escape choice all count.
  EXPECT_EQ(pipeline::correction_request_body(GetParam().text, GetParam().language), GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestBody,
    ::testing::Values(BodyCase{"Plain", "Hej", "da", R"({"language":"da","text":"Hej"})"},
                      BodyCase{"Empty", "", "", R"({"language":"","text":""})"},
                      BodyCase{"Escapes", "a\"b\\c\nd\te\x01", "en",
                               R"({"language":"en","text":"a\"b\\c\nd\te\u0001"})"},
                      BodyCase{"BeyondAscii", "æ–😀", "da", "{\"language\":\"da\",\"text\":\"æ–😀\"}"},
                      BodyCase{"SlashAndDelKept", "a/b\x7f", "x", "{\"language\":\"x\",\"text\":\"a/b\x7f\"}"}),
    [](const auto& info) { return std::string(info.param.name); });

// One scripted answer of the service and what the call makes of it.
struct AnswerCase {
  // Used as the test-name prefix.
  const char* name;
  // Script for /correct, using keys such as body, status, chunked, interim, hold_body,
  // close_mid_body, endless and body_base64.
  json answer;
  std::optional<std::string> corrected;  // else the error below
  // The exact error text expected when corrected is empty.
  std::string error;
  std::string status;  // status text in the response line
  // Whether the done line follows the start and response lines; it does for every success case and
  // for no failure case.
  bool done_line;
};

// Each answer runs on both HTTP versions, giving two tests per AnswerCase.
class ServiceAnswer : public CorrectionClient,
                      public ::testing::WithParamInterface<std::tuple<AnswerCase, test::HttpVersion>> {};

TEST_P(ServiceAnswer, GivesTheResultAndLogLines) {
  // The tuple holds the case and the server's HTTP version.
  const auto& [c, version] = GetParam();
  test::HttpsServer server(json{{"/correct", c.answer}}, version);

  const auto result = correct(server, "Hej");

  // A case with a corrected text requires a value equal to it; otherwise it requires an error with
  // exactly the case's text.
  if (c.corrected) {
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, *c.corrected);
  } else {
    // The streamed message is only built when the assertion fails, which means the result holds a
    // value, so dereferencing it there is valid.
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), c.error);
  }
  // The start line and the response line are expected in every case, since each scripted answer
  // delivers a full head.
  std::vector<::testing::Matcher<std::string>> lines = {MatchesRegex(std::string(kStart) + "3"),
                                                        MatchesRegex(std::string(kResponse) + c.status)};
  if (c.done_line) lines.push_back(MatchesRegex(kDone));
  // ElementsAreArray needs the exact count and order, so an extra or missing line fails the test.
  EXPECT_THAT(log(), ::testing::ElementsAreArray(lines));
}

// Expected when the body reads as one JSON value but has no top-level string correctedText: null,
// a number or an object as the member, a differently named or nested member, an empty object, an
// array, null or a bare string.
const std::string kNoText = "Backend returnerede ikke nogen rettet tekst";
// Expected when the body cannot be read as exactly one JSON value: no body, an empty body,
// something that is not JSON, two values, a byte order mark, bad UTF-8, a connection cut mid-body,
// a NUL byte, too deep nesting, an oversized or endless body.
const std::string kUnreadable = "Kunne ikke læse backend-svar: error decoding response body";

// Success cases take the top-level string as it is, including an empty one or one with spaces
// around it. They also accept chunked bodies, a 103 interim head, statuses 201 and 299, whitespace
// around the JSON value, and a repeated member, where the last one counts. Statuses from 300 up
// fail by their status text while hold_body keeps the body back. The 4,000,000-letter text passes
// and the 4,200,000-letter text fails; they lie below and above the 4 MiB bound of 4,194,304
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceAnswer,
    ::testing::Combine(
        ::testing::Values(
            AnswerCase{"EmptyTextWithExtraMembers",
                       {{"body", R"({"id":7,"correctedText":"","notes":[1,{"a":null}]})"}},
                       "",
                       "",
                       "200 OK",
                       true},
            AnswerCase{"SurroundingWhitespace",
                       {{"body", " \n{\"correctedText\":\" Hej \"}\r\n "}},
                       " Hej ",
                       "",
                       "200 OK",
                       true},
            AnswerCase{
                "ChunkedBody", {{"body", R"({"correctedText":"x"})"}, {"chunked", true}}, "x", "", "200 OK", true},
            AnswerCase{"AfterAnInterimHead",
                       {{"interim", {103}}, {"body", R"({"correctedText":"x"})"}},
                       "x",
                       "",
                       "200 OK",
                       true},
            AnswerCase{
                "Status201", {{"status", 201}, {"body", R"({"correctedText":"x"})"}}, "x", "", "201 Created", true},
            AnswerCase{"Status299",
                       {{"status", 299}, {"body", R"({"correctedText":"x"})"}},
                       "x",
                       "",
                       "299 <unknown status code>",
                       true},
            AnswerCase{"NullText", {{"body", R"({"correctedText":null})"}}, std::nullopt, kNoText, "200 OK", false},
            AnswerCase{"NumberText", {{"body", R"({"correctedText":5})"}}, std::nullopt, kNoText, "200 OK", false},
            AnswerCase{"ObjectText", {{"body", R"({"correctedText":{}})"}}, std::nullopt, kNoText, "200 OK", false},
            AnswerCase{
                "OtherMemberOnly", {{"body", R"({"corrected_text":"x"})"}}, std::nullopt, kNoText, "200 OK", false},
            AnswerCase{"EmptyObject", {{"body", "{}"}}, std::nullopt, kNoText, "200 OK", false},
            AnswerCase{"Array", {{"body", R"([{"correctedText":"x"}])"}}, std::nullopt, kNoText, "200 OK", false},
            AnswerCase{"JsonNull", {{"body", "null"}}, std::nullopt, kNoText, "200 OK", false},
            AnswerCase{"JsonString", {{"body", R"("x")"}}, std::nullopt, kNoText, "200 OK", false},
            AnswerCase{"NoContent", {{"status", 204}}, std::nullopt, kUnreadable, "204 No Content", false},
            AnswerCase{"EmptyBody", {{"body", ""}}, std::nullopt, kUnreadable, "200 OK", false},
            AnswerCase{"NotJson", {{"body", "<html>Bad gateway</html>"}}, std::nullopt, kUnreadable, "200 OK", false},
            AnswerCase{
                "TwoValues", {{"body", R"({"correctedText":"x"} {})"}}, std::nullopt, kUnreadable, "200 OK", false},
            AnswerCase{"ByteOrderMark",
                       {{"body", "\xEF\xBB\xBF{\"correctedText\":\"x\"}"}},
                       std::nullopt,
                       kUnreadable,
                       "200 OK",
                       false},
            AnswerCase{"InvalidUtf8",
                       {{"body_base64", "eyJjb3JyZWN0ZWRUZXh0IjoiwCJ9"}},
                       std::nullopt,
                       kUnreadable,
                       "200 OK",
                       false},
            AnswerCase{"ClosedMidBody",
                       {{"body", R"({"correctedText":"a rather long corrected text"})"}, {"close_mid_body", true}},
                       std::nullopt,
                       kUnreadable,
                       "200 OK",
                       false},
            // Failing statuses: the body is held back, so a client that waited for it would hang.
            AnswerCase{"Status300",
                       {{"status", 300}, {"body", "{}"}, {"hold_body", true}},
                       std::nullopt,
                       "Backend returnerede fejl: 300 Multiple Choices",
                       "300 Multiple Choices",
                       false},
            AnswerCase{"Status404",
                       {{"status", 404}, {"body", "{}"}, {"hold_body", true}},
                       std::nullopt,
                       "Backend returnerede fejl: 404 Not Found",
                       "404 Not Found",
                       false},
            AnswerCase{"Status418",
                       {{"status", 418}, {"body", "{}"}, {"hold_body", true}},
                       std::nullopt,
                       "Backend returnerede fejl: 418 I'm a teapot",
                       "418 I'm a teapot",
                       false},
            AnswerCase{"Status500",
                       {{"status", 500}, {"body", R"({"correctedText":"x"})"}, {"hold_body", true}},
                       std::nullopt,
                       "Backend returnerede fejl: 500 Internal Server Error",
                       "500 Internal Server Error",
                       false},
            AnswerCase{"Status511",
                       {{"status", 511}, {"body", "{}"}, {"hold_body", true}},
                       std::nullopt,
                       "Backend returnerede fejl: 511 Network Authentication Required",
                       "511 Network Authentication Required",
                       false},
            AnswerCase{"Status599",
                       {{"status", 599}, {"body", "{}"}, {"hold_body", true}},
                       std::nullopt,
                       "Backend returnerede fejl: 599 <unknown status code>",
                       "599 <unknown status code>",
                       false},
            AnswerCase{"RedirectWithoutLocation",
                       {{"status", 302}, {"body", "{}"}},
                       std::nullopt,
                       "Backend returnerede fejl: 302 Found",
                       "302 Found",
                       false},
            // Exactly one JSON value: a NUL byte is no end of the text.
            AnswerCase{"TrailingNulAndBytes",
                       {{"body_base64", "eyJjb3JyZWN0ZWRUZXh0IjoieCJ9AGdhcmJhZ2U="}},
                       std::nullopt,
                       kUnreadable,
                       "200 OK",
                       false},
            AnswerCase{"NulInsideTheValue",
                       {{"body_base64", "eyJjb3JyZWN0ZWRUZXh0IjoieAAifQ=="}},
                       std::nullopt,
                       kUnreadable,
                       "200 OK",
                       false},
            // The same NUL written as an escape is refused alike.
            AnswerCase{"EscapedNulInTheText",
                       {{"body", R"({"correctedText":"a\u0000b"})"}},
                       std::nullopt,
                       kUnreadable,
                       "200 OK",
                       false},
            AnswerCase{"LastOfTwoMembersCounts",
                       {{"body", R"({"correctedText":1,"correctedText":"to"})"}},
                       "to",
                       "",
                       "200 OK",
                       true},
            AnswerCase{"NestedMemberDoesNotCount",
                       {{"body", R"({"a":{"correctedText":"x"}})"}},
                       std::nullopt,
                       kNoText,
                       "200 OK",
                       false},
            // Deep nesting is read without being built.
            AnswerCase{"DeepNestingBesideTheText",
                       {{"body", R"({"n":)" + std::string(1'000'000, '[') + std::string(1'000'000, ']') +
                                     R"(,"correctedText":"dyb"})"}},
                       "dyb",
                       "",
                       "200 OK",
                       true},
            AnswerCase{
                "NestingBomb", {{"body", std::string(3'000'000, '[')}}, std::nullopt, kUnreadable, "200 OK", false},
            // An answer is bounded: 4 MiB and more is no correction.
            AnswerCase{"LargeButBounded",
                       {{"body", R"({"correctedText":")" + std::string(4'000'000, 'a') + R"("})"}},
                       std::string(4'000'000, 'a'),
                       "",
                       "200 OK",
                       true},
            AnswerCase{"BeyondTheBound",
                       {{"body", R"({"correctedText":")" + std::string(4'200'000, 'a') + R"("})"}},
                       std::nullopt,
                       kUnreadable,
                       "200 OK",
                       false},
            AnswerCase{"EndlessBody",
                       {{"body", std::string(65536, '[')}, {"endless", true}},
                       std::nullopt,
                       kUnreadable,
                       "200 OK",
                       false}),
        kBothVersions),
    [](const auto& info) {
      // Names look like "NullText_" followed by the version's to_string, keeping the names of the
      // two versions distinct.
      return std::string(std::get<0>(info.param).name) + "_" + to_string(std::get<1>(info.param));
    });

// The body is held back after a 503 head, so this only passes if the client returns the status
// error without reading the body and then closes the connection, which the server notices within 5
// s.
TEST_P(BothVersions, ClosesTheConnectionOfAFailingStatusWithoutReadingTheBody) {
  test::HttpsServer server(json{{"/correct", {{"status", 503}, {"body", "{}"}, {"hold_body", true}}}}, GetParam());

  EXPECT_EQ(correct(server, "Hej"), std::unexpected("Backend returnerede fejl: 503 Service Unavailable"));

  EXPECT_TRUE(server_hears_the_client_close(server));
}

// No head ever arrives, so neither a response line nor a done line is logged; the error names the
// URL that was tried.
TEST_F(CorrectionClient, UnreachableServiceLogsOnlyTheStartLine) {
  // A bound socket that does not listen refuses connections.
  const LoopbackSocket refusing(/*listening=*/false);
  // A URL to a port on which connecting fails.
  const std::string url = "https://127.0.0.1:" + std::to_string(refusing.port) + "/correct";

  const auto result = correct_at(url, "", "Hej");

  EXPECT_EQ(result, std::unexpected("Kunne ikke kontakte backend: error sending request for url (" + url + ")"));
  EXPECT_THAT(log(), ElementsAre(MatchesRegex(std::string(kStart) + "3")));
}

// The handshake fails against an unrelated CA, so the server records no request, and the error
// reads the same as for a service that cannot be reached.
TEST_F(CorrectionClient, RefusesAServerWhoseCertificateIsNotTrusted) {
  test::HttpsServer server(json{{"/correct", {{"body", R"({"correctedText":"x"})"}}}});
  test::TempDir other;
  // Kept in its own temporary directory, apart from the server's files.
  const auto unrelated_ca = other / "ca.pem";
  // Another self-signed certificate: valid, but not the server's.
  test::detail::run_checked({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                             "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", (other / "key.pem").string(), "-out",
                             unrelated_ca.string(), "-days", "2", "-subj", "/CN=127.0.0.1"});

  const auto result = correct_at(server.url("/correct"), unrelated_ca.string(), "Hej");

  EXPECT_EQ(result, std::unexpected("Kunne ikke kontakte backend: error sending request for url (" +
                                    server.url("/correct") + ")"));
  // Nothing reached the server's request handling, so the text was never sent under the wrong
  // trust.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_THAT(log(), ElementsAre(MatchesRegex(std::string(kStart) + "3")));
}

// /correct redirects to /r1, /r1 to /r2 and so on; /r<hops> answers.
json redirect_chain(int hops, int status) {
  json script = json::object();
  for (int i = 0; i < hops; ++i)
    script[i == 0 ? "/correct" : "/r" + std::to_string(i)] = {{"status", status},
                                                              {"redirect", "/r" + std::to_string(i + 1)}};
  script["/r" + std::to_string(hops)] = {{"body", R"({"correctedText":"fulgt"})"}};
  return script;
}

// 307 keeps the method and body, so all 11 requests are POSTs and the last one, to /r10, carries
// the full original body.
TEST_P(BothVersions, FollowsTenRedirectsKeepingThePost) {
  test::HttpsServer server(redirect_chain(10, 307), GetParam());

  EXPECT_EQ(correct(server, "Hej"), "fulgt");

  const auto requests = server.requests();
  // The original request plus ten followed redirects.
  ASSERT_EQ(requests.size(), 11u);
  EXPECT_EQ(requests.back().path, "/r10");
  EXPECT_EQ(requests.back().method, "POST");
  EXPECT_EQ(requests.back().body, R"({"language":"da","text":"Hej"})");
  // Only the answer's own head is logged, not the redirects'.
  EXPECT_THAT(log(), ElementsAre(MatchesRegex(std::string(kStart) + "3"),
                                 MatchesRegex(std::string(kResponse) + "200 OK"), MatchesRegex(kDone)));
}

// With 11 hops, the response from /r10 is an eleventh redirect. The client refuses to follow it,
// so the error names /r10, /r11 is never requested, and the server sees 11 requests.
TEST_P(BothVersions, GivesUpAfterTenRedirects) {
  test::HttpsServer server(redirect_chain(11, 308), GetParam());

  EXPECT_EQ(correct(server, "Hej"), std::unexpected("Kunne ikke kontakte backend: error following redirect for url (" +
                                                    server.url("/r10") + ")"));
  EXPECT_EQ(server.requests().size(), 11u);
  // Only the start line is logged: a redirect head is not the answer, and no answer came.
  EXPECT_THAT(log(), ElementsAre(MatchesRegex(std::string(kStart) + "3")));
}

TEST_P(BothVersions, RefusesARedirectToAnotherScheme) {
  // The Location points to a file: URL, a scheme other than https.
  test::HttpsServer server(json{{"/correct", {{"status", 302}, {"redirect", "file:///etc/passwd"}}}}, GetParam());

  const auto result = correct(server, "Hej");

  ASSERT_FALSE(result.has_value());
  // Only the prefix is checked, so the test does not fix which URL the message names.
  EXPECT_THAT(result.error(), ::testing::StartsWith("Kunne ikke kontakte backend: error following redirect for url ("));
  EXPECT_THAT(log(), ElementsAre(MatchesRegex(std::string(kStart) + "3")));
}

// Only 301, 302, 303, 307 and 308 are redirects; any other head with a Location is the
// answer, and the text is not sent on.
class NotARedirect : public CorrectionClient,
                     public ::testing::WithParamInterface<std::tuple<int, test::HttpVersion>> {};

// 300, 304, 305 and 306 with a Location are the answer itself, so the result is the status error
// from status_text and /r1 is never asked.
TEST_P(NotARedirect, IsTheAnswerAndTheTextStaysWhereItWas) {
  const auto& [status, version] = GetParam();
  test::HttpsServer server(
      json{{"/correct", {{"status", status}, {"redirect", "/r1"}, {"body", "{}"}, {"hold_body", true}}},
           {"/r1", {{"body", R"({"correctedText":"videre"})"}}}},
      version);

  EXPECT_EQ(correct(server, "Hej"), std::unexpected("Backend returnerede fejl: " + http::status_text(status)));

  // One request means the redirect target was not contacted and the text went no further.
  EXPECT_EQ(server.requests().size(), 1u);
  // The failing head is logged as a response line; as with other failing statuses, no done line
  // follows.
  EXPECT_THAT(log(), ElementsAre(MatchesRegex(std::string(kStart) + "3"),
                                 MatchesRegex(std::string(kResponse) + http::status_text(status))));
}

INSTANTIATE_TEST_SUITE_P(Statuses, NotARedirect,
                         ::testing::Combine(::testing::Values(300, 304, 305, 306), kBothVersions),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) + "_" + to_string(std::get<1>(info.param));
                         });

// The text never leaves over plain HTTP, whatever kind of redirect asks for it.
class RedirectToPlainHttp : public CorrectionClient,
                            public ::testing::WithParamInterface<std::tuple<int, test::HttpVersion>> {};

TEST_P(RedirectToPlainHttp, IsNotFollowed) {
  const auto& [status, version] = GetParam();
  // A listening plain socket that the redirect points to; no test code accepts on it.
  const LoopbackSocket plain(/*listening=*/true);
  const std::string target = "http://127.0.0.1:" + std::to_string(plain.port) + "/correct";
  // Every redirect status points at the plain http URL, absolute and with the listener's port.
  test::HttpsServer server(json{{"/correct", {{"status", status}, {"redirect", target}}}}, version);

  // The error names the original https URL, whose answer asked for the refused redirect.
  EXPECT_EQ(correct(server, "Hej"), std::unexpected("Kunne ikke kontakte backend: error following redirect for url (" +
                                                    server.url("/correct") + ")"));

  // With a zero timeout, poll reports POLLIN at once if a connection is waiting on the listener,
  // so a result of 0 shows nothing connected.
  pollfd waiting{plain.fd, POLLIN, 0};
  EXPECT_EQ(poll(&waiting, 1, 0), 0) << "something connected to the plain HTTP address";
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_THAT(log(), ElementsAre(MatchesRegex(std::string(kStart) + "3")));
}

// All five redirect statuses, each on both versions.
INSTANTIATE_TEST_SUITE_P(Statuses, RedirectToPlainHttp,
                         ::testing::Combine(::testing::Values(301, 302, 303, 307, 308), kBothVersions),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param)) + "_" + to_string(std::get<1>(info.param));
                         });

TEST_P(BothVersions, FollowsARelativeRedirectOverHttps) {
  // The server's script supplies the redirect target from the "{base}" template with the path
  // /v2/correct.
  test::HttpsServer server(json{{"/correct", {{"status", 308}, {"redirect", "{base}/v2/correct"}}},
                                {"/v2/correct", {{"body", R"({"correctedText":"flyttet"})"}}}},
                           GetParam());
  EXPECT_EQ(correct(server, "Hej"), "flyttet");
  ASSERT_EQ(server.requests().size(), 2u);
  // The second request, made by following the 308, carries the same POST body.
  EXPECT_EQ(server.requests()[1].body, R"({"language":"da","text":"Hej"})");
}

// Replies that end before their head is complete, or are not HTTP at all: no answer came.
struct CutCase {
  const char* name;
  // Sent as is by the server in place of a scripted answer.
  std::string raw;
};

class HeadCutShort : public CorrectionClient, public ::testing::WithParamInterface<CutCase> {};

// Each reply ends before a complete final head, or has no HTTP head at all, so the call fails as
// if the service were not reached: no response line, and the error names the URL.
TEST_P(HeadCutShort, IsAFailureToReachTheService) {
  test::HttpsServer server(json{{"/correct", {{"raw", GetParam().raw}}}});

  EXPECT_EQ(correct(server, "Hej"), std::unexpected("Kunne ikke kontakte backend: error sending request for url (" +
                                                    server.url("/correct") + ")"));
  EXPECT_THAT(log(), ElementsAre(MatchesRegex(std::string(kStart) + "3")));
}

// Covers an empty reply, a non-HTTP banner, a JSON body without a head, and heads cut after the
// status line, inside a header, after a header, or after a 103 interim head. These run only on the
// server's default version.
INSTANTIATE_TEST_SUITE_P(Replies, HeadCutShort,
                         ::testing::Values(CutCase{"AfterTheStatusLine", "HTTP/1.1 200 OK\r\n"},
                                           CutCase{"InsideAHeader", "HTTP/1.1 200 OK\r\nContent-Type: applica"},
                                           CutCase{"AfterAHeader", "HTTP/1.1 200 OK\r\nContent-Length: 22\r\n"},
                                           CutCase{"AfterAnInterimHead",
                                                   "HTTP/1.1 103 Early Hints\r\n\r\nHTTP/1.1 200 OK\r\n"},
                                           CutCase{"NothingAtAll", ""}, CutCase{"NotHttp", "SSH-2.0-OpenSSH_9.2p1\r\n"},
                                           CutCase{"JsonWithoutAHead", R"({"correctedText":"x"})"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A Stop from the tray: a request that began before it does not read on. An endless body
// ends, whether the Stop came before its head or while it was being read.
struct StopCase {
  const char* name;
  // How long the server waits before sending the head.
  double head_delay;  // seconds
  // When the tray thread raises the stop, counted from the thread's start.
  int stop_after_ms;
};

class StopDuringTheBody : public CorrectionClient,
                          public ::testing::WithParamInterface<std::tuple<StopCase, test::HttpVersion>> {};

// The body never ends, so the call returns only because the stop ends the read. The head was
// logged, but there is no done line, and the server must see the client close.
TEST_P(StopDuringTheBody, EndsAnEndlessBody) {
  const auto& [c, version] = GetParam();
  test::HttpsServer server(
      json{{"/correct", {{"body", std::string(1024, ' ')}, {"endless", true}, {"delay", c.head_delay}}}}, version);
  // The delay is captured by value, so the thread does not depend on the structured binding.
  std::thread tray([this, after = c.stop_after_ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(after));
    stop_->raise();
  });
  const auto result = correct(server, "Hej");
  // Joined before any check, so the stop has been raised and the thread is finished before the
  // fixture is torn down.
  tray.join();

  EXPECT_EQ(result, std::unexpected(kUnreadable));
  EXPECT_TRUE(server_hears_the_client_close(server));
  EXPECT_THAT(log(),
              ElementsAre(MatchesRegex(std::string(kStart) + "3"), MatchesRegex(std::string(kResponse) + "200 OK")));
}

// WhileReading raises the stop at 300 ms while the body is flowing. BeforeTheHead raises it at 100
// ms, 400 ms before the head arrives, and the body must still end.
INSTANTIATE_TEST_SUITE_P(Cases, StopDuringTheBody,
                         ::testing::Combine(::testing::Values(StopCase{"WhileReading", 0.0, 300},
                                                              StopCase{"BeforeTheHead", 0.5, 100}),
                                            kBothVersions),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + to_string(std::get<1>(info.param));
                         });

// The wait for the head is not cut short: the answer still comes, is logged and read.
TEST_P(BothVersions, AStopLetsTheAnswerOfTheWaitingRequestComplete) {
  // The stop comes 500 ms before the head, and the short body still has to be read and returned
  // with all three log lines.
  test::HttpsServer server(json{{"/correct", {{"body", R"({"correctedText":"sent"})"}, {"delay", 0.6}}}}, GetParam());
  std::thread tray([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop_->raise();
  });
  const auto result = correct(server, "Hej");
  tray.join();

  EXPECT_EQ(result, "sent");
  EXPECT_THAT(log(), ElementsAre(MatchesRegex(std::string(kStart) + "3"),
                                 MatchesRegex(std::string(kResponse) + "200 OK"), MatchesRegex(kDone)));
}

TEST_F(CorrectionClient, AnEarlierRunsStopLeavesALaterRequestAlone) {
  // More than 64 KiB of leading spaces, chunked and delayed 0.3 s, so reading lasts long enough
  // for a live stop to matter.
  test::HttpsServer server(
      json{{"/correct",
            {{"body", std::string(65536, ' ') + R"({"correctedText":"x"})"}, {"chunked", true}, {"delay", 0.3}}}});
  // The stop is raised before the call begins and then ages past the 200 ms grace.
  stop_->raise();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // older than the grace
  // The full body has to be read despite the earlier stop.
  EXPECT_EQ(correct(server, "Hej"), "x");
}

// Four calls on separate threads share one fixture, one server and one log file.
TEST_F(CorrectionClient, ConcurrentCallsEachGetTheirOwnAnswer) {
  test::HttpsServer server(json{{"/correct", {{"body", R"({"correctedText":"samme"})"}, {"delay", 0.2}}}});

  // Sized before the threads start, so no element moves while a thread writes to it; each lambda
  // writes only its own element.
  std::vector<Result<std::string>> results(4);
  std::vector<std::thread> threads;
  for (auto& r : results) threads.emplace_back([&] { r = correct(server, "Hej"); });
  for (auto& t : threads) t.join();

  for (const auto& r : results) EXPECT_EQ(r, "samme");
  EXPECT_EQ(server.requests().size(), 4u);
  // 12 lines = 4 calls × 3 lines (start, response, done), so no log line is lost while the calls
  // write at the same time.
  EXPECT_EQ(log().size(), 12u);
}

TEST_F(CorrectionClient, GoesThroughTheProxyThatTheEnvironmentNames) {
  // A stand-in proxy: accepts one connection, keeps its request head, and closes.
  const LoopbackSocket listener(/*listening=*/true);
  std::string head;
  // Writes head from its own thread; the test reads head only after join.
  std::thread proxy([&] {
    const int client = accept(listener.fd, nullptr, nullptr);
    if (client < 0) return;
    char buffer[1024];
    ssize_t n;
    // Reads in chunks of up to 1024 bytes until the blank line ends the head, or until end of
    // stream or an error.
    while (head.find("\r\n\r\n") == std::string::npos && (n = read(client, buffer, sizeof buffer)) > 0)
      head.append(buffer, static_cast<std::size_t>(n));
    close(client);
  });
  test::ScopedEnv proxy_var("https_proxy", "http://127.0.0.1:" + std::to_string(listener.port));
  // Both spellings are cleared so that no exclusion can route the request around the proxy.
  test::ScopedEnv no_proxy("no_proxy", std::nullopt);
  test::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);

  // The .invalid host is never resolved by the test, since the request must go through the proxy.
  const auto result = correct_at("https://correction.invalid/correct", "", "Hej");
  // Joined before head is checked, so the proxy thread's writes are visible here.
  proxy.join();

  EXPECT_EQ(result, std::unexpected("Kunne ikke kontakte backend: error sending request for url "
                                    "(https://correction.invalid/correct)"));
  // An https URL through an http proxy must open a CONNECT tunnel to host:443, the https default
  // port, since the URL names no port.
  EXPECT_THAT(head, ::testing::StartsWith("CONNECT correction.invalid:443 HTTP/1.1\r\n"));
}

// Passes an empty sink and leaves the stop at its default; the call still returns the text.
TEST_F(CorrectionClient, WorksWithoutALogSink) {
  test::HttpsServer server(json{{"/correct", {{"body", R"({"correctedText":"x"})"}}}});
  pipeline::CorrectionOptions options;
  options.url = server.url("/correct");
  options.ca_file = server.ca_file();
  EXPECT_EQ(pipeline::correct_text("Hej", "da", {}, options), "x");
}

// Instantiated after all BothVersions tests, with names taken from version_name.
INSTANTIATE_TEST_SUITE_P(Versions, BothVersions, kBothVersions, version_name);

TEST(CorrectionServiceUrl, IsTheCompiledInAbsoluteAddress) {
  // The constant must be an https URL whose host has no slash and whose path is exactly /correct.
  EXPECT_THAT(std::string(pipeline::kCorrectionServiceUrl), MatchesRegex("https://[^/]+/correct"));
  // Default options point at that constant, so leaving url unset reaches the compiled-in service.
  EXPECT_EQ(pipeline::CorrectionOptions{}.url, pipeline::kCorrectionServiceUrl);
}

struct StatusCase {
  int code;
  const char* text;
};

class StatusText : public ::testing::TestWithParam<StatusCase> {};

// The text is the code, a space and its reason phrase.
TEST_P(StatusText, IsTheCodeAndItsReasonPhrase) { EXPECT_EQ(http::status_text(GetParam().code), GetParam().text); }

// Unregistered codes such as 306, 419, 509 and 599 fall back to "<unknown status code>"; 203 is
// spelled without a hyphen.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusText,
    ::testing::Values(StatusCase{100, "100 Continue"}, StatusCase{103, "103 Early Hints"}, StatusCase{200, "200 OK"},
                      StatusCase{203, "203 Non Authoritative Information"}, StatusCase{207, "207 Multi-Status"},
                      StatusCase{226, "226 IM Used"}, StatusCase{306, "306 <unknown status code>"},
                      StatusCase{308, "308 Permanent Redirect"}, StatusCase{413, "413 Payload Too Large"},
                      StatusCase{414, "414 URI Too Long"}, StatusCase{418, "418 I'm a teapot"},
                      StatusCase{419, "419 <unknown status code>"}, StatusCase{422, "422 Unprocessable Entity"},
                      StatusCase{451, "451 Unavailable For Legal Reasons"},
                      StatusCase{509, "509 <unknown status code>"},
                      StatusCase{511, "511 Network Authentication Required"},
                      StatusCase{599, "599 <unknown status code>"}),
    [](const auto& info) { return std::to_string(info.param.code); });

}  // namespace
