#pragma once
// What a test's own X clipboard owner needs to answer a selection request. Include after
// GoogleTest: Xlib's macros clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string_view>

namespace mirvo::test {

// The property that the answer to `request` goes to (an old requestor names none).
inline Atom reply_property(const XSelectionRequestEvent& request) {
  return request.property == None ? request.target : request.property;
}

// Puts `bytes` (8-bit items) or `atoms` into the requestor's property.
inline void put_bytes(Display* display, const XSelectionRequestEvent& request, Atom type, std::string_view bytes) {
  XChangeProperty(display, request.requestor, reply_property(request), type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}
inline void put_atoms(Display* display, const XSelectionRequestEvent& request, const Atom* atoms, int count) {
  XChangeProperty(display, request.requestor, reply_property(request), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms), count);
}

// Tells the requestor that the answer is in place, or with `answered` false that there
// is none.
inline void send_selection_reply(Display* display, const XSelectionRequestEvent& request, bool answered) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = display;
  reply.requestor = request.requestor;
  reply.selection = request.selection;
  reply.target = request.target;
  reply.time = request.time;
  reply.property = answered ? reply_property(request) : None;
  XSendEvent(display, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  XFlush(display);
}

}  // namespace mirvo::test
