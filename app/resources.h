// The window's resources: their ids, as the rest of the shell names them, and their
// contents. Texts are UTF-8.
#pragma once

#include <cstdint>

namespace kelmira {

constexpr int TitleStringId = 103;
constexpr int ClassNameStringId = 109;
constexpr int MenuId = 109;
constexpr int AcceleratorTableId = 109;
constexpr int LargeIconId = 107;
constexpr int SmallIconId = 108;

// Commands the menu and the accelerators send.
constexpr int IgnoredCommand = 104;  // no code handles it: the accelerators only consume keys
constexpr int ExitCommand = 105;

constexpr char WindowTitle[] = "kelmira";       // string 103
constexpr char WindowClassName[] = "KELMIRA";   // string 109
// Menu 109's single item; '_' marks the mnemonic (Alt+X).
constexpr char ExitMenuLabel[] = "アプリケーションの終了(_X)";

constexpr int InitialClientWidth = 640;
constexpr int InitialClientHeight = 480;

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
