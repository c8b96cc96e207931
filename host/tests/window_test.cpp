/*
 * Tests the host's windows against a fake window system that keeps a text log of its calls, so
 * order can be checked as well as effect. The window hooks, the controller factory, the plugin
 * registration and a fake engine controller write into that same log, which puts the host's own
 * steps and the system's calls in one sequence. A typical test opens a window, clears the log,
 * delivers a message or closes the window, and compares what was logged since. Window objects have
 * to be gone before the fixture's tear-down, which checks for leftovers. The last tests run the
 * main window with a lambda as its loop and check the paths derived from a program folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/host_window.h"
#include "host/core/main_window.h"
#include "host/core/vane_window.h"
#include "host/tests/fake_native_window_api.h"
#include "vane/engine_project.h"
#include "vane/window_message.h"

namespace host {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::FakeNativeWindowApi;
using testing::messageName;
namespace msg = vane::message;

// Has to equal the class name the host registers, because the expected log entries are built from
// it.
constexpr const char* kClassName = "VANE_RUNNER_WIN32_WINDOW";

// Builds an entry in the log's format for arguments that contain a constant: call("a", "b") gives
// "a(b)". Nothing is quoted or escaped, so a caller writes the quotes around a title itself.
std::string call(const std::string& name, const std::string& arguments) {
  return name + "(" + arguments + ")";
}

// A HostWindow whose hooks write into the window system's log, so their order shows.
class RecordingWindow : public HostWindow {
 public:
  // `afterOpenResult` is what the hook will return; false makes open() fail at its last step. The
  // window system is held by reference and must outlive the window.
  explicit RecordingWindow(FakeNativeWindowApi& api, bool afterOpenResult = true)
      : HostWindow(api), api_(api), afterOpenResult_(afterOpenResult) {}

  // Kept apart from the log, so these counts cover the object's whole life even when a test clears
  // the log in between.
  int afterOpenCount = 0;
  int beforeCloseCount = 0;

 protected:
  // Logs before returning, so the hook shows in the log even when it reports failure.
  bool afterOpen() override {
    ++afterOpenCount;
    api_.record("hook.afterOpen");
    return afterOpenResult_;
  }
  void beforeClose() override {
    ++beforeCloseCount;
    api_.record("hook.beforeClose");
  }

 private:
  FakeNativeWindowApi& api_;
  bool afterOpenResult_;
};

// Every test starts and must end with no window object and no registered class: both are
// process-wide.
class WindowTest : public ::testing::Test {
 protected:
  // ASSERT rather than EXPECT: a fatal failure here skips the test body, so leftovers of an
  // earlier test cannot muddle this one's log and counts.
  void SetUp() override {
    ASSERT_EQ(HostWindow::liveWindowCount(), 0);
    ASSERT_FALSE(HostWindow::windowClassRegistered());
  }
  // Runs after the locals of the test body are destroyed but before the fixture's members are. The
  // registration is asked of both the host and the fake, so a disagreement between the two shows.
  void TearDown() override {
    EXPECT_EQ(HostWindow::liveWindowCount(), 0);
    EXPECT_FALSE(HostWindow::windowClassRegistered());
    EXPECT_FALSE(api.classRegistered());
  }

  // Gives the fake's name for the window's handle, such as w1 for the first window created and w2
  // for the next, which tells a reopened window from its predecessor.
  std::string windowName(const HostWindow& window) const { return api.name(window.nativeWindow()); }

  // A fixture member, so that it outlives the windows local to a test body, whose destructors
  // still call it.
  FakeNativeWindowApi api;
};

// ---------------------------------------------------------------------------------------------
// HostWindow

TEST_F(WindowTest, OpenCreatesWindowAtRectScaledForMonitorNearestOrigin) {
  // 144 DPI is 1.5 times the base of 96, so position (10, 20) becomes (15, 30) and size 1280 x 720
  // becomes 1920 x 1080.
  api.dpi = 144;
  RecordingWindow window(api);

  ASSERT_TRUE(window.open(u"Keltrin", {10, 20}, {1280, 720}));

  // The object pointer is stored while createWindow is still running, at kNcCreate and ahead of
  // default processing, so that later messages find their object. The hook comes last, once the
  // window is complete.
  EXPECT_THAT(api.actions(),
              ElementsAre(call("registerWindowClass", kClassName), "monitorDpiNearest(10, 20)",
                          call("createWindow", std::string(kClassName) +
                                                   ", \"Keltrin\", {15, 30, 1920, 1080}"),
                          "message(w1, kNcCreate)", "setUserData(w1, object)",
                          "enableNonClientDpiScaling(w1)", "defaultWindowProcedure(w1, kNcCreate)",
                          "hook.afterOpen"));
  EXPECT_EQ(windowName(window), "w1");
  EXPECT_EQ(api.userData(window.nativeWindow()), &window);
  EXPECT_TRUE(HostWindow::windowClassRegistered());
}

TEST_F(WindowTest, ClassIsRegisteredOnceAcrossWindows) {
  RecordingWindow first(api);
  RecordingWindow second(api);
  // Objects count as live from construction, before they have a native window.
  EXPECT_EQ(HostWindow::liveWindowCount(), 2);

  ASSERT_TRUE(first.open(u"One", {0, 0}, {640, 480}));
  ASSERT_TRUE(second.open(u"Two", {0, 0}, {640, 480}));

  EXPECT_EQ(api.count("registerWindowClass("), 1);
  EXPECT_EQ(windowName(first), "w1");
  EXPECT_EQ(windowName(second), "w2");
  EXPECT_EQ(api.userData(second.nativeWindow()), &second);
}

TEST_F(WindowTest, FailedClassRegistrationFailsOpenAndIsRetriedNextTime) {
  RecordingWindow window(api);
  api.failRegisterWindowClass = true;

  EXPECT_FALSE(window.open(u"Keltrin", {0, 0}, {640, 480}));
  // Without a class there is nothing to create a window from, so creation is not even tried.
  EXPECT_EQ(api.count("createWindow("), 0);
  EXPECT_EQ(window.afterOpenCount, 0);
  EXPECT_FALSE(HostWindow::windowClassRegistered());

  api.failRegisterWindowClass = false;
  EXPECT_TRUE(window.open(u"Keltrin", {0, 0}, {640, 480}));
  // One refused attempt and one retry: the failure must not have been remembered as a
  // registration.
  EXPECT_EQ(api.count("registerWindowClass("), 2);
}

TEST_F(WindowTest, FailedCreationFailsOpenWithoutRunningAfterOpen) {
  RecordingWindow window(api);
  // Registration comes before creation and succeeds here, so the tear-down also checks that an
  // object which never got a window still releases the class.
  api.failCreateWindow = true;

  EXPECT_FALSE(window.open(u"Keltrin", {0, 0}, {640, 480}));
  EXPECT_EQ(window.nativeWindow(), nullptr);
  EXPECT_EQ(window.afterOpenCount, 0);
}

TEST_F(WindowTest, FailingAfterOpenFailsOpen) {
  // The hook runs after creation, so unlike the two failures above this one happens with a native
  // window already made.
  RecordingWindow window(api, /*afterOpenResult=*/false);
  EXPECT_FALSE(window.open(u"Keltrin", {0, 0}, {640, 480}));
  EXPECT_EQ(window.afterOpenCount, 1);
}

TEST_F(WindowTest, MessageForWindowWithoutObjectGetsDefaultProcessing) {
  // The handle gets no user data, so there is no window object to find behind it and the message
  // has to go straight to default processing. The fake logs it as other1: the given prefix and a
  // number.
  NativeHandle stranger = api.newHandle("other");
  EXPECT_EQ(api.deliver(stranger, msg::kSize), FakeNativeWindowApi::kDefaultResult);
  EXPECT_THAT(api.actions(),
              ElementsAre("message(other1, kSize)", "defaultWindowProcedure(other1, kSize)"));
}

// Holds edges (left, top, right, bottom), while the log shows position and size: 1700 - 100 = 1600
// wide and 950 - 50 = 900 high. A message carries its address as an integer, so it must still
// exist when the test runs, hence the namespace scope.
const vane::NativeRect kSuggestedRect{100, 50, 1700, 950};

// A row of the message table: `message` goes to an open window that has content, and `result` is
// what the delivery must return.
struct MessageCase {
  const char* name;
  vane::WindowMessage message;
  intptr_t result;
  std::vector<std::string> calls;  // after the delivery itself
};

// GoogleTest finds this through the argument's namespace and prints the row's name in a failure
// instead of its raw bytes, so it has to stay in the same namespace as the type.
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

class HostWindowMessageTest : public WindowTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(HostWindowMessageTest, HandlesMessageForWindowWithContent) {
  const MessageCase& c = GetParam();
  RecordingWindow window(api);
  ASSERT_TRUE(window.open(u"Keltrin", {0, 0}, {1280, 720}));
  window.attachContent(api.newHandle("view"));
  // A client rectangle reported away from (0, 0) must not shift the content.
  api.client = {8, 31, 1024, 700};
  // Drops the entries made by opening and attaching, so the comparison below starts at the
  // delivery.
  api.clearCalls();

  EXPECT_EQ(api.deliver(window.nativeWindow(), c.message), c.result);

  std::vector<std::string> expected{"message(w1, " + messageName(c.message.id) + ")"};
  expected.insert(expected.end(), c.calls.begin(), c.calls.end());
  EXPECT_THAT(api.actions(), ElementsAreArray(expected));
  // The table holds no message that ends the window, so the close hook must stay silent.
  EXPECT_EQ(window.beforeCloseCount, 0);
}

// The inner braces are the message's id and its two parameters. A message the host handles returns
// 0 and shows no default processing; the others return the default result and show it. The last
// argument turns `name` into the test's name, so names must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, HostWindowMessageTest,
    ::testing::Values(
        MessageCase{"size_fills_client_area", {msg::kSize, 0, 0}, 0,
                    {"clientBounds(w1)", "moveWindow(view1, {0, 0, 1024, 700})"}},
        MessageCase{"activate_focuses_content", {msg::kActivate, 1, 0}, 0, {"setFocus(view1)"}},
        MessageCase{"dpi_change_applies_suggested_rect",
                    {msg::kDpiChanged, 0x00900090, reinterpret_cast<intptr_t>(&kSuggestedRect)},
                    0,
                    {"setWindowPosition(w1, {100, 50, 1600, 900})"}},
        MessageCase{"font_change_without_engine_is_default",
                    {msg::kFontChange, 0, 0},
                    FakeNativeWindowApi::kDefaultResult,
                    {"defaultWindowProcedure(w1, kFontChange)"}},
        MessageCase{"other_message_is_default",
                    {0x000F, 0, 0},
                    FakeNativeWindowApi::kDefaultResult,
                    {"defaultWindowProcedure(w1, 0x000f)"}}),
    [](const ::testing::TestParamInfo<MessageCase>& param) { return param.param.name; });

TEST_F(WindowTest, SizeAndActivateWithoutContentDoNothing) {
  RecordingWindow window(api);
  ASSERT_TRUE(window.open(u"Keltrin", {0, 0}, {1280, 720}));
  api.clearCalls();

  // Both messages still count as handled and return 0 without content. Only the work on the
  // content is skipped, including the read of the client rectangle.
  EXPECT_EQ(api.deliver(window.nativeWindow(), msg::kSize), 0);
  EXPECT_EQ(api.deliver(window.nativeWindow(), msg::kActivate), 0);

  EXPECT_THAT(api.actions(), ElementsAre("message(w1, kSize)", "message(w1, kActivate)"));
}

TEST_F(WindowTest, AttachContentParentsFillsAndFocusesIt) {
  RecordingWindow window(api);
  ASSERT_TRUE(window.open(u"Keltrin", {0, 0}, {1280, 720}));
  // Set after opening and just before attaching, so the 1280 x 681 in the expected move can only
  // come from a fresh read of the client rectangle, not from the size passed to open().
  api.client = {0, 0, 1280, 681};
  api.clearCalls();

  window.attachContent(api.newHandle("view"));

  // Parenting comes first because a child window's position is relative to its parent's client
  // area; moved earlier, the same numbers would mean a place on the screen.
  EXPECT_THAT(api.actions(), ElementsAre("setParent(view1, w1)", "clientBounds(w1)",
                                         "moveWindow(view1, {0, 0, 1280, 681})", "setFocus(view1)"));
  EXPECT_EQ(api.name(window.content()), "view1");
}

TEST_F(WindowTest, ClientBoundsOfWindowlessObjectIsEmpty) {
  RecordingWindow window(api);
  EXPECT_EQ(window.clientBounds(), PixelRect{});
  // The empty rectangle is the object's own answer: the window system must not be asked about a
  // window that does not exist.
  EXPECT_EQ(api.count("clientBounds("), 0);
}

class UserClosesWindowTest : public WindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UserClosesWindowTest, DestroysWindowRunsBeforeCloseAndQuitsOnlyWithExitOnClose) {
  const bool exitOnClose = GetParam();
  {
    // The inner scope ends the window object before the last check, so the destructor's calls can
    // be compared on their own.
    RecordingWindow window(api);
    window.setExitOnClose(exitOnClose);
    ASSERT_TRUE(window.open(u"Keltrin", {0, 0}, {1280, 720}));
    window.attachContent(api.newHandle("view"));
    api.clearCalls();

    // kClose is left to default processing, which destroys the window.
    EXPECT_EQ(api.deliver(window.nativeWindow(), msg::kClose), FakeNativeWindowApi::kDefaultResult);

    // The whole list comes from one delivery: default processing calls destroyWindow, which
    // delivers kDestroy before it returns. The object therefore loses its window while its own
    // message procedure is still on the stack.
    std::vector<std::string> expected{"message(w1, kClose)", "defaultWindowProcedure(w1, kClose)",
                                      "destroyWindow(w1)", "message(w1, kDestroy)",
                                      "hook.beforeClose"};
    // The quit comes after the close hook, so whatever the hook shuts down is gone before the loop
    // is told to end.
    if (exitOnClose) expected.push_back("postQuitMessage(0)");
    EXPECT_THAT(api.actions(), ElementsAreArray(expected));
    EXPECT_EQ(window.nativeWindow(), nullptr);
    EXPECT_EQ(window.content(), nullptr);
    // The object still exists, so the class stays.
    EXPECT_TRUE(HostWindow::windowClassRegistered());
    api.clearCalls();
  }
  // The object outlived its window: its destructor has nothing to destroy and, being the last
  // window object, unregisters the class.
  EXPECT_THAT(api.actions(), ElementsAre(call("unregisterWindowClass", kClassName)));
}

INSTANTIATE_TEST_SUITE_P(ExitOnClose, UserClosesWindowTest, ::testing::Bool());

TEST_F(WindowTest, LastWindowObjectUnregistersClassOnceItsWindowIsGone) {
  // Held by pointer so that the test decides when each object dies; locals would go in reverse
  // order at the end of the body.
  auto first = std::make_unique<RecordingWindow>(api);
  auto second = std::make_unique<RecordingWindow>(api);
  ASSERT_TRUE(first->open(u"One", {0, 0}, {640, 480}));
  ASSERT_TRUE(second->open(u"Two", {0, 0}, {640, 480}));
  api.clearCalls();

  first.reset();
  // No hook.beforeClose appears here: a virtual call made from a base class destructor cannot
  // reach the override of a derived part that is already destroyed. A class that needs its hook at
  // destruction has to close in its own destructor.
  EXPECT_THAT(api.actions(), ElementsAre("destroyWindow(w1)", "message(w1, kDestroy)"));
  EXPECT_EQ(HostWindow::liveWindowCount(), 1);
  EXPECT_TRUE(HostWindow::windowClassRegistered());
  api.clearCalls();

  second.reset();
  // Win32 refuses to unregister a class while a window of it exists, so the kDestroy delivered
  // from inside destroyWindow is too early; the fake refuses the same way.
  EXPECT_THAT(api.actions(), ElementsAre("destroyWindow(w2)", "message(w2, kDestroy)",
                                         call("unregisterWindowClass", kClassName)));
  EXPECT_FALSE(api.classRegistered());

  // And the registry agrees with the window system: a new window registers the class again.
  RecordingWindow third(api);
  EXPECT_TRUE(third.open(u"Three", {0, 0}, {640, 480}));
}

TEST_F(WindowTest, CloseSurvivesTheDestroyMessageItCauses) {
  RecordingWindow window(api);
  window.setExitOnClose(true);
  ASSERT_TRUE(window.open(u"Keltrin", {0, 0}, {1280, 720}));
  window.attachContent(api.newHandle("view"));
  // Saved because the window forgets its handle on closing, and the fake is asked about that
  // handle afterwards.
  NativeHandle destroyed = window.nativeWindow();
  api.clearCalls();

  // Here the hook runs before the native window goes, while a close by the user runs it from
  // inside kDestroy. An override must work in both situations.
  window.close();

  // kDestroy arrives while destroyWindow runs; close() has already run beforeClose, which
  // runs once.
  EXPECT_THAT(api.actions(), ElementsAre("hook.beforeClose", "destroyWindow(w1)",
                                         "message(w1, kDestroy)", "postQuitMessage(0)"));
  EXPECT_EQ(window.beforeCloseCount, 1);
  EXPECT_EQ(window.nativeWindow(), nullptr);
  EXPECT_EQ(window.content(), nullptr);
  EXPECT_FALSE(api.isWindow(destroyed));
  api.clearCalls();

  // Closing again has no window to destroy and nothing to post.
  window.close();
  // The hook does run again on a repeated close, so an override has to cope with having nothing
  // left to release.
  EXPECT_THAT(api.actions(), ElementsAre("hook.beforeClose"));
}

TEST_F(WindowTest, ReopenDestroysPreviousWindowFirstWithoutEndingTheLoop) {
  RecordingWindow window(api);
  // Needed for the test to mean anything: with this setting the end of a window normally posts a
  // quit, and the list below must show none.
  window.setExitOnClose(true);
  ASSERT_TRUE(window.open(u"Keltrin", {0, 0}, {1280, 720}));
  NativeHandle first = window.nativeWindow();
  api.clearCalls();

  ASSERT_TRUE(window.open(u"Keltrin", {0, 0}, {1280, 720}));

  // The old window goes completely before the new one is created. No registerWindowClass shows up
  // because the object stays alive throughout and the class with it.
  EXPECT_THAT(api.actions(),
              ElementsAre("hook.beforeClose", "destroyWindow(w1)", "message(w1, kDestroy)",
                          "monitorDpiNearest(0, 0)",
                          call("createWindow", std::string(kClassName) +
                                                   ", \"Keltrin\", {0, 0, 1280, 720}"),
                          "message(w2, kNcCreate)", "setUserData(w2, object)",
                          "enableNonClientDpiScaling(w2)", "defaultWindowProcedure(w2, kNcCreate)",
                          "hook.afterOpen"));
  EXPECT_FALSE(api.isWindow(first));
  EXPECT_EQ(windowName(window), "w2");
  // The quit is held back for the reopening only; the setting itself must survive it.
  EXPECT_TRUE(window.exitOnClose());

  // A window system that reports the old window's destruction late must not take the new
  // window's state with it.
  api.setUserData(first, &window);
  api.clearCalls();
  // The handler can tell this message from a real end of its window only by comparing the handle
  // with the current one, w2.
  api.deliver(first, msg::kDestroy);
  EXPECT_EQ(windowName(window), "w2");
  // Still the one run from the reopening; the late message adds none.
  EXPECT_EQ(window.beforeCloseCount, 1);
  EXPECT_EQ(api.count("unregisterWindowClass("), 0);
}

// ---------------------------------------------------------------------------------------------
// VaneWindow

class FakeViewController : public EngineViewController {
 public:
  // `handled` maps message ids to results and is kept by reference, so entries added after the
  // controller was made still count. The map must outlive the controller.
  FakeViewController(FakeNativeWindowApi& api, bool hasEngine, NativeHandle view,
                     const std::map<uint32_t, intptr_t>& handled)
      : api_(api), hasEngine_(hasEngine), view_(view), handled_(handled) {}
  // Marks the engine's shutdown in the log, so its place relative to destroyWindow and
  // postQuitMessage can be checked.
  ~FakeViewController() override { api_.record("controller.destroyed"); }

  bool hasEngine() const override { return hasEngine_; }
  NativeHandle viewNativeWindow() const override { return view_; }
  // Logs the offer whether or not the message is taken. An empty result means "not handled" and
  // lets the host go on; it is not the same as a result of 0.
  vane::MessageResult handleTopLevelWindowMessage(NativeHandle,
                                                  const vane::WindowMessage& message) override {
    api_.record("controller.offer(" + messageName(message.id) + ")");
    const auto it = handled_.find(message.id);
    if (it == handled_.end()) return std::nullopt;
    return it->second;
  }
  void reloadSystemFonts() override { api_.record("controller.reloadSystemFonts()"); }

 private:
  FakeNativeWindowApi& api_;
  bool hasEngine_;
  NativeHandle view_;
  const std::map<uint32_t, intptr_t>& handled_;
};

// What the factory hands out: a usable controller, a null pointer, a controller with a view but no
// engine, or one with an engine but a null view.
enum class Made { kController, kNothing, kWithoutEngine, kWithoutView };

class VaneWindowTest : public WindowTest {
 protected:
  // Non-default values, so that comparing projects shows whether they reached the factory
  // unchanged.
  VaneWindowTest() {
    project.assetsPath = "data/assets";
    project.aotLibraryPath = "lib/libapp.so";
    project.entrypointArguments = {"--site", "north"};
  }

  // The lambda reads `made` when it is called, not when it is built, so a test may set it at any
  // point before open(). It logs the size and keeps a copy of the project before choosing, so
  // failed attempts leave a trace too.
  ViewControllerFactory factory() {
    return [this](int32_t width, int32_t height, const vane::EngineProject& given)
               -> std::unique_ptr<EngineViewController> {
      api.record("factory(" + std::to_string(width) + ", " + std::to_string(height) + ")");
      factoryProjects.push_back(given);
      switch (made) {
        case Made::kNothing: return nullptr;
        case Made::kWithoutEngine:
          return std::make_unique<FakeViewController>(api, false, api.newHandle("view"), handled);
        case Made::kWithoutView:
          return std::make_unique<FakeViewController>(api, true, nullptr, handled);
        case Made::kController: break;
      }
      auto controller =
          std::make_unique<FakeViewController>(api, true, api.newHandle("view"), handled);
      // Only usable controllers are listed. The window owns them, so these pointers dangle once it
      // closes: compare them, but do not dereference them.
      created.push_back(controller.get());
      return controller;
    };
  }

  PluginRegistration pluginRegistration() {
    return [this](EngineViewController& controller) {
      api.record("plugins.register");
      // The address lets a test check that plugins were registered with the very controller the
      // window holds.
      registeredWith.push_back(&controller);
    };
  }

  // Returned by pointer so that a test can end the window with reset() and look at the log
  // afterwards.
  std::unique_ptr<VaneWindow> makeWindow() {
    return std::make_unique<VaneWindow>(api, project, factory(), pluginRegistration(), errors);
  }

  vane::EngineProject project;
  Made made = Made::kController;
  // Empty unless a test fills it, so by default the fake engine takes no message and the host
  // handles them.
  std::map<uint32_t, intptr_t> handled;
  std::vector<vane::EngineProject> factoryProjects;
  std::vector<EngineViewController*> created;
  std::vector<EngineViewController*> registeredWith;
  std::ostringstream errors;
};

TEST_F(VaneWindowTest, OpenCreatesControllerForClientAreaRegistersPluginsAndShowsView) {
  // Smaller than the 1280 x 720 asked for below, as a framed window's client area is. The factory
  // must receive these 1264 x 681, not the outer size.
  api.client = {0, 0, 1264, 681};
  auto window = makeWindow();
  ASSERT_TRUE(window->open(u"Keltrin", {10, 10}, {1280, 720}));

  // Leaves out by name the creation steps that the HostWindow tests already cover. The client
  // rectangle is read twice: for the size given to the factory, and again when the view is
  // attached.
  EXPECT_THAT(api.callsWithout({"userData", "registerWindowClass", "monitorDpiNearest",
                                "createWindow", "message", "setUserData",
                                "enableNonClientDpiScaling", "defaultWindowProcedure"}),
              ElementsAre("clientBounds(w1)", "factory(1264, 681)", "plugins.register",
                          "setParent(view1, w1)", "clientBounds(w1)",
                          "moveWindow(view1, {0, 0, 1264, 681})", "setFocus(view1)"));
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(window->viewController(), created[0]);
  EXPECT_THAT(registeredWith, ElementsAre(created[0]));
  EXPECT_THAT(factoryProjects, ElementsAre(project));
  EXPECT_EQ(window->project(), project);
  EXPECT_EQ(api.name(window->content()), "view1");
  EXPECT_EQ(errors.str(), "");
}

struct FailedOpenCase {
  const char* name;
  Made made;
  const char* error;
};

void PrintTo(const FailedOpenCase& c, std::ostream* out) { *out << c.name; }

class VaneWindowFailedOpenTest : public VaneWindowTest,
                                 public ::testing::WithParamInterface<FailedOpenCase> {};

TEST_P(VaneWindowFailedOpenTest, FailsWithoutRegisteringPluginsShowingAViewOrQuitting) {
  made = GetParam().made;
  auto window = makeWindow();
  // With this on, a quit could be posted if the failing open tore its window down by the normal
  // route; the count of 0 below rules that out.
  window->setExitOnClose(true);

  EXPECT_FALSE(window->open(u"Keltrin", {10, 10}, {1280, 720}));

  EXPECT_EQ(errors.str(), GetParam().error);
  EXPECT_THAT(registeredWith, IsEmpty());
  EXPECT_EQ(api.count("setParent("), 0);
  EXPECT_EQ(api.count("postQuitMessage("), 0);
  EXPECT_EQ(window->content(), nullptr);
}

// Only a null controller produces an error text. A controller that lacks its engine or its view
// fails the open without one.
INSTANTIATE_TEST_SUITE_P(
    Table, VaneWindowFailedOpenTest,
    ::testing::Values(
        FailedOpenCase{"factory_returns_null", Made::kNothing, "Failed to create view controller.\n"},
        FailedOpenCase{"controller_without_engine", Made::kWithoutEngine, ""},
        FailedOpenCase{"controller_without_view", Made::kWithoutView, ""}),
    [](const ::testing::TestParamInfo<FailedOpenCase>& param) { return param.param.name; });

class EngineHandledMessageTest : public VaneWindowTest,
                                 public ::testing::WithParamInterface<uint32_t> {};

TEST_P(EngineHandledMessageTest, GetsNoFurtherHandling) {
  const uint32_t id = GetParam();
  // Differs from the 0 that the host returns for size and activate, so the result shows who
  // answered.
  handled[id] = 42;
  auto window = makeWindow();
  ASSERT_TRUE(window->open(u"Keltrin", {0, 0}, {1280, 720}));
  api.clearCalls();

  EXPECT_EQ(api.deliver(window->nativeWindow(), id), 42);

  // No font reload, no resize or focus, no default processing (for kClose: no destruction).
  EXPECT_THAT(api.actions(), ElementsAre("message(w1, " + messageName(id) + ")",
                                         "controller.offer(" + messageName(id) + ")"));
  // Matters most for kClose: an engine that takes the message keeps the window and itself alive.
  EXPECT_NE(window->viewController(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Messages, EngineHandledMessageTest,
                         ::testing::Values(msg::kFontChange, msg::kSize, msg::kActivate,
                                           msg::kClose, uint32_t{0x0100}),
                         [](const ::testing::TestParamInfo<uint32_t>& param) {
                           // Drops the first character to form the test's name: kFontChange
                           // becomes FontChange, and 0x0100 becomes x0100.
                           return messageName(param.param).substr(1);
                         });

// A row for messages the engine is offered but does not take; `calls` is then the host's own part.
struct PassedOnCase {
  const char* name;
  uint32_t id;
  intptr_t result;
  std::vector<std::string> calls;  // after the offer
};

void PrintTo(const PassedOnCase& c, std::ostream* out) { *out << c.name; }

class MessagePassedOnTest : public VaneWindowTest,
                            public ::testing::WithParamInterface<PassedOnCase> {};

TEST_P(MessagePassedOnTest, GoesOnToHostHandling) {
  const PassedOnCase& c = GetParam();
  auto window = makeWindow();
  ASSERT_TRUE(window->open(u"Keltrin", {0, 0}, {1280, 720}));
  // Changed after opening, so the expected 1000 x 650 cannot be the size the view got when it was
  // attached.
  api.client = {0, 0, 1000, 650};
  api.clearCalls();

  EXPECT_EQ(api.deliver(window->nativeWindow(), c.id), c.result);

  // The offer comes before any handling by the host, otherwise the engine could not keep a message
  // for itself.
  std::vector<std::string> expected{"message(w1, " + messageName(c.id) + ")",
                                    "controller.offer(" + messageName(c.id) + ")"};
  expected.insert(expected.end(), c.calls.begin(), c.calls.end());
  EXPECT_THAT(api.actions(), ElementsAreArray(expected));
}

// The rows match those of a window without an engine except for the font change: the engine
// reloads its fonts first, and the message still goes on to default processing.
INSTANTIATE_TEST_SUITE_P(
    Table, MessagePassedOnTest,
    ::testing::Values(
        PassedOnCase{"font_change_reloads_fonts_then_default",
                     msg::kFontChange,
                     FakeNativeWindowApi::kDefaultResult,
                     {"controller.reloadSystemFonts()", "defaultWindowProcedure(w1, kFontChange)"}},
        PassedOnCase{"size_fills_client_area_with_view",
                     msg::kSize,
                     0,
                     {"clientBounds(w1)", "moveWindow(view1, {0, 0, 1000, 650})"}},
        PassedOnCase{"activate_focuses_view", msg::kActivate, 0, {"setFocus(view1)"}},
        PassedOnCase{"other_message_is_default",
                     0x0100,
                     FakeNativeWindowApi::kDefaultResult,
                     {"defaultWindowProcedure(w1, 0x0100)"}}),
    [](const ::testing::TestParamInfo<PassedOnCase>& param) { return param.param.name; });

TEST_F(VaneWindowTest, UserClosingWindowShutsEngineDownAndQuits) {
  auto window = makeWindow();
  window->setExitOnClose(true);
  ASSERT_TRUE(window->open(u"Keltrin", {0, 0}, {1280, 720}));
  api.clearCalls();

  api.deliver(window->nativeWindow(), msg::kClose);

  // On this route the controller is still alive when kDestroy arrives, so it is offered that
  // message too. It is destroyed by the close hook afterwards, and the quit follows.
  EXPECT_THAT(api.actions(),
              ElementsAre("message(w1, kClose)", "controller.offer(kClose)",
                          "defaultWindowProcedure(w1, kClose)", "destroyWindow(w1)",
                          "message(w1, kDestroy)", "controller.offer(kDestroy)",
                          "controller.destroyed", "postQuitMessage(0)"));
  EXPECT_EQ(window->viewController(), nullptr);
  api.clearCalls();

  window.reset();
  EXPECT_THAT(api.actions(), ElementsAre(call("unregisterWindowClass", kClassName)));
}

TEST_F(VaneWindowTest, DestroyingWindowShutsEngineDownBeforeItsWindowGoes) {
  auto window = makeWindow();
  ASSERT_TRUE(window->open(u"Keltrin", {0, 0}, {1280, 720}));
  api.clearCalls();

  // The engine has to go while the derived window is still whole, since the base destructor could
  // no longer reach the hook that releases it.
  window.reset();

  // The engine is gone before kDestroy, so the message is not offered to it.
  EXPECT_THAT(api.actions(), ElementsAre("controller.destroyed", "destroyWindow(w1)",
                                         "message(w1, kDestroy)",
                                         call("unregisterWindowClass", kClassName)));
}

TEST_F(VaneWindowTest, CloseShutsEngineDownOnce) {
  auto window = makeWindow();
  ASSERT_TRUE(window->open(u"Keltrin", {0, 0}, {1280, 720}));
  api.clearCalls();

  window->close();
  // The repeated call must leave no trace in the log: the controller and the native window are
  // already gone.
  window->close();

  EXPECT_THAT(api.actions(),
              ElementsAre("controller.destroyed", "destroyWindow(w1)", "message(w1, kDestroy)"));
  EXPECT_EQ(window->viewController(), nullptr);
}

TEST_F(VaneWindowTest, ReopenReplacesTheController) {
  auto window = makeWindow();
  ASSERT_TRUE(window->open(u"Keltrin", {0, 0}, {1280, 720}));
  api.clearCalls();

  ASSERT_TRUE(window->open(u"Keltrin", {0, 0}, {1280, 720}));

  // No client rectangle is set here, so 800 x 600 is what the fake reports by itself. The old
  // engine and window are gone before the factory runs, so two engines never exist side by side.
  EXPECT_THAT(api.callsWithout({"userData", "monitorDpiNearest", "createWindow", "message",
                                "setUserData", "enableNonClientDpiScaling",
                                "defaultWindowProcedure", "clientBounds"}),
              ElementsAre("controller.destroyed", "destroyWindow(w1)", "factory(800, 600)",
                          "plugins.register", "setParent(view2, w2)",
                          "moveWindow(view2, {0, 0, 800, 600})", "setFocus(view2)"));
  // The count and the log prove the replacement. Addresses alone would not, because the new
  // controller may be placed where the old one was.
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(window->viewController(), created[1]);
}

// ---------------------------------------------------------------------------------------------
// The program's run

TEST_F(VaneWindowTest, MainWindowIsOpenWhileTheLoopRunsAndClosingItQuits) {
  // 120 DPI is 1.25 times the base of 96: 1280 x 720 becomes 1600 x 900, and 10 becomes 12.5,
  // which comes out as 12.
  api.dpi = 120;
  int loopRuns = 0;

  // The window lives inside this call, so the lambda plays the message loop and is the one place
  // from which the test can look at the open window.
  const int status = runMainWindow(api, project, factory(), pluginRegistration(), errors, [&] {
    ++loopRuns;
    // "Keltrin" at (10, 10), 1280 x 720 logical pixels on a 120 DPI monitor, with the engine's
    // view in it and the plugins registered before the loop runs.
    EXPECT_EQ(api.count(call("createWindow", std::string(kClassName) +
                                                 ", \"Keltrin\", {12, 12, 1600, 900}")),
              1);
    EXPECT_EQ(api.count("monitorDpiNearest(10, 10)"), 1);
    EXPECT_EQ(api.count("plugins.register"), 1);
    EXPECT_EQ(api.count("setParent(view1, w1)"), 1);
    api.clearCalls();

    // The window object is out of reach here, so it is addressed through the fake's name for its
    // handle.
    api.deliver(api.handleNamed("w1"), msg::kClose);

    EXPECT_THAT(api.actions(), ::testing::Contains("postQuitMessage(0)"));
    EXPECT_THAT(api.actions(), ::testing::Contains("controller.destroyed"));
    // Leaves the log empty at the end of the loop, so the check after the run sees only what
    // ending the run causes.
    api.clearCalls();
    // The loop's own status is the program's (an application may have chosen one).
    return 5;
  });

  EXPECT_EQ(status, 5);
  EXPECT_EQ(loopRuns, 1);
  ASSERT_EQ(factoryProjects.size(), 1u);
  EXPECT_EQ(factoryProjects[0], project);
  // The window object is gone once the run is: the class goes with the last window object.
  EXPECT_THAT(api.actions(), ElementsAre(call("unregisterWindowClass", kClassName)));
}

struct FailedRunCase {
  const char* name;
  Made made;
  bool failCreateWindow;
  const char* error;
};

void PrintTo(const FailedRunCase& c, std::ostream* out) { *out << c.name; }

class FailedRunTest : public VaneWindowTest, public ::testing::WithParamInterface<FailedRunCase> {};

TEST_P(FailedRunTest, EndsWithOneWithoutRunningTheLoopOrPostingQuit) {
  // Both settings must be in place before the call, since opening happens inside it.
  made = GetParam().made;
  api.failCreateWindow = GetParam().failCreateWindow;
  bool loopRan = false;

  const int status = runMainWindow(api, project, factory(), pluginRegistration(), errors, [&] {
    loopRan = true;
    // Differs from the expected 1, so that status can only come from the failed start.
    return 0;
  });

  EXPECT_EQ(status, 1);
  EXPECT_FALSE(loopRan);
  EXPECT_EQ(errors.str(), GetParam().error);
  EXPECT_EQ(api.count("postQuitMessage("), 0);
  EXPECT_THAT(registeredWith, IsEmpty());
  // A window shown before the engine failed does not outlive the run.
  EXPECT_FALSE(api.isWindow(api.handleNamed("w1")));
}

// In the second row the factory would deliver a usable controller, but the native window is
// created first, so its failure ends the run before the factory matters and without an error text.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedRunTest,
    ::testing::Values(
        FailedRunCase{"engine_cannot_start", Made::kNothing, false,
                      "Failed to create view controller.\n"},
        FailedRunCase{"window_cannot_be_created", Made::kController, true, ""}),
    [](const ::testing::TestParamInfo<FailedRunCase>& param) { return param.param.name; });

// The last three fields are the complete paths expected for `programFolder`, joined with
// `separator`.
struct ProjectCase {
  const char* name;
  const char* programFolder;
  char separator;
  const char* assets;
  const char* unicodeData;
  const char* application;
};

void PrintTo(const ProjectCase& c, std::ostream* out) { *out << c.name; }

class EngineProjectForTest : public ::testing::TestWithParam<ProjectCase> {};

TEST_P(EngineProjectForTest, NamesTheDataFolderInsideTheProgramFolder) {
  const ProjectCase& c = GetParam();
  // The separator is passed in, so the Windows rows work on whatever platform runs the tests. The
  // empty second argument checks that arguments are handed on as they are, without dropping empty
  // ones.
  const vane::EngineProject project = engineProjectFor(c.programFolder, c.separator, {"--x", ""});
  EXPECT_EQ(project.assetsPath, c.assets);
  EXPECT_EQ(project.aotLibraryPath, c.application);
  EXPECT_EQ(project.icuDataPath, c.unicodeData);
  // The start point and the two settings below are not derived from the folder and must keep these
  // values.
  EXPECT_EQ(project.entrypoint, "");
  EXPECT_THAT(project.entrypointArguments, ElementsAre("--x", ""));
  EXPECT_EQ(project.gpuPreference, 0);
  EXPECT_EQ(project.uiThreadPolicy, 0);
}

// The two root rows already end in a separator and must not get a second one: "/" gives
// "/data/app.so", while "/opt/keltrin/bin" needs one added before "data".
INSTANTIATE_TEST_SUITE_P(
    Table, EngineProjectForTest,
    ::testing::Values(
        ProjectCase{"linux", "/opt/keltrin/bin", '/', "/opt/keltrin/bin/data/vane_assets",
                    "/opt/keltrin/bin/data/icudtl.dat", "/opt/keltrin/bin/data/app.so"},
        ProjectCase{"windows", "C:\\Program Files\\Keltrin", '\\',
                    "C:\\Program Files\\Keltrin\\data\\vane_assets",
                    "C:\\Program Files\\Keltrin\\data\\icudtl.dat",
                    "C:\\Program Files\\Keltrin\\data\\app.so"},
        ProjectCase{"drive_root", "D:\\", '\\', "D:\\data\\vane_assets", "D:\\data\\icudtl.dat",
                    "D:\\data\\app.so"},
        ProjectCase{"file_system_root", "/", '/', "/data/vane_assets", "/data/icudtl.dat", "/data/app.so"}),
    [](const ::testing::TestParamInfo<ProjectCase>& param) { return param.param.name; });

}  // namespace
}  // namespace host
