// A signed update offered by a local server is shown, installed in place of the
// running bundle and restarted into, by the real program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/update_server.hpp"
// Xlib after GoogleTest: its macros (None, ...) clash with GoogleTest's names.
#include <X11/extensions/XTest.h>
#include "support/program.hpp"

using namespace mirvo::test;
using namespace std::chrono_literals;

namespace {

std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// Clicks at a point of a window, given relative to the window's centre.
void click_from_centre(Window window, int dx, int dy) {
  XClient client;
  ASSERT_TRUE(client);
  Display* d = client.get();
  XWindowAttributes attributes;
  XGetWindowAttributes(d, window, &attributes);
  const int x = attributes.width / 2 + dx, y = attributes.height / 2 + dy;
  int root_x = 0, root_y = 0;
  Window child;
  XTranslateCoordinates(d, window, DefaultRootWindow(d), x, y, &root_x, &root_y, &child);
  XTestFakeMotionEvent(d, -1, root_x, root_y, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, 20);
}

const std::string kSource = MIRVO_SOURCE_DIR;
const std::string kUpdate = E2E_UPDATE_DIR;

// This build as an installed version 0.1.17: packaged as a release is (in `work`/old) and
// unpacked into `apps`. Answers the bundle's program.
std::filesystem::path install_this_build(const TempDir& work, const std::filesystem::path& apps) {
  std::filesystem::create_directories(apps);
  run("'" + kSource + "/scripts/package' --binary '" + std::string(E2E_UPDATE_PROGRAM) + "' --version 0.1.17 --out '" +
      (work / "old").string() + "' 2>/dev/null");
  run("tar -xzf '" + (work / "old/Mirvo.app.tar.gz").string() + "' -C '" + apps.string() + "'");
  return apps / "Mirvo.app/Contents/MacOS/mirvo";
}

TEST(Update, AnOfferedPackageIsInstalledAndRestartedInto) {
  Desktop desktop;
  desktop.home().write(".local/share/com.nolvhus.mirvo/onboarding_complete", "completed");
  TempDir work;

  // The installed program: this build, as a bundle in the home folder.
  const auto apps = desktop.home().path() / "Apps";
  const auto installed = install_this_build(work, apps);
  ASSERT_TRUE(std::filesystem::exists(installed));

  // The new version: a program that records how it was started.
  const auto next = work.write("next/mirvo", "#!/bin/sh\necho \"$@\" > \"$HOME/restarted\"\n");
  std::filesystem::permissions(next, std::filesystem::perms::owner_all);
  const std::string signature =
      run("'" + kSource + "/scripts/package' --binary '" + next.string() + "' --version 0.2.0 --out '" +
          (work / "site").string() + "' --secret-key '" + kUpdate + "/mirvo.key' 2>/dev/null");
  ASSERT_FALSE(signature.empty());

  const std::string base = "https://127.0.0.1:" + std::to_string(E2E_UPDATE_PORT) + "/";
  const nlohmann::json manifest = {
      {"version", "v0.2.0"},
      {"notes", "Rettelser"},
      {"pub_date", "2026-12-01T10:00:00Z"},
      {"platforms",
       {{"linux-x86_64-app",
         {{"url", base + "Mirvo.app.tar.gz"}, {"signature", signature.substr(0, signature.find('\n'))}}}}}};
  work.write("site/updates/latest.json", manifest.dump());
  UpdateServer server(work / "site", {E2E_UPDATE_PORT, kUpdate + "/cert.pem", kUpdate + "/key.pem"});

  Program mirvo(installed.string(), {"--autostart"});
  // The offer shows the window over whatever the page holds.
  std::optional<Window> window;
  ASSERT_TRUE(eventually([&] { return (window = desktop.visible_window("Mirvo")).has_value(); }, 30s))
      << mirvo.err() << server.requests();
  EXPECT_TRUE(eventually(
      [&] { return read_file(desktop.log_file()).find(" | Updater window shown\n") != std::string::npos; }, 5s));
  EXPECT_NE(read_file(desktop.log_file()).find(" | Updater found version: 0.2.0\n"), std::string::npos);

  // The window comes up at its fixed size, centred, although its page laid itself
  // out while hidden.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(desktop.geometry(*window), "660x900+310+62 min 660x900 max 660x900");

  // The dialog is centred in the window; "Opdater Mirvo" lies 124 px below its centre.
  click_from_centre(*window, 0, 124);

  EXPECT_EQ(mirvo.wait(30s), 0) << mirvo.err();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(desktop.home().path() / "restarted"); }, 10s))
      << read_file(desktop.log_file()) << mirvo.err();
  EXPECT_EQ(read_file(desktop.home().path() / "restarted"), "--autostart\n");
  EXPECT_EQ(read_file(installed), read_file(next)) << "the bundle holds the new version";
  const std::string requests = server.requests();
  EXPECT_NE(requests.find("/updates/latest.json\tapplication/json\tmirvo-updater/0.1.17"), std::string::npos)
      << requests;
  EXPECT_NE(requests.find("/Mirvo.app.tar.gz\tapplication/octet-stream\t"), std::string::npos) << requests;
}

// The real program is also the administrator's side of an installation: started (as
// root, as the tests run) in the bundle's folder with a package, its signature and the
// bundle's name, it verifies the package with its compiled-in key and puts it in place.
// A package signed with another key changes nothing.
TEST(Update, TheProgramInstallsAPackageAsTheAdministrator) {
  TempDir work;
  const auto apps = work.path() / "apps";
  const auto installed = install_this_build(work, apps);
  ASSERT_TRUE(std::filesystem::exists(installed));
  const auto next = work.write("next/mirvo", "#!/bin/sh\necho next\n");
  std::filesystem::permissions(next, std::filesystem::perms(0755));
  const std::string signed_text =
      run("'" + kSource + "/scripts/package' --binary '" + next.string() + "' --version 0.2.0 --out '" +
          (work / "new").string() + "' --secret-key '" + kUpdate + "/mirvo.key' 2>/dev/null");
  const std::string signature = signed_text.substr(0, signed_text.find('\n'));
  ASSERT_FALSE(signature.empty());
  const std::string package = (work / "new/Mirvo.app.tar.gz").string();
  const auto install = [&](const std::string& sig) {
    return std::system(("cd '" + apps.string() + "' && '" + installed.string() +
                        "' --install-update-as-administrator '" + package + "' '" + sig + "' Mirvo.app 2>/dev/null")
                           .c_str());
  };

  run("minisign -G -W -f -p '" + (work / "other.pub").string() + "' -s '" + (work / "other.key").string() +
      "' >/dev/null");
  const std::string other =
      run("'" + kSource + "/scripts/package' --binary '" + next.string() + "' --version 0.2.0 --out '" +
          (work / "other").string() + "' --secret-key '" + (work / "other.key").string() + "' 2>/dev/null");
  EXPECT_EQ(WEXITSTATUS(install(other.substr(0, other.find('\n')))), 1);
  EXPECT_EQ(read_file(installed), read_file(E2E_UPDATE_PROGRAM));

  EXPECT_EQ(WEXITSTATUS(install(signature)), 0);
  EXPECT_EQ(read_file(installed), "#!/bin/sh\necho next\n");
  std::vector<std::string> beside;
  for (const auto& e : std::filesystem::directory_iterator(apps)) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"Mirvo.app"});
}

// A manifest nested far deeper than any release needs (an ignored field of 100,000
// arrays) is refused by the check at every start; the program runs on without an offer
// and still answers its tray. (The page reports the refusal on its console only.)
TEST(Update, ADeeplyNestedManifestIsRefusedAndTheProgramRunsOn) {
  Desktop desktop;
  desktop.home().write(".local/share/com.nolvhus.mirvo/onboarding_complete", "completed");
  TempDir work;
  const std::size_t levels = 100000;
  work.write("site/updates/latest.json", R"({"version":"9.0.0","ignored":)" + std::string(levels, '[') +
                                             std::string(levels, ']') +
                                             R"(,"url":"https://127.0.0.1/x.tar.gz","signature":"S"})");
  UpdateServer server(work / "site", {E2E_UPDATE_PORT, kUpdate + "/cert.pem", kUpdate + "/key.pem"});

  Program mirvo(E2E_UPDATE_PROGRAM, {"--autostart"});
  ASSERT_TRUE(eventually([&] { return server.requests().find("/updates/latest.json") != std::string::npos; }, 30s))
      << mirvo.err();
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(mirvo.running()) << mirvo.err();
  EXPECT_FALSE(desktop.visible_window("Mirvo").has_value());
  EXPECT_EQ(read_file(desktop.log_file()).find("Updater found version"), std::string::npos);
  ASSERT_EQ(tray_probe({"click", "Afslut Mirvo"}).status, 0);
  EXPECT_EQ(mirvo.wait(10s), 0) << mirvo.err();
}

}  // namespace
