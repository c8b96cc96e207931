/*
 * Turns the host's window requests into Win32 calls and feeds the messages of its window class
 * back to the shared window logic. The static window procedure has no object of its own, so it
 * finds the live instance through current, which the constructor sets and the destructor clears.
 * The class has to be registered before createWindow, whose HostWindow pointer comes back with
 * WM_NCCREATE; the window's user data slot can then tie window and object together. runMessageLoop
 * dispatches the thread's messages until postQuitMessage ends it.
 */
#include "host/win32/win32_native_window_api.h"

#include <cstddef>
#include <type_traits>

#include "host/core/host_window.h"
#include "vane/window_message.h"

namespace host::win32 {

// The shared window logic speaks in the Windows message set; messages pass through untouched.
static_assert(vane::message::kDestroy == WM_DESTROY && vane::message::kSize == WM_SIZE &&
              vane::message::kActivate == WM_ACTIVATE && vane::message::kClose == WM_CLOSE &&
              vane::message::kFontChange == WM_FONTCHANGE &&
              vane::message::kNcCreate == WM_NCCREATE &&
              vane::message::kDpiChanged == WM_DPICHANGED);
// WM_DPICHANGED carries a pointer to a RECT in its lparam, so the two rectangle types must agree
// in memory for shared code to read one as the other.
static_assert(sizeof(vane::NativeRect) == sizeof(RECT) &&
              offsetof(vane::NativeRect, left) == offsetof(RECT, left) &&
              offsetof(vane::NativeRect, bottom) == offsetof(RECT, bottom));
static_assert(std::is_same_v<LRESULT, intptr_t> && sizeof(WPARAM) == sizeof(uintptr_t));

namespace {

Win32NativeWindowApi* current = nullptr;

HWND asWindow(NativeHandle handle) { return static_cast<HWND>(handle); }

// The pointer borrows the string's buffer: it holds only while text lives unchanged. wchar_t is 16
// bits wide on Windows, the same as char16_t.
const wchar_t* wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace

Win32NativeWindowApi::Win32NativeWindowApi(MonitorDpiQuery monitorDpi)
    : monitorDpi_(std::move(monitorDpi)) {
  current = this;
}

Win32NativeWindowApi::~Win32NativeWindowApi() {
  // A later instance may have taken over current; clearing it then would cut that one off from its
  // messages.
  if (current == this) current = nullptr;
}

LRESULT CALLBACK Win32NativeWindowApi::windowProcedure(HWND window, UINT message, WPARAM wparam,
                                                       LPARAM lparam) {
  // With no instance alive, windows of the class still get Windows' default handling.
  if (current == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
  HostWindow* creationParameter = nullptr;
  // Only for WM_NCCREATE is lparam a CREATESTRUCTW; its lpCreateParams is the last argument
  // createWindow gave to CreateWindowExW. For other messages the parameter stays null.
  if (message == WM_NCCREATE) {
    creationParameter =
        static_cast<HostWindow*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
  }
  return HostWindow::windowProcedure(*current, window, vane::WindowMessage{message, wparam, lparam},
                                     creationParameter);
}

bool Win32NativeWindowApi::registerWindowClass(const std::u16string& className) {
  const HINSTANCE module = ::GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &Win32NativeWindowApi::windowProcedure;
  windowClass.hInstance = module;
  windowClass.hIcon = ::LoadIconW(module, MAKEINTRESOURCEW(kProgramIconResource));
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = wide(className);
  // Zero means failure, for instance when the module has already registered a class of this name.
  return ::RegisterClassW(&windowClass) != 0;
}

// Windows refuses this while a window of the class still exists, so the windows have to be
// destroyed first.
void Win32NativeWindowApi::unregisterWindowClass(const std::u16string& className) {
  ::UnregisterClassW(wide(className), ::GetModuleHandleW(nullptr));
}

int Win32NativeWindowApi::monitorDpiNearest(int32_t x, int32_t y) {
  // A point outside every monitor still yields the closest one. The query must hold a callable,
  // since calling an empty std::function throws.
  return monitorDpi_(::MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTONEAREST));
}

// The window procedure already runs inside this call, before the handle is returned. The rectangle
// covers the whole window with its frame, not just the client area; failure gives null.
NativeHandle Win32NativeWindowApi::createWindow(const std::u16string& className,
                                                const std::u16string& title, PixelRect rect,
                                                HostWindow* creationParameter) {
  return ::CreateWindowExW(0, wide(className), wide(title), WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                           rect.x, rect.y, rect.width, rect.height, nullptr, nullptr,
                           ::GetModuleHandleW(nullptr), creationParameter);
}

// WM_DESTROY reaches the window procedure before this returns. Only the thread that created the
// window may destroy it.
void Win32NativeWindowApi::destroyWindow(NativeHandle window) { ::DestroyWindow(asWindow(window)); }

void Win32NativeWindowApi::setUserData(NativeHandle window, HostWindow* object) {
  ::SetWindowLongPtrW(asWindow(window), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
}

// Null until setUserData has run, because the slot starts at zero; messages can arrive before
// that.
HostWindow* Win32NativeWindowApi::userData(NativeHandle window) {
  return reinterpret_cast<HostWindow*>(::GetWindowLongPtrW(asWindow(window), GWLP_USERDATA));
}

// The call has an effect only while the window handles WM_NCCREATE. Looking the function up at run
// time lets the program start on systems whose User32.dll lacks it.
void Win32NativeWindowApi::enableNonClientDpiScaling(NativeHandle window) {
  // Windows 10 from 1607 on; earlier systems scale the title bar themselves or not at all.
  using EnableNonClientDpiScaling = BOOL(WINAPI*)(HWND);
  const HMODULE user32 = ::GetModuleHandleW(L"User32.dll");
  if (user32 == nullptr) return;
  const auto enable = reinterpret_cast<EnableNonClientDpiScaling>(
      reinterpret_cast<void*>(::GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable != nullptr) enable(asWindow(window));
}

PixelRect Win32NativeWindowApi::clientBounds(NativeHandle window) {
  // Zeroed first, so a failed call yields an empty rectangle. Client coordinates start at 0,0, so
  // right and bottom are already the width and height.
  RECT client{};
  ::GetClientRect(asWindow(window), &client);
  return PixelRect{client.left, client.top, client.right - client.left, client.bottom - client.top};
}

void Win32NativeWindowApi::setParent(NativeHandle child, NativeHandle parent) {
  // SetParent leaves the styles alone; a window that becomes another's child must carry the
  // child style first, or it keeps behaving as a top-level window (its own activation, no
  // clipping to the parent).
  const HWND content = asWindow(child);
  LONG_PTR style = ::GetWindowLongPtrW(content, GWL_STYLE);
  // WS_CHILD and WS_POPUP exclude each other, so one is traded for the other and the remaining
  // bits stay. Widening the flag before inverting it keeps the mask from touching any other bit.
  style = parent != nullptr ? (style & ~static_cast<LONG_PTR>(WS_POPUP)) | WS_CHILD
                            : (style & ~static_cast<LONG_PTR>(WS_CHILD)) | WS_POPUP;
  ::SetWindowLongPtrW(content, GWL_STYLE, style);
  ::SetParent(content, asWindow(parent));
  // A child shows with its parent.
  if (parent != nullptr) ::ShowWindow(content, SW_SHOWNA);
}

void Win32NativeWindowApi::moveWindow(NativeHandle window, PixelRect rect) {
  ::MoveWindow(asWindow(window), rect.x, rect.y, rect.width, rect.height, TRUE);
}

// SWP_NOZORDER makes Windows ignore the null insert-after handle, which would otherwise raise the
// window to the top.
void Win32NativeWindowApi::setWindowPosition(NativeHandle window, PixelRect rect) {
  ::SetWindowPos(asWindow(window), nullptr, rect.x, rect.y, rect.width, rect.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32NativeWindowApi::setFocus(NativeHandle window) { ::SetFocus(asWindow(window)); }

// The quit message goes to the calling thread's queue, so this must run on the thread that is in
// runMessageLoop.
void Win32NativeWindowApi::postQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

intptr_t Win32NativeWindowApi::defaultWindowProcedure(NativeHandle window,
                                                      const vane::WindowMessage& message) {
  return ::DefWindowProcW(asWindow(window), message.id, message.wparam, message.lparam);
}

// The null window filter takes messages for all windows of this thread. GetMessageW returns 0 on
// the quit message, whose exit code is not passed on to the caller.
void runMessageLoop() {
  MSG message;
  // -1 is an error, which would otherwise spin for ever.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace host::win32
