// The Win32 parts of the Windows program against the real system (run under Wine by the Linux
// build's host_wine_tests): the conversions, and the main window's lifecycle with real windows,
// the stand-in engine and the plugins.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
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

// The window class of the main window. The tests use it to find the window and to see whether the
// class is still registered.
constexpr const wchar_t* kClassName = L"VANE_RUNNER_WIN32_WINDOW";

// ---------------------------------------------------------------------------------------------
// Conversions

struct ConversionCase {
  const char* name;
  std::wstring input;
  std::string expected;
};

// GoogleTest calls this to print a parameter, so a failure shows the case's name instead of the
// bytes of the struct.
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.name; }

class WideToUtf8Test : public ::testing::TestWithParam<ConversionCase> {};

// Each row is checked twice, once against wideToUtf8 and once against Windows' own conversion, so
// a wrong expectation in the table fails as well.
TEST_P(WideToUtf8Test, ConvertsAsTheSystemsStrictConversionDoes) {
  const ConversionCase& c = GetParam();
  EXPECT_EQ(wideToUtf8(c.input.c_str()), c.expected);

  // The system's own: WideCharToMultiByte refusing what is not UTF-16.
  const int length = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, c.input.c_str(), -1,
                                           nullptr, 0, nullptr, nullptr);
  std::string system;
  // With -1 as the input length the terminating null is converted too: "--x" gives 4 bytes and
  // empty text gives 1, and pop_back removes the extra one. Input that is not valid UTF-16 gives 0
  // and leaves the text empty.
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

// Kept outside the table, since a std::wstring cannot stand for a null pointer.
TEST(WideToUtf8, NullGivesEmptyText) { EXPECT_EQ(wideToUtf8(nullptr), ""); }

struct CommandLineCase {
  const char* name;
  std::wstring commandLine;
  std::vector<std::string> arguments;
};

void PrintTo(const CommandLineCase& c, std::ostream* out) { *out << c.name; }

class ArgumentsFromCommandLineTest : public ::testing::TestWithParam<CommandLineCase> {};

// The program's name is never part of the result, so the expected lists start with the first real
// argument.
TEST_P(ArgumentsFromCommandLineTest, SplitsByTheShellsRulesAfterTheProgramName) {
  EXPECT_THAT(argumentsFromCommandLine(GetParam().commandLine.c_str()),
              ElementsAreArray(GetParam().arguments));
}

// A backslash before a quote makes it an ordinary character, and quotes in the middle of an
// argument only protect the space: "c d"e is the single argument c de. An argument that cannot be
// converted becomes empty but keeps its place, so "end" stays the third.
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
  // In screen coordinates, borders and title bar included.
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
  // Window classes belong to the module that registered them, so the lookup uses this program's
  // own handle.
  return ::GetClassInfoExW(::GetModuleHandleW(nullptr), kClassName, &info) != 0;
}

// Takes what the thread's queue holds, the quit message included: the exit code it carries, or
// nothing when there was none.
std::optional<int> drainQueue() {
  std::optional<int> quit;
  MSG message;
  // A null window takes messages for every window of this thread as well as those for the thread
  // itself. Unlike GetMessageW, PeekMessageW also returns nonzero for WM_QUIT, so the loop goes on
  // until the queue is empty; with several quit messages the last code would win.
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit = static_cast<int>(message.wParam);
    } else {
      ::DispatchMessageW(&message);
    }
  }
  return quit;
}

// Gives each test a temporary program folder with the data the engine looks for, and afterwards
// checks that no window and no window class is left. The tests make their windows as local
// variables, so these are gone by the time TearDown looks.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A quit message left by an earlier test would end this test's message loop at once.
    ASSERT_FALSE(drainQueue().has_value());
    wchar_t temp[MAX_PATH];
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    // GetTempPathW ends its result with a backslash, so the name follows directly. The process
    // number keeps two runs at the same time out of each other's folder.
    folder_ = std::wstring(temp) + L"keltrin-win32-test-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(folder_.c_str(), nullptr);
    ::CreateDirectoryW((folder_ + L"\\data").c_str(), nullptr);
    ::CreateDirectoryW((folder_ + L"\\data\\vane_assets").c_str(), nullptr);
    // The engine's Unicode data: the stand-in engine only looks for it.
    const HANDLE unicodeData = ::CreateFileW((folder_ + L"\\data\\icudtl.dat").c_str(), GENERIC_WRITE, 0, nullptr,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(unicodeData, INVALID_HANDLE_VALUE);
    ::CloseHandle(unicodeData);
    // The second argument is a u with diaeresis in UTF-8, which shows that text beyond ASCII
    // reaches the engine unchanged.
    project_ = engineProjectFor(wideToUtf8(folder_.c_str()), '\\', {"--x", "\xc3\xbc"});
  }

  void TearDown() override {
    // The queue is emptied first, so that messages still waiting are handled before the windows
    // are counted and none reaches the next test. RemoveDirectoryW takes only empty folders, so
    // the removal below goes from the inside out; what a test has already deleted makes its call
    // fail without effect.
    drainQueue();
    EXPECT_EQ(HostWindow::liveWindowCount(), 0);
    EXPECT_FALSE(classRegistered());
    ::RemoveDirectoryW((folder_ + L"\\data\\vane_assets").c_str());
    ::DeleteFileW((folder_ + L"\\data\\icudtl.dat").c_str());
    ::RemoveDirectoryW((folder_ + L"\\data").c_str());
    ::RemoveDirectoryW(folder_.c_str());
  }

  // The callback registers the plugins as the program does and notes the names the engine then
  // knows. The cast holds because the windows here get their controllers from
  // standInViewControllerFactory.
  PluginRegistration plugins() {
    return [this](EngineViewController& controller) {
      StandInEngine& engine = static_cast<StandInViewController&>(controller).engine();
      registerNativePlugins(engine);
      pluginNames_ = engine.pluginNames();
    };
  }

  std::unique_ptr<VaneWindow> makeWindow() {
    // The engine's reasons and the window's own messages go to the same stream, so a test sees
    // them in the order they were written.
    return std::make_unique<VaneWindow>(api_, project_, standInViewControllerFactory(errors_),
                                        plugins(), errors_);
  }

  static HWND asWindow(NativeHandle handle) { return static_cast<HWND>(handle); }

  // Uses the same DPI source as the tests' expected values, so both sides scale alike.
  Win32NativeWindowApi api_{&StandInEngine::monitorDpi};
  std::wstring folder_;
  vane::EngineProject project_;
  std::ostringstream errors_;
  // Stays empty when the registration callback was never called, which the failure tests rely on.
  std::vector<std::string> pluginNames_;
};

// Follows one successful opening from the outside in: the outer window's place, title and styles,
// then the view's place inside it, then what the engine was given.
TEST_F(MainWindowTest, OpensAtTheScaledRectWithTheViewFillingItsClientArea) {
  auto window = makeWindow();
  ASSERT_TRUE(window->open(kMainWindowTitle, kMainWindowOrigin, kMainWindowSize)) << errors_.str();

  const HWND main = asWindow(window->nativeWindow());
  // The expected rectangle is worked out from the DPI of the actual monitor, so the test does not
  // depend on the display scale of the machine it runs on.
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
  // Masking first leaves out other style bits that Windows may add; all the bits named here must
  // be set.
  EXPECT_EQ(style & (WS_OVERLAPPEDWINDOW | WS_VISIBLE), WS_OVERLAPPEDWINDOW | WS_VISIBLE);

  const HWND view = asWindow(window->content());
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view, asWindow(window->viewController()->viewNativeWindow()));
  EXPECT_EQ(::GetParent(view), main);
  const LONG_PTR viewStyle = ::GetWindowLongPtrW(view, GWL_STYLE);
  // The view is created as a hidden popup without a parent. Both checks are needed to show that
  // hosting it swapped the style, and did not just add the child bit.
  EXPECT_TRUE(viewStyle & WS_CHILD);
  EXPECT_FALSE(viewStyle & WS_POPUP);
  EXPECT_TRUE(::IsWindowVisible(view));
  const RECT viewRect = windowRect(view);
  // The view's rectangle is in screen coordinates, so the client area's corner is converted before
  // the two are compared.
  POINT clientOrigin{0, 0};
  ::ClientToScreen(main, &clientOrigin);
  EXPECT_EQ(viewRect.left, clientOrigin.x);
  EXPECT_EQ(viewRect.top, clientOrigin.y);
  EXPECT_EQ(clientSize(view).cx, clientSize(main).cx);
  EXPECT_EQ(clientSize(view).cy, clientSize(main).cy);

  // Compares the order as well as the names.
  std::vector<std::string> expectedPlugins(kNativePluginNames.begin(), kNativePluginNames.end());
  EXPECT_EQ(pluginNames_, expectedPlugins);
  const StandInEngine& engine = static_cast<StandInViewController*>(window->viewController())->engine();
  EXPECT_THAT(engine.project().entrypointArguments, ElementsAre("--x", "\xc3\xbc"));
  // A successful start writes nothing to the error stream.
  EXPECT_EQ(errors_.str(), "");
}

// Sends the message Windows sends when a window moves to a monitor with another scale. The new
// rectangle must be taken exactly as suggested, not calculated again.
TEST_F(MainWindowTest, DpiChangeTakesTheSuggestedRectAndTheViewFollows) {
  auto window = makeWindow();
  ASSERT_TRUE(window->open(kMainWindowTitle, kMainWindowOrigin, kMainWindowSize)) << errors_.str();
  const HWND main = asWindow(window->nativeWindow());

  // 1200 by 750 pixels; the two 144s in the message are the new horizontal and vertical DPI, one
  // and a half times 96.
  RECT suggested{100, 50, 1300, 800};
  // SendMessageW returns once the window has handled the message, so the sizes can be read
  // straight away. The rectangle travels as a pointer and must live until then.
  EXPECT_EQ(::SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)), 0);

  const RECT rect = windowRect(main);
  EXPECT_EQ(rect.left, 100);
  EXPECT_EQ(rect.top, 50);
  EXPECT_EQ(rect.right, 1300);
  EXPECT_EQ(rect.bottom, 800);
  // The view has to fill the new client area, though nobody resized it directly.
  const HWND view = asWindow(window->content());
  EXPECT_EQ(clientSize(view).cx, clientSize(main).cx);
  EXPECT_EQ(clientSize(view).cy, clientSize(main).cy);
}

// Adds a yes-or-no parameter to the window fixture: whether closing the window should end the
// program.
class ClosingTest : public MainWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ClosingTest, DestroysTheWindowAndTheEngineAndQuitsOnlyWithExitOnClose) {
  const bool exitOnClose = GetParam();
  auto window = makeWindow();
  ASSERT_TRUE(window->open(kMainWindowTitle, kMainWindowOrigin, kMainWindowSize)) << errors_.str();
  window->setExitOnClose(exitOnClose);
  // Both handles are noted before closing, because the window object gives null afterwards and
  // IsWindow needs the old values.
  const HWND main = asWindow(window->nativeWindow());
  const HWND view = asWindow(window->content());

  // What the title bar's close button sends.
  ::SendMessageW(main, WM_CLOSE, 0, 0);

  // Destroying a window destroys its children, so the view goes with it. The VaneWindow object
  // itself lives on, without a controller or a handle.
  EXPECT_FALSE(::IsWindow(main));
  EXPECT_FALSE(::IsWindow(view));
  EXPECT_EQ(window->viewController(), nullptr);
  EXPECT_EQ(window->nativeWindow(), nullptr);
  // A quit request shows up only in the thread's queue. With the setting on it must carry exit
  // code 0; with it off the queue must hold none.
  EXPECT_EQ(drainQueue(), exitOnClose ? std::optional<int>(0) : std::nullopt);
  // The class stays while the window object does.
  EXPECT_TRUE(classRegistered());
  // The class is released by the window object's destructor, not by closing the window.
  window.reset();
  EXPECT_FALSE(classRegistered());
}

INSTANTIATE_TEST_SUITE_P(ExitOnClose, ClosingTest, ::testing::Bool());

// Removes the assets folder before the start, so StandInEngine::create refuses the project and the
// failure passes through the factory and the window up to the exit status.
TEST_F(MainWindowTest, WithoutItsAssetsTheRunEndsWithOneAndLeavesNoWindowNorQuit) {
  ::RemoveDirectoryW((folder_ + L"\\data\\vane_assets").c_str());
  // Set by the loop callback, which must not be called when opening fails.
  bool looped = false;

  const int status = runMainWindow(api_, project_, standInViewControllerFactory(errors_), plugins(),
                                   errors_, [&] {
                                     looped = true;
                                     return 0;
                                   });

  EXPECT_EQ(status, 1);
  EXPECT_FALSE(looped);
  // The engine's reason and the window's own line must follow each other directly, in this order.
  EXPECT_THAT(errors_.str(), HasSubstr("vane_assets\" does not exist.\nFailed to create view controller.\n"));
  // Plugins are registered only once there is a controller.
  EXPECT_THAT(pluginNames_, IsEmpty());
  // The window was shown before the engine failed; it went with the window object.
  EXPECT_EQ(::FindWindowW(kClassName, nullptr), nullptr);
  // A quit message left here would end the next message loop this thread starts.
  EXPECT_EQ(drainQueue(), std::nullopt);
}

// The same failure through the engine's second check: the assets folder is there, so the missing
// data file alone is to blame.
TEST_F(MainWindowTest, WithoutItsUnicodeDataTheRunEndsWithOneAndLeavesNoWindowNorQuit) {
  // Fixes the path first. If the project named another file or none, deleting this one would prove
  // nothing.
  EXPECT_EQ(project_.icuDataPath, wideToUtf8((folder_ + L"\\data\\icudtl.dat").c_str()));
  ::DeleteFileW((folder_ + L"\\data\\icudtl.dat").c_str());
  bool looped = false;

  const int status = runMainWindow(api_, project_, standInViewControllerFactory(errors_), plugins(),
                                   errors_, [&] {
                                     looped = true;
                                     return 0;
                                   });

  EXPECT_EQ(status, 1);
  EXPECT_FALSE(looped);
  EXPECT_THAT(errors_.str(), HasSubstr("icudtl.dat\" does not exist.\nFailed to create view controller.\n"));
  EXPECT_THAT(pluginNames_, IsEmpty());
  EXPECT_EQ(::FindWindowW(kClassName, nullptr), nullptr);
  EXPECT_EQ(drainQueue(), std::nullopt);
}

// Runs the whole life of the program's window, from opening through the real message loop to the
// exit status.
TEST_F(MainWindowTest, RunEndsWithZeroWhenTheWindowIsClosedFromTheLoop) {
  bool looped = false;
  const int status = runMainWindow(api_, project_, standInViewControllerFactory(errors_), plugins(),
                                   errors_, [&] {
                                     looped = true;
                                     // The callback is not given the window, so it looks it up by
                                     // class and title. The close request is posted, not sent: it
                                     // waits in the queue until runMessageLoop takes it, so the
                                     // loop handles both the closing and the quit message that
                                     // ends it. Sent directly, the window would be gone before the
                                     // loop began.
                                     const HWND main = ::FindWindowW(kClassName, L"Keltrin");
                                     EXPECT_NE(main, nullptr);
                                     ::PostMessageW(main, WM_CLOSE, 0, 0);
                                     runMessageLoop();
                                     return 0;
                                   });

  EXPECT_TRUE(looped);
  // The status is what the loop callback returned.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(::FindWindowW(kClassName, nullptr), nullptr);
  EXPECT_EQ(errors_.str(), "");
}

// ---------------------------------------------------------------------------------------------
// The program file: bin\keltrin.exe beside the tests' folder in the Windows build

std::wstring programFile() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  // The path starts from the test program's own folder, so the tests can be started from any
  // working directory.
  std::wstring own(path);
  return own.substr(0, own.find_last_of(L'\\')) + L"\\..\\bin\\keltrin.exe";
}

// Multi-byte numbers in these files have their lowest byte first: 0x64 0x86 reads as 0x8664.
// Putting them together byte by byte also works at addresses that are not aligned.
uint16_t read16(const unsigned char* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }
uint32_t read32(const unsigned char* bytes) { return read16(bytes) | static_cast<uint32_t>(read16(bytes + 2)) << 16; }

// Reads the headers directly from the file, so the program is checked without being started.
TEST(ProgramFileTest, IsA64BitWindowProgram) {
  FILE* file = ::_wfopen(programFile().c_str(), L"rb");
  ASSERT_NE(file, nullptr);
  std::vector<unsigned char> head(4096);
  // Cut to the bytes actually read, so the size checks below hold for a short file too.
  head.resize(std::fread(head.data(), 1, head.size(), file));
  std::fclose(file);
  ASSERT_GT(head.size(), 0x40u);
  // The four bytes at 0x3C give the position of the PE header; the check before makes sure they
  // were read.
  const uint32_t pe = read32(&head[0x3C]);
  // The last field read below ends at 24 + 68 + 2 = 94 bytes past this position, within the 0x60 =
  // 96 asked for here.
  ASSERT_LT(pe + 0x60, head.size());
  EXPECT_EQ(read32(&head[pe]), 0x00004550u);  // "PE\0\0"
  EXPECT_EQ(read16(&head[pe + 4]), IMAGE_FILE_MACHINE_AMD64);
  // The optional header follows the 4-byte signature and the 20-byte file header.
  const unsigned char* optional = &head[pe + 24];
  EXPECT_EQ(read16(optional), IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  // A program of the GUI subsystem gets no console window of its own when it is started from the
  // desktop.
  EXPECT_EQ(read16(optional + 68), IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

std::wstring versionText(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  // The block's name joins language 0409 and code page 04e4 in hexadecimal; 0x04e4 is 1252, the
  // same pair the Translation entry must give.
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
  // A missing entry gives a text that no expected value equals, so the comparison fails and shows
  // what happened.
  if (!::VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return L"(none)";
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(ProgramFileTest, CarriesItsVersionInUsEnglishAndWindowsLatin1) {
  const std::wstring program = programFile();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(::GetFileVersionInfoW(program.c_str(), 0, size, info.data()));

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", &value, &length));
  // One translation is two 16-bit numbers, the language and then the code page, so 4 bytes are the
  // least that may be read.
  ASSERT_GE(length, 4u);
  EXPECT_EQ(static_cast<const WORD*>(value)[0], 0x0409);
  EXPECT_EQ(static_cast<const WORD*>(value)[1], 1252);

  // The path of a single backslash gives the fixed part of the version data, which holds numbers
  // instead of text.
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", &value, &length));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  // MAKELONG takes the low half first, so the major number ends up on top: version 1.2.3 would be
  // 0x00010002 here and 0x00030000 in the next field.
  EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(MAKELONG(KELTRIN_VERSION_MINOR, KELTRIN_VERSION_MAJOR)));
  EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(MAKELONG(0, KELTRIN_VERSION_PATCH)));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);

  // The empty wide literal joins the macro's narrow one and makes the whole text wide.
  const std::wstring version(L"" KELTRIN_VERSION);
  EXPECT_EQ(versionText(info, L"FileVersion"), version);
  EXPECT_EQ(versionText(info, L"ProductVersion"), version);
  EXPECT_EQ(versionText(info, L"ProductName"), L"Keltrin");
  EXPECT_EQ(versionText(info, L"FileDescription"), L"Keltrin");
  EXPECT_EQ(versionText(info, L"InternalName"), L"Keltrin");
  EXPECT_EQ(versionText(info, L"OriginalFilename"), L"Keltrin.exe");
  EXPECT_EQ(versionText(info, L"CompanyName"), L"com.quillbrook");
}

class ProgramResourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loaded as data only: the resources can be read, but none of the program's code runs.
    module_ = ::LoadLibraryExW(programFile().c_str(), nullptr,
                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs when the assertion in SetUp failed, so the handle may be null.
    if (module_ != nullptr) ::FreeLibrary(module_);
  }

  // Empty when the resource does not exist. The view points into the loaded module without
  // copying, so it must not be used after TearDown has freed it.
  std::string_view resource(const wchar_t* type, int id) const {
    const HRSRC found = ::FindResourceW(module_, MAKEINTRESOURCEW(id), type);
    if (found == nullptr) return {};
    const HGLOBAL loaded = ::LoadResource(module_, found);
    return std::string_view(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

// Reads the icon's directory first and then follows the number in its single entry to the image
// itself.
TEST_F(ProgramResourcesTest, IconIsOne256PixelImageOf32BitsStoredAsPng) {
  const std::string_view group = resource(RT_GROUP_ICON, kProgramIconResource);
  // The directory has a 6-byte head and 14 bytes for each image; with one image that is the least
  // that has to be there.
  ASSERT_GE(group.size(), 6u + 14u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(group.data());
  EXPECT_EQ(read16(bytes + 2), 1);  // an icon
  ASSERT_EQ(read16(bytes + 4), 1);  // one image
  const unsigned char* entry = bytes + 6;
  EXPECT_EQ(entry[0], 0);  // 0 stands for 256 pixels
  EXPECT_EQ(entry[1], 0);
  EXPECT_EQ(read16(entry + 6), 32);
  // The entry ends with the resource number of its image, and the size it records must match the
  // stored image's.
  const std::string_view image = resource(RT_ICON, read16(entry + 12));
  EXPECT_TRUE(image.starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(image.size(), read32(entry + 8));
}

// A manifest is plain text inside the program file, so searching for the exact pieces is enough.
// "asInvoker" starts the program with the rights of whoever starts it, without asking for more.
TEST_F(ProgramResourcesTest, ManifestAsksForPerMonitorDpiAwarenessAndTheUsersRights) {
  const std::string manifest(resource(RT_MANIFEST, 1));
  EXPECT_THAT(manifest, HasSubstr(">PerMonitorV2</dpiAwareness>"));
  EXPECT_THAT(manifest, HasSubstr("level=\"asInvoker\" uiAccess=\"false\""));
  for (const char* system : {"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                             "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"}) {
    EXPECT_THAT(manifest, HasSubstr(system));
  }
}

// ---------------------------------------------------------------------------------------------
// Plugins

TEST(UrlOpenerTest, TheRegisteredLauncherHandsOnlyWebAndMailAddressesToTheShell) {
  vane::EngineProject project;
  wchar_t temp[MAX_PATH];
  ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
  // The engine wants only a folder that exists, and the temporary one does. No Unicode data is
  // named, so none is looked for.
  project.assetsPath = wideToUtf8(temp);
  auto engine = StandInEngine::create(project);
  ASSERT_NE(engine, nullptr);
  std::vector<std::wstring> shellSaw;
  // This stands in for the desktop's shell, so no program is started. It accepts whatever it gets,
  // which means a false from open can only come from the address check.
  registerNativePlugins(*engine, [&shellSaw](const std::wstring& url) {
    shellSaw.push_back(url);
    return true;
  });
  const auto opener = engine->plugin<UrlOpener>();
  ASSERT_NE(opener, nullptr);

  EXPECT_TRUE(opener->open("https://example.com/help?door=3"));
  EXPECT_TRUE(opener->open("mailto:support@example.com"));
  // A plain file path, a network path, a file address and another scheme are refused, and so is a
  // text that begins like a web address but goes on with a quote and a space.
  for (const char* refused : {"file:///C:/Windows/System32/cmd.exe", "C:\\Windows\\System32\\cmd.exe",
                              "\\\\server\\share\\tool.exe", "ms-settings:privacy",
                              "https://example.com\" --new-window \"file:///C:/x"}) {
    EXPECT_FALSE(opener->open(refused)) << refused;
  }
  // The exact list shows that the refused addresses never reached the shell, and that the accepted
  // ones arrived once each, in order and unchanged.
  EXPECT_THAT(shellSaw, ElementsAre(L"https://example.com/help?door=3", L"mailto:support@example.com"));
}

}  // namespace
}  // namespace host::win32
