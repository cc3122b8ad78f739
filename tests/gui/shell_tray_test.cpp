// The tray on AppIndicator, read and clicked over dbusmenu on a private session bus.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <thread>

#include "gui/shell_harness.hpp"
#include "support/session_bus.hpp"

namespace mirvo::test {
namespace {

using nlohmann::json;

// Fills w*h pixels of 4 bytes each with one opaque colour; 128x128 gives 65536 bytes. Widening w
// to size_t first keeps the product from wrapping in 32 bits.
std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = r;
    px[i + 1] = g;
    px[i + 2] = b;
    px[i + 3] = 255;
  }
  return px;
}

// Collects the entries directly under runtime whose names start with "mirvo-tray-". The test
// expects exactly one while the app lives and none after it is destroyed.
std::vector<std::filesystem::path> icon_folders(const std::filesystem::path& runtime) {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(runtime))
    if (e.path().filename().string().starts_with("mirvo-tray-")) out.push_back(e.path());
  return out;
}

class ShellTrayTest : public ShellPage {
 protected:
  TrayWatcher watcher_;
};

TEST_F(ShellTrayTest, MenuIsReadAndClickedOverDbusmenuAndIconsAreEncodedOncePerImage) {
  const auto red = solid(128, 128, 255, 0, 0), green = solid(128, 128, 0, 255, 0), blue = solid(128, 128, 0, 0, 255);
  const shell::RgbaImage images[] = {{128, 128, red}, {128, 128, green}, {128, 128, blue}};

  // Shared with the click callback by shared_ptr. The mutex guards the callback's writes against
  // the reads after run; all_on_main stays true only if every click ran on the main thread.
  struct Seen {
    std::mutex mutex;
    std::vector<std::string> clicks;
    bool all_on_main = true;
  };
  auto seen = std::make_shared<Seen>();
  json facts;

  shell::Builder builder;
  builder.setup([&](shell::App& app) -> Result<void> {
    // The third argument is the enabled state: status and cancel start disabled, and settings and
    // quit start enabled.
    auto status = app.create_menu_item("status", "✓ Klar", false);
    auto cancel = app.create_menu_item("cancel", "Stop", false);
    auto settings = app.create_menu_item("settings", "Indstillinger", true);
    auto quit = app.create_menu_item("quit", "Afslut", true);
    if (!status || !cancel || !settings || !quit) return fail("menu item");
    // The probe lists each separator as an entry with an empty label and type "separator", which
    // makes six entries.
    auto menu = app.create_menu({*status, *cancel, shell::Separator{}, *settings, shell::Separator{}, *quit});
    if (!menu) return std::unexpected(menu.error());
    auto tray = app.create_tray_icon(
        {"test-tray", images[0], "Tooltip", *menu, true, [seen](shell::App& a, const std::string& id) {
           std::lock_guard lock(seen->mutex);
           seen->clicks.push_back(id);
           seen->all_on_main = seen->all_on_main && a.on_main_thread();
           if (id == "quit") a.exit(0);
         }});
    if (!tray) return std::unexpected(tray.error());
    // A second icon with an id already in use must fail, so "duplicate" is expected to be false.
    facts["duplicate"] = app.create_tray_icon({"test-tray", images[0], "", *menu, true, {}}).has_value();
    // A 4x4 image needs 4*4*4 = 64 bytes but is given 65536, so it is rejected with that count in
    // the message.
    facts["bad_image"] = app.create_tray_icon({"other", {4, 4, red}, "", nullptr, true, {}}).error();

    // The probe blocks; the main loop must keep serving the bus meanwhile.
    app.spawn_task([&app, &facts, &images, status = *status, cancel = *cancel, seen] {
      json& f = facts;
      // Parsing with exceptions off yields a discarded value for bad output instead of throwing;
      // the is_array check after run catches it.
      f["menu_before"] = json::parse(tray_probe({"menu", "--wait", "10"}).output, nullptr, false);
      f["set_text"] = status->set_text("◌ Arbejder...").has_value();
      f["enable"] = cancel->set_enabled(true).has_value();
      auto icon = app.tray_icon("test-tray");
      f["found"] = icon != nullptr;
      f["absent"] = app.tray_icon("nope") == nullptr;
      // Twelve sets cycle through three distinct images. Only the last result is kept, and the
      // folder check below expects just three files.
      for (int i = 0; i < 12; ++i) f["icon_ok"] = icon->set_icon(images[i % 3]).has_value();
      std::atomic<bool> raised = true;
      f["skipped"] = icon->set_icon(images[1], &raised).has_value();
      f["menu_after"] = json::parse(tray_probe({"menu"}).output, nullptr, false);
      f["props"] = json::parse(tray_probe({"props"}).output, nullptr, false);
      (void)cancel->set_enabled(false);
      // The probe status is 0 even for the disabled item, yet no "cancel" click may reach the
      // callback.
      f["click_disabled"] = tray_probe({"click", "Stop"}).status;
      f["click_settings"] = tray_probe({"click", "Indstillinger"}).status;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // The click ends the program; nothing may touch the facts after it.
      (void)tray_probe({"click", "Afslut"});
    });
    return {};
  });
  auto app = build("", {}, std::move(builder));
  ASSERT_TRUE(app);
  // Any failure dumps facts to show how far the task got.
  ASSERT_EQ(run(*app), 0) << facts.dump();

  const json labels_before = json::array({"✓ Klar", "Stop", "", "Indstillinger", "", "Afslut"});
  ASSERT_TRUE(facts["menu_before"].is_array()) << facts.dump();
  ASSERT_EQ(facts["menu_before"].size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(facts["menu_before"][i]["label"], labels_before[i]);
  EXPECT_EQ(facts["menu_before"][0]["enabled"], false);
  EXPECT_EQ(facts["menu_before"][1]["enabled"], false);
  EXPECT_EQ(facts["menu_before"][2]["type"], "separator");
  EXPECT_EQ(facts["menu_before"][3]["enabled"], true);
  EXPECT_EQ(facts["menu_after"][0]["label"], "◌ Arbejder...");
  EXPECT_EQ(facts["menu_after"][1]["enabled"], true);
  EXPECT_EQ(facts["set_text"], true);
  EXPECT_EQ(facts["enable"], true);
  EXPECT_EQ(facts["found"], true);
  EXPECT_EQ(facts["absent"], true);
  EXPECT_EQ(facts["icon_ok"], true);
  EXPECT_EQ(facts["skipped"], true);
  EXPECT_EQ(facts["duplicate"], false);
  EXPECT_EQ(facts["bad_image"], "an RGBA image of 4x4 needs 64 bytes, not 65536");
  EXPECT_EQ(facts["props"]["Title"], "Tooltip");
  EXPECT_EQ(facts["click_disabled"], 0);
  EXPECT_EQ(facts["click_settings"], 0);
  {
    std::lock_guard lock(seen->mutex);
    EXPECT_EQ(seen->clicks, (std::vector<std::string>{"settings", "quit"}));
    EXPECT_TRUE(seen->all_on_main);
  }

  // Three distinct images, three small files; the last one set is shown.
  const auto folders = icon_folders(home_.path());
  // All of the app's icons share one folder.
  ASSERT_EQ(folders.size(), 1u);
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(folders[0])) files.push_back(e.path());
  // Three distinct images give three files, however often each was set.
  EXPECT_EQ(files.size(), 3u);
  int w = 0, h = 0;
  ASSERT_TRUE(gdk_pixbuf_get_file_info(files.at(0).c_str(), &w, &h));
  // The 128x128 source image is stored at 64x64.
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  // IconName names the shown file without ".png", and IconThemePath is the folder that holds it.
  const std::string shown = facts["props"]["IconName"].get<std::string>();
  EXPECT_TRUE(std::filesystem::exists(folders[0] / (shown + ".png"))) << shown;
  EXPECT_EQ(facts["props"]["IconThemePath"], folders[0].string());

  // Destroying the app removes its icon folder.
  app.reset();
  EXPECT_TRUE(icon_folders(home_.path()).empty());
}

}  // namespace
}  // namespace mirvo::test
