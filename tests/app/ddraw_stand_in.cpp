// ddraw.dll for the Windows player's end-to-end tests: Wine's own DirectDraw refusing one
// YV12 step, as many real graphics drivers do. KELMIRA_DDRAW_REFUSES picks the step:
//   yv12-surfaces   every YV12 surface creation (overlay and off-screen), while claiming a
//                   hardware overlay, so that the player tries its YV12 path and must leave it
//   yv12-blits      every blit whose source is a YV12 surface (Wine's capabilities, no
//                   overlay: Wine shows no overlay, so claiming one would show nothing)
// Loaded from the player's directory with WINEDLLOVERRIDES=ddraw=n,b; it loads the real
// ddraw.dll from the system directory and patches the real objects' method tables, so every
// object stays Wine's own. Each refusal is written to the debugger's output.
#include <windows.h>
#include <ddraw.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

enum class Refusal { Nothing, Yv12Surfaces, Yv12Blits };

Refusal refusal = Refusal::Nothing;

// Method slots, in the order of the interfaces' declarations.
constexpr int CreateSurfaceSlot = 6;  // IDirectDraw2
constexpr int GetCapsSlot = 11;       // IDirectDraw2
constexpr int BltSlot = 5;            // IDirectDrawSurface
constexpr int BltFastSlot = 7;        // IDirectDrawSurface

using CreateSurfaceCall = HRESULT(STDMETHODCALLTYPE*)(IDirectDraw2*, DDSURFACEDESC*, IDirectDrawSurface**, IUnknown*);
using GetCapsCall = HRESULT(STDMETHODCALLTYPE*)(IDirectDraw2*, DDCAPS*, DDCAPS*);
using BltCall = HRESULT(STDMETHODCALLTYPE*)(IDirectDrawSurface*, RECT*, IDirectDrawSurface*, RECT*, DWORD, DDBLTFX*);
using BltFastCall = HRESULT(STDMETHODCALLTYPE*)(IDirectDrawSurface*, DWORD, DWORD, IDirectDrawSurface*, RECT*, DWORD);

CreateSurfaceCall real_create_surface = nullptr;
GetCapsCall real_get_caps = nullptr;
BltCall real_blt = nullptr;
BltFastCall real_blt_fast = nullptr;

constexpr DWORD Yv12 = MAKEFOURCC('Y', 'V', '1', '2');

void Say(const char* text) {
  OutputDebugStringA(text);
}

// Replaces one entry of an object's method table; the previous entry.
void* Patch(void* object, int slot, void* replacement) {
  void** table = *static_cast<void***>(object);
  DWORD old_protection = 0;
  VirtualProtect(&table[slot], sizeof(void*), PAGE_EXECUTE_READWRITE, &old_protection);
  void* previous = table[slot];
  table[slot] = replacement;
  VirtualProtect(&table[slot], sizeof(void*), old_protection, &old_protection);
  return previous;
}

bool IsYv12(IDirectDrawSurface* surface) {
  if (surface == nullptr) return false;
  DDSURFACEDESC description{};
  description.dwSize = sizeof description;
  if (surface->GetSurfaceDesc(&description) != DD_OK) return false;
  return (description.ddpfPixelFormat.dwFlags & DDPF_FOURCC) != 0 && description.ddpfPixelFormat.dwFourCC == Yv12;
}

HRESULT STDMETHODCALLTYPE Blt(IDirectDrawSurface* self, RECT* to, IDirectDrawSurface* source, RECT* from, DWORD flags,
                              DDBLTFX* effects) {
  if (refusal == Refusal::Yv12Blits && IsYv12(source)) {
    Say("ddraw stand-in: refused a blit from a YV12 surface\n");
    return DDERR_UNSUPPORTED;
  }
  return real_blt(self, to, source, from, flags, effects);
}

HRESULT STDMETHODCALLTYPE BltFast(IDirectDrawSurface* self, DWORD x, DWORD y, IDirectDrawSurface* source, RECT* from,
                                  DWORD flags) {
  if (refusal == Refusal::Yv12Blits && IsYv12(source)) {
    Say("ddraw stand-in: refused a fast blit from a YV12 surface\n");
    return DDERR_UNSUPPORTED;
  }
  return real_blt_fast(self, x, y, source, from, flags);
}

HRESULT STDMETHODCALLTYPE CreateSurface(IDirectDraw2* self, DDSURFACEDESC* description, IDirectDrawSurface** surface,
                                        IUnknown* outer) {
  const bool yv12 = description != nullptr && (description->dwFlags & DDSD_PIXELFORMAT) != 0 &&
                    (description->ddpfPixelFormat.dwFlags & DDPF_FOURCC) != 0 &&
                    description->ddpfPixelFormat.dwFourCC == Yv12;
  if (refusal == Refusal::Yv12Surfaces && yv12) {
    Say("ddraw stand-in: refused a YV12 surface\n");
    return DDERR_INVALIDPIXELFORMAT;
  }
  const HRESULT result = real_create_surface(self, description, surface, outer);
  // Every surface of one interface version shares one method table: patched once.
  if (result == DD_OK && real_blt == nullptr && surface != nullptr && *surface != nullptr) {
    real_blt = reinterpret_cast<BltCall>(Patch(*surface, BltSlot, reinterpret_cast<void*>(&Blt)));
    real_blt_fast = reinterpret_cast<BltFastCall>(Patch(*surface, BltFastSlot, reinterpret_cast<void*>(&BltFast)));
  }
  return result;
}

HRESULT STDMETHODCALLTYPE GetCaps(IDirectDraw2* self, DDCAPS* driver, DDCAPS* emulation) {
  const HRESULT result = real_get_caps(self, driver, emulation);
  if (result == DD_OK && driver != nullptr && refusal == Refusal::Yv12Surfaces) {
    driver->dwCaps |= DDCAPS_OVERLAY;
    driver->dwMaxVisibleOverlays = 1;
  }
  return result;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT WINAPI DirectDrawCreate(GUID* driver, IDirectDraw** made, IUnknown* outer) {
  const char* chosen = std::getenv("KELMIRA_DDRAW_REFUSES");
  refusal = chosen == nullptr                            ? Refusal::Nothing
            : std::strcmp(chosen, "yv12-surfaces") == 0 ? Refusal::Yv12Surfaces
            : std::strcmp(chosen, "yv12-blits") == 0    ? Refusal::Yv12Blits
                                                         : Refusal::Nothing;
  wchar_t path[MAX_PATH];
  const UINT length = GetSystemDirectoryW(path, MAX_PATH - 12);
  if (length == 0 || length >= MAX_PATH - 12) return DDERR_GENERIC;
  std::wcscpy(path + length, L"\\ddraw.dll");
  const HMODULE real = LoadLibraryW(path);
  if (real == nullptr) return DDERR_GENERIC;
  using CreateCall = HRESULT(WINAPI*)(GUID*, IDirectDraw**, IUnknown*);
  const auto create = reinterpret_cast<CreateCall>(reinterpret_cast<void*>(GetProcAddress(real, "DirectDrawCreate")));
  if (create == nullptr) return DDERR_GENERIC;
  const HRESULT result = create(driver, made, outer);
  if (result != DD_OK || real_create_surface != nullptr) return result;
  IDirectDraw2* second = nullptr;
  if ((*made)->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&second)) == S_OK) {
    real_create_surface =
        reinterpret_cast<CreateSurfaceCall>(Patch(second, CreateSurfaceSlot, reinterpret_cast<void*>(&CreateSurface)));
    real_get_caps = reinterpret_cast<GetCapsCall>(Patch(second, GetCapsSlot, reinterpret_cast<void*>(&GetCaps)));
    second->Release();
    Say("ddraw stand-in: loaded\n");
  }
  return result;
}
