// The page frame: its state over a page (the action row and options bar as the page's size,
// profile and mode change; the drawer button; the presses of its elements; the mode pages' drawer
// entries; the exit), and PageFrame.qml over the sample page in a window.

#include <QCoreApplication>
#include <QFile>
#include <QFont>
#include <QScopeGuard>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/base/page_frame_state.h"
#include "keltrin2/base/page_mixins.h"
#include "keltrin2/base/page_qml.h"
#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/common/app_assets.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/model/ktr_zone.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/tests/qml_test_support.h"
#include "tools/testing/window_picture.h"
#include "keltrin2/ui_kit/ui_kit_qml.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr::page_testing {
namespace {

using ktr::s;

class PageFrameTest : public PageTestWorld {
 protected:
  // A frame over a new page of `mode`, `width` × `height`.
  PageFrameState& frameOver(Mode mode, double width, double height, std::optional<Mode> recordMode = std::nullopt) {
    // The size is set before the frame gets the page, so its first row is already the one for this
    // orientation. The reference holds until the next call, which replaces the frame.
    SamplePageState& page = openPage(mode, BadgeScanHandlingMode::handleInBase, recordMode);
    page.setSize({width, height});
    frame_ = std::make_unique<PageFrameState>();
    frame_->setPage(&page);
    return *frame_;
  }
  SamplePageState& page() { return *pages_.back(); }

  static void setOptions() {
    // These four make ocr, mrz, search and faceRecognition appear. Barcode is not among them,
    // which is why the lists expected below lack it. A frame that is already open is told of the
    // change through ReaderProfileChangeStream.
    for (const char* key : {"use_ocr_scan", "use_mrz_scan", "show_search_users", "zkteco_enabled"}) {
      run(prefs().setBool(s(key), true));
    }
  }

  std::unique_ptr<PageFrameState> frame_;
};

TEST_F(PageFrameTest, TheActionRowFollowsThePagesSizeProfileAndMode) {
  // Demo mode hides the connection status, so it is switched off to let that element into the
  // lists.
  run(prefs().setBool(s("is_demo_mode"), false));
  PageFrameState& frame = frameOver(Mode::entry, 600, 900);
  EXPECT_EQ(frame.actionElements(), QStringList{s("lastScannedPicture")});
  EXPECT_TRUE(frame.showOptionsBar());
  EXPECT_EQ(frame.optionElements(), QStringList{s("connectionStatus")});

  // Only the page's size changes: the same frame turns from portrait, 600 by 900, to landscape and
  // moves the options from the bar to the row.
  page().setSize({1280, 720});
  EXPECT_EQ(frame.actionElements(), QStringList({s("occupancyToggle"), s("connectionStatus")}));
  EXPECT_FALSE(frame.showOptionsBar());

  // Every new profile rebuilds the row.
  setOptions();
  ReaderProfileChangeStream::instance().setStatus();
  EXPECT_EQ(frame.actionElements(), QStringList({s("occupancyToggle"), s("ocr"), s("mrz"), s("search"),
                                                 s("faceRecognition"), s("connectionStatus")}));
  // So does the toggle to exit (its record mode follows the page mode here).
  Model::instance().readerDirectionIsEntry = true;
  page().tryToggleMode(false, true);
  // multiUserCount belongs to the multi-user pages in the rules' table, so its place at the end
  // shows that the toggle left the page in a multi-user mode.
  EXPECT_EQ(frame.actionElements().last(), s("multiUserCount"));
}

TEST_F(PageFrameTest, InDemoModeTheConnectionStatusStaysAway) {
  enterDemoMode();
  // Landscape matters here: in portrait this page's row has no connection status anyway, and the
  // check would prove nothing.
  PageFrameState& frame = frameOver(Mode::entry, 1280, 720);
  EXPECT_TRUE(frame.demoMode());
  EXPECT_FALSE(frame.actionElements().contains(s("connectionStatus")));
  EXPECT_EQ(frame.drawerContent(), s("DemoModeDrawerMenu"));
}

TEST_F(PageFrameTest, TheDrawerButtonBringsTheMainMenuBackWhileTheDoorPickerFillsTheDrawer) {
  PageFrameState& frame = frameOver(Mode::entry, 600, 900);
  EXPECT_EQ(frame.drawerContent(), s("MainDrawerMenu"));
  // The two arguments say whether the side drawer and the end drawer are open. The answer tells
  // the QML what to do: "open", "close", or an empty string to leave the drawers as they are.
  EXPECT_EQ(frame.pressDrawerButton(false, false), s("open"));

  // The door picker is a screen: it fills the drawer in its drawer form.
  const QUrl doorPicker(s("qrc:/doors/SetDoorPage.qml"));
  Navigator::registerScreen(s("SetDoorPage"), doorPicker);
  DrawerUpdateStream::instance().setDrawerMode(DrawerMode::doors);
  processEvents();
  EXPECT_EQ(frame.drawerContent(), s("SetDoorPage"));
  EXPECT_EQ(frame.drawerComponent(), doorPicker);
  // The registry is shared by the whole process, so what a test adds it takes out again.
  Navigator::unregisterScreen(s("SetDoorPage"));
  // The press changes the drawer mode instead, which the model shows once the events are
  // processed; with the main menu back, the next press closes.
  EXPECT_EQ(frame.pressDrawerButton(true, false), QString());  // stays open
  processEvents();
  EXPECT_EQ(Model::instance().drawerMode, DrawerMode::main);
  EXPECT_EQ(frame.drawerContent(), s("MainDrawerMenu"));
  EXPECT_EQ(frame.pressDrawerButton(true, false), s("close"));

  // The picture does nothing while the side drawer is open and otherwise toggles the end drawer,
  // the same rule as endDrawerAction.
  EXPECT_EQ(frame.pressPicture(true, false), QString());
  EXPECT_EQ(frame.pressPicture(false, false), s("open"));
  EXPECT_EQ(frame.pressPicture(false, true), s("close"));
}

TEST_F(PageFrameTest, ComponentsOfOtherAreasFillTheDrawersOnceRegistered) {
  PageFrameState& frame = frameOver(Mode::entry, 600, 900);
  // Nothing is registered yet, so both URLs are empty. The frame is not made again afterwards: it
  // looks the names up when asked, so a later registration shows at once.
  EXPECT_EQ(frame.drawerComponent(), QUrl());
  EXPECT_EQ(frame.connectionStatusComponent(), QUrl());
  FrameComponents::registerComponent(s("MainDrawerMenu"), QUrl(s("qrc:/menus/MainDrawerMenu.qml")));
  FrameComponents::registerComponent(s("ConnectionStatusWidget"), QUrl(s("qrc:/bars/ConnectionStatus.qml")));
  Navigator::registerScreen(s("ActivityHistoryPage"), QUrl(s("qrc:/history/ActivityHistoryPage.qml")));
  EXPECT_EQ(frame.drawerComponent(), QUrl(s("qrc:/menus/MainDrawerMenu.qml")));
  EXPECT_EQ(frame.connectionStatusComponent(), QUrl(s("qrc:/bars/ConnectionStatus.qml")));
  EXPECT_EQ(frame.endDrawerComponent(), QUrl(s("qrc:/history/ActivityHistoryPage.qml")));
  FrameComponents::unregisterComponent(s("MainDrawerMenu"));
  FrameComponents::unregisterComponent(s("ConnectionStatusWidget"));
  Navigator::unregisterScreen(s("ActivityHistoryPage"));
}

TEST_F(PageFrameTest, TheElementsFollowTheirStreams) {
  PageFrameState& frame = frameOver(Mode::multiEntry, 600, 900);
  // What the frame reports before any stream has spoken: no users, all granted, and a gender of -1
  // while there is no picture.
  EXPECT_EQ(frame.multiUserCount(), 0);
  EXPECT_TRUE(frame.multiUsersAllGranted());
  EXPECT_EQ(frame.scannedGender(), -1);
  EXPECT_TRUE(frame.scannedPicture().isEmpty());
  MultiUsersCountStream::instance().setMultiUsersStatus({false, 3});
  ScannedUserImageStream::instance().setUserImage(QByteArray("png"), 1);
  GrabbaConnectionStream::instance().setSledConnectionText(
      s(R"({"grabba_driver_opened":true,"grabba_connected":true})"));
  processEvents();
  EXPECT_EQ(frame.multiUserCount(), 3);
  EXPECT_FALSE(frame.multiUsersAllGranted());
  EXPECT_EQ(frame.scannedPicture(), QByteArray("png"));
  EXPECT_EQ(frame.scannedGender(), 1);
  EXPECT_EQ(frame.sledStatusColor(), QColor(Qt::green));
}

// --- Presses ----------------------------------------------------------------------------------------

TEST_F(PageFrameTest, TheScanOptionsAnswerAsTheDesktopCan) {
  PageFrameState& frame = frameOver(Mode::entry, 1280, 720);
  frame.press(s("ocr"));
  frame.press(s("barcode"));
  frame.press(s("mrz"));
  frame.press(s("faceRecognition"));
  processEvents();
  // In the order pressed: the document scanner has a message of its own, the third, and the other
  // options share one.
  EXPECT_EQ(
      ui_->toasts,
      QStringList({s("This feature is not supported on the desktop"), s("This feature is not supported on the desktop"),
                   s("The document scanner is not initialised"), s("This feature is not supported on the desktop")}));
  frame.press(s("occupancyToggle"));
  EXPECT_TRUE(page().occupancyView());
}

TEST_F(PageFrameTest, TheScanOptionsDoNothingWhileScanningIsDisabledOrTheZoneIsMissing) {
  PageFrameState& frame = frameOver(Mode::verification, 1280, 720);
  ScanDisabledStream::instance().setScanState(true);
  // On the desktop a press of ocr gives a toast, so silence here means that the press was dropped
  // before the option itself was tried.
  for (const char* element : {"ocr", "mrz", "barcode", "search", "faceRecognition"}) frame.press(s(element));
  processEvents();
  EXPECT_TRUE(ui_->toasts.isEmpty());
  EXPECT_TRUE(ui_->snackBars.isEmpty());

  ScanDisabledStream::instance().setScanState(false);
  // With scanning allowed again the verification page still needs a zone; without one the search
  // answers with a snack bar and opens no page.
  frame.press(s("search"));
  processEvents();
  EXPECT_EQ(ui_->snackBars, QStringList{s("Please set the zone first")});
  EXPECT_EQ(screenStack(), QStringList{s("EntryExitPage")});
  // A zone chosen before a synchronisation deleted it is no zone.
  setCurrentVerificationZoneId(4);
  frame.press(s("search"));
  processEvents();
  // The id 4 is set but no row of that number exists, so the press adds a second snack bar just as
  // an unset zone does.
  EXPECT_EQ(ui_->snackBars.size(), 2);
  EXPECT_EQ(screenStack(), QStringList{s("EntryExitPage")});
  // Only the row was lacking: the id stays the same, and with a zone 4 in the table the same press
  // opens the search.
  insert(s("zones"), {{s("id"), 4}, {s("name"), s("Vault")}});
  frame.press(s("search"));
  processEvents();
  EXPECT_EQ(screenStack(), QStringList({s("EntryExitPage"), s("UserSearchPage")}));
}

TEST_F(PageFrameTest, TheStripUnderAResultLeavesOutTheVisitorAndServerStatusAndItsSearchTakesTheResultsPlace) {
  run(prefs().setBool(s("is_demo_mode"), false));
  run(prefs().setBool(s("visitor_name_entry"), true));
  setOptions();
  PageFrameState& frame = frameOver(Mode::entry, 600, 900);
  EXPECT_EQ(frame.optionElements(), QStringList({s("ocr"), s("mrz"), s("search"), s("visitor"),
                                                 s("faceRecognition"), s("connectionStatus")}));
  EXPECT_EQ(frame.validationOptionElements(), QStringList({s("ocr"), s("mrz"), s("search"), s("faceRecognition")}));

  // The result screen stands where the search opens: the search takes its place.
  Navigator::instance().push(ScreenRequest{s("UserValidationPage"), {}, {}});
  // The stack holds the entry page and the result page before the press; afterwards it is two deep
  // again, with the result page gone.
  frame.pressFromValidation(s("search"));
  processEvents();
  EXPECT_EQ(screenStack(), QStringList({s("EntryExitPage"), s("UserSearchPage")}));
}

TEST_F(PageFrameTest, TheSearchAsksItsPasswordFirst) {
  run(prefs().setBool(s("need_pass_search_users"), true));
  run(prefs().setString(s("pass_search_users"), s("1234")));
  PageFrameState& frame = frameOver(Mode::entry, 1280, 720);
  // No password entry is queued, which counts as a cancelled prompt: it was asked once, and the
  // stack stays as it was.
  frame.press(s("search"));
  processEvents();
  EXPECT_EQ(ui_->passwordRequests, QStringList{s("Enter the password to search users")});
  EXPECT_EQ(screenStack(), QStringList{s("EntryExitPage")});
  ui_->passwordEntries = {s("1234")};
  frame.press(s("search"));
  processEvents();
  EXPECT_EQ(screenStack(), QStringList({s("EntryExitPage"), s("UserSearchPage")}));
}

// --- The mode pages' drawer entries --------------------------------------------------------------------

TEST_F(PageFrameTest, TheEntryExitEntriesShowWhenTheProfileAndModeAllowThem) {
  run(prefs().setBool(s("is_demo_mode"), false));
  SamplePageState& page = openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
  // A mixin of the test's own over the same page, so that the profile can be handed in directly.
  // The cast chooses the PageState constructor, as the page is an EntryExitMixin itself.
  EntryExitMixin mixin(static_cast<PageState&>(page));
  Model::instance().currentMode = Mode::entry;
  ReaderProfileModel profile;
  // Builds the tiles anew at each call from the profile and the model as they are then, so each
  // step below sees the changes of the steps before.
  auto ids = [&] {
    QStringList found;
    for (const DrawerTile& tile : mixin.getDrawerTiles(profile)) found << tile.id;
    return found;
  };
  EXPECT_EQ(ids(), QStringList{s("lock_direction")});
  profile.setAllowUserSetDoor(true);
  EXPECT_EQ(ids(), QStringList({s("set_door"), s("lock_direction")}));
  // Deferred entry/exit chooses the door after the read, except in the automatic mode, which has
  // no lock.
  profile.setEnableDeferredEntryExit(true);
  EXPECT_EQ(ids(), QStringList{s("lock_direction")});
  Model::instance().currentMode = Mode::autoEntryExit;
  EXPECT_EQ(ids(), QStringList{s("set_door")});
  // The automatic mode choice, read from the store, hides the lock too.
  Model::instance().currentMode = Mode::exit;
  // Written to the preference store and not to the local profile; with set_door already gone
  // through deferred entry/exit, nothing is left.
  run(prefs().setBool(s("enable_auto_select_mode"), true));
  EXPECT_EQ(ids(), QStringList{});
  run(prefs().setBool(s("enable_auto_select_mode"), false));
  // The direction gives the text, "Lock to exit" when it is not entry, and the lock gives the
  // check mark.
  Model::instance().readerDirectionIsEntry = false;
  Model::instance().readerDirectionLocked = true;
  const QList<DrawerTile> tiles = mixin.getDrawerTiles(profile);
  ASSERT_EQ(tiles.size(), 1);
  EXPECT_EQ(tiles[0].text, s("Lock to exit"));
  EXPECT_TRUE(tiles[0].checkable);
  EXPECT_TRUE(tiles[0].checked);
}

TEST_F(PageFrameTest, TheLockEntryHidesInDemoMode) {
  enterDemoMode();
  SamplePageState& page = openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
  // Outside demo mode a plain profile gives the lock entry, so the empty list is demo mode's
  // doing.
  EXPECT_TRUE(page.getDrawerTiles().isEmpty());
}

TEST_F(PageFrameTest, TheEntriesAskTheirPasswordsBeforeTheyAct) {
  run(prefs().setBool(s("is_demo_mode"), false));
  run(prefs().setBool(s("allow_user_set_manway"), true));
  run(prefs().setBool(s("need_pass_set_door"), true));
  run(prefs().setBool(s("need_pass_lock_mode"), true));
  run(prefs().setString(s("setup_password"), s("admin")));
  SamplePageState& page = openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
  // Counts from before the first taps, so the single change expected at the end covers both
  // rounds.
  const SignalCount rebuilds(&page, &PageState::changed);

  // First round without a password entry: both prompts appear, in the order tapped, and neither
  // action takes place.
  page.tapDrawerTile(s("lock_direction"));
  page.tapDrawerTile(s("set_door"));
  processEvents();
  EXPECT_EQ(ui_->passwordRequests,
            QStringList({s("Enter the password to change the lock"), s("Enter the password to set the door")}));
  EXPECT_FALSE(Model::instance().readerDirectionLocked);
  EXPECT_EQ(Model::instance().drawerMode, DrawerMode::main);

  ui_->passwordEntries = {s("admin")};
  page.tapDrawerTile(s("lock_direction"));
  page.tapDrawerTile(s("set_door"));
  processEvents();
  EXPECT_TRUE(Model::instance().readerDirectionLocked);
  EXPECT_EQ(rebuilds.count(), 1);
  EXPECT_EQ(Model::instance().drawerMode, DrawerMode::doors);
  // Locked: the toggle changes nothing.
  page.tryToggleMode();
  EXPECT_EQ(page.mode(), Mode::entry);
}

TEST_F(PageFrameTest, TheEventEntryGoesBackToTheEventList) {
  EventMixin events;
  ASSERT_EQ(events.getDrawerTiles().size(), 1);
  EXPECT_EQ(events.getDrawerTiles()[0].text, s("Switch Event"));
  openPage(Mode::events, BadgeScanHandlingMode::handleInBase);
  openPage(Mode::settings, BadgeScanHandlingMode::disabled, std::nullopt, true);
  // False reports an id that is not one of this mixin's entries.
  EXPECT_FALSE(events.tapDrawerTile(s("set_door")));
  EXPECT_TRUE(events.tapDrawerTile(s("switch_event")));
  // The event and settings pages are both gone: the stack is replaced by the event list rather
  // than gaining a page.
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList{QString(routes::kEventsSelection)});
}

TEST_F(PageFrameTest, TheExitAsksConfirmsAndLeavesTheApplicationOpen) {
  // The confirmation is answered with yes in advance, so exitKeltrin runs to its end while the
  // test process goes on.
  ui_->queuedChoices = {DialogChoice::positive};
  run(base_utils::exitKeltrin());
  ASSERT_EQ(ui_->dialogs.size(), 1u);
  EXPECT_EQ(ui_->dialogs[0].content.title, s("Exiting Keltrin"));
  EXPECT_EQ(ui_->dialogs[0].content.message, s("Do you want to exit Keltrin?"));
  EXPECT_EQ(ui_->dialogs[0].content.textNegative, s("Cancel"));

  // Behind its password, a cancelled password shows no confirmation.
  run(prefs().setBool(s("need_pass_exit_app"), true));
  run(prefs().setString(s("pass_exit_app"), s("bye")));
  run(base_utils::exitKeltrin());
  // Still the one dialog of the first call: no password entry is queued, so the second call ends
  // at the prompt.
  EXPECT_EQ(ui_->dialogs.size(), 1u);
}

TEST_F(PageFrameTest, ThePromptOfThePageFollowsItsProfile) {
  SamplePageState& page = openPage(Mode::entry, BadgeScanHandlingMode::handleInBase);
  EXPECT_EQ(page.presentBadgeText(), s("Present your badge"));
  EXPECT_EQ(page.presentBadgeText(true), s("Present your badges"));
  run(prefs().setString(s("custom_present_badge"), s("Badge here")));
  ReaderProfileChangeStream::instance().setStatus();
  // The custom text wins over the multi-user form too; setStatus lets the page take up the new
  // setting.
  EXPECT_EQ(page.presentBadgeText(true), s("Badge here"));
  // Away from a door the GPS chose, that comes first.
  Model::instance().currentMode = Mode::entry;
  run(prefs().setBool(s("enable_location_tracking"), true));
  run(prefs().setBool(s("set_doors_based_on_handheld_gps_location"), true));
  // The message needs both doors that follow the GPS and a notice of being away. The custom text
  // is still set and has to give way.
  GPSLocationAwayNotifier::instance().setAway(true);
  EXPECT_EQ(page.presentBadgeText(), s("You are not near the door"));
}

// --- PageFrame.qml ------------------------------------------------------------------------------------

class PageFrameQmlTest : public PageFrameTest {
 protected:
  // The world comes first, then style, types and assets, since show() loads the QML that needs
  // them.
  void SetUp() override {
    PageFrameTest::SetUp();
    keltrin::testing::useApplicationStyle();
    registerApplicationQmlTypes();
    registerFrameSampleScreen();
    AppAssets::setFolder(QStringLiteral(KELTRIN_ASSETS_SOURCE));
  }
  void TearDown() override {
    // A QML warning, such as a failed binding, breaks no C++ check by itself, so each one is
    // turned into a failure.
    for (const QQmlError& warning : warnings_) ADD_FAILURE() << warning.toString().toStdString();
    // The window goes while the world and warnings_ still exist, because its engine reports into
    // that list and its page uses the world.
    window_.reset();
    AppAssets::setFolder(QString());
    PageFrameTest::TearDown();
  }

  // The sample page of `mode` in a window of `width` × `height`, as the Navigator's top page.
  QQuickItem* show(int mode, int width, int height) {
    Navigator::instance().reset({s("FrameSamplePage"), {}, {}}, QString(routes::kEntryExit));
    window_ = std::make_unique<QQuickView>();
    addUiKitImageProviders(*window_->engine());
    // Connected before setSource, so that warnings raised while loading are caught as well. The
    // initial properties also have to be set before it, or the root object is made without them.
    QObject::connect(window_->engine(), &QQmlEngine::warnings, [this](const QList<QQmlError>& w) { warnings_ << w; });
    window_->setResizeMode(QQuickView::SizeRootObjectToView);
    window_->setInitialProperties({{s("mode"), mode}});
    window_->setSource(QUrl(s("qrc:/keltrin/base/testing/FrameSamplePage.qml")));
    // EXPECT and not ASSERT, which returns without a value and so cannot stand in a function that
    // returns one.
    EXPECT_EQ(window_->status(), QQuickView::Ready);
    resize(width, height);
    return window_->rootObject();
  }
  // The window is never shown: these tests check what the frame does, the screenshots how it
  // looks. (Drawn offscreen, Qt's software renderer keeps the textures of pictures and shadows
  // after their window went.)
  void resize(int width, int height) {
    // The root item gets its size directly as well, so the layout does not depend on resize events
    // reaching a window that is never shown.
    window_->resize(width, height);
    if (QQuickItem* root = window_->rootObject()) root->setSize(QSizeF(width, height));
  }
  QQuickItem* item(const QString& name) const {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(window_->contentItem(), items);
    // The first match in the item tree, or null; callers that wait for an item or expect it to be
    // absent rely on the null.
    for (QQuickItem* found : items) {
      if (found->objectName() == name) return found;
    }
    return nullptr;
  }
  // Searches the object tree, which also holds objects that are not items, such as popups.
  QObject* drawer(const char* name) const { return window_->findChild<QObject*>(s(name)); }
  static QStringList names(const QString& prefix, const QList<QQuickItem*>& items) {
    QStringList found;
    for (QQuickItem* each : items) {
      // The prefix is cut off, so "option_ocr" comes back as "ocr"; hidden items are left out and
      // the rest keep the order in which they were collected.
      if (each->objectName().startsWith(prefix) && each->isVisible()) found << each->objectName().mid(prefix.size());
    }
    return found;
  }
  QStringList visible(const QString& prefix) const {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(window_->contentItem(), items);
    return names(prefix, items);
  }

  std::unique_ptr<QQuickView> window_;
  QList<QQmlError> warnings_;
};

TEST_F(PageFrameQmlTest, PortraitPutsTheOptionsUnderTheBodyAndLandscapeInTheAppBar) {
  run(prefs().setBool(s("is_demo_mode"), false));
  setOptions();
  // The connection status of its own area, as it registers it.
  const QString indicator = folder_.filePath(s("ConnectionStatus.qml"));
  QFile file(indicator);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The object name is what the test looks for at the end, to prove that the registered file was
  // loaded.
  file.write("import QtQuick\nRectangle { objectName: 'connectionIndicator'; property size size; width: 30; height: 30 }\n");
  file.close();
  FrameComponents::registerComponent(s("ConnectionStatusWidget"), QUrl::fromLocalFile(indicator));
  // Runs also when an ASSERT leaves the test early, so the component does not stay registered for
  // the next test.
  const auto unregister = qScopeGuard([] { FrameComponents::unregisterComponent(s("ConnectionStatusWidget")); });
  show(int(Mode::entry), 600, 900);
  ASSERT_TRUE(keltrin::testing::waitUntil([this] { return item(s("drawerButton")) != nullptr; }));
  EXPECT_EQ(visible(s("action_")), QStringList{s("lastScannedPicture")});
  EXPECT_TRUE(item(s("optionsBar"))->isVisible());
  EXPECT_EQ(visible(s("option_")),
            QStringList({s("ocr"), s("mrz"), s("search"), s("faceRecognition"), s("connectionStatus")}));
  EXPECT_FALSE(item(s("lastSyncStrip"))->isVisible());

  resize(1280, 720);
  ASSERT_TRUE(keltrin::testing::waitUntil([this] { return !item(s("optionsBar"))->isVisible(); }));
  EXPECT_EQ(visible(s("action_")), QStringList({s("occupancyToggle"), s("ocr"), s("mrz"), s("search"),
                                                s("faceRecognition"), s("connectionStatus")}));
  EXPECT_EQ(item(s("pageTitle"))->property("text").toString(), s("Keltrin"));
  EXPECT_NE(item(s("connectionIndicator")), nullptr);
}

TEST_F(PageFrameQmlTest, TheTitleIsSizedByTheScreensWidth) {
  show(int(Mode::entry), 720, 1280);
  QQuickItem* title = item(s("pageTitle"));
  ASSERT_NE(title, nullptr);
  // 720 × 0.048 is 34.56, and a pixel size is a whole number, hence the tolerance of 1.
  EXPECT_NEAR(title->property("font").value<QFont>().pixelSize(), 720 * 0.048, 1);
  EXPECT_EQ(title->property("font").value<QFont>().weight(), QFont::DemiBold);
  // Wider than high: a fiftieth of the width, at most 20.
  resize(800, 480);
  // 800 / 50 is 16; at 1280 the fiftieth would be 25.6, so the limit of 20 applies.
  EXPECT_EQ(title->property("font").value<QFont>().pixelSize(), 16);
  resize(1280, 720);
  EXPECT_EQ(title->property("font").value<QFont>().pixelSize(), 20);
}

// Wider than high, a page's picture stands in the middle of the app bar, the title in a box of
// 15 % of the width beside it; a title too long for that box, in any language, goes on over more
// lines within the bar instead of losing its end or pushing the picture aside.
TEST_F(PageFrameQmlTest, BesideTheAppBarPictureTheTitleKeepsItsShareAndWraps) {
  show(int(Mode::entry), 1280, 720);
  QQuickItem* root = window_->rootObject();
  ASSERT_NE(root, nullptr);
  root->setProperty("appBarPicture", s("entry.png"));
  QQuickItem* title = item(s("pageTitle"));
  ASSERT_NE(title, nullptr);
  // Short, long with spaces, accented and right-to-left: the box must hold for each.
  for (const QString& text : {s("Keltrin"), s("Live Validation Mode"), s("Modo de validación en vivo"),
                              QString::fromUtf8("وضع التحقق المباشر")}) {
    root->setProperty("title", text);
    QQuickItem* pictureBox = item(s("appBarPictureBox"));
    ASSERT_NE(pictureBox, nullptr);
    EXPECT_TRUE(pictureBox->isVisible());
    // Laid out as the window draws it (it is never shown: a picture of it lays it out).
    keltrin::testing::hiddenWindowPicture(*window_);
    ASSERT_GT(pictureBox->width(), 0);
    EXPECT_NEAR(title->width(), 1280 * 0.15, 1) << text.toStdString();
    EXPECT_FALSE(title->property("truncated").toBool()) << text.toStdString();
    QQuickItem* bar = item(s("appBar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_LE(title->property("contentHeight").toReal(), bar->height()) << text.toStdString();
    // The picture's room starts after the title.
    EXPECT_GE(pictureBox->mapToScene(QPointF(0, 0)).x() + 1, title->mapToScene(QPointF(title->width(), 0)).x())
        << text.toStdString();
  }
}

TEST_F(PageFrameQmlTest, AnIndicatorNotPartOfTheBuildTakesNoRoom) {
  run(prefs().setBool(s("is_demo_mode"), false));
  setOptions();
  // The program's own indicator is taken out for this test.
  const std::optional<QUrl> registered = FrameComponents::component(s("ConnectionStatusWidget"));
  FrameComponents::unregisterComponent(s("ConnectionStatusWidget"));
  // Puts back the address found at the start, and only if there was one.
  const auto restore = qScopeGuard([registered] {
    if (registered) FrameComponents::registerComponent(s("ConnectionStatusWidget"), *registered);
  });
  show(int(Mode::entry), 600, 900);
  // The option rules still name connectionStatus, as demo mode is off; with no component
  // registered the frame leaves it out.
  EXPECT_EQ(visible(s("option_")), QStringList({s("ocr"), s("mrz"), s("search"), s("faceRecognition")}));
  resize(1280, 720);
  ASSERT_TRUE(keltrin::testing::waitUntil([this] { return !item(s("optionsBar"))->isVisible(); }));
  EXPECT_EQ(visible(s("action_")),
            QStringList({s("occupancyToggle"), s("ocr"), s("mrz"), s("search"), s("faceRecognition")}));
}

TEST_F(PageFrameQmlTest, TheLastSyncNoticeComesAndGoesWithItsFlag) {
  // The text of the strip comes from this hook; the stream only switches it on and off.
  PageHooks::instance().timeSinceLastSync = [] { return s("Last synchronised 2 days ago"); };
  show(int(Mode::entry), 600, 900);
  QQuickItem* strip = item(s("lastSyncStrip"));
  ASSERT_NE(strip, nullptr);
  EXPECT_FALSE(strip->isVisible());
  NotifyLastSyncStream::instance().setNotifyLastSyncState(true);
  ASSERT_TRUE(keltrin::testing::waitUntil([strip] { return strip->isVisible(); }));
  EXPECT_EQ(item(s("lastSyncText"))->property("text").toString(), s("Last synchronised 2 days ago"));
  NotifyLastSyncStream::instance().setNotifyLastSyncState(false);
  EXPECT_TRUE(keltrin::testing::waitUntil([strip] { return !strip->isVisible(); }));
}

TEST_F(PageFrameQmlTest, TheDrawerButtonOpensTheDrawerWithThePagesEntriesAndClosesIt) {
  run(prefs().setBool(s("is_demo_mode"), false));
  run(prefs().setBool(s("allow_user_set_manway"), true));
  show(int(Mode::entry), 600, 900);
  QObject* side = drawer("sideDrawer");
  ASSERT_NE(side, nullptr);
  QQuickItem* button = item(s("drawerButton"));
  ASSERT_NE(button, nullptr);
  // Nothing of the drawer's content is built with the page, only once the drawer opens.
  EXPECT_TRUE(visible(s("drawerTile_")).isEmpty());
  QObject* content = drawer("drawerContent");
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->property("item").value<QObject*>(), nullptr);
  // Emits the button's signal directly, as a window never shown gets no mouse clicks.
  QMetaObject::invokeMethod(button, "clicked");
  // opened turns true only when the opening movement has ended, so it is waited for.
  ASSERT_TRUE(keltrin::testing::waitUntil([side] { return side->property("opened").toBool(); }));
  // The stand-in of the main menu holds the page's own entries.
  EXPECT_EQ(visible(s("drawerTile_")), QStringList({s("set_door"), s("lock_direction")}));

  // The door picker fills the drawer; the button brings the menu back, then closes the drawer.
  DrawerUpdateStream::instance().setDrawerMode(DrawerMode::doors);
  processEvents();
  QQuickItem* picker = item(s("setDoorPage"));
  ASSERT_NE(picker, nullptr);
  EXPECT_TRUE(picker->isVisible());
  QMetaObject::invokeMethod(button, "clicked");
  processEvents();
  EXPECT_TRUE(side->property("opened").toBool());
  EXPECT_EQ(visible(s("drawerTile_")), QStringList({s("set_door"), s("lock_direction")}));
  QMetaObject::invokeMethod(button, "clicked");
  // visible rather than opened, for it stays true until the closing movement is over.
  EXPECT_TRUE(keltrin::testing::waitUntil([side] { return !side->property("visible").toBool(); }));
}

TEST_F(PageFrameQmlTest, TheEndDrawerIsThreeQuartersOfTheScreenWide) {
  // Each round builds a new window; the widths expected are 540, 960 and 360, so the share is of
  // the width in either orientation.
  for (const QSize size : {QSize(720, 1280), QSize(1280, 720), QSize(480, 800)}) {
    SCOPED_TRACE(size.width());
    show(int(Mode::entry), size.width(), size.height());
    QObject* end = drawer("endDrawer");
    ASSERT_NE(end, nullptr);
    EXPECT_DOUBLE_EQ(end->property("width").toReal(), size.width() * 0.75);
  }
}

TEST_F(PageFrameQmlTest, TheVisitorPageGoesBackWithAnArrow) {
  show(int(Mode::visitor), 600, 900);
  // The drawer button is absent from the item tree, not merely hidden, as item() also finds hidden
  // items.
  EXPECT_NE(item(s("backButton")), nullptr);
  EXPECT_EQ(item(s("drawerButton")), nullptr);
}

}  // namespace
}  // namespace ktr::page_testing
