// The window's resources: their ids, as the rest of the shell names them, and their
// contents. Texts are UTF-8.
#pragma once

#include <cstdint>

#include "app/resource_ids.h"

namespace kelmira {

constexpr int TitleStringId = KELMIRA_TITLE_STRING;
constexpr int ClassNameStringId = KELMIRA_CLASS_NAME_STRING;
constexpr int MenuId = KELMIRA_MENU;
constexpr int AcceleratorTableId = KELMIRA_ACCELERATORS;
constexpr int LargeIconId = KELMIRA_LARGE_ICON;
constexpr int SmallIconId = KELMIRA_SMALL_ICON;

// Commands the menu and the accelerators send.
constexpr int IgnoredCommand = KELMIRA_IGNORED_COMMAND;  // no code handles it: the accelerators only consume keys
constexpr int ExitCommand = KELMIRA_EXIT_COMMAND;

constexpr char WindowTitle[] = "kelmira";       // string 103
constexpr char WindowClassName[] = "KELMIRA";   // string 109
// Menu 109's single item; '_' marks the mnemonic (Alt+X).
constexpr char ExitMenuLabel[] = "アプリケーションの終了(_X)";

constexpr int InitialClientWidth = 640;
constexpr int InitialClientHeight = 480;

// How long the program, once its window is gone, waits for its engine threads to free the
// last file before it leaves without them (one may be blocked in a stalled read).
constexpr int ExitWaitMs = 1000;

// Accelerator table 109: Alt with the character keys "?" and "/".
struct Accelerator {
  uint32_t character;  // a GDK key value
  int command;
};
constexpr Accelerator AcceleratorTable[] = {
    {0x03f, IgnoredCommand},  // "?"
    {0x02f, IgnoredCommand},  // "/"
};

}  // namespace kelmira
