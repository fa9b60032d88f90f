// Drops files onto a window the way a file manager does: an XDND source window owns the
// XdndSelection, offers text/uri-list, sends XdndEnter, XdndPosition and XdndDrop, answers
// the target's selection request with the URI list, and waits for XdndStatus and
// XdndFinished.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <string>
#include <vector>

namespace kelmira::testing {

struct DropOutcome {
  bool aware = false;     // the target has XdndAware
  bool accepted = false;  // XdndStatus accepted the drop
  bool data_sent = false; // the target asked for text/uri-list and got it
  bool finished = false;  // XdndFinished arrived
  bool succeeded = false; // XdndFinished reported success
  std::string action;     // the action XdndFinished (or XdndStatus) named
};

// "file://" URI of an absolute path, percent-encoded as file managers write it.
std::string FileUri(const std::string& path);

// Drops `uris` on `target` (a top-level client window) at root (x, y). Blocks until
// XdndFinished or `timeout`.
DropOutcome DropUris(Display* display, Window target, int x, int y,
                     const std::vector<std::string>& uris, std::chrono::milliseconds timeout);

}  // namespace kelmira::testing
