/*
 * Maps a tray status value to its look through a fixed table that is searched in order.
 */
#include "host/tray_looks.hpp"

namespace mirvo::host {

namespace {

struct Row {
  std::string_view value;
  TrayLook look;
};

// Only working shows the busy icon, animates and enables the cancel item. cancelled goes back to
// the ready icon with its own text, and each error value shows the error icon; error-generic and
// error share one text.
constexpr std::array<Row, 12> kLooks = {{
    {"working", {"◌ Mirvo retter tekst...", TrayIcon::Busy, true, true}},
    {"cancelled", {kCancelledText, TrayIcon::Ready, false, false}},
    {"error-no-selection", {"⚠ Markér noget tekst og prøv igen", TrayIcon::Error, false, false}},
    {"error-too-long", {"⚠ For meget tekst – markér et mindre stykke", TrayIcon::Error, false, false}},
    {"error-accessibility", {"⚠ Mirvo mangler tilladelse i macOS", TrayIcon::Error, false, false}},
    {"error-connection", {"⚠ Ingen forbindelse – tjek internettet", TrayIcon::Error, false, false}},
    {"error-copy", {"⚠ Mirvo kunne ikke læse den markerede tekst", TrayIcon::Error, false, false}},
    {"error-word", {"⚠ Mirvo kunne ikke erstatte teksten i Word", TrayIcon::Error, false, false}},
    {"error-paste", {"⚠ Teksten blev rettet, men kunne ikke indsættes", TrayIcon::Error, false, false}},
    {"error-shortcut", {"⚠ Mirvo kunne ikke aktivere genvejen", TrayIcon::Error, false, false}},
    {"error-generic", {"⚠ Mirvo kunne ikke rette teksten", TrayIcon::Error, false, false}},
    {"error", {"⚠ Mirvo kunne ikke rette teksten", TrayIcon::Error, false, false}},
}};

}  // namespace

// A linear scan returns the first row whose value equals the input; any value not in the table
// falls through to the ready look.
TrayLook tray_look(std::string_view value) {
  for (const Row& row : kLooks)
    if (row.value == value) return row.look;
  return {kReadyText, TrayIcon::Ready, false, false};
}

}  // namespace mirvo::host
