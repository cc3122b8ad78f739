/*
 * Builds a throwaway XDG desktop in which a shell script handles the scheme "mirvotest". It checks
 * that GioUrlOpener hands an address to that handler unchanged, and that an address with no
 * handler fails with GIO's message. The environment is set once per suite, before gtest creates
 * any fixture and its opener.
 */
#include "platform/linux/gio_url_opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/temp_dir.hpp"

namespace mirvo::platform::linux {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A desktop of its own: one handler for the scheme "mirvotest", a script that
// writes the address it was given into a file.
class UrlOpenerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop = new test::TempDir;
    // The script writes to a temporary name and then renames it, so the polling test never reads a
    // half-written "opened".
    const fs::path script =
        desktop->write("bin/opener.sh", "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.tmp\" && mv \"$0.tmp\" \"" +
                                            (desktop->path() / "opened").string() + "\"\n");
    // Without execute permission the desktop entry's Exec line could not run the script.
    fs::permissions(script, fs::perms::owner_all);
    desktop->write("data/applications/mirvo-test-opener.desktop",
                   "[Desktop Entry]\nType=Application\nName=Opener\nExec=" + script.string() +
                       " %u\nMimeType=x-scheme-handler/mirvotest;\nNoDisplay=true\n");
    desktop->write("config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/mirvotest=mirvo-test-opener.desktop\n");
    setenv("XDG_DATA_HOME", (desktop->path() / "data").c_str(), 1);
    // The system directories point at a path that is never created, so handlers installed on the
    // machine cannot answer for the scheme.
    setenv("XDG_DATA_DIRS", (desktop->path() / "none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (desktop->path() / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (desktop->path() / "none").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }
  static test::TempDir* desktop;
  GioUrlOpener opener;
};
test::TempDir* UrlOpenerTest::desktop = nullptr;

TEST_F(UrlOpenerTest, HandsTheAddressToTheSchemesHandler) {
  const std::string url = "mirvotest://mirvo.invalid/om?sprog=da&x=1";
  const auto r = opener.open_url(url);
  ASSERT_TRUE(r) << r.error();
  const fs::path opened = desktop->path() / "opened";
  // The handler runs in a process of its own and may finish after open_url returns, so the test
  // polls every 20 ms for up to 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(opened) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(test::read_file(opened), url);
}

TEST_F(UrlOpenerTest, NoHandlerGivesTheSystemsMessage) {
  const auto r = opener.open_url("mirvo-no-such-scheme:hello");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Operation not supported");  // GIO's own wording
}

}  // namespace
}  // namespace mirvo::platform::linux
