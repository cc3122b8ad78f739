#include "host/tray_looks.hpp"

namespace mirvo::host {

namespace {

struct Row {
  std::string_view value;
  TrayLook look;
};

constexpr std::array<Row, 12> kLooks = {{
    {"working", {"\u25CC Mirvo retter tekst...", TrayIcon::Busy, true, true}},
    {"cancelled", {kCancelledText, TrayIcon::Ready, false, false}},
    {"error-no-selection", {"\u26A0 Mark\u00E9r noget tekst og pr\u00F8v igen", TrayIcon::Error, false, false}},
    {"error-too-long", {"\u26A0 For meget tekst \u2013 mark\u00E9r et mindre stykke", TrayIcon::Error, false, false}},
    {"error-accessibility", {"\u26A0 Mirvo mangler tilladelse i macOS", TrayIcon::Error, false, false}},
    {"error-connection", {"\u26A0 Ingen forbindelse \u2013 tjek internettet", TrayIcon::Error, false, false}},
    {"error-copy", {"\u26A0 Mirvo kunne ikke l\u00E6se den markerede tekst", TrayIcon::Error, false, false}},
    {"error-word", {"\u26A0 Mirvo kunne ikke erstatte teksten i Word", TrayIcon::Error, false, false}},
    {"error-paste", {"\u26A0 Teksten blev rettet, men kunne ikke inds\u00E6ttes", TrayIcon::Error, false, false}},
    {"error-shortcut", {"\u26A0 Mirvo kunne ikke aktivere genvejen", TrayIcon::Error, false, false}},
    {"error-generic", {"\u26A0 Mirvo kunne ikke rette teksten", TrayIcon::Error, false, false}},
    {"error", {"\u26A0 Mirvo kunne ikke rette teksten", TrayIcon::Error, false, false}},
}};

}  // namespace

TrayLook tray_look(std::string_view value) {
  for (const Row& row : kLooks)
    if (row.value == value) return row.look;
  return {kReadyText, TrayIcon::Ready, false, false};
}

}  // namespace mirvo::host
