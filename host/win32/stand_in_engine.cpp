/*
 * Checks the paths an engine project names, then gives the host an engine and a window that paints
 * the program's icon and name. The factory at the end joins the steps: it creates the engine,
 * hands it to the view controller, and writes the reason to a stream when either step fails. The
 * view keeps a reference to the engine and reads the project and the plugin names through it at
 * the first paint, so the view has to be destroyed first. Report lines go through one object that
 * the engine owns, which stays silent unless an environment variable names a file.
 */
#include "host/win32/stand_in_engine.h"

#include <cstdio>
#include <initializer_list>
#include <iostream>
#include <ostream>

#include "host/core/text.h"
#include "host/win32/win32_native_window_api.h"

namespace host::win32 {

namespace {

constexpr const wchar_t* kViewClassName = L"KELTRIN_STAND_IN_VIEW";
constexpr const wchar_t* kReportVariable = L"KELTRIN_STAND_IN_REPORT";
constexpr const char16_t* kProgramName = u"Keltrin";
// The program's name at this height in logical pixels, its icon above it at twice that.
constexpr int kNameHeight = 40;
constexpr COLORREF kBackground = RGB(0xF4, 0xF6, 0xF8);
constexpr COLORREF kNameColour = RGB(0x1F, 0x29, 0x33);
// WM_DPICHANGED_AFTERPARENT: a child's DPI followed its top-level window's.
constexpr UINT kDpiChangedAfterParent = 0x02E3;

// Strict UTF-8 to UTF-16; empty for text that is not valid UTF-8.
std::wstring utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures, the second fills. The length is passed explicitly, so no
  // terminating null is counted; one bad byte makes the measured length 0 and the whole text comes
  // back empty.
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
  return wide;
}

// A file's attributes, or INVALID_FILE_ATTRIBUTES when it does not exist.
DWORD attributesOf(const std::string& path) {
  const std::wstring wide = utf8ToWide(path);
  // Text that cannot be converted is treated like a missing file, so isFolder and isFile both
  // answer false for it.
  return wide.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
}

bool isFolder(const std::string& path) {
  const DWORD attributes = attributesOf(path);
  // The invalid value has all its bits set, the directory bit included, so it must be ruled out
  // before the bit is tested.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool isFile(const std::string& path) {
  const DWORD attributes = attributesOf(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A JSON string of UTF-8 text.
std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  return out + "\"";
}

std::string jsonArray(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ',';
    out += jsonString(texts[i]);
  }
  return out + "]";
}

std::string jsonArray(std::initializer_list<long> numbers) {
  std::string out = "[";
  for (const long number : numbers) {
    // A length above 1 means that something already follows the opening bracket, so 800 and 600
    // give [800,600].
    if (out.size() > 1) out += ',';
    out += std::to_string(number);
  }
  return out + "]";
}

// The members of a JSON object, from names and values already written as JSON.
std::string jsonMembers(std::initializer_list<std::pair<std::string_view, std::string>> members) {
  // The braces are left out so that StandInReport::write can join these members to the event's
  // own. Values are copied as they are: text must have gone through jsonString first, while a
  // number can be passed as plain digits.
  std::string out;
  for (const auto& [name, value] : members) {
    if (!out.empty()) out += ',';
    out += jsonString(name);
    out += ':';
    out += value;
  }
  return out;
}

// Null when the library or the function is missing, which callers take as a sign to use an older
// way. The library is not freed here, so the pointer stays good for the static variables that keep
// it.
template <class Function>
Function systemFunction(const wchar_t* library, const char* name) {
  // From the system's own folder only: a library of the same name beside the program or in the
  // working directory must never be loaded in its place.
  const HMODULE module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

int windowDpi(HWND window) {
  using GetDpiForWindow = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = systemFunction<GetDpiForWindow>(L"user32.dll", "GetDpiForWindow");
  if (getDpiForWindow != nullptr) {
    // GetDpiForWindow gives 0 for a window that is not valid, null included. Such a call goes on
    // to the screen's DPI below, which is what monitorDpi relies on when it passes null.
    if (const UINT dpi = getDpiForWindow(window); dpi != 0) return static_cast<int>(dpi);
  }
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  // 96 DPI is the scale at which one logical pixel is one real pixel.
  return dpi > 0 ? dpi : 96;
}

}  // namespace

// The test mode's report (see StandInEngine); writes nothing outside it.
class StandInReport {
 public:
  StandInReport() {
    wchar_t path[MAX_PATH * 4];
    const DWORD length = ::GetEnvironmentVariableW(kReportVariable, path, MAX_PATH * 4);
    // On success the length leaves out the terminating null. An unset variable gives 0, and a
    // value too long for the buffer gives the size it would need, which is not below the limit; in
    // both cases the path stays empty and the report inactive.
    if (length > 0 && length < MAX_PATH * 4) path_.assign(path, length);
  }

  bool active() const { return !path_.empty(); }

  void write(const std::string& event, const std::string& members = {}) const {
    if (!active()) return;
    std::string line = "{";
    // The event comes first and the other members follow after a comma. With no members, "key"
    // gives {"event":"key"} and a line break.
    line += jsonMembers({{"event", jsonString(event)}});
    if (!members.empty()) line += ',' + members;
    line += "}\n";
    // One write per line, the file closed after it: a reader never sees half a line.
    if (FILE* file = ::_wfopen(path_.c_str(), L"ab")) {
      std::fwrite(line.data(), 1, line.size(), file);
      std::fclose(file);
    }
  }

 private:
  std::wstring path_;
};

// ---------------------------------------------------------------------------------------------

StandInEngine::StandInEngine(vane::EngineProject project)
    : project_(std::move(project)), report_(std::make_unique<StandInReport>()) {}

// The body runs before the members are destroyed, so the report can still be written. The class is
// incomplete in the header, which is why the destructor has to be defined here.
StandInEngine::~StandInEngine() { report_->write("shutdown"); }

std::unique_ptr<StandInEngine> StandInEngine::create(const vane::EngineProject& project,
                                                     std::string* error) {
  // Stores the reason if the caller asked for one and returns the null result, so each check below
  // can fail in one statement.
  auto fail = [error](const std::string& reason) -> std::unique_ptr<StandInEngine> {
    if (error != nullptr) *error = reason;
    return nullptr;
  };
  if (!isFolder(project.assetsPath)) {
    return fail("The assets folder \"" + project.assetsPath + "\" does not exist.");
  }
  // An empty path means that the project names no Unicode data, and the check is skipped.
  if (!project.icuDataPath.empty() && !isFile(project.icuDataPath)) {
    return fail("The Unicode data file \"" + project.icuDataPath + "\" does not exist.");
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<StandInEngine>(new StandInEngine(project));
}

StandInRegistrar& StandInEngine::registrarForPlugin(std::string_view pluginName) {
  for (const auto& registrar : registrars_) {
    if (registrar->pluginName() == pluginName) return *registrar;
  }
  // Each registrar has its own allocation, so a reference handed out earlier stays valid when the
  // vector grows.
  return *registrars_.emplace_back(std::make_unique<StandInRegistrar>(std::string(pluginName)));
}

std::vector<std::string> StandInEngine::pluginNames() const {
  std::vector<std::string> names;
  names.reserve(registrars_.size());
  for (const auto& registrar : registrars_) names.push_back(registrar->pluginName());
  return names;
}

int StandInEngine::monitorDpi(HMONITOR monitor) {
  // Windows 8.1 and later know each monitor's DPI; before, all share the system's.
  using GetDpiForMonitor = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  constexpr int kEffectiveDpi = 0;
  static const auto getDpiForMonitor = systemFunction<GetDpiForMonitor>(L"shcore.dll", "GetDpiForMonitor");
  UINT x = 0;
  UINT y = 0;
  // A null monitor, a system without the function, a failed call and a DPI of 0 all lead to the
  // system's DPI below.
  if (monitor != nullptr && getDpiForMonitor != nullptr &&
      SUCCEEDED(getDpiForMonitor(monitor, kEffectiveDpi, &x, &y)) && x != 0) {
    return static_cast<int>(x);
  }
  return windowDpi(nullptr);
}

void StandInEngine::resyncOutputStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  // A write made before the streams had a handle left them failed.
  std::cout.clear();
  std::cerr.clear();
}

// ---------------------------------------------------------------------------------------------

// The view: a window that draws the program's name under its icon, takes the keyboard, and
// follows its parent's size and DPI.
class StandInView {
 public:
  static std::unique_ptr<StandInView> create(int32_t width, int32_t height, StandInEngine& engine) {
    if (!registerClass()) return nullptr;
    std::unique_ptr<StandInView> view(new StandInView(engine));
    // Made hidden and without a parent; it shows once the host makes it its window's child.
    ::CreateWindowExW(0, kViewClassName, L"", WS_POPUP | WS_CLIPSIBLINGS, 0, 0, width, height,
                      nullptr, nullptr, ::GetModuleHandleW(nullptr), view.get());
    // The window's handle is not taken from CreateWindowExW: the window procedure stores it at
    // WM_NCCREATE and clears it at WM_NCDESTROY. It is therefore null here both when the window
    // was never made and when it was given up halfway.
    if (view->window_ == nullptr) return nullptr;
    return view;
  }

  ~StandInView() {
    // When the parent window has been destroyed first, it took this child along and WM_NCDESTROY
    // cleared the handle, so the window is not destroyed twice.
    if (window_ != nullptr) ::DestroyWindow(window_);
    if (font_ != nullptr) ::DeleteObject(font_);
  }

  HWND window() const { return window_; }

  void reloadFonts() {
    // The font is only dropped here. The next paint makes a new one, from the message font and the
    // DPI in force by then.
    if (font_ != nullptr) ::DeleteObject(std::exchange(font_, nullptr));
    ::InvalidateRect(window_, nullptr, FALSE);
  }

 private:
  explicit StandInView(StandInEngine& engine) : engine_(engine) {}

  static bool registerClass() {
    // The static variable makes registration happen once per process, and later views reuse its
    // result. A class that already exists counts as success.
    static const bool registered = [] {
      WNDCLASSW viewClass{};
      // Both styles repaint the whole view when its size changes. The drawing is centred, so
      // repainting just the newly exposed strip would leave the old picture in the wrong place.
      viewClass.style = CS_HREDRAW | CS_VREDRAW;
      viewClass.lpfnWndProc = &StandInView::procedure;
      viewClass.hInstance = ::GetModuleHandleW(nullptr);
      viewClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
      viewClass.lpszClassName = kViewClassName;
      return ::RegisterClassW(&viewClass) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
      // The view pointer given to CreateWindowExW arrives with this message. Storing it in the
      // window lets later messages find their object.
      auto* view = static_cast<StandInView*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
      view->window_ = window;
      ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
    }
    auto* view = reinterpret_cast<StandInView*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages sent before WM_NCCREATE or after WM_NCDESTROY have no view and get the default
    // handling.
    if (view == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      // This is the last message a window gets. Clearing the handle tells the destructor that
      // nothing is left to destroy, whoever destroyed the window.
      view->window_ = nullptr;
      return ::DefWindowProcW(window, message, wparam, lparam);
    }
    return view->handle(message, wparam, lparam);
  }

  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
      case WM_PAINT:
        paint();
        return 0;
      case WM_ERASEBKGND:
        // WM_PAINT fills the whole view; erasing first would only flicker.
        return 1;
      case WM_LBUTTONDOWN:
        ::SetFocus(window_);
        return 0;
      case WM_CHAR:
        typed(static_cast<wchar_t>(wparam));
        return 0;
      case kDpiChangedAfterParent:
        reloadFonts();
        return 0;
      default:
        return ::DefWindowProcW(window_, message, wparam, lparam);
    }
  }

  void paint() {
    PAINTSTRUCT paint;
    // BeginPaint also marks the area as painted; without it Windows would keep sending WM_PAINT.
    const HDC dc = ::BeginPaint(window_, &paint);
    RECT client;
    ::GetClientRect(window_, &client);
    const int dpi = windowDpi(window_);
    const HBRUSH background = ::CreateSolidBrush(kBackground);
    ::FillRect(dc, &client, background);
    ::DeleteObject(background);

    // The icon, a gap of a quarter of the name's height and the text are centred as one block. At
    // 144 DPI the name is 60 pixels high and the icon 120, so the block takes 120 + 90 = 210. In a
    // client area 600 high the icon starts at 195 and the text at 195 + 120 + 15 = 330.
    const int nameHeight = ::MulDiv(kNameHeight, dpi, 96);
    const int iconSize = 2 * nameHeight;
    const int top = (client.bottom - iconSize - nameHeight * 3 / 2) / 2;
    // The icon is loaded without LR_SHARED, so this paint owns it and has to destroy it. If it
    // cannot be loaded, the name is drawn alone at the same place.
    if (const auto icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr),
                                                          MAKEINTRESOURCEW(kProgramIconResource),
                                                          IMAGE_ICON, iconSize, iconSize, 0))) {
      ::DrawIconEx(dc, (client.right - iconSize) / 2, top, icon, iconSize, iconSize, 0, nullptr,
                   DI_NORMAL);
      ::DestroyIcon(icon);
    }
    if (font_ == nullptr) font_ = makeFont(nameHeight);
    // The old font goes back into the device context before EndPaint, because GDI cannot properly
    // delete a font that is still selected.
    const HGDIOBJ previousFont = ::SelectObject(dc, font_);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, kNameColour);
    RECT name{client.left, top + iconSize + nameHeight / 4, client.right, client.bottom};
    ::DrawTextW(dc, reinterpret_cast<const wchar_t*>(kProgramName), -1, &name,
                DT_CENTER | DT_TOP | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, previousFont);
    ::EndPaint(window_, &paint);

    // Reported after the drawing is done, and once per view however often it is repainted.
    if (!shown_) {
      shown_ = true;
      reportShown(client, dpi);
    }
  }

  static HFONT makeFont(int height) {
    // The face the system uses for its messages, at the size of a heading.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    LOGFONTW font{};
    // If the system does not answer, the zeroed font description leaves the choice of face to GDI.
    if (::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
      font = metrics.lfMessageFont;
    }
    // A negative height asks for the height of the characters themselves; a positive one would
    // include the internal leading and give smaller letters. A width of 0 keeps the face's own
    // proportions.
    font.lfHeight = -height;
    font.lfWidth = 0;
    font.lfWeight = FW_SEMIBOLD;
    font.lfQuality = CLEARTYPE_QUALITY;
    return ::CreateFontIndirectW(&font);
  }

  void typed(wchar_t unit) {
    // A badge reader types its credential here: the report says that a character arrived, never
    // which. A character beyond the first plane arrives in two halves and counts once.
    if (unit >= 0xD800 && unit <= 0xDBFF) return;
    engine_.report().write("key");
  }

  void reportShown(const RECT& client, int dpi) const {
    const vane::EngineProject& project = engine_.project();
    // A client rectangle starts at 0,0, so its right and bottom edges are the view's width and
    // height in real pixels.
    engine_.report().write(
        "shown", jsonMembers({{"arguments", jsonArray(project.entrypointArguments)},
                              {"assets", jsonString(project.assetsPath)},
                              {"plugins", jsonArray(engine_.pluginNames())},
                              {"view", jsonArray({client.right, client.bottom})},
                              {"dpi", std::to_string(dpi)}}));
  }

  StandInEngine& engine_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  bool shown_ = false;
};

// ---------------------------------------------------------------------------------------------

StandInViewController::StandInViewController(std::unique_ptr<StandInEngine> engine,
                                             std::unique_ptr<StandInView> view)
    : engine_(std::move(engine)), view_(std::move(view)) {}

// The order also shows in the report: "shutdown" is written once the view's window is gone.
StandInViewController::~StandInViewController() {
  // The view draws from the engine: it goes first.
  view_.reset();
  engine_.reset();
}

std::unique_ptr<StandInViewController> StandInViewController::create(
    int32_t width, int32_t height, std::unique_ptr<StandInEngine> engine, std::string* error) {
  // A missing engine gives null and leaves `error` untouched. If the view fails instead, the
  // engine passed in is destroyed on return, which writes its "shutdown" line.
  if (!engine) return nullptr;
  auto view = StandInView::create(width, height, *engine);
  if (!view) {
    if (error != nullptr) *error = "The engine's view cannot be created.";
    return nullptr;
  }
  return std::unique_ptr<StandInViewController>(
      new StandInViewController(std::move(engine), std::move(view)));
}

NativeHandle StandInViewController::viewNativeWindow() const {
  // The handle becomes null once the window is destroyed, even while this controller lives on.
  return view_ ? view_->window() : nullptr;
}

vane::MessageResult StandInViewController::handleTopLevelWindowMessage(NativeHandle,
                                                                       const vane::WindowMessage&) {
  // An empty result says that the message was not handled.
  return std::nullopt;
}

void StandInViewController::reloadSystemFonts() {
  if (view_) view_->reloadFonts();
}

ViewControllerFactory standInViewControllerFactory(std::ostream& errors) {
  // The stream is captured by reference, so it must outlive the factory and its copies.
  return [&errors](int32_t width, int32_t height,
                   const vane::EngineProject& project) -> std::unique_ptr<EngineViewController> {
    std::string reason;
    auto engine = StandInEngine::create(project, &reason);
    // The second step runs only when there is an engine, so the reason printed below is that of
    // the step that failed.
    auto controller =
        engine ? StandInViewController::create(width, height, std::move(engine), &reason) : nullptr;
    if (!controller) {
      errors << reason << '\n';
      return nullptr;
    }
    return controller;
  };
}

}  // namespace host::win32
