#pragma once
// System-wide shortcuts on an X11 desktop: passive key grabs on the root window
// through a connection of their own, whose events are handled on a GLib main context.
#include <memory>

#include "platform/global_shortcut.hpp"
#include "util/result.hpp"

typedef struct _GMainContext GMainContext;

namespace mirvo::platform::linux {

// Opens the connection to `display_name` (nullptr: $DISPLAY) and watches it on
// `context` (nullptr: the default main context), whose thread then receives the
// events. Every call must be made on that thread.
//
// Each shortcut is grabbed four times: as given, and with NumLock, CapsLock and
// both held. When another client holds any of the four, registration fails with
// "Unable to register hotkey: RegisterEventHotKey failed for <key name>" and none
// of the four is kept. Auto-repeat of a held key gives neither extra presses nor
// releases. A pressed shortcut does not keep the keyboard: other keys pressed or
// posted while its key is still down go to the focused window, and the release
// of its key is seen through the X input extension (2.0 or later; on a server
// without it the keyboard stays grabbed until the release).
Result<std::unique_ptr<GlobalShortcuts>> open_x11_global_shortcuts(const char* display_name = nullptr,
                                                                   GMainContext* context = nullptr);

}  // namespace mirvo::platform::linux
