#pragma once
// The X11 CLIPBOARD as the server reports it. Needs an initialised GTK by the first
// call; every call on the GTK main thread.
//
// Changes of hands: a connection of our own hears every one through XFixes (a new
// owner, the same owner taking it again, the owner's window or connection gone);
// counted from the first call. Without a server or XFixes nothing is told.
//
// Requests: they reach the owner's connection, which for this program is GTK's; a
// filter sees each SelectionRequest for the CLIPBOARD before GTK serves it and counts it
// for the client of its requestor window (GTK has served it by the time the main loop
// runs anything else). A program is its process, as the server knows it for a local
// client (X-Resource 1.2), so that its connections count as one; otherwise its X client,
// named by its resource base (a window id without the bits of the server's resource id
// mask).
//
// The focus: the window that XGetInputFocus names, or, when the focus follows the
// pointer (PointerRoot) or is the root, the top-level window under the pointer.
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/clipboard_watch.hpp"
#include "platform/linux/x11_display.hpp"

namespace mirvo::platform::linux {

class X11ClipboardWatch final : public ClipboardWatch {
 public:
  X11ClipboardWatch();
  ~X11ClipboardWatch() override;
  X11ClipboardWatch(const X11ClipboardWatch&) = delete;
  X11ClipboardWatch& operator=(const X11ClipboardWatch&) = delete;

  std::optional<std::uint64_t> changes_of_hands() override;
  ClipboardRequests requests_from(ProgramId program) override;
  std::optional<ProgramId> focused_program() override;

 private:
  class RequestCounter;
  void open();

  bool opened_ = false;
  DisplayPtr display_;  // ours; null without a server
  bool fixes_ = false;  // the server has XFixes and tells us of changes
  bool pids_ = false;   // the server tells the process of a client (X-Resource 1.2)
  int event_base_ = 0;
  unsigned long mask_ = 0;
  std::uint64_t changes_ = 0;
  std::unique_ptr<RequestCounter> requests_;
};

}  // namespace mirvo::platform::linux
