// The shell with a real web view under Xvfb: the page's calls, events, navigation
// rules, the hidden window's timers and window control.
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "gui/shell_harness.hpp"
#include "platform/clipboard_text.hpp"
#include "platform/linux/gtk_pasteboard.hpp"
#include "shell/args.hpp"
#include "support/selection_reply.hpp"
#include "support/slow_clipboard_owner.hpp"
#include "support/x_client_thread.hpp"

namespace {

// The reply handles of the page's calls that were released on another thread than the
// test's (the main thread). WebKit's own function does the release.
std::atomic<int> replies_released_off_main{0};
// Counts every release on any thread. Tests compare it before and after a run, so releases from
// earlier tests do not count.
std::atomic<int> replies_released{0};
// Initialised during static initialisation, on the thread that later runs the tests and the
// shell's loop.
const std::thread::id test_thread = std::this_thread::get_id();

}  // namespace

// Defined in the test executable, this symbol is found ahead of WebKit's for dynamically linked
// calls. It counts each release and forwards to the library's own function, which RTLD_NEXT
// locates once.
extern "C" void webkit_script_message_reply_unref(WebKitScriptMessageReply* reply) {
  using Unref = void (*)(WebKitScriptMessageReply*);
  static const auto real = reinterpret_cast<Unref>(dlsym(RTLD_NEXT, "webkit_script_message_reply_unref"));
  ++replies_released;
  if (std::this_thread::get_id() != test_thread) ++replies_released_off_main;
  real(reply);
}

namespace mirvo::test {
namespace {

using nlohmann::json;

class ShellPageTest : public ShellPage {};

// Covers commands handled by the test, plugin commands, refused and unavailable ones, argument
// errors, an unanswered call, calls answered from worker threads, and malformed raw messages.
TEST_F(ShellPageTest, PageCallsReachCommandsAndPluginsAndAreAnsweredOnce) {
  auto app = build(R"JS(
import {invoke, settle} from "/bridge.js";
const r = {};
r.echo = await settle(invoke("echo", {a: [1, "x"], b: null}));
r.unknown = await settle(invoke("nope"));
r.version = await settle(invoke("plugin:app|version"));
r.name = await settle(invoke("plugin:app|name"));
r.show = await settle(invoke("plugin:window|show"));
r.visible = await settle(invoke("plugin:window|is_visible"));
r.title = await settle(invoke("plugin:window|title"));
r.ungranted = await settle(invoke("plugin:clipboard-manager|read_text"));
r.unimplemented = await settle(invoke("plugin:app|bundle_type"));
r.missing = await settle(invoke("typed", {}));
r.wrong = await settle(invoke("typed", {value: 5}));
r.typed = await settle(invoke("typed", {value: "ok"}));
r.dropped = await settle(invoke("drop"));
r.tasks = await Promise.all([settle(invoke("later", {ms: 300})), settle(invoke("later", {ms: 10}))]);
r.object_message = await window.webkit.messageHandlers.mirvo.postMessage({cmd: "invoke", name: "echo", args: {o: 1}});
r.bad_message = await window.webkit.messageHandlers.mirvo.postMessage("not json");
r.bad_cmd = await window.webkit.messageHandlers.mirvo.postMessage({cmd: 5, name: "echo"});
await invoke("report", r);
)JS",
                   [](shell::Invocation& call) {
                     // The comma expression answers with the payload unchanged, then reports the
                     // call as handled.
                     if (call.name() == "echo") return call.resolve(call.payload()), true;
                     // Handled but never answered. The page still gets a rejection, with
                     // unanswered_text("drop"), once the call is dropped.
                     if (call.name() == "drop") return true;  // dropped unanswered
                     if (call.name() == "typed") {
                       // A missing key and a non-string value each give the error text checked
                       // below.
                       auto v = shell::args::string(call, "value");
                       v ? (void)call.resolve(*v) : (void)call.reject(v.error());
                       return true;
                     }
                     // The call moves into a task, which sleeps and then answers from its worker
                     // thread. The 10 ms call answers first, but Promise.all keeps the page's
                     // order, so index 0 is the 300 ms call.
                     if (call.name() == "later") {
                       const auto ms = call.payload().value("ms", 0);
                       shell::App* app = call.app();
                       // Captured on the handler's thread, so the task can report whether it ran
                       // elsewhere.
                       const auto main = std::this_thread::get_id();
                       app->spawn_task([c = std::move(call), ms, main]() mutable {
                         std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                         c.resolve(json{{"ms", ms}, {"worker", std::this_thread::get_id() != main}});
                       });
                       return true;
                     }
                     // Unhandled names make the shell answer "command nope not found".
                     return false;
                   });
  ASSERT_TRUE(app);
  ASSERT_EQ(run(*app), 0);
  const json& r = report_;
  EXPECT_EQ(r["echo"], (json{{"ok", true}, {"value", {{"a", {1, "x"}}, {"b", nullptr}}}}));
  // settle adds the type field, so "string" shows the rejection carried plain text.
  EXPECT_EQ(r["unknown"], (json{{"ok", false}, {"error", "command nope not found"}, {"type", "string"}}));
  EXPECT_EQ(r["version"]["value"], "9.8.7");
  EXPECT_EQ(r["name"]["value"], "Shell Test");
  EXPECT_EQ(r["show"]["error"], shell::refused_text({"window", "show"}, {"main", "mirvo://localhost"}));
  EXPECT_EQ(r["visible"], (json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(r["title"]["value"], "Shell Test");
  EXPECT_EQ(r["ungranted"]["error"],
            shell::refused_text({"clipboard-manager", "read_text"}, {"main", "mirvo://localhost"}));
  // bundle_type is in the granted app group but has no implementation, hence unavailable rather
  // than refused.
  EXPECT_EQ(r["unimplemented"]["error"], shell::unavailable_text({"app", "bundle_type"}));
  EXPECT_EQ(r["missing"]["error"],
            "invalid args `value` for command `typed`: command typed missing required key value");
  EXPECT_EQ(r["wrong"]["error"],
            "invalid args `value` for command `typed`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(r["typed"]["value"], "ok");
  EXPECT_EQ(r["dropped"]["error"], shell::unanswered_text("drop"));
  EXPECT_EQ(r["tasks"][0]["value"], (json{{"ms", 300}, {"worker", true}}));
  EXPECT_EQ(r["tasks"][1]["value"], (json{{"ms", 10}, {"worker", true}}));
  // A raw postMessage bypasses the bridge's unwrapping, so the page sees the {ok, value} envelope
  // as an object. Malformed messages are resolved with ok false rather than rejected, so they
  // carry no type field.
  EXPECT_EQ(r["object_message"], (json{{"ok", true}, {"value", {{"o", 1}}}}));
  const std::string invalid =
      "invalid bridge message: expected {\"cmd\": \"invoke\", \"name\": <text>, \"args\": <value>}";
  EXPECT_EQ(r["bad_message"], (json{{"ok", false}, {"error", invalid}}));
  EXPECT_EQ(r["bad_cmd"], (json{{"ok", false}, {"error", invalid}}));
}

TEST_F(ShellPageTest, DeeplyNestedMessagesAreRefusedAndThePageGoesOn) {
  // Counts only the messages that reach the handler. Refused ones must never get this far.
  int echoes = 0;
  auto app = build(R"JS(
import {invoke, settle} from "/bridge.js";
const post = async (m) => {
  try { return await window.webkit.messageHandlers.mirvo.postMessage(m); }
  catch (e) { return {thrown: String(e)}; }
};
const depth = 100000;
const r = {};
// The message object and 63 arrays as its args: 64 levels.
r.deepest_allowed = (await settle(invoke("echo", JSON.parse("[".repeat(63) + "]".repeat(63))))).ok;
r.one_deeper = await settle(invoke("echo", JSON.parse("[".repeat(64) + "]".repeat(64))));
r.deep_text = await post('{"cmd":"invoke","name":"echo","args":' + "[".repeat(depth) + "]".repeat(depth) + "}");
r.deep_objects = await post(
  '{"cmd":"invoke","name":"echo","args":' + '{"a":'.repeat(depth) + "1" + "}".repeat(depth) + "}");
r.after = await settle(invoke("echo", {still: "here"}));
await invoke("report", r);
)JS",
                   [&echoes](shell::Invocation& call) {
                     if (call.name() != "echo") return false;
                     ++echoes;
                     call.resolve(call.payload());
                     return true;
                   });
  ASSERT_TRUE(app);
  ASSERT_EQ(run(*app), 0);
  // The expected answer to raw messages refused for depth: resolved, not rejected.
  const json refused = {{"ok", false}, {"error", shell::kInvalidBridgeMessage}};
  EXPECT_EQ(report_["deepest_allowed"], true);
  // Sent through invoke, the refusal arrives as a rejection, so settle adds the type field.
  EXPECT_EQ(report_["one_deeper"], (json{{"ok", false}, {"error", shell::kInvalidBridgeMessage}, {"type", "string"}}));
  EXPECT_EQ(report_["deep_text"], refused);
  EXPECT_EQ(report_["deep_objects"], refused);
  EXPECT_EQ(report_["after"], (json{{"ok", true}, {"value", {{"still", "here"}}}}));
  EXPECT_EQ(echoes, 2);  // the deepest allowed and the one after
}

// A command runs to its end before anything else is served: a page call and work
// handed to the main thread while a clipboard read waits for a slow owner both run
// after the read.
TEST_F(ShellPageTest, CommandWaitingForASlowClipboardOwnerRunsToItsEndFirst) {
  std::vector<std::string> log;  // main thread
  // The page sends "mark" 150 ms after "read", which is while the read still waits on the 400 ms
  // owner.
  auto app = build(R"JS(
import {invoke, sleep} from "/bridge.js";
const answered = [];
const read = invoke("read").then((text) => { answered.push("read"); return text; });
await sleep(150);
const mark = invoke("mark").then(() => { answered.push("mark"); });
const [text] = await Promise.all([read, mark]);
await invoke("report", {text, answered});
)JS",
                   [&log](shell::Invocation& call) {
                     // The clipboard read blocks the main thread inside this handler until the
                     // owner answers.
                     if (call.name() == "read") {
                       log.push_back("read begins");
                       platform::linux::GtkPasteboardProvider clipboard;
                       auto text = platform::read_clipboard_text(clipboard);
                       log.push_back("read ends");
                       text ? (void)call.resolve(*text) : (void)call.reject(text.error());
                       return true;
                     }
                     if (call.name() != "mark") return false;
                     log.push_back("mark");
                     call.resolve();
                     return true;
                   });
  ASSERT_TRUE(app);
  shell::App* running = app.get();
  std::atomic<bool> posted = false;
  // The callback runs when the owner is asked for the text. exchange makes sure the main-thread
  // work is queued only once, even if it is asked more than once.
  SlowClipboardOwner owner("fra et travlt program", std::chrono::milliseconds(400), [&] {
    if (!posted.exchange(true)) running->run_on_main([&log] { log.push_back("queued"); });
  });
  ASSERT_EQ(run(*app), 0);
  EXPECT_EQ(report_["text"], "fra et travlt program");
  // The page saw the read answered before mark, even though mark was sent while the read waited.
  EXPECT_EQ(report_["answered"], (json{"read", "mark"}));
  // Four entries: the read's two, then "mark" and "queued" in an order this test leaves open. Only
  // the first two are fixed.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 2),
            (std::vector<std::string>{"read begins", "read ends"}));
}

TEST_F(ShellPageTest, HostEventsAndShortcutsReachPageListeners) {
  auto app = build(R"JS(
import {invoke, settle, received, until} from "/bridge.js";
const r = {};
r.listen = await settle(invoke("plugin:event|listen", {event: "ping"}));
r.register = await settle(invoke("plugin:global-shortcut|register", {shortcuts: ["CommandOrControl+Shift+R"]}));
await invoke("emit_from_worker");
await invoke("plugin:event|emit", {event: "echo-back", payload: [1, "to"]});
await invoke("fire_shortcut");
await until(() => received.length >= 4);
r.received = received;
r.unlisten = await settle(invoke("plugin:event|unlisten", {event: "ping", eventId: r.listen.value}));
await invoke("report", r);
)JS",
                   [this](shell::Invocation& call) {
                     if (call.name() == "emit_from_worker") {
                       // From a worker: the page is reached through the main thread.
                       shell::App* app = call.app();
                       app->spawn_task([app, c = std::move(call)]() mutable {
                         auto r = app->emit("ping", json{{"n", 1}, {"text", "æ"}});
                         r ? (void)c.resolve() : (void)c.reject(r.error());
                       });
                       return true;
                     }
                     if (call.name() == "fire_shortcut") {
                       shortcuts_->fire(platform::ShortcutState::Pressed);
                       shortcuts_->fire(platform::ShortcutState::Released);
                       call.resolve();
                       return true;
                     }
                     return false;
                   });
  ASSERT_TRUE(app);
  ASSERT_EQ(run(*app), 0);
  // The id returned by listen is what the page passes back to unlisten.
  EXPECT_TRUE(report_["listen"]["value"].is_number_integer()) << report_.dump();
  EXPECT_EQ(report_["register"], (json{{"ok", true}, {"value", nullptr}}));
  // The accelerator reaches the plugin exactly as the page wrote it.
  EXPECT_EQ(shortcuts_->accelerators, std::vector<std::string>{"CommandOrControl+Shift+R"});
  const json expected = json::array({
      {{"name", "ping"}, {"payload", {{"n", 1}, {"text", "æ"}}}},
      {{"name", "echo-back"}, {"payload", {1, "to"}}},
      {{"name", "mirvo://global-shortcut"},
       {"payload", {{"shortcut", "CommandOrControl+Shift+R"}, {"id", 1}, {"state", "Pressed"}}}},
      {{"name", "mirvo://global-shortcut"},
       {"payload", {{"shortcut", "CommandOrControl+Shift+R"}, {"id", 1}, {"state", "Released"}}}},
  });
  EXPECT_EQ(report_["received"], expected);
  EXPECT_EQ(report_["unlisten"]["ok"], true);
}

// sessionStorage counts loads in this tab. Any navigation that left the page and came back would
// make loads 2, and a reload would skip the navigation block.
TEST_F(ShellPageTest, PageCannotLeaveItsOriginAndNewWindowsGoToTheOpener) {
  shell::Builder builder;
  // Shown: a hidden page's location requests wait until it is seen.
  builder.setup([](shell::App& app) { return app.window("main")->show(); });
  auto app = build(R"JS(
import {invoke, settle, sleep} from "/bridge.js";
const loads = Number(sessionStorage.getItem("loads") || "0") + 1;
sessionStorage.setItem("loads", String(loads));
if (loads === 1) {
  for (const target of ["https://example.invalid/", "about:blank", "data:text/html,<p>x</p>", "file:///etc/passwd",
                        "/download.bin"]) {
    location.href = target;
    await sleep(300);
  }
  const form = document.createElement("form");
  form.action = "https://example.invalid/post"; form.method = "post";
  document.body.appendChild(form); form.submit();
  await sleep(300);
  window.open("https://example.com/new");
  window.open("mailto:someone@example.com");
  window.open("file:///etc/passwd");
  window.open("ftp://example.com/x");
  const link = document.createElement("a");
  link.href = "tel:+4512345678"; link.target = "_blank";
  document.body.appendChild(link); link.click();
  const save = document.createElement("a");
  save.href = "/download.bin"; save.download = "saved.bin";
  document.body.appendChild(save); save.click();
  await sleep(500);
}
const r = {loads, href: location.href, after: await settle(invoke("plugin:app|version"))};
// Permission requests are refused (the notification prompt needs a user gesture first).
r.notification = await Notification.requestPermission();
r.geolocation = await new Promise((resolve) => { navigator.geolocation.getCurrentPosition(
    () => resolve("granted"), (e) => resolve("refused " + e.code)); setTimeout(() => resolve("timeout"), 5000); });
await invoke("report", r);
)JS",
                   {}, std::move(builder));
  ASSERT_TRUE(app);
  // Added after build(), yet still served because the asset lookup reads files_ at request time.
  files_["/download.bin"] = std::string(1000, '\x01');  // served as application/octet-stream
  ASSERT_EQ(run(*app), 0);
  EXPECT_EQ(report_["loads"], 1);
  EXPECT_EQ(report_["href"], "mirvo://localhost/index.html");
  EXPECT_EQ(report_["after"]["value"], "9.8.7");
  EXPECT_EQ(report_["notification"], "denied");
  EXPECT_EQ(report_["geolocation"], "refused 1");  // PERMISSION_DENIED
  // A download saved under any name starting with "saved" or "download" anywhere below the home
  // folder fails the test.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path()))
    EXPECT_FALSE(entry.path().filename().string().starts_with("saved") ||
                 entry.path().filename().string().starts_with("download"))
        << entry.path();
  // Only window.open and _blank targets inside opener_scope reach the opener, in the order the
  // page opened them. The file and ftp URLs are dropped.
  EXPECT_EQ(opener_->opened(),
            (std::vector<std::string>{"https://example.com/new", "mailto:someone@example.com", "tel:+4512345678"}));
}

TEST_F(ShellPageTest, HiddenWindowKeepsItsTimersAtFullRate) {
  // 20 s of a 100 ms interval in a window that was never shown.
  auto app = build(R"JS(
import {invoke} from "/bridge.js";
let ticks = 0;
const start = performance.now();
const timer = setInterval(() => { ticks++; }, 100);
setTimeout(async () => {
  clearInterval(timer);
  const elapsed = performance.now() - start;
  await invoke("report", {ticks, elapsed, hidden: document.hidden,
                          visible: (await invoke("plugin:window|is_visible"))});
}, 20000);
)JS");
  ASSERT_TRUE(app);
  // The page runs for 20 s, so the limit is raised above the 60 s default to leave room for
  // loading.
  ASSERT_EQ(run(*app, std::chrono::seconds(90)), 0);
  const double elapsed = report_["elapsed"].get<double>();
  const int ticks = report_["ticks"].get<int>();
  EXPECT_EQ(report_["visible"], false);
  EXPECT_EQ(report_["hidden"], true) << "the window should count as hidden for the page";
  // The tick floor is 90 % of the full rate. For example, elapsed 20000 ms gives at least 180
  // ticks, far above a throttled rate.
  EXPECT_GE(elapsed, 20000.0);
  // A throttled hidden page gets about one tick per second (about 20 here).
  EXPECT_GE(ticks, static_cast<int>(elapsed / 100 * 0.9)) << "ticks " << ticks << " in " << elapsed << " ms";
}

// Walks every toplevel and keeps the last one whose title matches, or nullptr if none does. The
// list is freed, but its windows are not individually referenced, so none are released here.
GtkWindow* toplevel_titled(const char* title) {
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && std::string(t) == title) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

// Sends the close request the window manager sends for the close button.
void request_close(GtkWindow* window) {
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  // gdk_event_free drops a reference to the event's window, so one is taken here to balance it.
  // send_event marks the event as sent by a client. gtk_main_do_event dispatches it synchronously.
  event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
  event->any.send_event = TRUE;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

TEST_F(ShellPageTest, WindowIsFixedCentredAndCloseRequestsCanBePrevented) {
  std::vector<shell::WindowEventKind> events;
  json facts;
  shell::Builder builder;
  // Every close request is refused and the window is hidden instead, so the window must still
  // exist after the run.
  builder.on_window_event([&](shell::Window& window, shell::WindowEvent& event) {
    events.push_back(event.kind());
    if (event.kind() == shell::WindowEventKind::CloseRequested) {
      event.prevent_close();
      (void)window.hide();
    }
  });
  builder.setup([&](shell::App& app) -> Result<void> {
    shell::Window* main = app.window("main");
    if (!main) return fail("no window main");
    // Read before show(), while the window is still hidden as configured.
    facts["visible_at_setup"] = *main->is_visible();
    facts["page_at_setup"] = *main->url();
    facts["absent"] = app.window("other") == nullptr;
    if (auto r = main->show(); !r) return r;
    return main->set_focus();
  });
  auto app = build(R"JS(
import {invoke, sleep} from "/bridge.js";
await invoke("inspect");
await sleep(200);
await invoke("close_it");
await sleep(200);
await invoke("report", {visible_after_close: await invoke("plugin:window|is_visible")});
)JS",
                   [&](shell::Invocation& call) {
                     shell::Window* main = call.app()->window("main");
                     if (call.name() == "inspect") {
                       facts["visible"] = *main->is_visible();
                       facts["resizable"] = *main->is_resizable();
                       // inner_size, outer_position and the other getters are dereferenced
                       // unchecked, so a failing getter ends the test here.
                       facts["size"] = {main->inner_size()->width, main->inner_size()->height};
                       facts["position"] = {main->outer_position()->x, main->outer_position()->y};
                       facts["title"] = *main->title();
                       facts["unminimize"] = main->unminimize().has_value();
                       call.resolve();
                       return true;
                     }
                     if (call.name() == "close_it") {
                       request_close(toplevel_titled("Shell Test"));
                       call.resolve();
                       return true;
                     }
                     return false;
                   },
                   std::move(builder));
  ASSERT_TRUE(app);
  ASSERT_EQ(run(*app), 0);
  EXPECT_EQ(facts["visible_at_setup"], false);
  EXPECT_EQ(facts["page_at_setup"], "mirvo://localhost/index.html");
  EXPECT_EQ(facts["absent"], true);
  EXPECT_EQ(facts["visible"], true);
  EXPECT_EQ(facts["resizable"], false);
  EXPECT_EQ(facts["size"], json({660, 900}));
  // Centred on a 1280×1024 screen: (1280−660)/2 = 310 and (1024−900)/2 = 62.
  EXPECT_EQ(facts["position"], json({(1280 - 660) / 2, (1024 - 900) / 2}));
  EXPECT_EQ(facts["title"], "Shell Test");
  EXPECT_EQ(facts["unminimize"], true);
  EXPECT_EQ(report_["visible_after_close"], false);
  EXPECT_NE(std::find(events.begin(), events.end(), shell::WindowEventKind::CloseRequested), events.end());
  EXPECT_NE(app->window("main"), nullptr);
}

TEST_F(ShellPageTest, FailedSetupEndsTheLoopWith101AndReportsIt) {
  std::string reported;
  shell::Builder builder;
  // The setup hook fails, so the page never runs. The loop ends with 101, and the wrapped message
  // goes to on_setup_error.
  builder.setup([](shell::App&) -> Result<void> { return fail("tray icon could not be built"); });
  builder.on_setup_error([&](const std::string& report) { reported = report; });
  // An empty script suffices because the page never gets to report.
  auto app = build("", {}, std::move(builder));
  ASSERT_TRUE(app);
  EXPECT_EQ(run(*app), 101);
  EXPECT_EQ(reported, "Failed to setup app: error encountered during setup hook: tray icon could not be built");
}

// A second manage of the same type returns false and keeps the first record, which state<Record>()
// then returns. The worker's main-thread increment turns 41 into 42, and the final work posted to
// the main thread ends the loop.
TEST_F(ShellPageTest, StateRecordsAndMainThreadWork) {
  struct Record {
    int value = 0;
  };
  json facts;
  shell::Builder builder;
  builder.setup([&](shell::App& app) -> Result<void> {
    auto record = std::make_shared<Record>(Record{41});
    facts["first"] = app.manage(record);
    facts["second"] = app.manage(std::make_shared<Record>(Record{0}));
    facts["same"] = app.state<Record>() == record;
    facts["absent"] = app.state<int>() == nullptr;
    // facts and app are captured by reference. run() does not return before exit(0), so both
    // outlive the task's use.
    app.spawn_task([&app, &facts] {
      bool waited_on_main = false;
      // Blocks the worker until the closure has run on the main thread. The returned value is
      // recorded.
      facts["waited"] = app.run_on_main_and_wait([&] {
        waited_on_main = app.on_main_thread();
        app.state<Record>()->value++;
      });
      facts["waited_on_main"] = waited_on_main;
      facts["worker"] = !app.on_main_thread();
      facts["window_from_worker"] = app.window("main") != nullptr;
      app.run_on_main([&app, &facts] {
        facts["posted_on_main"] = app.on_main_thread();
        facts["value"] = app.state<Record>()->value;
        app.exit(0);
      });
    });
    return {};
  });
  auto app = build("", {}, std::move(builder));
  ASSERT_TRUE(app);
  ASSERT_EQ(run(*app), 0);
  EXPECT_EQ(facts, (json{{"first", true},
                         {"second", false},
                         {"same", true},
                         {"absent", true},
                         {"waited", true},
                         {"waited_on_main", true},
                         {"worker", true},
                         {"window_from_worker", true},
                         {"posted_on_main", true},
                         {"value", 42}}));
}

// The web processes started by this test process.
std::vector<pid_t> web_processes() {
  // Scans /proc for numeric entries. The stat line looks like "123 (WebKitWebProces) S 456 …". The
  // process name is cut to 15 characters, and rfind is used because the name itself may contain
  // ')'.
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) continue;
    // After ") " come the state and the parent's pid.
    const pid_t parent = std::atoi(stat.c_str() + close + 4);
    if (parent == getpid()) out.push_back(std::stoi(name));
  }
  return out;
}

TEST_F(ShellPageTest, PageIsLoadedAgainWhenItsWebProcessDies) {
  int loads = 0;
  auto app = build(R"JS(
import {invoke} from "/bridge.js";
await invoke("loaded");
)JS",
                   [&](shell::Invocation& call) {
                     if (call.name() != "loaded") return false;
                     call.resolve();
                     // The first load kills this process's web processes from a task after 200 ms.
                     // The second load, after the shell reloads the page, ends the loop with 0.
                     if (++loads == 2) {
                       call.app()->exit(0);
                     } else {
                       call.app()->spawn_task([] {
                         std::this_thread::sleep_for(std::chrono::milliseconds(200));
                         for (pid_t pid : web_processes()) kill(pid, SIGKILL);
                       });
                     }
                     return true;
                   });
  ASSERT_TRUE(app);
  ASSERT_EQ(run(*app), 0);
  EXPECT_EQ(loads, 2);
}

// Its init always fails, so building an app with it must fail.
class FailingPlugin : public shell::Plugin {
 public:
  std::string_view group() const override { return "broken"; }
  Result<void> init(shell::App&) override { return fail("no device"); }
  bool handle(std::string_view, shell::Invocation&) override { return false; }
};

// Calls shell::gtk::build directly, because build() would record the expected failure as a test
// failure.
TEST_F(ShellPageTest, PluginInitialisationFailureFailsTheBuild) {
  shell::Builder builder;
  builder.plugin(std::make_unique<FailingPlugin>());
  auto app = shell::gtk::build(std::move(builder), context(""));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error(), "plugin broken failed to initialise: no device");
}

// A call that a task answers: the task may hold its share of the call longer than the main
// thread holds the answer, but WebKit's reply handle is released on the main thread.
TEST_F(ShellPageTest, ReplyHandlesOfCallsAnsweredByATaskAreReleasedOnTheMainThread) {
  // Held by the test and by the detached thread, so it stays alive whichever finishes last.
  struct Shared {
    std::promise<void> page_has_answer;
    std::shared_ptr<shell::Invocation> answered_later;  // main thread
  };
  const auto shared = std::make_shared<Shared>();
  auto app = build(
      R"JS(
import {invoke} from "/bridge.js";
const value = await invoke("from_task");
await invoke("answer_arrived");
await invoke("report", {value});
)JS",
      [&](shell::Invocation& call) {
        // The task's copy of the call outlives the main thread's answer. Only the task itself
        // drops it, once the page has the answer.
        if (call.name() == "from_task") {
          // The task answers, then keeps its share of the call until the page has the answer.
          std::thread([shared, app = call.app(),
                       task_call = std::make_shared<shell::Invocation>(std::move(call))]() mutable {
            task_call->resolve(7);
            // The 30 s bound lets the thread end even if the page never calls answer_arrived.
            if (shared->page_has_answer.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready)
              return;
            task_call.reset();
            // The second call is answered on the main thread, after the task's share of the first
            // call is gone.
            app->run_on_main([shared] { shared->answered_later->resolve(); });
          }).detach();
          return true;
        }
        if (call.name() != "answer_arrived") return false;
        // Set on the main thread before the promise is fulfilled, so the task reads it only after
        // this.
        shared->answered_later = std::make_shared<shell::Invocation>(std::move(call));
        shared->page_has_answer.set_value();
        return true;
      });
  ASSERT_TRUE(app);
  // Releases from earlier tests are excluded from the count.
  const int released_before = replies_released;
  ASSERT_EQ(run(*app), 0);
  EXPECT_EQ(report_["value"], 7);
  // At least the two replies of from_task and answer_arrived were released, and none off the main
  // thread.
  EXPECT_GE(replies_released - released_before, 2);
  EXPECT_EQ(replies_released_off_main, 0);
}

// A clipboard manager that takes the clipboard's content from its owner at the owner's
// end (GTK asks it as its main loop ends, and turns the loop until the answer), and
// answers once told to, or after `limit`.
class SlowClipboardManager : XClientThread {
 public:
  // Owns the CLIPBOARD_MANAGER selection. On a SAVE_TARGETS request it records the request, then
  // polls every 10 ms until released, stopping or past limit, and only then replies.
  explicit SlowClipboardManager(std::chrono::milliseconds limit) : limit_(limit) {
    own(atom("CLIPBOARD_MANAGER"));
    start([this](XEvent& event) {
      if (event.type != SelectionRequest || event.xselectionrequest.target != atom("SAVE_TARGETS")) return;
      asked_ = true;
      const auto until = std::chrono::steady_clock::now() + limit_;
      while (!released_ && !stopping() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      send_selection_reply(display_, event.xselectionrequest, false);
    });
  }
  // The event thread is stopped before the atomics it reads are destroyed.
  ~SlowClipboardManager() { stop(); }

  bool asked() const { return asked_; }
  void release() { released_ = true; }

 private:
  std::chrono::milliseconds limit_;
  std::atomic<bool> asked_{false}, released_{false};
};

// After the end was asked for, the loop still turns while GTK hands the clipboard to the
// manager; neither timed work nor the page's calls run in it.
TEST_F(ShellPageTest, NothingOfTheProgramRunsOnceItsEndWasAskedFor) {
  // Three seconds is the longest the manager holds the loop when nothing leaks through.
  SlowClipboardManager manager(std::chrono::seconds(3));
  bool ending = false, timer_ran = false;  // main thread
  int served_after_end = 0;
  // Releases the manager early only once both the timer and a tick after the end have run, which
  // are exactly the outcomes the test forbids.
  const auto both_seen = [&] {
    if (timer_ran && served_after_end > 0) manager.release();
  };
  auto app = build(R"JS(
import {invoke, sleep} from "/bridge.js";
setInterval(() => { invoke("tick").catch(() => {}); }, 10);
await sleep(100);
await invoke("end");
)JS",
                   [&](shell::Invocation& call) {
                     if (call.name() == "tick") {
                       if (ending) ++served_after_end;
                       both_seen();
                       call.resolve();
                       return true;
                     }
                     if (call.name() != "end") return false;
                     GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
                     gtk_clipboard_set_text(clipboard, "gemmes", -1);
                     // Null targets with count 0 asks GTK to store every form. This is what makes
                     // GTK ask the manager when the loop ends.
                     gtk_clipboard_set_can_store(clipboard, nullptr, 0);
                     // A zero-delay timer queued before exit. It must not run during the clipboard
                     // hand-off.
                     call.app()->run_on_main_after(std::chrono::milliseconds(0), [&] {
                       timer_ran = true;
                       both_seen();
                     });
                     // Set before exit, so any tick served from here on counts as served after the
                     // end.
                     ending = true;
                     call.resolve();
                     call.app()->exit(0);
                     return true;
                   });
  ASSERT_TRUE(app);
  ASSERT_EQ(run(*app), 0);
  // If the manager was never asked, the checks below would pass without exercising the hand-off.
  EXPECT_TRUE(manager.asked()) << "the loop did not turn for the clipboard manager";
  EXPECT_FALSE(timer_ran);
  EXPECT_EQ(served_after_end, 0);
}

}  // namespace
}  // namespace mirvo::test
