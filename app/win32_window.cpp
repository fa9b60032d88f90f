#include "app/win32_window.h"

#include <shellapi.h>

#include <vector>

#include "app/resources.h"
#include "engine/playback_controller.h"
#include "output/overlay_renderer.h"

namespace kelmira {

namespace {

constexpr int TextBufferLength = 100;  // the title's and the class name's buffers
constexpr DWORD WindowStyle = WS_OVERLAPPEDWINDOW;

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

// The outer size of a window whose client area is width × height, with the menu bar.
SIZE OuterSize(int width, int height) {
  RECT rect{0, 0, width, height};
  AdjustWindowRect(&rect, WindowStyle, TRUE);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

}  // namespace

bool Win32Window::Create(int show_command) {
  wchar_t title[TextBufferLength] = {};
  wchar_t class_name[TextBufferLength] = {};
  LoadStringW(instance, TitleStringId, title, TextBufferLength);
  LoadStringW(instance, ClassNameStringId, class_name, TextBufferLength);

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = &Win32Window::Procedure;
  window_class.hInstance = instance;
  window_class.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(LargeIconId));
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // Black where no picture is drawn (before the first one, or when the display refuses to
  // draw it), as an empty overlay looks.
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszMenuName = MAKEINTRESOURCEW(MenuId);
  window_class.lpszClassName = class_name;
  window_class.hIconSm = LoadIconW(instance, MAKEINTRESOURCEW(SmallIconId));
  RegisterClassExW(&window_class);  // a failure shows as the window's failure below

  const SIZE outer = OuterSize(InitialClientWidth, InitialClientHeight);
  // The window procedure finds this object through the creation data.
  window = CreateWindowExW(0, class_name, title, WindowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                           outer.cx, outer.cy, nullptr, nullptr, instance, this);
  if (window == nullptr) return false;
  ShowWindow(window, show_command);
  UpdateWindow(window);
  return true;
}

void Win32Window::AttachRenderer(OverlayRenderer* overlay_renderer) {
  renderer = overlay_renderer;
  if (renderer != nullptr && renderer->IsReady()) {
    const POINT origin = ClientOrigin();
    renderer->MoveOverlay(origin.x, origin.y);
    renderer->ShowOverlay(true);
  }
}

void Win32Window::OpenAtStart(const std::wstring& path) {
  if (controller == nullptr || window == nullptr || path.empty()) return;
  command_line_file = path;
  // From the message loop, once the window is up, as a drop would arrive.
  PostMessageW(window, OpenCommandLineFileMessage, 0, 0);
}

void Win32Window::AcceptDrops(PlaybackController* playback_controller) {
  controller = playback_controller;
  DragAcceptFiles(window, TRUE);
}

int Win32Window::RunMessageLoop() {
  const HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(AcceleratorTableId));
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (TranslateAcceleratorW(message.hwnd, accelerators, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

LRESULT CALLBACK Win32Window::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* created = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    created->window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(created));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return self->OnMessage(message, wparam, lparam);
}

LRESULT Win32Window::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_MOVE:
      PlaceOverlay();
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      // Without a hardware overlay the picture is drawn into the client area, which a
      // repaint has just cleared: placing the overlay again draws it back.
      PlaceOverlay();
      return 0;
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == ExitCommand) {
        DestroyWindow(window);
        return 0;
      }
      return DefWindowProcW(window, message, wparam, lparam);
    case WM_DROPFILES:
      OnDrop(reinterpret_cast<HDROP>(wparam));
      return 0;
    case OpenEndedMessage:
      TakeOpenResult();
      return 0;
    case OpenCommandLineFileMessage:
      OpenFile(command_line_file);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

POINT Win32Window::ClientOrigin() const {
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  return origin;
}

void Win32Window::PlaceOverlay() {
  if (renderer == nullptr || !renderer->IsReady()) return;
  const POINT origin = ClientOrigin();
  renderer->MoveOverlay(origin.x, origin.y);
}

std::wstring Win32Window::FirstDroppedPath(HDROP drop) {
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFFu, nullptr, 0);
  if (static_cast<int>(count) <= 0) return std::wstring();
  // No length limit: the length is asked for first, so a long path is never cut.
  const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
  if (length == 0) return std::wstring();
  std::vector<wchar_t> path(length + 1, L'\0');
  const UINT copied = DragQueryFileW(drop, 0, path.data(), length + 1);
  return std::wstring(path.data(), copied);
}

void Win32Window::OnDrop(HDROP drop) {
  const std::wstring path = FirstDroppedPath(drop);
  // The shell learns nothing of the outcome, so the drop is finished at once.
  DragFinish(drop);
  if (!path.empty()) OpenFile(path);
  SetForegroundWindow(window);
}

void Win32Window::OpenFile(const std::wstring& path) {
  if (controller == nullptr) return;
  // What plays stops now; the new file is read on a worker, and the window goes on
  // answering until its open ends.
  controller->BeginOpen(Utf8(path), renderer, &Win32Window::OpenEnded, window);
}

void Win32Window::OpenEnded(void* window) {
  // An opener thread's only call: it wakes the message loop, which takes the result.
  PostMessageW(static_cast<HWND>(window), OpenEndedMessage, 0, 0);
}

void Win32Window::TakeOpenResult() {
  if (controller == nullptr) return;
  // A refused file is silent; a superseded open's result never comes.
  if (controller->TakeOpenResult() != PlaybackController::OpenResult::Opened) return;
  // No engine thread of this file runs until Start, and none of an earlier one draws any
  // more: the previous clip's last picture goes now, so a file whose pictures fail shows
  // black rather than a piece of the previous one.
  if (renderer != nullptr) renderer->ClearOverlay();
  int width = 0;
  int height = 0;
  const bool sized = controller->GetVideoSize(width, height);
  // A file whose threads cannot be created is refused like an unplayable one, the window
  // keeping its size.
  if (!controller->Start()) return;
  if (sized) ResizeClientArea(width, height);
}

void Win32Window::ResizeClientArea(int width, int height) {
  // A maximised window keeps its maximised state through a move, with its border off the
  // screen: it is restored first, and the video's size applies to the restored window.
  if (IsZoomed(window)) ShowWindow(window, SW_RESTORE);
  const SIZE outer = OuterSize(width, height);
  RECT current{};
  GetWindowRect(window, &current);
  MoveWindow(window, current.left, current.top, outer.cx, outer.cy, TRUE);
  // The menu bar can take more rows than AdjustWindowRect counts (a narrow window wraps
  // it, another DPI draws it taller): what the client area lacks is added once.
  RECT client{};
  GetClientRect(window, &client);
  const int missing_width = width - (client.right - client.left);
  const int missing_height = height - (client.bottom - client.top);
  if (missing_width != 0 || missing_height != 0) {
    MoveWindow(window, current.left, current.top, outer.cx + missing_width, outer.cy + missing_height, TRUE);
  }
}

}  // namespace kelmira
