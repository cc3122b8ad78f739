// The desktop the end-to-end tests stand on (tests/support/program.hpp): its helpers
// read windows of other clients, which may go away at any moment, and everything a test
// starts ends with the test, however the test ends.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/program.hpp"

using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

// Another client that maps windows (each with a child) and destroys them again as fast
// as it can, as a toolkit does with its short-lived windows while a program starts; and
// one window titled "steady" that stays.
class WindowChurn {
 public:
  explicit WindowChurn(const std::string& display) : thread_([this, display] { run(display); }) {
    while (!steady_) std::this_thread::sleep_for(10ms);
  }
  ~WindowChurn() {
    stop_ = true;
    thread_.join();
  }
  WindowChurn(const WindowChurn&) = delete;
  WindowChurn& operator=(const WindowChurn&) = delete;

  // A window that has been destroyed.
  Window gone() const { return gone_; }
  int rounds() const { return rounds_; }

 private:
  void run(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    Window steady = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 50, 50, 0, 0, 0);
    XStoreName(d, steady, "steady");
    XMapWindow(d, steady);
    XSync(d, False);
    steady_ = true;
    while (!stop_) {
      Window windows[16];
      for (Window& w : windows) {
        w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
        XCreateSimpleWindow(d, w, 0, 0, 5, 5, 0, 0, 0);
        XStoreName(d, w, "churn");
        XMapSubwindows(d, w);
        XMapWindow(d, w);
      }
      XSync(d, False);
      for (Window w : windows) XDestroyWindow(d, w);
      XSync(d, False);
      gone_ = windows[0];
      ++rounds_;
    }
    XCloseDisplay(d);
  }

  std::atomic<bool> steady_{false}, stop_{false};
  std::atomic<Window> gone_{0};
  std::atomic<int> rounds_{0};
  std::thread thread_;
};

TEST(DesktopTest, ItsWindowHelpersSurviveOtherClientsWindowsGoingAway) {
  Desktop desktop;
  WindowChurn churn(getenv("DISPLAY"));
  int walks = 0;
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < end || churn.rounds() < 50) {
    ASSERT_TRUE(desktop.visible_window("steady").has_value());
    EXPECT_EQ(desktop.geometry(churn.gone()), "no window");
    desktop.request_close(churn.gone());
    ++walks;
  }
  EXPECT_GT(walks, 0);
}

// The processes that carry `mark` in their environment, one "pid command" line each.
std::vector<std::string> marked_processes(const std::string& mark) {
  std::vector<std::string> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const auto& entry = *it;
    const std::string environment = read_file(entry.path() / "environ");
    if (environment.find(mark + '\0') == std::string::npos) continue;
    std::string command = read_file(entry.path() / "cmdline");
    for (char& c : command)
      if (c == '\0') c = ' ';
    found.push_back(entry.path().filename().string() + " " + command);
  }
  return found;
}

// How a test process ends, and what ctest says of it.
struct Ending {
  std::string how;      // lifetime_probe.cpp's argument
  std::string verdict;  // in ctest's output
};

void PrintTo(const Ending& e, std::ostream* os) { *os << e.how; }

class TestThatEndsBadly : public ::testing::TestWithParam<Ending> {};

// The probe starts a desktop and the program in it as a test does, then ends badly;
// ctest runs it as it runs the suite. It is over as soon as the probe is (never held
// until its timeout by a process that kept its output open), and nothing the probe
// started is left running.
TEST_P(TestThatEndsBadly, LeavesNothingRunning) {
  TempDir dir;
  // Once the probe is up, ctest gives it 5 seconds more.
  dir.write("CTestTestfile.cmake", "add_test(probe \"" MIRVO_LIFETIME_PROBE "\" " + GetParam().how +
                                       ")\nset_tests_properties(probe PROPERTIES TIMEOUT 600"
                                       " TIMEOUT_AFTER_MATCH \"5;^up\")\n");
  const std::string mark = "MIRVO_LIFETIME_MARK=" + std::to_string(getpid());
  const auto log = dir / "ctest.log";
  std::string output;
  {
    const mirvo::platform::linux::UniqueFd out(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ChildProcess ctest(
        {MIRVO_CTEST, "--test-dir", dir.path().string(), "--output-on-failure"},
        {.out = out.get(), .err = out.get(), .env = {{"MIRVO_LIFETIME_MARK", std::to_string(getpid())}}});
    ASSERT_TRUE(ctest.wait(100s)) << read_file(log);
    output = read_file(log);
  }
  ASSERT_NE(output.find("\nup\n"), std::string::npos) << output;
  EXPECT_NE(output.find(GetParam().verdict), std::string::npos) << output;
  std::vector<std::string> left;
  EXPECT_TRUE(eventually([&] { return (left = marked_processes(mark)).empty(); }, 5s)) << testing::PrintToString(left);
}

INSTANTIATE_TEST_SUITE_P(Endings, TestThatEndsBadly,
                         ::testing::Values(Ending{"exit", "***Failed"}, Ending{"abort", "Subprocess aborted"},
                                           Ending{"hang", "***Timeout"}),
                         [](const auto& info) { return info.param.how; });

}  // namespace
