// The shell's logic without a display: argument getters, command names, routing,
// answers, the main-thread queue, page serving and the plugins over doubles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include "platform/memory/memory_pasteboard.hpp"
#include "shell/args.hpp"
#include "shell/bridge.hpp"
#include "shell/main_queue.hpp"
#include "shell/plugins.hpp"
#include "shell/serve.hpp"
#include "shell/url.hpp"

namespace mirvo::shell {
namespace {

using nlohmann::json;

// Collects the answers that calls receive.
struct Answers {
  std::vector<Result<json>> got;
  // Builds an Invocation whose reply callback appends to got. The default caller is the main
  // window at kOrigin, so calls pass the origin check unless a test passes another caller. The
  // callback captures this, so the Answers must outlive every Invocation it makes, including one
  // moved into another thread.
  Invocation call(std::string name, json payload = json::object(), Caller caller = {"main", std::string(kOrigin)}) {
    return Invocation(std::move(name), std::move(payload), std::move(caller),
                      [this](Result<json> r) { got.push_back(std::move(r)); });
  }
  // Records a test failure unless exactly one answer arrived, then returns that answer's error
  // text. An empty list or a successful first answer yields a marker string, so the comparison
  // fails rather than reading an error that is not there.
  std::string only_error() const {
    EXPECT_EQ(got.size(), 1u);
    return got.empty() || got[0] ? std::string("<no error>") : got[0].error();
  }
};

// --- argument getters

struct ArgCase {
  const char* label;
  json payload;
  const char* key;
  // Anything other than the first three kinds falls through to the strings getter.
  const char* kind;  // string | boolean | integer | strings
  // nullopt means the getter must succeed; a successful value itself is never compared.
  std::optional<std::string> error;
};

class ArgsTest : public ::testing::TestWithParam<ArgCase> {};

// Every case runs on a call named set_tray_status with key value, which is why each expected error
// starts with kPrefix.
TEST_P(ArgsTest, GetterAnswersValueOrTextNamingCommandAndKey) {
  const ArgCase& c = GetParam();
  Answers a;
  Invocation call = a.call("set_tray_status", c.payload);
  std::optional<std::string> error;
  const std::string kind = c.kind;
  if (kind == "string") {
    if (auto r = args::string(call, c.key); !r) error = r.error();
  } else if (kind == "boolean") {
    if (auto r = args::boolean(call, c.key); !r) error = r.error();
  } else if (kind == "integer") {
    if (auto r = args::integer(call, c.key); !r) error = r.error();
  } else {
    if (auto r = args::strings(call, c.key); !r) error = r.error();
  }
  EXPECT_EQ(error, c.error);
}

// Shared head of every getter error: key and command in backticks, then the decoder's reason after
// the colon.
const std::string kPrefix = "invalid args `value` for command `set_tray_status`: ";

// Cases cover plain success, an empty string, ignored extra keys, a missing key (whose reason
// names command and key a second time), wrong scalar types, a payload that is not an object, and
// sequences with a bad element or of the wrong shape. The label lambda turns each case's label
// into its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArgsTest,
    ::testing::Values(
        ArgCase{"string", {{"value", "ready"}}, "value", "string", std::nullopt},
        ArgCase{"empty_string", {{"value", ""}}, "value", "string", std::nullopt},
        ArgCase{"extra_keys_ignored", {{"value", "x"}, {"other", 1}}, "value", "string", std::nullopt},
        ArgCase{"missing", json::object(), "value", "string",
                kPrefix + "command set_tray_status missing required key value"},
        ArgCase{"null", {{"value", nullptr}}, "value", "string", kPrefix + "invalid type: null, expected a string"},
        ArgCase{"number", {{"value", 5}}, "value", "string", kPrefix + "invalid type: integer `5`, expected a string"},
        ArgCase{"string_for_flag",
                {{"value", "true"}},
                "value",
                "boolean",
                kPrefix + "invalid type: string \"true\", expected a boolean"},
        ArgCase{"flag", {{"value", false}}, "value", "boolean", std::nullopt},
        ArgCase{"payload_not_object", json("raw bytes"), "value", "string",
                kPrefix + "invalid type: string \"raw bytes\", expected a map of named arguments"},
        ArgCase{"float_for_integer",
                {{"value", 1.5}},
                "value",
                "integer",
                kPrefix + "invalid type: floating point `1.5`, expected an integer"},
        ArgCase{"strings", {{"value", {"a", "b"}}}, "value", "strings", std::nullopt},
        ArgCase{"strings_with_number",
                {{"value", {"a", 1}}},
                "value",
                "strings",
                kPrefix + "invalid type: integer `1`, expected a string in the sequence"},
        ArgCase{"object_for_strings",
                {{"value", {{"a", 1}}}},
                "value",
                "strings",
                kPrefix + "invalid type: map, expected a sequence of strings"}),
    [](const auto& info) { return std::string(info.param.label); });

// invalid_text builds the same prefix for a value that decoded but was rejected afterwards, here
// an offer that parsed yet does not belong to this run.
TEST(ArgsInvalid, AValueThatDecodedButIsNotValidGetsTheSameForm) {
  Answers a;
  Invocation call = a.call("plugin:updater|download_and_install", {{"offer", {{"rid", 7}}}});
  EXPECT_EQ(args::invalid_text(call, "offer", "not an offer of this run"),
            "invalid args `offer` for command `plugin:updater|download_and_install`: not an offer of this run");
  // Answering before scope end keeps the drop from adding an unanswered rejection to the Answers.
  call.resolve();
}

// --- plugin command names

struct NameCase {
  const char* name;
  // nullopt means parsing must fail with the fixed format text that names the whole input.
  std::optional<std::pair<std::string, std::string>> parsed;
};

class PluginNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PluginNameTest, Parses) {
  const auto r = parse_plugin_command(GetParam().name);
  if (!GetParam().parsed) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "invalid plugin command name " + std::string(GetParam().name) + ": expected plugin:<group>|<operation>");
    return;
  }
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->group, GetParam().parsed->first);
  EXPECT_EQ(r->operation, GetParam().parsed->second);
}

// Only the first bar splits, so plugin:a|b|c gives operation b|c. A missing bar, an empty group or
// operation, or a missing plugin: prefix each fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginNameTest,
    ::testing::Values(NameCase{"plugin:app|version", std::pair{"app", "version"}},
                      NameCase{"plugin:global-shortcut|unregister_all", std::pair{"global-shortcut", "unregister_all"}},
                      NameCase{"plugin:a|b|c", std::pair{"a", "b|c"}}, NameCase{"plugin:app", std::nullopt},
                      NameCase{"plugin:|version", std::nullopt}, NameCase{"plugin:app|", std::nullopt},
                      NameCase{"plugin", std::nullopt}));

// --- answers

TEST(InvocationTest, AnsweredExactlyOnceAndRejectedWhenDropped) {
  Answers a;
  {
    Invocation call = a.call("one");
    // The first answer wins; later resolve or reject calls return false and add nothing to got.
    EXPECT_TRUE(call.resolve(json("first")));
    EXPECT_FALSE(call.reject("second"));
    EXPECT_FALSE(call.resolve(json(2)));
    EXPECT_TRUE(call.answered());
  }
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(*a.got[0], json("first"));

  // Dropping a call that was never answered rejects it with unanswered_text naming the command.
  Answers dropped;
  { Invocation call = dropped.call("forgotten"); }
  EXPECT_EQ(dropped.only_error(), unanswered_text("forgotten"));

  // Moving hands the channel over; only the last holder's drop rejects.
  Answers moved;
  {
    Invocation call = moved.call("moved");
    // After the move only taken holds the reply channel, so destroying the moved-from call at
    // scope end adds nothing, as the single-answer check below confirms.
    Invocation taken = std::move(call);
    EXPECT_TRUE(moved.got.empty());
    // The reply runs on the worker thread; join completes before moved.got is read.
    std::thread([c = std::move(taken)]() mutable { c.resolve(json(true)); }).join();
  }
  ASSERT_EQ(moved.got.size(), 1u);
  EXPECT_EQ(*moved.got[0], json(true));
}

// --- bridge messages

// `depth` arrays, one inside the other, around `inner`.
std::string nested(std::size_t depth, const std::string& inner = "1") {
  // For example nested(2) gives [[1]].
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// A message whose args are `args` (JSON text); the message object adds one level.
std::string invoke_text(const std::string& args) { return R"({"cmd":"invoke","name":"echo","args":)" + args + "}"; }

struct MessageCase {
  const char* label;
  std::string text;
  std::optional<json> args;  // absent: the message is refused
};

class BridgeMessageTest : public testing::TestWithParam<MessageCase> {};

TEST_P(BridgeMessageTest, ReadsInvokeMessagesAndRefusesTheRest) {
  const auto message = parse_bridge_message(GetParam().text);
  if (!GetParam().args) {
    ASSERT_FALSE(message);
    // Every refusal, whatever the cause, gives the same kInvalidBridgeMessage text.
    EXPECT_EQ(message.error(), kInvalidBridgeMessage);
    return;
  }
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->name, "echo");
  EXPECT_EQ(message->args, *GetParam().args);
}

// nested_json(2) is [[1]], the parsed form of nested(2).
json nested_json(std::size_t depth) {
  json v = 1;
  for (std::size_t i = 0; i < depth; ++i) v = json::array({std::move(v)});
  return v;
}

// The message object counts as one level, so args may nest one level fewer than
// kMaxBridgeMessageDepth, and kDeepest + 1 arrays inside the object exceed the limit.
constexpr std::size_t kDeepest = kMaxBridgeMessageDepth - 1;  // args inside the message object

// Cases pin the depth limit exactly and one past it, show that brackets inside a string count
// nothing, and refuse 100000-deep arrays, objects, a deep value under another key and an unclosed
// run. The rest are wrong shapes; a message with no args key reads as an empty object.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeMessageTest,
    testing::Values(
        MessageCase{"plain", invoke_text(R"({"a":[1,"x"],"b":null})"), json{{"a", {1, "x"}}, {"b", nullptr}}},
        MessageCase{"no_args", R"({"cmd":"invoke","name":"echo"})", json::object()},
        MessageCase{"deepest_allowed", invoke_text(nested(kDeepest)), nested_json(kDeepest)},
        MessageCase{"brackets_in_text_count_nothing", invoke_text(R"({"t":")" + std::string(500, '[') + R"("})"),
                    json{{"t", std::string(500, '[')}}},
        MessageCase{"one_level_too_deep", invoke_text(nested(kDeepest + 1)), std::nullopt},
        MessageCase{"arrays_100000_deep", invoke_text(nested(100'000)), std::nullopt},
        MessageCase{"objects_100000_deep", invoke_text([] {
                      // Builds {"a": repeated 100000 times around 1, then closes every object.
                      std::string s;
                      for (int i = 0; i < 100'000; ++i) s += R"({"a":)";
                      return s + "1" + std::string(100'000, '}');
                    }()),
                    std::nullopt},
        MessageCase{"deep_beside_the_args", R"({"cmd":"invoke","name":"echo","x":)" + nested(100'000) + "}",
                    std::nullopt},
        MessageCase{"deep_and_unclosed", invoke_text(std::string(100'000, '[')), std::nullopt},
        MessageCase{"not_json", "not json", std::nullopt}, MessageCase{"empty", "", std::nullopt},
        MessageCase{"not_an_object", R"(["invoke","echo"])", std::nullopt},
        MessageCase{"cmd_not_text", R"({"cmd":5,"name":"echo"})", std::nullopt},
        MessageCase{"other_cmd", R"({"cmd":"listen","name":"echo"})", std::nullopt},
        MessageCase{"name_missing", R"({"cmd":"invoke"})", std::nullopt},
        MessageCase{"name_not_text", R"({"cmd":"invoke","name":["echo"]})", std::nullopt}),
    [](const testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.label); });

// --- routing

class RecordingPlugin : public Plugin {
 public:
  std::string_view group() const override { return "demo"; }
  // Logs every operation it is offered and declines all but known without answering, leaving the
  // bridge to answer.
  bool handle(std::string_view operation, Invocation& call) override {
    seen.emplace_back(operation);
    if (operation != "known") return false;
    call.resolve(json("plugin answer"));
    return true;
  }
  std::vector<std::string> seen;
};

class BridgeTest : public ::testing::Test {
 protected:
  // The bridge gets the allowed origin, a grant check and an app-command handler. The grant check
  // logs each query as group|op@label@origin and allows only the main window, for group demo or
  // for window|is_visible alone.
  BridgeTest()
      : bridge(
            std::string(kOrigin),
            [this](std::string_view group, std::string_view op, std::string_view label, std::string_view origin) {
              grants_asked.push_back(std::string(group) + "|" + std::string(op) + "@" + std::string(label) + "@" +
                                     std::string(origin));
              return label == "main" && (group == "demo" || (group == "window" && op == "is_visible"));
            },
            [this](Invocation& call) {
              handled.push_back(call.name());
              if (call.name() != "set_tray_status") return false;
              call.resolve(nullptr);
              return true;
            }) {
    bridge.add_plugin(plugin);
  }
  // Declared before bridge, like both logs, so all three exist when bridge's constructor runs and
  // its callbacks can use them.
  RecordingPlugin plugin;
  std::vector<std::string> grants_asked;
  std::vector<std::string> handled;
  Bridge bridge;
  Answers a;
};

TEST_F(BridgeTest, AppCommandsGoToTheHandlerWithoutGrantCheck) {
  // App commands reach the handler directly; no grant query is made.
  bridge.dispatch(a.call("set_tray_status"));
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(*a.got[0], json(nullptr));
  EXPECT_TRUE(grants_asked.empty());
}

TEST_F(BridgeTest, DeclinedNamesAreRejectedWithNotFound) {
  // Matching is exact: a different name, changed case, a trailing space or a prefix all give not
  // found.
  for (const char* name : {"paste_text", "Set_tray_status", "set_tray_status ", "set_tray"}) {
    Answers one;
    bridge.dispatch(one.call(name));
    EXPECT_EQ(one.only_error(), "command " + std::string(name) + " not found");
  }
}

TEST_F(BridgeTest, PluginCallsAreGrantCheckedThenRouted) {
  bridge.dispatch(a.call("plugin:demo|known"));
  ASSERT_EQ(a.got.size(), 1u);
  EXPECT_EQ(*a.got[0], json("plugin answer"));
  // The grant check sees the name split into group and operation plus the caller's label and
  // origin; the app handler is never consulted for plugin names.
  EXPECT_EQ(grants_asked, std::vector<std::string>{"demo|known@main@mirvo://localhost"});
  EXPECT_TRUE(handled.empty());
}

// Four failures: window|show is not granted, a window labelled other is refused even for demo, the
// demo plugin declines unknown, and window|is_visible is granted but no window plugin is
// registered.
TEST_F(BridgeTest, RefusalsAndUnavailableOperationsNameTheOperation) {
  Answers refused, other_window, unknown_op, no_plugin;
  bridge.dispatch(refused.call("plugin:window|show"));
  EXPECT_EQ(refused.only_error(), refused_text({"window", "show"}, {"main", std::string(kOrigin)}));
  EXPECT_NE(refused.only_error().find("window|show"), std::string::npos);
  bridge.dispatch(other_window.call("plugin:demo|known", json::object(), {"other", std::string(kOrigin)}));
  EXPECT_EQ(other_window.only_error(), refused_text({"demo", "known"}, {"other", std::string(kOrigin)}));
  bridge.dispatch(unknown_op.call("plugin:demo|unknown"));
  EXPECT_EQ(unknown_op.only_error(), unavailable_text({"demo", "unknown"}));
  bridge.dispatch(no_plugin.call("plugin:window|is_visible"));
  EXPECT_EQ(no_plugin.only_error(), unavailable_text({"window", "is_visible"}));
  // Refused calls never reach the plugin, so the declined operation is the only one it saw.
  EXPECT_EQ(plugin.seen, std::vector<std::string>{"unknown"});
}

// The origin check comes before both app and plugin routing, so a foreign caller reaches neither
// the handler nor the plugin.
TEST_F(BridgeTest, ForeignOriginsReachNothing) {
  for (const char* name : {"set_tray_status", "plugin:demo|known"}) {
    Answers one;
    bridge.dispatch(one.call(name, json::object(), {"main", "https://example.com"}));
    EXPECT_EQ(one.only_error(), foreign_origin_text(name, "https://example.com"));
  }
  EXPECT_TRUE(handled.empty());
  EXPECT_TRUE(plugin.seen.empty());
}

TEST_F(BridgeTest, MalformedPluginNameIsRejected) {
  // A plugin: name with no bar fails with the same text parse_plugin_command gives.
  bridge.dispatch(a.call("plugin:demo"));
  EXPECT_EQ(a.only_error(), "invalid plugin command name plugin:demo: expected plugin:<group>|<operation>");
}

// --- the main-thread queue

TEST(MainQueueTest, RunsPostedWorkOnTheDrainingThreadAndReleasesWaitersOnClose) {
  std::atomic<int> wakes = 0;
  // The wake callback counts how often the queue asks its owner to drain.
  MainQueue queue([&] { ++wakes; });
  const auto drainer = std::this_thread::get_id();
  std::thread::id ran_on;
  std::atomic<bool> waited = false;
  std::thread worker([&] {
    // The worker blocks in post_and_wait until its work has run on the draining thread; true means
    // it ran.
    EXPECT_TRUE(queue.post_and_wait([&] { ran_on = std::this_thread::get_id(); }));
    waited = true;
  });
  // This thread acts as the main thread, draining until the worker reports it was released.
  while (!waited) {
    queue.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  EXPECT_EQ(ran_on, drainer);
  EXPECT_GE(wakes.load(), 1);

  // A waiter whose work never runs is let go by close().
  std::atomic<int> outcome = -1;
  std::thread late([&] { outcome = queue.post_and_wait([] {}) ? 1 : 0; });
  while (wakes.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  queue.close();
  late.join();
  // 0 means post_and_wait returned false because its work never ran.
  EXPECT_EQ(outcome.load(), 0);
  // After close, post refuses new work.
  EXPECT_FALSE(queue.post([] {}));
}

// --- page serving

struct ServeCase {
  const char* request;
  const char* served;  // which file's bytes answer
  const char* type;
};

class ServeTest : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeTest, FindsTheFileOrFallsBackToTheDocument) {
  // The resolver knows five keys and returns each key as its own bytes, so served names the file
  // that was found.
  const AssetResolver resolver = [](std::string_view key) -> std::optional<Asset> {
    for (const char* k : {"/index.html", "/assets/app.js", "/about.html", "/docs/index.html", "/a b.css"})
      if (key == k) return Asset{std::string(k), ""};
    return std::nullopt;
  };
  const auto asset = serve(resolver, GetParam().request);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->bytes, GetParam().served);
  EXPECT_EQ(asset->content_type, GetParam().type);
}

// An empty path or / serves index.html, a trailing slash is dropped, an extensionless path finds
// name.html or name/index.html, and %20 decodes to a space. An unknown path falls back to the
// document, and its type is that of the served file, not of the requested .png.
INSTANTIATE_TEST_SUITE_P(Cases, ServeTest,
                         ::testing::Values(ServeCase{"/", "/index.html", "text/html"},
                                           ServeCase{"", "/index.html", "text/html"},
                                           ServeCase{"/index.html", "/index.html", "text/html"},
                                           ServeCase{"/assets/app.js", "/assets/app.js", "text/javascript"},
                                           ServeCase{"/assets/app.js/", "/assets/app.js", "text/javascript"},
                                           ServeCase{"/about", "/about.html", "text/html"},
                                           ServeCase{"/docs", "/docs/index.html", "text/html"},
                                           ServeCase{"/a%20b.css", "/a b.css", "text/css"},
                                           ServeCase{"/no/such/file.png", "/index.html", "text/html"}));

TEST(UrlTest, OriginsOfAddresses) {
  // origin lowercases scheme and host, keeps the port and drops path, query, fragment and user
  // info. The host is taken whole, so a longer host that starts with localhost is its own origin.
  EXPECT_EQ(url::origin("mirvo://localhost/index.html"), "mirvo://localhost");
  EXPECT_EQ(url::origin("MIRVO://LocalHost"), "mirvo://localhost");
  EXPECT_EQ(url::origin("http://localhost:1420/src?x#y"), "http://localhost:1420");
  EXPECT_EQ(url::origin("https://user@example.com/"), "https://example.com");
  EXPECT_EQ(url::origin("mirvo://localhost.evil.com/"), "mirvo://localhost.evil.com");
  // Schemes with no host, empty text and a relative path all give the text null.
  for (const char* none : {"about:blank", "data:text/html,hi", "javascript:alert(1)", "mailto:a@b", "", "/x"})
    EXPECT_EQ(url::origin(none), "null") << none;
  // External links ignore scheme case; https and tel are external, while file and javascript are
  // not.
  EXPECT_TRUE(url::is_external_link("HTTPS://example.com"));
  EXPECT_TRUE(url::is_external_link("tel:+45"));
  EXPECT_FALSE(url::is_external_link("file:///etc/passwd"));
  EXPECT_FALSE(url::is_external_link("javascript:x"));
}

// --- plugins over doubles

TEST(ClipboardPluginTest, ReadsAndWritesPlainTextWithItsTexts) {
  auto board = std::make_shared<platform::memory::MemoryPasteboard>();
  ClipboardPlugin plugin(board);

  Answers empty;
  auto read = empty.call("plugin:clipboard-manager|read_text");
  // handle returns true for an operation it owns even when the answer is an error; an empty board
  // answers kClipboardEmpty.
  ASSERT_TRUE(plugin.handle("read_text", read));
  EXPECT_EQ(empty.only_error(), kClipboardEmpty);

  Answers write;
  auto w = write.call("plugin:clipboard-manager|write_text", {{"text", "hej æøå"}});
  ASSERT_TRUE(plugin.handle("write_text", w));
  ASSERT_EQ(write.got.size(), 1u);
  EXPECT_TRUE(write.got[0]);
  EXPECT_EQ(board->get(platform::PasteboardType::String), "hej æøå");
  // Zero open handles after the write means the plugin closed every pasteboard handle it opened.
  EXPECT_EQ(board->handles_open(), 0);

  Answers back;
  auto r = back.call("plugin:clipboard-manager|read_text");
  ASSERT_TRUE(plugin.handle("read_text", r));
  ASSERT_EQ(back.got.size(), 1u);
  EXPECT_EQ(*back.got[0], json("hej æøå"));

  Answers bad;
  auto w3 = bad.call("plugin:clipboard-manager|write_text", json::object());
  ASSERT_TRUE(plugin.handle("write_text", w3));
  // A missing text key gives the args getter's error naming the full command.
  EXPECT_EQ(bad.only_error(),
            "invalid args `text` for command `plugin:clipboard-manager|write_text`: command "
            "plugin:clipboard-manager|write_text missing required key text");

  Answers unknown;
  auto u = unknown.call("plugin:clipboard-manager|read_image");
  // An operation the plugin does not own is declined and left unanswered for the bridge.
  EXPECT_FALSE(plugin.handle("read_image", u));
  EXPECT_FALSE(u.answered());
}

// A write that the system does not take is a failure with the clipboard's text,
// whether the pasteboard refuses the text or the publication of it (on X11: the
// server refuses the selection ownership, and the earlier owner keeps the clipboard).
TEST(ClipboardPluginTest, RefusedWritesFail) {
  using Refusal = void (platform::memory::MemoryPasteboard::*)(bool);
  // Each case switches one refusal on through a member pointer and gives the board's expected
  // contents afterward. A refused set leaves the board empty; a refused publication keeps the
  // earlier String and Rtf entries.
  const struct {
    const char* label;
    Refusal refuse;
    std::map<platform::PasteboardType, std::string> left;
  } cases[] = {
      {"set refused", &platform::memory::MemoryPasteboard::refuse_sets, {}},
      {"publication refused",
       &platform::memory::MemoryPasteboard::refuse_commits,
       {{platform::PasteboardType::String, "gammel"}, {platform::PasteboardType::Rtf, "{\\rtf1 gammel}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh board per case keeps one case's refusal out of the next.
    auto board = std::make_shared<platform::memory::MemoryPasteboard>();
    board->put(platform::PasteboardType::String, "gammel");
    board->put(platform::PasteboardType::Rtf, "{\\rtf1 gammel}");
    ((*board).*c.refuse)(true);
    ClipboardPlugin plugin(board);
    Answers refused;
    auto w = refused.call("plugin:clipboard-manager|write_text", {{"text", "ny"}});
    ASSERT_TRUE(plugin.handle("write_text", w));
    // The error is the clipboard prefix followed by the write-refused text.
    EXPECT_EQ(refused.only_error(), std::string(kClipboardErrorPrefix) + std::string(kClipboardWriteRefused));
    EXPECT_EQ(board->contents(), c.left);
    EXPECT_EQ(board->handles_open(), 0);
  }
}

// enable fails without changing state while refuse is set; disable always succeeds.
class FakeAutostart : public platform::Autostart {
 public:
  bool is_enabled() const override { return on; }
  Result<void> enable() override {
    if (refuse) return fail("Permission denied (os error 13)");
    on = true;
    return {};
  }
  Result<void> disable() override {
    on = false;
    return {};
  }
  bool on = false;
  bool refuse = false;
};

TEST(AutostartPluginTest, PassesStateAndErrorsThrough) {
  auto autostart = std::make_shared<FakeAutostart>();
  AutostartPlugin plugin(autostart);
  // Runs one operation and returns its first answer; at() throws if the plugin answered nothing.
  const auto run = [&](const char* op) {
    Answers a;
    auto call = a.call(op);
    EXPECT_TRUE(plugin.handle(op, call));
    return a.got.at(0);
  };
  EXPECT_EQ(*run("is_enabled"), json(false));
  EXPECT_TRUE(run("enable"));
  EXPECT_EQ(*run("is_enabled"), json(true));
  EXPECT_TRUE(run("disable"));
  autostart->refuse = true;
  // The platform's error text passes through unchanged, and the failed enable leaves autostart
  // off.
  EXPECT_EQ(run("enable").error(), "Permission denied (os error 13)");
  EXPECT_EQ(*run("is_enabled"), json(false));
}

TEST(UpdaterPluginTest, AnswersNotAvailableWithoutAnUpdater) {
  // Default-constructed, it answers each of its four operations with kUpdaterUnavailable and
  // declines any other name.
  UpdaterPlugin plugin;
  for (const char* op : {"check", "download", "download_and_install", "install"}) {
    Answers a;
    auto call = a.call(op);
    EXPECT_TRUE(plugin.handle(op, call));
    EXPECT_EQ(a.only_error(), kUpdaterUnavailable);
  }
  Answers a;
  // Declared after a, so other is destroyed first and its drop rejection lands in a while a still
  // exists.
  auto other = a.call("nope");
  EXPECT_FALSE(plugin.handle("nope", other));
}

}  // namespace
}  // namespace mirvo::shell
