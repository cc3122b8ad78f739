// Measures the whole program against what the same stack costs at the least, side
// by side in one run, and prints a table. Everything runs under a private X server
// and session bus with a temporary home (the tests' Desktop).
//
//   mirvo-bench-whole [--runs N] [--corrections N] [--idle-seconds S]
//                     [--only startup|hidden|corrections|memory]
//                     [--wrap "perf record -g -o /tmp/perf-{}.data --"] [--times yes]
//
// --only runs one part. --wrap runs both programs under another command, for
// profiling; "{}" in it stands for "program" or "floor". --times yes prints each
// correction's press and paste times (seconds since the epoch) on standard error.
//
// Start-up ends when a client grabs Ctrl+Shift+R on the root window, seen from
// outside through the X RECORD extension: the program's page registers its
// shortcut as its last step before it calls the tray "ready" (one more bridge call),
// and the floor program grabs the same key while it answers its page's one call.
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>

#include "support/program.hpp"

using namespace mirvo::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Empty gives 0; an even count averages the two middle values, so {1, 3, 5, 7} gives 4.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// --- processes ------------------------------------------------------------------

struct ProcStat {
  pid_t ppid = 0;
  char state = '?';
  long long ticks = 0;  // utime + stime
  std::string name;
};

// The name in /proc/<pid>/stat sits in parentheses and may itself hold spaces or parentheses, so
// it is cut between the first '(' and the last ')', and the rest is split after ") ". In that rest
// f[0] is the state, f[1] the parent, and f[11] and f[12] are user and system time in clock ticks.
// Text without both parentheses, or with fewer than 13 fields after them, gives nothing.
std::optional<ProcStat> proc_stat(pid_t pid) {
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  ProcStat s;
  s.name = text.substr(open + 1, close - open - 1);
  std::istringstream rest(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; rest >> field;) f.push_back(field);
  if (f.size() < 13) return std::nullopt;
  s.state = f[0][0];  // field 3
  s.ppid = std::stoi(f[1]);
  s.ticks = std::stoll(f[11]) + std::stoll(f[12]);  // fields 14, 15
  return s;
}

// `root` and every living descendant of it.
std::vector<pid_t> process_tree(pid_t root) {
  // Maps every living, non-zombie process to its parent, then walks down from root breadth-first.
  // tree grows while it is read, so each appended child's own children are appended in turn. root
  // is always in the result, even when it has ended.
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the numeric entries of /proc are processes.
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    if (auto s = proc_stat(std::stoi(name)); s && s->state != 'Z') children.emplace(s->ppid, std::stoi(name));
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

// Sum of user and system ticks over the processes in the tree at the time of the call.
long long tree_ticks(pid_t root) {
  long long total = 0;
  for (pid_t p : process_tree(root))
    if (auto s = proc_stat(p)) total += s->ticks;
  return total;
}

// Proportional set size of each process of the tree, in KiB, by process name.
std::vector<std::pair<std::string, long long>> tree_pss(pid_t root, const std::string& field = "Pss:") {
  // Reads each process's smaps_rollup and keeps the number after the line that starts with field,
  // in KiB. stoll skips the leading spaces and stops at " kB". "Pss:" does not match "Pss_Anon:"
  // or the other Pss_ lines, because of the colon. A process without that line counts 0.
  std::vector<std::pair<std::string, long long>> out;
  for (pid_t p : process_tree(root)) {
    std::istringstream in(read_file("/proc/" + std::to_string(p) + "/smaps_rollup"));
    long long kib = 0;
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(field)) kib = std::stoll(line.substr(field.size()));
    auto s = proc_stat(p);
    out.emplace_back(s ? s->name : "?", kib);
  }
  return out;
}

long long total_kib(const std::vector<std::pair<std::string, long long>>& rows) {
  long long t = 0;
  for (const auto& [_, kib] : rows) t += kib;
  return t;
}

// A process whose stat can't be read, or that is a zombie, counts as ended.
bool gone(pid_t p) {
  auto s = proc_stat(p);
  return !s || s->state == 'Z';
}

// A program run with its output in files; on the way out it and every process it
// started are ended (TERM, then KILL after 5 s).
class Child {
 public:
  // In the child, standard output goes to out and standard error to out with ".err" appended.
  // execv runs argv[0] without a PATH search, so it must be a path; exit status 127 means exec
  // failed. If fork fails, pid_ stays negative and stop() does nothing.
  Child(std::vector<std::string> argv, const fs::path& out) : out_(out) {
    pid_ = fork();
    if (pid_ == 0) {
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int e = open((out.string() + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(o, 1);
      dup2(e, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const { return read_file(out_); }
  std::string err() const { return read_file(out_.string() + ".err"); }

  // The tree is read before the signal, because once the top process ends its descendants get
  // another parent and no longer show up under pid_. Only the top process gets SIGTERM, with 5 s
  // to exit before SIGKILL. Setting pid_ to -1 makes a second call, such as the destructor's after
  // an explicit stop(), do nothing.
  void stop() {
    if (pid_ <= 0) return;
    const auto tree = process_tree(pid_);
    kill(pid_, SIGTERM);
    const bool ended = eventually([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5s);
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    // The web processes end when their parent's connection closes.
    if (!eventually([&] { return std::ranges::all_of(tree, gone); }, 5s))
      for (pid_t p : tree) kill(p, SIGKILL);
  }

 private:
  fs::path out_;
  pid_t pid_ = -1;
};

// --- X ----------------------------------------------------------------------------

// Sees every client's grab of Ctrl+Shift+R on the X server through RECORD.
class GrabWatch {
 public:
  // Two connections: RECORD delivers intercepted requests on the connection that enabled the
  // context, so creating and disabling it go over control_ while data_ only receives. The range
  // covers the core GrabKey request from all clients. The XSync makes the context exist on the
  // server before data_ enables it.
  GrabWatch() : control_(XOpenDisplay(nullptr)), data_(XOpenDisplay(nullptr)) {
    if (!control_ || !data_) throw std::runtime_error("cannot open the display");
    int major = 0, minor = 0;
    if (!XRecordQueryVersion(control_, &major, &minor)) throw std::runtime_error("the X server has no RECORD");
    key_ = XKeysymToKeycode(control_, XK_r);
    XRecordRange* range = XRecordAllocRange();
    range->core_requests.first = X_GrabKey;
    range->core_requests.last = X_GrabKey;
    XRecordClientSpec clients = XRecordAllClients;
    context_ = XRecordCreateContext(control_, 0, &clients, 1, &range, 1);
    XFree(range);
    XSync(control_, False);
    if (!XRecordEnableContextAsync(data_, context_, &GrabWatch::on_data, reinterpret_cast<XPointer>(this)))
      throw std::runtime_error("cannot record");
  }
  // Disabling goes over control_, then the replies still queued on data_ are handled before the
  // context is freed and both connections close.
  ~GrabWatch() {
    XRecordDisableContext(control_, context_);
    XSync(control_, False);
    XRecordProcessReplies(data_);
    XRecordFreeContext(control_, context_);
    XCloseDisplay(data_);
    XCloseDisplay(control_);
  }
  GrabWatch(const GrabWatch&) = delete;
  GrabWatch& operator=(const GrabWatch&) = delete;

  // Pending replies are handled first, so grabs that arrived before this call set seen_ and are
  // then cleared, rather than counted for the next start.
  void reset() {
    XRecordProcessReplies(data_);
    seen_.reset();
  }

  // When the first grab since reset() reached the server, if within `timeout`.
  std::optional<Clock::time_point> wait(std::chrono::milliseconds timeout) {
    // Polls the data connection in 5 ms slices and handles its replies, which runs on_data. The
    // stored time is taken when this process handles the grab, not when the server received it.
    const auto end = Clock::now() + timeout;
    while (!seen_ && Clock::now() < end) {
      pollfd fd{ConnectionNumber(data_), POLLIN, 0};
      poll(&fd, 1, 5);
      XRecordProcessReplies(data_);
    }
    return seen_;
  }

 private:
  // data_len counts 4-byte units, so the check makes sure a whole GrabKey request is present
  // before it is copied. A grab counts when its key is R and its modifiers include both Control
  // and Shift, with extra modifiers allowed. Only the first one since reset() is kept, and every
  // intercepted block is freed, matching or not.
  static void on_data(XPointer self, XRecordInterceptData* d) {
    auto* w = reinterpret_cast<GrabWatch*>(self);
    if (d->category == XRecordFromClient && d->data_len * 4 >= sizeof(xGrabKeyReq)) {
      xGrabKeyReq request;
      std::memcpy(&request, d->data, sizeof request);
      const unsigned wanted = ControlMask | ShiftMask;
      if (request.reqType == X_GrabKey && request.key == w->key_ && (request.modifiers & wanted) == wanted && !w->seen_)
        w->seen_ = Clock::now();
    }
    XRecordFreeData(d);
  }

  Display* control_;
  Display* data_;
  XRecordContext context_ = 0;
  KeyCode key_ = 0;
  std::optional<Clock::time_point> seen_;
};

// Presses Ctrl+Shift+R as a user does; answers the wall-clock time of the R press.
std::chrono::system_clock::time_point press_shortcut() {
  // The modifiers go down first and are synced, so the time taken belongs to the R press alone. It
  // comes from the system clock because it is compared with the target's file time. R is held 30
  // ms, and the keys come up in reverse order.
  Display* d = XOpenDisplay(nullptr);
  const KeyCode control = XKeysymToKeycode(d, XK_Control_L), shift = XKeysymToKeycode(d, XK_Shift_L),
                r = XKeysymToKeycode(d, XK_r);
  XTestFakeKeyEvent(d, control, True, CurrentTime);
  XTestFakeKeyEvent(d, shift, True, CurrentTime);
  XSync(d, False);
  const auto pressed = std::chrono::system_clock::now();
  XTestFakeKeyEvent(d, r, True, CurrentTime);
  XSync(d, False);
  std::this_thread::sleep_for(30ms);
  XTestFakeKeyEvent(d, r, False, CurrentTime);
  XTestFakeKeyEvent(d, shift, False, CurrentTime);
  XTestFakeKeyEvent(d, control, False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
  return pressed;
}

// --- the pieces -----------------------------------------------------------------

const std::string kProgram = MIRVO_BENCH_PROGRAM;
// Paths and the port come from compile-time definitions.
const std::string kFloor = MIRVO_BENCH_FLOOR;
const std::string kTarget = MIRVO_BENCH_TARGET;
const fs::path kCertificate = MIRVO_BENCH_CA_FILE;
constexpr int kPort = MIRVO_BENCH_PORT;

void mark_welcome_seen(const Desktop& desktop, bool seen) {
  // When seen, the marker file is written with "completed"; otherwise the data folder's marker is
  // removed, and the error code keeps a missing file from being a failure.
  const auto file = desktop.data_dir() / "onboarding_complete";
  if (seen) {
    desktop.home().write(".local/share/com.nolvhus.mirvo/onboarding_complete", "completed");
  } else {
    std::error_code ec;
    fs::remove(file, ec);
  }
}

// Tray menu labels, in order ("" when no item is registered).
std::vector<std::string> tray_labels() {
  // Takes every value after `"label": "` (10 characters, hence the += 10) up to the next quote, in
  // the order they appear in the probe's output. A failed probe gives an empty list.
  std::vector<std::string> labels;
  const auto probe = tray_probe({"menu", "--wait", "5"});
  if (probe.status != 0) return labels;
  std::string rest = probe.output;
  for (auto at = rest.find("\"label\": \""); at != std::string::npos; at = rest.find("\"label\": \"", at)) {
    at += 10;
    labels.push_back(rest.substr(at, rest.find('"', at) - at));
  }
  return labels;
}

// The correction service on the fixed port the bench build of the program calls
// (the tests' scripted HTTPS server): `quick` answers at once, then one answer
// comes after 20 s.
class Service {
 public:
  Service(const TempDir& dir, int quick) {
    const auto key = dir / "key.pem";
    fs::create_directories(kCertificate.parent_path());
    const std::string make =
        "/usr/bin/openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -keyout '" +
        key.string() + "' -out '" + kCertificate.string() +
        "' -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 2>/dev/null";
    if (std::system(make.c_str()) != 0) throw std::runtime_error("openssl failed");
    const std::string answer = R"({"headers": {"Content-Type": "application/json"},)"
                               R"( "body": "{\"correctedText\": \"Dette er en tekst\"}")";
    std::string script = R"({"/correct": [)";
    for (int i = 0; i < quick; ++i) script += answer + "}, ";
    script += answer + R"(, "delay": 20}]})";
    const auto script_file = dir.write("service.json", script);
    int in[2], out[2];
    // Both pipes are close-on-exec; dup2 onto 0 and 1 clears that flag on the copies, so the
    // server keeps only its standard input and output from them.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      const std::string port = std::to_string(kPort),
                        server = std::string(MIRVO_SOURCE_DIR) + "/tests/support/https_server.py",
                        record = (dir / "service.jsonl").string();
      execl("/usr/bin/python3", "python3", server.c_str(), "--port", port.c_str(), "--cert", kCertificate.c_str(),
            "--key", key.c_str(), "--script", script_file.c_str(), "--record", record.c_str(), nullptr);
      _exit(127);
    }
    // The parent keeps the write end of the server's standard input until the destructor. It reads
    // the first line of the server's output, which must be the port number; a server that dies
    // first closes the pipe, and the mismatch throws.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    for (char c; read(out[0], &c, 1) == 1 && c != '\n';) line.push_back(c);
    close(out[0]);
    if (line != std::to_string(kPort))
      throw std::runtime_error("the correction service did not start on port " + std::to_string(kPort));
  }
  // The server's standard input is closed before SIGTERM, and waitpid reaps the server.
  ~Service() {
    close(stdin_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
};

// The text target: a window whose text is selected; answers once it has the focus.
class Target {
 public:
  // The members are declared state_, record_, child_, so both paths exist before child_ starts the
  // target with them; the target has 10 s to print "ready". The starting text differs from the
  // service's answer, so an unchanged state file shows that no correction was pasted.
  explicit Target(const TempDir& dir, int n)
      : state_(dir / ("state-" + std::to_string(n))),
        record_(dir / ("record-" + std::to_string(n))),
        child_({kTarget, "--text", "Dette er en teskt", "--state", state_.string(), "--record", record_.string()},
               dir / ("target-" + std::to_string(n))) {
    if (!eventually([&] { return child_.out().find("ready") != std::string::npos; }, 10s))
      throw std::runtime_error("the target did not start: " + child_.err());
  }
  // When the paste was recorded, if it came within `timeout`.
  std::optional<std::chrono::system_clock::time_point> pasted(std::chrono::milliseconds timeout) const {
    // The record counts once it is non-empty. After 20 ms it is read again, and its modification
    // time is the paste time, on the system clock like press_shortcut()'s time.
    struct stat st {};
    if (!eventually([&] { return stat(record_.c_str(), &st) == 0 && st.st_size > 0; }, timeout)) return std::nullopt;
    std::this_thread::sleep_for(20ms);  // the record is complete; its time is the file's
    stat(record_.c_str(), &st);
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  }
  std::string text() const { return read_file(state_); }

 private:
  fs::path state_, record_;
  Child child_;
};

// One started program, timed to its grab of the shortcut.
struct Started {
  std::unique_ptr<Child> child;
  std::optional<Clock::time_point> ready;
  Clock::time_point exec;
  double ms() const { return ready ? ms_between(exec, *ready) : -1; }
};

// Filled once in main from --wrap and put before every started program's own path.
std::vector<std::string> wrapper;  // set once from the command line

// The watch is reset before the fork, so only grabs from this start count. exec is taken right
// before the Child is made, so fork and exec fall inside the time. In each wrapper word, the first
// "{}" becomes "program" or "floor".
Started start(GrabWatch& watch, const std::string& path, const std::vector<std::string>& args, const fs::path& out) {
  watch.reset();
  Started s;
  std::vector<std::string> argv;
  for (std::string word : wrapper) {
    if (const auto at = word.find("{}"); at != std::string::npos)
      word.replace(at, 2, path == kProgram ? "program" : "floor");
    argv.push_back(word);
  }
  argv.push_back(path);
  argv.insert(argv.end(), args.begin(), args.end());
  s.exec = Clock::now();
  s.child = std::make_unique<Child>(argv, out);
  s.ready = watch.wait(30s);
  if (!s.ready)
    std::fprintf(stderr, "%s did not grab the shortcut within 30 s:\n%s\n", path.c_str(), s.child->err().c_str());
  return s;
}

// --- the table --------------------------------------------------------------------

struct Row {
  std::string what;
  double mirvo;
  std::optional<double> floor;
  std::string goal;
  bool met;
  std::string note;
};

// The ratio is the program's value over the floor's; rows without a floor show "-" in both
// columns.
void print_table(const std::vector<Row>& rows) {
  std::printf("| %-46s | %9s | %9s | %6s | %-12s | %-4s | %s\n", "measure", "Mirvo", "floor", "ratio", "goal", "met",
              "note");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(48, '-').c_str(), std::string(11, '-').c_str(),
              std::string(11, '-').c_str(), std::string(8, '-').c_str(), std::string(14, '-').c_str(),
              std::string(6, '-').c_str());
  for (const Row& r : rows) {
    char floor[32] = "-", ratio[32] = "-";
    if (r.floor) {
      std::snprintf(floor, sizeof floor, "%.1f", *r.floor);
      std::snprintf(ratio, sizeof ratio, "%.3f", r.mirvo / *r.floor);
    }
    std::printf("| %-46s | %9.2f | %9s | %6s | %-12s | %-4s | %s\n", r.what.c_str(), r.mirvo, floor, ratio,
                r.goal.c_str(), r.met ? "yes" : "NO", r.note.c_str());
  }
}

// Rounds each non-negative value to the nearest whole number by adding 0.5 before truncating, so
// 412.6 gives "413", and joins them with spaces.
std::string list(const std::vector<double>& v) {
  std::string s;
  for (double x : v) s += (s.empty() ? "" : " ") + std::to_string(static_cast<int>(x + 0.5));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10, corrections = 20, idle_seconds = 60;
  bool only_startup = false, only_hidden = false, only_corrections = false, only_memory = false, show_times = false;
  // Arguments are read in pairs, and an unpaired last one is ignored. The value is parsed for
  // every pair but used only by the three numeric flags, each at least 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--times") show_times = std::string(argv[i + 1]) == "yes";
    if (flag == "--only") {
      // "hidden" also sets only_startup, so the table prints right after the start-up rows.
      only_hidden = std::string(argv[i + 1]) == "hidden";
      only_startup = only_hidden || std::string(argv[i + 1]) == "startup";
      only_corrections = std::string(argv[i + 1]) == "corrections";
      only_memory = std::string(argv[i + 1]) == "memory";
    }
    if (flag == "--wrap") {
      std::istringstream words(argv[i + 1]);
      for (std::string w; words >> w;) wrapper.push_back(w);
      // execv needs a path, so a wrapper command given by name runs through /usr/bin/env to find
      // it.
      if (!wrapper.empty() && !wrapper[0].starts_with('/')) wrapper.insert(wrapper.begin(), "/usr/bin/env");
    }
    const int value = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--runs")
      runs = value;
    else if (flag == "--corrections")
      corrections = value;
    else if (flag == "--idle-seconds")
      idle_seconds = value;
  }
  // Milliseconds per /proc tick; with 100 ticks a second, one tick is 10 ms.
  const double tick_ms = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::vector<Row> rows;
  TempDir scratch;

  try {
    Desktop desktop;
    // A private runtime folder with owner-only permissions becomes XDG_RUNTIME_DIR, which every
    // later fork inherits.
    const auto runtime = desktop.home().path() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    GrabWatch watch;

    // Start-up, hidden (every start after the welcome) and with the welcome shown.
    for (const bool welcome : {false, true}) {
      // Only the hidden pass runs for --only hidden; both passes are skipped for --only
      // corrections or memory.
      if ((welcome && only_hidden) || only_corrections || only_memory) continue;
      mark_welcome_seen(desktop, !welcome);
      std::vector<double> mirvo_ms, floor_ms;
      bool tray_ready = true;
      for (int i = 0; i < runs; ++i) {
        // Alternate the order, so that neither always runs on a freshly warmed cache.
        for (const bool program_first : {i % 2 == 0, i % 2 != 0}) {
          const bool program = program_first;
          // With the welcome shown, the floor shows its window too, so both draw one.
          auto s = program ? start(watch, kProgram, {}, scratch / "program")
                           : start(watch, kFloor,
                                   welcome ? std::vector<std::string>{"--visible"} : std::vector<std::string>{},
                                   scratch / "floor");
          // A start that never grabs ends the bench at once, without a table.
          if (!s.ready) return 1;
          (program ? mirvo_ms : floor_ms).push_back(s.ms());
          // The tray menu is checked once per pass, on the first program start, half a second
          // after its grab.
          if (program && i == 0) {
            std::this_thread::sleep_for(500ms);
            const auto labels = tray_labels();
            tray_ready = tray_ready && !labels.empty() && labels[0] == "\u2713 Mirvo er klar";
          }
          s.child->stop();
          std::this_thread::sleep_for(300ms);
        }
      }
      // The goal holds when the program's median is at most 1.3 times the floor's.
      const double m = median(mirvo_ms), f = median(floor_ms);
      rows.push_back({welcome ? "start-up, welcome window shown (ms)" : "start-up, hidden window (ms)", m, f, "<= 1.3x",
                      m <= 1.3 * f,
                      "median of " + std::to_string(runs) + "; Mirvo " + list(mirvo_ms) + "; floor " + list(floor_ms) +
                          (tray_ready ? "" : "; TRAY NOT READY")});
      std::fflush(stdout);
    }

    if (only_startup) {
      print_table(rows);
      return 0;
    }

    // Memory: three starts of each, alternating, each left alone for 10 s. Pss
    // depends on what else maps the same pages and on how much of the libraries
    // the page cache holds (fault-around maps cached neighbours), so single
    // samples swing by tens of MiB; the median of three is steadier.
    mark_welcome_seen(desktop, true);
    using Pss = std::vector<std::pair<std::string, long long>>;
    std::vector<Pss> mirvo_samples, floor_samples;
    std::vector<double> mirvo_anon, floor_anon;  // Pss_Anon totals, MiB
    // None for --only corrections; --only startup has already returned.
    for (int i = 0; i < (only_corrections ? 0 : 3); ++i) {
      for (const bool program : {i % 2 == 0, i % 2 != 0}) {
        auto s = start(watch, program ? kProgram : kFloor, {}, scratch / (program ? "program-idle" : "floor-idle"));
        if (!s.ready) return 1;
        // Both reads below come from the same tree after this wait; the Pss_Anon one is summed and
        // turned into MiB.
        std::this_thread::sleep_for(10s);
        (program ? mirvo_samples : floor_samples).push_back(tree_pss(s.child->pid()));
        (program ? mirvo_anon : floor_anon)
            .push_back(static_cast<double>(total_kib(tree_pss(s.child->pid(), "Pss_Anon:"))) / 1024);

        s.child->stop();
        std::this_thread::sleep_for(300ms);
      }
    }
    // Sorts the samples by their total and takes the one at index size/2, the middle of three; no
    // samples give an empty set.
    auto middle = [](std::vector<Pss> samples) {
      std::ranges::sort(samples, {}, total_kib);
      return samples.empty() ? Pss{} : samples[samples.size() / 2];
    };
    // Each process as its name and whole MiB, rounded down by integer division.
    auto breakdown = [](const Pss& rows) {
      std::string s;
      for (const auto& [name, kib] : rows) s += (s.empty() ? "" : ", ") + name + " " + std::to_string(kib / 1024);
      return s;
    };
    auto totals = [](const std::vector<Pss>& samples) {
      std::string s;
      for (const auto& p : samples) s += (s.empty() ? "" : " ") + std::to_string(total_kib(p) / 1024);
      return s;
    };
    const Pss mirvo_pss = middle(mirvo_samples), floor_pss = middle(floor_samples);
    const double mirvo_mib = static_cast<double>(total_kib(mirvo_pss)) / 1024,
                 floor_mib = static_cast<double>(total_kib(floor_pss)) / 1024;
    if (!only_corrections)
      rows.push_back({"memory: Pss of the process tree, idle (MiB)", mirvo_mib, floor_mib, "<= 1.25x",
                      mirvo_mib <= 1.25 * floor_mib,
                      "10 s after start, median of 3; Mirvo " + totals(mirvo_samples) + " (" + breakdown(mirvo_pss) +
                          "); floor " + totals(floor_samples) + " (" + breakdown(floor_pss) + ")"});
    if (!only_corrections) {
      const double m = median(mirvo_anon), f = median(floor_anon);
      rows.push_back(
          {"memory: anonymous part of that Pss (MiB)", m, f, "(info)", true,
           "heap, stacks, JIT: the part the programs own; Mirvo " + list(mirvo_anon) + "; floor " + list(floor_anon)});
    }

    // Idle CPU: one start of the program, left alone.
    if (!only_corrections && !only_memory) {
      auto s = start(watch, kProgram, {}, scratch / "program-idle");
      if (!s.ready) return 1;
      // Ticks are counted from the grab on; for example, 6 ticks at 10 ms over 60 s is 60 ms of 60
      // 000, or 0.1 % of a core.
      const long long before = tree_ticks(s.child->pid());
      std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
      const double used_ms = static_cast<double>(tree_ticks(s.child->pid()) - before) * tick_ms;
      const double idle_percent = 100.0 * used_ms / (idle_seconds * 1000.0);
      rows.push_back({"idle CPU, " + std::to_string(idle_seconds) + " s from start-up (% of a core)", idle_percent,
                      std::nullopt, "< 0.5 %", idle_percent < 0.5,
                      "the whole process tree, from the shortcut grab on"});
      s.child->stop();
      std::this_thread::sleep_for(300ms);
    }

    if (only_memory) {
      print_table(rows);
      return 0;
    }

    // Corrections, and the CPU while the tray animates.
    Service service(scratch, corrections);
    auto s = start(watch, kProgram, {}, scratch / "program-corrections");
    if (!s.ready) return 1;
    std::this_thread::sleep_for(1s);
    std::vector<double> correction_ms;
    int wrong = 0;
    for (int i = 0; i < corrections; ++i) {
      // Each correction gets a new target with its own state and record files; the target ends
      // with the loop body, which stops its process.
      Target target(scratch, i);
      std::this_thread::sleep_for(300ms);
      const auto pressed = press_shortcut();
      const auto pasted = target.pasted(10s);
      if (!pasted) {
        std::fprintf(stderr, "correction %d: no paste within 10 s\n%s\n", i, s.child->err().c_str());
        return 1;
      }
      // Press and paste are both system-clock times, so their difference is the correction's
      // latency.
      correction_ms.push_back(std::chrono::duration<double, std::milli>(*pasted - pressed).count());
      if (show_times)
        std::fprintf(stderr, "correction %d: pressed %.6f pasted %.6f\n", i,
                     std::chrono::duration<double>(pressed.time_since_epoch()).count(),
                     std::chrono::duration<double>(pasted->time_since_epoch()).count());
      // Any state other than the service's answer counts as wrong, but the correction's time is
      // still kept.
      if (target.text() != "Dette er en tekst") ++wrong;
      std::this_thread::sleep_for(400ms);  // the page calls the tray ready after the paste
    }
    const double c = median(correction_ms);
    // The floor column is the fixed 540 ms, not measured here, and the goal is 1.04 times it.
    rows.push_back({"one correction: shortcut press to paste (ms)", c, 540.0, "<= 1.04x", c <= 1.04 * 540,
                    "median of " + std::to_string(corrections) + "; all " + list(correction_ms) +
                        (wrong ? "; " + std::to_string(wrong) + " WRONG TEXTS" : "")});

    if (only_corrections) {
      print_table(rows);
      return 0;
    }
    // This extra press makes the request that the service answers after 20 s, so during the next
    // 10 s the tray's first item should show the running label.
    Target target(scratch, corrections);
    std::this_thread::sleep_for(300ms);
    press_shortcut();
    std::this_thread::sleep_for(1s);
    const auto labels = tray_labels();
    const bool animating = !labels.empty() && labels[0] == "\u25CC Mirvo retter tekst...";
    const long long before = tree_ticks(s.child->pid());
    std::this_thread::sleep_for(10s);
    // For example, 30 ticks at 10 ms is 300 ms of 10 000, or 3 %.
    const double busy_percent = 100.0 * static_cast<double>(tree_ticks(s.child->pid()) - before) * tick_ms / 10000.0;
    rows.push_back({"CPU while the tray animates, 10 s (% of a core)", busy_percent, std::nullopt, "< 3 %",
                    busy_percent < 3.0, animating ? "service answers after 20 s" : "TRAY DID NOT SHOW THE RUN"});
    // Waits up to 15 s more for that delayed paste before the target and program are stopped; the
    // result is not used.
    target.pasted(15s);
  } catch (const std::exception& e) {
    // The watch, the service and the targets throw when they can't start; any such failure ends
    // with status 1 and no table.
    std::fprintf(stderr, "bench failed: %s\n", e.what());
    return 1;
  }

  print_table(rows);
  return 0;
}
