// The Win32 parts of the Windows program against the real system (run under Wine by the Linux
// build's host_wine_tests): the conversions, and the main window's lifecycle with real windows,
// the stand-in engine and the plugins.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/geometry.h"
#include "host/core/host_window.h"
#include "host/core/main_window.h"
#include "host/core/native_plugins.h"
#include "host/core/vane_window.h"
#include "host/win32/command_line.h"
#include "host/win32/native_plugins.h"
#include "host/win32/stand_in_engine.h"
#include "host/win32/win32_native_window_api.h"

namespace host::win32 {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr const wchar_t* kClassName = L"VANE_RUNNER_WIN32_WINDOW";

// ---------------------------------------------------------------------------------------------
// Conversions

struct ConversionCase {
  const char* name;
  std::wstring input;
  std::string expected;
};

void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

class WideToUtf8Test : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(WideToUtf8Test, ConvertsAsTheSystemsStrictConversionDoes) {
  const ConversionCase& c = GetParam();
  EXPECT_EQ(wideToUtf8(c.input.c_str()), c.expected);

  // The system's own: WideCharToMultiByte refusing what is not UTF-16.
  const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.input.c_str(), -1,
                                           nullptr, 0, nullptr, nullptr);
  std::string system;
  if (length > 0) {
    system.resize(static_cast<std::size_t>(length));
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.input.c_str(), -1, system.data(), length,
                          nullptr, nullptr);
    system.pop_back();  // the terminating null
  }
  EXPECT_EQ(system, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WideToUtf8Test,
    ::testing::Values(ConversionCase{"ascii", L"--x", "--x"},
                      ConversionCase{"e_acute", L"caf\u00e9", "caf\xc3\xa9"},
                      ConversionCase{"euro", L"\u20ac", "\xe2\x82\xac"},
                      ConversionCase{"surrogate_pair", L"\U0001F511", "\xf0\x9f\x94\x91"},
                      ConversionCase{"lone_high", std::wstring{L'a', wchar_t(0xD83D)}, ""},
                      ConversionCase{"lone_low", std::wstring{wchar_t(0xDE00), L'b'}, ""},
                      ConversionCase{"empty", L"", ""}),
    [](const ::testing::TestParamInfo<ConversionCase>& param) { return param.param.name; });

TEST(WideToUtf8, NullGivesEmptyText) { EXPECT_EQ(wideToUtf8(nullptr), ""); }

struct CommandLineCase {
  const char* name;
  std::wstring commandLine;
  std::vector<std::string> arguments;
};

void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

class ArgumentsFromCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(ArgumentsFromCommandLineTest, SplitsByTheShellsRulesAfterTheProgramName) {
  EXPECT_THAT(argumentsFromCommandLine(GetParam().commandLine.c_str()),
              ElementsAreArray(GetParam().arguments));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentsFromCommandLineTest,
    ::testing::Values(
        CommandLineCase{"utf8", L"keltrin.exe --x \u00fc", {"--x", "\xc3\xbc"}},
        CommandLineCase{"quoted_program_and_argument",
                        L"\"C:\\Program Files\\Keltrin\\keltrin.exe\" \"two words\" last",
                        {"two words", "last"}},
        CommandLineCase{"escaped_quote", L"keltrin.exe a\\\"b \"c d\"e", {"a\"b", "c de"}},
        CommandLineCase{"unconvertible_in_place",
                        std::wstring(L"keltrin.exe ok ") + wchar_t(0xDC00) + L" end",
                        {"ok", "", "end"}},
        CommandLineCase{"program_only", L"keltrin.exe", {}},
        // An empty line names the running program as the first element.
        CommandLineCase{"empty_line", L"", {}}),
    [](const ::testing::TestParamInfo<CommandLineCase>& param) { return param.param.name; });

// ---------------------------------------------------------------------------------------------
// The main window over real windows

RECT windowRect(HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  return rect;
}

SIZE clientSize(HWND window) {
  RECT rect{};
  ::GetClientRect(window, &rect);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

bool classRegistered() {
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  return ::GetClassInfoExW(::GetModuleHandleW(nullptr), kClassName, &info) != 0;
}

// Takes what the thread's queue holds, the quit message included: the exit code it carries, or
// nothing when there was none.
std::optional<int> drainQueue() {
  std::optional<int> quit;
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit = static_cast<int>(message.wParam);
    } else {
      ::DispatchMessageW(&message);
    }
  }
  return quit;
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(drainQueue().has_value());
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    folder_ = std::wstring(temp) + L"keltrin-win32-test-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(folder_.c_str(), nullptr);
    ::CreateDirectoryW((folder_ + L"\\data").c_str(), nullptr);
    ::CreateDirectoryW((folder_ + L"\\data\\vane_assets").c_str(), nullptr);
    project_ = engineProjectFor(wideToUtf8(folder_.c_str()), '\\', {"--x", "\xc3\xbc"});
  }

  void TearDown() override {
    drainQueue();
    EXPECT_EQ(HostWindow::liveWindowCount(), 0);
    EXPECT_FALSE(classRegistered());
    ::RemoveDirectoryW((folder_ + L"\\data\\vane_assets").c_str());
    ::RemoveDirectoryW((folder_ + L"\\data").c_str());
    ::RemoveDirectoryW(folder_.c_str());
  }

  PluginRegistration plugins() {
    return [this](EngineViewController& controller) {
      StandInEngine& engine = static_cast<StandInViewController&>(controller).engine();
      registerNativePlugins(engine);
      pluginNames_ = engine.pluginNames();
    };
  }

  std::unique_ptr<VaneWindow> makeWindow() {
    return std::make_unique<VaneWindow>(api_, project_, standInViewControllerFactory(errors_),
                                        plugins(), errors_);
  }

  static HWND asWindow(NativeHandle handle) { return static_cast<HWND>(handle); }

  Win32NativeWindowApi api_{&StandInEngine::monitorDpi};
  std::wstring folder_;
  vane::EngineProject project_;
  std::ostringstream errors_;
  std::vector<std::string> pluginNames_;
};

TEST_F(MainWindowTest, OpensAtTheScaledRectWithTheViewFillingItsClientArea) {
  auto window = makeWindow();
  ASSERT_TRUE(window->open(kMainWindowTitle, kMainWindowOrigin, kMainWindowSize)) << errors_.str();

  const HWND main = asWindow(window->nativeWindow());
  const int dpi = StandInEngine::monitorDpi(::MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONEAREST));
  const PixelRect expected = scaleWindowRect(kMainWindowOrigin, kMainWindowSize, dpi);
  const RECT rect = windowRect(main);
  EXPECT_EQ(PixelRect({rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top}), expected)
      << "at " << dpi << " DPI";

  wchar_t text[64] = {};
  ::GetWindowTextW(main, text, 64);
  EXPECT_EQ(std::wstring(text), L"Keltrin");
  ::GetClassNameW(main, text, 64);
  EXPECT_EQ(std::wstring(text), kClassName);
  EXPECT_EQ(::GetClassLongPtrW(main, GCL_STYLE), static_cast<ULONG_PTR>(CS_HREDRAW | CS_VREDRAW));
  const LONG_PTR style = ::GetWindowLongPtrW(main, GWL_STYLE);
  EXPECT_EQ(style & (WS_OVERLAPPEDWINDOW | WS_VISIBLE), WS_OVERLAPPEDWINDOW | WS_VISIBLE);

  const HWND view = asWindow(window->content());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view, asWindow(window->viewController()->viewNativeWindow()));
  EXPECT_EQ(::GetParent(view), main);
  const LONG_PTR viewStyle = ::GetWindowLongPtrW(view, GWL_STYLE);
  EXPECT_TRUE(viewStyle & WS_CHILD);
  EXPECT_FALSE(viewStyle & WS_POPUP);
  EXPECT_TRUE(::IsWindowVisible(view));
  const RECT viewRect = windowRect(view);
  POINT clientOrigin{0, 0};
  ::ClientToScreen(main, &clientOrigin);
  EXPECT_EQ(viewRect.left, clientOrigin.x);
  EXPECT_EQ(viewRect.top, clientOrigin.y);
  EXPECT_EQ(clientSize(view).cx, clientSize(main).cx);
  EXPECT_EQ(clientSize(view).cy, clientSize(main).cy);

  std::vector<std::string> expectedPlugins(kNativePluginNames.begin(), kNativePluginNames.end());
  EXPECT_EQ(pluginNames_, expectedPlugins);
  EXPECT_THAT(window->viewController() ? static_cast<StandInViewController*>(window->viewController())
                                             ->engine()
                                             .project()
                                             .entrypointArguments
                                       : std::vector<std::string>{},
              ElementsAre("--x", "\xc3\xbc"));
  EXPECT_EQ(errors_.str(), "");
}

TEST_F(MainWindowTest, DpiChangeTakesTheSuggestedRectAndTheViewFollows) {
  auto window = makeWindow();
  ASSERT_TRUE(window->open(kMainWindowTitle, kMainWindowOrigin, kMainWindowSize)) << errors_.str();
  const HWND main = asWindow(window->nativeWindow());

  RECT suggested{100, 50, 1300, 800};
  EXPECT_EQ(::SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)), 0);

  const RECT rect = windowRect(main);
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(rect.top, 50);
  EXPECT_EQ(rect.right, 1300);
  EXPECT_EQ(rect.bottom, 800);
  const HWND view = asWindow(window->content());
  EXPECT_EQ(clientSize(view).cx, clientSize(main).cx);
  EXPECT_EQ(clientSize(view).cy, clientSize(main).cy);
}

class ClosingTest : public MainWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClosingTest, DestroysTheWindowAndTheEngineAndQuitsOnlyWithExitOnClose) {
  const bool exitOnClose = GetParam();
  auto window = makeWindow();
  ASSERT_TRUE(window->open(kMainWindowTitle, kMainWindowOrigin, kMainWindowSize)) << errors_.str();
  window->setExitOnClose(exitOnClose);
  const HWND main = asWindow(window->nativeWindow());
  const HWND view = asWindow(window->content());

  // What the title bar's close button sends.
  ::SendMessageW(main, WM_CLOSE, 0, 0);

  EXPECT_FALSE(::IsWindow(main));
  EXPECT_FALSE(::IsWindow(view));
  EXPECT_EQ(window->viewController(), nullptr);
  EXPECT_EQ(window->nativeWindow(), nullptr);
  EXPECT_EQ(drainQueue(), exitOnClose ? std::optional<int>(0) : std::nullopt);
  // The class stays while the window object does.
  EXPECT_TRUE(classRegistered());
  window.reset();
  EXPECT_FALSE(classRegistered());
}

INSTANTIATE_TEST_SUITE_P(ExitOnClose, ClosingTest, ::testing::Bool());

TEST_F(MainWindowTest, WithoutItsAssetsTheRunEndsWithOneAndLeavesNoWindowNorQuit) {
  ::RemoveDirectoryW((folder_ + L"\\data\\vane_assets").c_str());
  bool looped = false;

  const int status = runMainWindow(api_, project_, standInViewControllerFactory(errors_), plugins(),
                                   errors_, [&] {
                                     looped = true;
                                     return 0;
                                   });

  EXPECT_EQ(status, 1);
  EXPECT_FALSE(looped);
  EXPECT_THAT(errors_.str(), HasSubstr("vane_assets\" does not exist.\nFailed to create view controller.\n"));
  EXPECT_THAT(pluginNames_, IsEmpty());
  // The window was shown before the engine failed; it went with the window object.
  EXPECT_EQ(::FindWindowW(kClassName, nullptr), nullptr);
  EXPECT_EQ(drainQueue(), std::nullopt);
}

TEST_F(MainWindowTest, RunEndsWithZeroWhenTheWindowIsClosedFromTheLoop) {
  bool looped = false;
  const int status = runMainWindow(api_, project_, standInViewControllerFactory(errors_), plugins(),
                                   errors_, [&] {
                                     looped = true;
                                     const HWND main = ::FindWindowW(kClassName, L"Keltrin");
                                     EXPECT_NE(main, nullptr);
                                     ::PostMessageW(main, WM_CLOSE, 0, 0);
                                     runMessageLoop();
                                     return 0;
                                   });

  EXPECT_TRUE(looped);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(::FindWindowW(kClassName, nullptr), nullptr);
  EXPECT_EQ(errors_.str(), "");
}

// ---------------------------------------------------------------------------------------------
// Plugins

TEST(UrlOpenerTest, TheRegisteredLauncherHandsOnlyWebAndMailAddressesToTheShell) {
  vane::EngineProject project;
  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  project.assetsPath = wideToUtf8(temp);
  auto engine = StandInEngine::create(project);
  ASSERT_NE(engine, nullptr);
  std::vector<std::wstring> shellSaw;
  registerNativePlugins(*engine, [&shellSaw](const std::wstring& url) {
    shellSaw.push_back(url);
    return true;
  });
  const auto opener = engine->plugin<UrlOpener>();
  ASSERT_NE(opener, nullptr);

  EXPECT_TRUE(opener->open("https://example.com/help?door=3"));
  EXPECT_TRUE(opener->open("mailto:support@example.com"));
  for (const char* refused : {"file:///C:/Windows/System32/cmd.exe", "C:\\Windows\\System32\\cmd.exe",
                              "\\\\server\\share\\tool.exe", "ms-settings:privacy",
                              "https://example.com\" --new-window \"file:///C:/x"}) {
    EXPECT_FALSE(opener->open(refused)) << refused;
  }
  EXPECT_THAT(shellSaw, ElementsAre(L"https://example.com/help?door=3", L"mailto:support@example.com"));
}

}  // namespace
}  // namespace host::win32
