// window_probe.exe: the Windows side of the Windows player's end-to-end tests, run under
// Wine on the same display as the player.
//
//   window_probe.exe find               the player's window (class KELMIRA): prints
//                                       "class title client_x client_y client_w client_h
//                                        menu_x menu_y menu_w menu_h maximised", screen
//                                       coordinates, maximised 1 or 0
//   window_probe.exe move X Y           moves the player's window's top-left corner to
//                                       screen (X, Y), as a user dragging it would
//   window_probe.exe maximise           maximises the player's window, as its button does
//   window_probe.exe resources EXE      what Windows reads of EXE's resources: lines
//                                       "version NAME VALUE" of its version resource,
//                                       "manifest" then the manifest's text, and
//                                       "icon ID SIZE..." for each icon group
//   window_probe.exe menu X Y LABEL     shows a window like the player's, with a menu bar
//                                       holding one item LABEL, at screen (X, Y); prints
//                                       its menu bar's rectangle, then runs until killed
#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Utf8(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length > 0 ? length : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
  text.resize(text.size() - 1);
  return text;
}

// The one-line menu bar: the SM_CYMENU rows above the client area, as wide as it.
// (Wine's GetMenuBarInfo answers nothing for another process's window.)
RECT MenuBar(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  const int height = GetSystemMetrics(SM_CYMENU);
  return RECT{origin.x, origin.y - height, origin.x + client.right, origin.y};
}

HWND PlayerWindow() {
  HWND window = nullptr;
  for (int i = 0; i < 300 && window == nullptr; ++i) {
    window = FindWindowW(L"KELMIRA", nullptr);
    if (window == nullptr) Sleep(100);
  }
  return window;
}

int Move(int x, int y) {
  const HWND window = PlayerWindow();
  if (window == nullptr) return 1;
  return SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE) ? 0 : 1;
}

int Maximise() {
  const HWND window = PlayerWindow();
  if (window == nullptr) return 1;
  return PostMessageW(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0) ? 0 : 1;
}

BOOL CALLBACK PrintIconGroup(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR) {
  // A group directory: a 6-byte header, then one 14-byte entry an image (0 stands for 256).
  HRSRC found = FindResourceW(module, name, type);
  const auto* group = found != nullptr ? static_cast<const BYTE*>(LockResource(LoadResource(module, found))) : nullptr;
  if (group == nullptr) return TRUE;
  const WORD count = *reinterpret_cast<const WORD*>(group + 4);
  std::printf("icon %u", IS_INTRESOURCE(name) ? static_cast<unsigned>(reinterpret_cast<uintptr_t>(name)) : 0u);
  for (WORD i = 0; i < count; ++i) {
    const BYTE width = group[6 + 14 * i];
    std::printf(" %d", width == 0 ? 256 : width);
  }
  std::printf("\n");
  return TRUE;
}

int Resources(const wchar_t* path) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  std::string version(size, '\0');
  if (size != 0 && GetFileVersionInfoW(path, 0, size, version.data())) {
    for (const wchar_t* name : {L"ProductName", L"ProductVersion", L"FileVersion", L"FileDescription"}) {
      wchar_t* value = nullptr;
      UINT length = 0;
      const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
      if (VerQueryValueW(version.data(), query.c_str(), reinterpret_cast<void**>(&value), &length) && length > 0) {
        std::printf("version %s %s\n", Utf8(name).c_str(), Utf8(value).c_str());
      }
    }
  }
  const HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) return 1;
  HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  if (manifest != nullptr) {
    const char* text = static_cast<const char*>(LockResource(LoadResource(module, manifest)));
    std::printf("manifest\n%.*s\n", static_cast<int>(SizeofResource(module, manifest)), text);
  }
  EnumResourceNamesW(module, MAKEINTRESOURCEW(14), PrintIconGroup, 0);  // RT_GROUP_ICON
  FreeLibrary(module);
  return 0;
}

int Find() {
  const HWND window = PlayerWindow();
  if (window == nullptr) return 1;
  wchar_t class_name[256] = {};
  wchar_t title[256] = {};
  GetClassNameW(window, class_name, 256);
  GetWindowTextW(window, title, 256);
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  const RECT bar = MenuBar(window);
  std::printf("%s %s %ld %ld %ld %ld %ld %ld %ld %ld %d\n", Utf8(class_name).c_str(), Utf8(title).c_str(),
              origin.x, origin.y, client.right - client.left, client.bottom - client.top, bar.left,
              bar.top, bar.right - bar.left, bar.bottom - bar.top, IsZoomed(window) ? 1 : 0);
  return 0;
}

int ShowMenu(int x, int y, const std::wstring& label) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  window_class.lpszClassName = L"KELMIRA_MENU_REFERENCE";
  RegisterClassExW(&window_class);
  HMENU menu = CreateMenu();
  AppendMenuW(menu, MF_STRING, 105, label.c_str());
  RECT rect{0, 0, 640, 480};
  AdjustWindowRect(&rect, WS_OVERLAPPEDWINDOW, TRUE);
  HWND window = CreateWindowExW(0, L"KELMIRA_MENU_REFERENCE", L"reference", WS_OVERLAPPEDWINDOW, x, y,
                                rect.right - rect.left, rect.bottom - rect.top, nullptr, menu,
                                window_class.hInstance, nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, SW_SHOWNOACTIVATE);
  UpdateWindow(window);
  const RECT bar = MenuBar(window);
  std::printf("%ld %ld %ld %ld\n", bar.left, bar.top, bar.right - bar.left, bar.bottom - bar.top);
  std::fflush(stdout);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

}  // namespace

int main() {
  // Wide arguments: the narrow ones would turn the Japanese label into '?'s.
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc == 2 && Utf8(argv[1]) == "find") return Find();
  if (argc == 2 && Utf8(argv[1]) == "maximise") return Maximise();
  if (argc == 3 && Utf8(argv[1]) == "resources") return Resources(argv[2]);
  if (argc == 4 && Utf8(argv[1]) == "move") {
    return Move(std::atoi(Utf8(argv[2]).c_str()), std::atoi(Utf8(argv[3]).c_str()));
  }
  if (argc == 5 && Utf8(argv[1]) == "menu") {
    return ShowMenu(std::atoi(Utf8(argv[2]).c_str()), std::atoi(Utf8(argv[3]).c_str()), argv[4]);
  }
  std::fprintf(stderr, "usage: window_probe.exe find | move X Y | maximise | resources EXE | menu X Y LABEL\n");
  return 2;
}
