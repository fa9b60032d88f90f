/*
 * Plays the source side of one XDND drop over a connection the caller owns. DropUris reads the
 * target's protocol version, creates a hidden source window that owns the selection, and announces
 * the drag with enter and position messages. From there a polling loop reacts to what the target
 * sends: the first status leads to a drop or a leave, selection requests are answered from the
 * prepared URI list, and a finished message ends the wait. The outcome is filled in step by step,
 * so after a timeout it still shows how far the exchange got.
 */
#include "tests/app/xdnd_drop.h"

#include <X11/Xatom.h>

#include <cstdio>
#include <thread>

namespace kelmira::testing {
namespace {

constexpr long OurVersion = 5;

// Atom numbers belong to the server, so they are looked up on the display in use rather than kept
// as constants.
struct Atoms {
  explicit Atoms(Display* display)
      : aware(XInternAtom(display, "XdndAware", False)),
        selection(XInternAtom(display, "XdndSelection", False)),
        enter(XInternAtom(display, "XdndEnter", False)),
        position(XInternAtom(display, "XdndPosition", False)),
        status(XInternAtom(display, "XdndStatus", False)),
        leave(XInternAtom(display, "XdndLeave", False)),
        drop(XInternAtom(display, "XdndDrop", False)),
        finished(XInternAtom(display, "XdndFinished", False)),
        action_copy(XInternAtom(display, "XdndActionCopy", False)),
        uri_list(XInternAtom(display, "text/uri-list", False)),
        targets(XInternAtom(display, "TARGETS", False)) {}
  Atom aware, selection, enter, position, status, leave, drop, finished, action_copy, uri_list,
      targets;
};

void SendClientMessage(Display* display, Window target, Atom type, long l0, long l1, long l2,
                       long l3, long l4) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.display = display;
  event.xclient.window = target;
  event.xclient.message_type = type;
  event.xclient.format = 32;
  event.xclient.data.l[0] = l0;
  event.xclient.data.l[1] = l1;
  event.xclient.data.l[2] = l2;
  event.xclient.data.l[3] = l3;
  event.xclient.data.l[4] = l4;
  XSendEvent(display, target, False, NoEventMask, &event);
  XFlush(display);
}

// A server timestamp, as an owner of a selection must use: the time of a property change.
Time ServerTime(Display* display, Window window) {
  const Atom stamp = XInternAtom(display, "KELMIRA_TEST_TIMESTAMP", False);
  XChangeProperty(display, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  XWindowEvent(display, window, PropertyChangeMask, &event);
  return event.xproperty.time;
}

std::string ActionName(Display* display, Atom action) {
  // None is no valid atom, and asking for its name would raise an X error.
  if (action == None) return "";
  char* const name = XGetAtomName(display, action);
  std::string text = name != nullptr ? name : "";
  if (name != nullptr) XFree(name);
  return text;
}

}  // namespace

std::string FileUri(const std::string& path) {
  std::string uri = "file://";
  // Works byte by byte, so each byte of a UTF-8 sequence gets its own escape: "é" becomes %C3%A9
  // and a space %20. The bytes must be unsigned, since a negative char would be widened to
  // FFFFFFC3 when formatted.
  for (const unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                       (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' ||
                       c == '.' || c == '~';
    if (plain) {
      uri.push_back(static_cast<char>(c));
    } else {
      char escape[4];
      std::snprintf(escape, sizeof escape, "%%%02X", c);
      uri += escape;
    }
  }
  return uri;
}

// Returns early, before creating a window or taking the selection, when the target has no usable
// XdndAware. Events unrelated to the drop are taken off the display's queue and dropped while the
// loop runs.
DropOutcome DropUris(Display* display, Window target, int x, int y,
                     const std::vector<std::string>& uris, std::chrono::milliseconds timeout) {
  const Atoms atoms(display);
  DropOutcome outcome;

  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  long version = 0;
  if (XGetWindowProperty(display, target, atoms.aware, 0, 1, False, XA_ATOM, &type, &format,
                         &count, &remaining, &data) == Success &&
      data != nullptr && count == 1) {
    version = static_cast<long>(*reinterpret_cast<Atom*>(data));
    outcome.aware = true;
  }
  if (data != nullptr) XFree(data);
  if (!outcome.aware) return outcome;
  // Both sides speak the lower of the two versions; it goes into the enter message and decides
  // below how a finished message is read.
  version = std::min(version, OurVersion);

  std::string list;
  // In text/uri-list every line ends in CR LF, the last one included.
  for (const std::string& uri : uris) list += uri + "\r\n";

  XSetWindowAttributes attributes{};
  // ServerTime depends on this mask. Client messages and selection requests reach the window
  // without one.
  attributes.event_mask = PropertyChangeMask;
  const Window source =
      XCreateWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, CopyFromParent,
                    InputOnly, CopyFromParent, CWEventMask, &attributes);
  const Time time = ServerTime(display, source);
  // The selection must be owned before the enter message goes out, as the target may ask for the
  // data from then on.
  XSetSelectionOwner(display, atoms.selection, source, time);

  // The version sits in the top byte, so 5 becomes 0x05000000. The clear lowest bit says that the
  // types are all in the message itself, here just one.
  SendClientMessage(display, target, atoms.enter, static_cast<long>(source), version << 24,
                    static_cast<long>(atoms.uri_list), None, None);
  // The root position is packed as x in the high 16 bits and y in the low ones: (300, 200) gives
  // 0x012C00C8. The mask on y keeps a negative value from overwriting the x half.
  SendClientMessage(display, target, atoms.position, static_cast<long>(source), 0,
                    (long{x} << 16) | (y & 0xFFFF), static_cast<long>(time),
                    static_cast<long>(atoms.action_copy));

  bool dropped = false;
  bool left = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!outcome.finished && !left && std::chrono::steady_clock::now() < deadline) {
    if (XPending(display) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == ClientMessage && event.xclient.window == source) {
      const XClientMessageEvent& message = event.xclient;
      // `dropped` records that a status was handled, whether accepted or refused. Later status
      // messages are ignored, so only one drop or leave is sent.
      if (message.message_type == atoms.status && !dropped) {
        outcome.accepted = (message.data.l[1] & 1) != 0;
        outcome.action = ActionName(display, static_cast<Atom>(message.data.l[4]));
        dropped = true;
        if (outcome.accepted) {
          SendClientMessage(display, target, atoms.drop, static_cast<long>(source), 0,
                            static_cast<long>(time), 0, 0);
        } else {
          SendClientMessage(display, target, atoms.leave, static_cast<long>(source), 0, 0, 0,
                            0);
          left = true;
        }
      } else if (message.message_type == atoms.finished) {
        outcome.finished = true;
        // Before version 5 the finished message carries no result, so its arrival alone counts as
        // success. From 5 on, bit 0 tells, and the action named here replaces the one from the
        // status.
        outcome.succeeded = version < 5 || (message.data.l[1] & 1) != 0;
        if (version >= 5) {
          outcome.action = ActionName(display, static_cast<Atom>(message.data.l[2]));
        }
      }
    } else if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XEvent reply{};
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = request.requestor;
      reply.xselection.selection = request.selection;
      reply.xselection.target = request.target;
      reply.xselection.time = request.time;
      // Old requestors may leave the property as None; the target atom then serves as its name.
      const Atom property = request.property != None ? request.property : request.target;
      reply.xselection.property = property;
      if (request.target == atoms.uri_list) {
        XChangeProperty(display, request.requestor, property, atoms.uri_list, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(list.data()),
                        static_cast<int>(list.size()));
        outcome.data_sent = true;
      } else if (request.target == atoms.targets) {
        // Format 32 data is passed to Xlib as an array of longs, which Atom matches, and the final
        // 2 counts items, not bytes.
        const Atom offered[] = {atoms.targets, atoms.uri_list};
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
      } else {
        // A property of None tells the requestor that this type is refused.
        reply.xselection.property = None;
      }
      // The notice must follow the property write, because the requestor reads the property as
      // soon as it arrives.
      XSendEvent(display, request.requestor, False, NoEventMask, &reply);
      XFlush(display);
    }
  }
  // Destroying the window also gives up the selection it owns.
  XDestroyWindow(display, source);
  XSync(display, False);
  return outcome;
}

}  // namespace kelmira::testing
