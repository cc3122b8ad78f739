#pragma once
// The X11 CLIPBOARD selection through GTK. Needs an initialised GTK; every call
// on the GTK main thread.
//
// Flavours: RTF is read from text/rtf, else text/richtext, else application/rtf,
// and offered under all three; plain text is read from UTF8_STRING, else
// text/plain;charset=utf-8, else STRING (Latin-1, converted to UTF-8), else
// text/plain, and offered as UTF8_STRING, text/plain;charset=utf-8 and STRING.
//
// A handle collects its writes (a clear and the sets after it) and publishes them
// as one selection ownership offering every flavour: on commit(), before a read
// through the same handle, and when the handle is released. A clear with nothing
// set after it publishes an ownership that offers nothing; commit() answers false
// when the X server does not give us the ownership.
//
// Reads never run the main loop, so nothing else of the program runs while one
// waits: the program's own content is answered by GTK inside the process, another
// program's is read on an X connection of the read's own. One read (the owner's
// TARGETS and the flavour, every piece of a large answer included) ends within 5 s and
// takes at most 64 MiB; past either bound the owner is asked nothing more and the flavour
// counts as missing. Another program's RTF is read once for as long as it keeps the
// clipboard (ClipboardMemory, told of the changes of hands by the clipboard watch), and
// the outcome, bytes or none, is shared by every handle of the provider: the probes and
// the read of one correction cost one read.
#include <memory>

#include "platform/clipboard_watch.hpp"
#include "platform/pasteboard.hpp"

namespace mirvo::platform::linux {

class ClipboardMemory;

class GtkPasteboardProvider final : public PasteboardProvider {
 public:
  // With a watch of its own (X11ClipboardWatch), or the program's.
  GtkPasteboardProvider();
  explicit GtkPasteboardProvider(std::shared_ptr<ClipboardWatch> watch);
  ~GtkPasteboardProvider() override;
  GtkPasteboardProvider(const GtkPasteboardProvider&) = delete;
  GtkPasteboardProvider& operator=(const GtkPasteboardProvider&) = delete;

  std::unique_ptr<Pasteboard> general_pasteboard() override;

 private:
  std::shared_ptr<ClipboardMemory> rtf_memory_;
};

}  // namespace mirvo::platform::linux
