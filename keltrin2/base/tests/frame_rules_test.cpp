// The page frame's rules as tables: the action row over record mode, orientation, demo mode and
// muster list; the options bar and its strips; the leading element; the drawer button and the
// end-drawer toggle; the drawer's content; the scan prompt; the manual sync; the sled's state.

#include <gtest/gtest.h>

#include <QFile>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/frame_rules.h"
#include "keltrin2/common/app_icons.h"
#include "keltrin2/test_support/app_database_test.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr::frame_rules {
namespace {

using AE = ActionElement;
using OE = OptionElement;
constexpr auto kPortrait = ScreenOrientation::portrait;
constexpr auto kLandscape = ScreenOrientation::landscape;

using ktr::s;

// A profile with every scan option switched on.
ReaderProfileModel everyOption() {
  // The later tests show that initialData() has these options off, so each one is switched on
  // here. Barcode is on too, which is how the table can show the pages that leave it out.
  ReaderProfileModel profile = ReaderProfileModel::initialData();
  profile.setUseOcrScan(true);
  profile.setUseMrzScan(true);
  profile.setUseBarcode(true);
  profile.setEnableSearch(true);
  profile.setFacialRecognitionEnabled(true);
  return profile;
}

// One row of the table: the inputs of FrameContext first, then the two results. expected is
// compared as a list, so the order of the elements counts as well as their presence. name becomes
// the suffix of the test's name, so it must be unique in the table and hold only letters, digits
// and underscores.
struct ActionRowCase {
  const char* name;
  Mode mode;
  ScreenOrientation orientation;
  bool demo;
  MusterListType musterList;
  bool ondrelStandalone;
  QList<AE> expected;
  bool optionsBar;
};

// The rules read profiles, which read the preference store: a store of the test's own.
class FrameProfileTest : public app_testing::AppDatabaseTest {
 protected:
  // gtest constructs the fixture before it calls SetUp, so the flag is already cleared when the
  // set-up runs.
  FrameProfileTest() { loadDatabaseOnSetUp_ = false; }
};

class ActionRowTest : public FrameProfileTest, public ::testing::WithParamInterface<ActionRowCase> {};

TEST_P(ActionRowTest, TheRowShowsWhatTheModeOrientationDemoAndMusterListAllow) {
  const ActionRowCase& row = GetParam();
  // The last field, the sled, stays false for the whole table; EachScanOptionFollowsItsOwnSetting
  // checks its place in the row. The options bar rule takes only mode and orientation, so demo
  // mode and the profile cannot change it.
  const FrameContext context{row.mode, row.orientation, row.demo, row.musterList, row.ondrelStandalone, false};
  EXPECT_EQ(actionRow(everyOption(), context), row.expected);
  EXPECT_EQ(optionsBarRule(row.mode, row.orientation), row.optionsBar);
}

// The two differ for the muster page: with kMissing its row holds the scan options, with kNone
// they are gone. The other pages pass kMissing throughout.
constexpr auto kMissing = MusterListType::missing;
constexpr auto kNone = MusterListType::none;

// Comparing rows shows the rules: exitLandscapeDemo holds what entryLandscape does but for
// connectionStatus, which demo mode takes away, and settingsOfTheStandaloneBoard loses the same
// element to its flag alone. The bar shows in four rows, all portrait: entry, verification, live
// validation and login. It does not go hand in hand with the picture: vehiclePortrait has the
// picture and no bar, loginPortrait the bar and an empty row.
INSTANTIATE_TEST_SUITE_P(
    Rows, ActionRowTest,
    ::testing::Values(
        // The entry/exit page: options and connection in the app bar in landscape only, the picture
        // in portrait only (where the options sit in the options bar).
        ActionRowCase{"entryPortrait", Mode::entry, kPortrait, false, kMissing, false, {AE::lastScannedPicture}, true},
        ActionRowCase{"entryLandscape",
                      Mode::entry,
                      kLandscape,
                      false,
                      kMissing,
                      false,
                      {AE::occupancyToggle, AE::ocr, AE::mrz, AE::search, AE::faceRecognition, AE::connectionStatus},
                      false},
        ActionRowCase{"exitLandscapeDemo",
                      Mode::exit,
                      kLandscape,
                      true,
                      kMissing,
                      false,
                      {AE::occupancyToggle, AE::ocr, AE::mrz, AE::search, AE::faceRecognition},
                      false},
        ActionRowCase{"autoEntryExitLandscape",
                      Mode::autoEntryExit,
                      kLandscape,
                      false,
                      kMissing,
                      false,
                      {AE::occupancyToggle, AE::ocr, AE::mrz, AE::search, AE::faceRecognition, AE::connectionStatus},
                      false},
        // The muster page: the options only while a list is on screen, in either orientation.
        ActionRowCase{"musterPortraitList",
                      Mode::muster,
                      kPortrait,
                      false,
                      kMissing,
                      false,
                      {AE::ocr, AE::mrz, AE::barcode, AE::search, AE::faceRecognition, AE::connectionStatus},
                      false},
        ActionRowCase{
            "musterLandscapeNoList", Mode::muster, kLandscape, false, kNone, false, {AE::connectionStatus}, false},
        ActionRowCase{"musterPortraitBothLists",
                      Mode::muster,
                      kPortrait,
                      true,
                      MusterListType::both,
                      false,
                      {AE::ocr, AE::mrz, AE::barcode, AE::search, AE::faceRecognition},
                      false},
        ActionRowCase{"musterDemoNoList", Mode::muster, kPortrait, true, kNone, false, {}, false},
        ActionRowCase{"verificationPortrait",
                      Mode::verification,
                      kPortrait,
                      false,
                      kMissing,
                      false,
                      {AE::lastScannedPicture},
                      true},
        ActionRowCase{"verificationLandscape",
                      Mode::verification,
                      kLandscape,
                      false,
                      kMissing,
                      false,
                      {AE::ocr, AE::mrz, AE::search, AE::faceRecognition, AE::connectionStatus},
                      false},
        ActionRowCase{"eventsLandscapeDemo",
                      Mode::events,
                      kLandscape,
                      true,
                      kMissing,
                      false,
                      {AE::ocr, AE::mrz, AE::search, AE::faceRecognition},
                      false},
        // The multi-user page: its count, and the options and connection in landscape.
        ActionRowCase{
            "multiEntryPortrait", Mode::multiEntry, kPortrait, false, kMissing, false, {AE::multiUserCount}, false},
        ActionRowCase{"multiExitLandscape",
                      Mode::multiExit,
                      kLandscape,
                      false,
                      kMissing,
                      false,
                      {AE::ocr, AE::mrz, AE::search, AE::faceRecognition, AE::connectionStatus, AE::multiUserCount},
                      false},
        ActionRowCase{"visitorLandscape",
                      Mode::visitor,
                      kLandscape,
                      false,
                      kMissing,
                      false,
                      {AE::ocr, AE::mrz, AE::barcode, AE::search, AE::faceRecognition, AE::connectionStatus},
                      false},
        ActionRowCase{
            "visitorPortrait", Mode::visitor, kPortrait, false, kMissing, false, {AE::connectionStatus}, false},
        ActionRowCase{"enrollment",
                      Mode::enrollment,
                      kPortrait,
                      false,
                      kMissing,
                      false,
                      {AE::enroll, AE::connectionStatus},
                      false},
        ActionRowCase{"enrollmentDemo", Mode::enrollment, kLandscape, true, kMissing, false, {}, false},
        ActionRowCase{"liveValidationPortrait",
                      Mode::liveValidationEntry,
                      kPortrait,
                      false,
                      kMissing,
                      false,
                      {AE::lastScannedPicture},
                      true},
        ActionRowCase{
            "liveValidationLandscape", Mode::liveValidationExit, kLandscape, false, kMissing, false, {}, false},
        ActionRowCase{
            "vehiclePortrait", Mode::vehicleEntry, kPortrait, false, kMissing, false, {AE::lastScannedPicture}, false},
        ActionRowCase{"settings", Mode::settings, kPortrait, false, kMissing, false, {AE::connectionStatus}, false},
        ActionRowCase{"settingsOfTheStandaloneBoard", Mode::settings, kPortrait, false, kMissing, true, {}, false},
        ActionRowCase{"search", Mode::search, kLandscape, false, kMissing, false, {AE::connectionStatus}, false},
        ActionRowCase{"guardTourDemo", Mode::guardTour, kPortrait, true, kMissing, false, {}, false},
        ActionRowCase{"checkpoint", Mode::checkpoint, kPortrait, false, kMissing, false, {AE::connectionStatus}, false},
        ActionRowCase{"loginPortrait", Mode::login, kPortrait, false, kMissing, false, {}, true},
        ActionRowCase{"loginLandscape", Mode::login, kLandscape, false, kMissing, false, {}, false},
        ActionRowCase{"ondrel", Mode::ondrel, kLandscape, false, kMissing, false, {}, false},
        ActionRowCase{"none", Mode::none, kLandscape, false, kMissing, false, {}, false}),
    [](const ::testing::TestParamInfo<ActionRowCase>& param) { return std::string(param.param.name); });

// One profile is changed step by step and passed again each time, so each expectation builds on
// the settings before it.
TEST_F(FrameProfileTest, EachScanOptionFollowsItsOwnSetting) {
  ReaderProfileModel profile = ReaderProfileModel::initialData();
  const FrameContext landscapeEntry{Mode::entry, kLandscape, false, kMissing, false, false};
  EXPECT_EQ(actionRow(profile, landscapeEntry), (QList<AE>{AE::occupancyToggle, AE::connectionStatus}));
  profile.setEnableSearch(true);
  EXPECT_EQ(actionRow(profile, landscapeEntry), (QList<AE>{AE::occupancyToggle, AE::search, AE::connectionStatus}));
  // The barcode belongs to the muster and visitor pages alone.
  profile.setUseBarcode(true);
  EXPECT_EQ(actionRow(profile, landscapeEntry), (QList<AE>{AE::occupancyToggle, AE::search, AE::connectionStatus}));
  // The sled, where it runs, comes second.
  const FrameContext withSled{Mode::entry, kLandscape, false, kMissing, false, true};
  EXPECT_EQ(actionRow(profile, withSled),
            (QList<AE>{AE::occupancyToggle, AE::sledStatus, AE::search, AE::connectionStatus}));
  // It never runs on the desktop.
  EXPECT_FALSE(base_utils::checkGrabbaStatus(true));
}

TEST_F(FrameProfileTest, TheOptionStripsFollowTheirPages) {
  ReaderProfileModel profile = everyOption();
  profile.setEnableLocationTracking(true);
  profile.setEnableVisitorEntry(true);
  // The profile is captured by reference, so the reassignment further down changes what later
  // calls see. The context is always portrait, with kMissing and no standalone board.
  auto strip = [&profile](Mode mode, bool demo, bool sled = false, bool fromValidationPage = false) {
    return optionElements(profile, {mode, kPortrait, demo, kMissing, false, sled}, fromValidationPage);
  };
  // Barcode is offered here though the entry page's action row leaves it out, and it stands
  // between ocr and mrz: the strip has an order of its own.
  EXPECT_EQ(strip(Mode::entry, false), (QList<OE>{OE::gpsStatus, OE::ocr, OE::barcode, OE::mrz, OE::search, OE::visitor,
                                                  OE::faceRecognition, OE::connectionStatus}));
  EXPECT_EQ(strip(Mode::entry, true),
            (QList<OE>{OE::gpsStatus, OE::ocr, OE::barcode, OE::mrz, OE::search, OE::visitor, OE::faceRecognition}));
  // Called from the validation page, the strip is down to the scan options: no GPS, visitor or
  // connection status.
  EXPECT_EQ(strip(Mode::verification, false, false, true),
            (QList<OE>{OE::ocr, OE::barcode, OE::mrz, OE::search, OE::faceRecognition}));
  // Every scan option is on in the profile, yet the login page takes only the barcode from it, and
  // the ondrel page further down only the search.
  EXPECT_EQ(strip(Mode::login, false), (QList<OE>{OE::barcode, OE::connectionStatus}));
  EXPECT_EQ(strip(Mode::login, false, true), (QList<OE>{OE::sledStatus, OE::barcode, OE::connectionStatus}));
  EXPECT_EQ(strip(Mode::ondrel, false), (QList<OE>{OE::search, OE::connectionStatus}));
  EXPECT_EQ(strip(Mode::ondrel, true), (QList<OE>{OE::search}));
  EXPECT_EQ(strip(Mode::ondrelStandalone, false), QList<OE>{});
  // A fresh profile clears every option set above, which leaves the connection status as the one
  // element independent of them.
  profile = ReaderProfileModel::initialData();
  EXPECT_EQ(strip(Mode::login, false), (QList<OE>{OE::connectionStatus}));
  EXPECT_EQ(strip(Mode::ondrel, false), (QList<OE>{OE::connectionStatus}));
}

TEST(FrameRulesTest, ASquareScreenIsPortrait) {
  // Landscape needs the width to be strictly greater: 801 by 800 is landscape, 800 by 800 falls to
  // portrait.
  EXPECT_EQ(orientationOf(801, 800), kLandscape);
  EXPECT_EQ(orientationOf(800, 800), kPortrait);
  EXPECT_EQ(orientationOf(600, 800), kPortrait);
}

// The first flag gives the back arrow even where a custom element could show, and the visitor mode
// does the same without it. The custom element needs both last flags: with true and false, or
// false and true, the drawer button is shown instead.
TEST(FrameRulesTest, TheLeadingElement) {
  using LE = LeadingElement;
  EXPECT_EQ(leadingElement(false, Mode::entry, true, false), LE::drawerButton);
  EXPECT_EQ(leadingElement(true, Mode::entry, true, true), LE::backArrow);
  // The visitor registration always goes back.
  EXPECT_EQ(leadingElement(false, Mode::visitor, true, true), LE::backArrow);
  EXPECT_EQ(leadingElement(false, Mode::entry, true, true), LE::custom);
  EXPECT_EQ(leadingElement(false, Mode::entry, false, true), LE::drawerButton);
}

struct DrawerButtonCase {
  bool drawerOpen;
  bool endDrawerOpen;
  DrawerMode mode;
  DrawerButtonAction expected;
};

// With both drawers closed the button opens one whatever the drawer mode. With either open, the
// main mode closes it and each other mode listed goes back to the main menu first, so it takes two
// presses to leave the door picker: showMainMenu, then closeDrawer.
TEST(FrameRulesTest, TheDrawerButtonOpensClosesOrBringsTheMainMenuBack) {
  using DA = DrawerButtonAction;
  const DrawerButtonCase cases[] = {
      {false, false, DrawerMode::main, DA::openDrawer},   {false, false, DrawerMode::doors, DA::openDrawer},
      {true, false, DrawerMode::main, DA::closeDrawer},   {false, true, DrawerMode::main, DA::closeDrawer},
      {true, false, DrawerMode::doors, DA::showMainMenu}, {true, false, DrawerMode::zones, DA::showMainMenu},
      {true, false, DrawerMode::modes, DA::showMainMenu}, {true, false, DrawerMode::musterSites, DA::showMainMenu},
      {true, false, DrawerMode::login, DA::showMainMenu}, {false, true, DrawerMode::doors, DA::showMainMenu},
  };
  for (const DrawerButtonCase& row : cases) {
    EXPECT_EQ(drawerButtonAction(row.drawerOpen, row.endDrawerOpen, row.mode), row.expected)
        << row.drawerOpen << row.endDrawerOpen << int(row.mode);
  }
}

// The arguments are the side drawer and the end drawer, each true when open. An open side drawer
// blocks the picture altogether; otherwise the press turns the end drawer's state round.
TEST(FrameRulesTest, ThePictureTogglesTheEndDrawerUnlessTheSideDrawerIsOpen) {
  EXPECT_EQ(endDrawerAction(true, false), EndDrawerAction::none);
  EXPECT_EQ(endDrawerAction(false, true), EndDrawerAction::close);
  EXPECT_EQ(endDrawerAction(false, false), EndDrawerAction::open);
}

// Demo mode swaps the menu where the main menu would stand, in the main and login modes; the door
// picker comes up with it all the same, as the doors line shows.
TEST(FrameRulesTest, TheDrawersContentByDrawerMode) {
  using DC = DrawerContent;
  EXPECT_EQ(drawerContent(DrawerMode::modes, false), DC::switchModeMenu);
  EXPECT_EQ(drawerContent(DrawerMode::doors, true), DC::doorPicker);
  EXPECT_EQ(drawerContent(DrawerMode::musterSites, false), DC::musterSites);
  EXPECT_EQ(drawerContent(DrawerMode::zones, false), DC::zonePicker);
  EXPECT_EQ(drawerContent(DrawerMode::main, false), DC::mainMenu);
  EXPECT_EQ(drawerContent(DrawerMode::login, false), DC::mainMenu);
  EXPECT_EQ(drawerContent(DrawerMode::main, true), DC::demoMenu);
  EXPECT_EQ(drawerContent(DrawerMode::login, true), DC::demoMenu);
  // These names are looked up at run time: PageFrameTest registers a screen under "SetDoorPage"
  // and a component under "MainDrawerMenu" and expects the drawer to find them. Renaming one side
  // alone would leave that drawer without a component.
  EXPECT_EQ(componentNameOf(DC::doorPicker), s("SetDoorPage"));
  EXPECT_EQ(componentNameOf(DC::mainMenu), s("MainDrawerMenu"));
}

// isKey tells the two kinds of text apart: a translation key still to be looked up, or the custom
// text, which is used as it was entered. An empty custom means that none is set.
struct PromptCase {
  const char* custom;
  bool doorsFollowGps;
  bool notNearDoor;
  bool multiUser;
  const char* expected;
  bool isKey;
};

TEST(FrameRulesTest, TheScanPromptTakesTheFirstThatApplies) {
  // Traced by row: the first has every input set and gives the GPS message; the second differs by
  // notNearDoor being false, so the custom text comes next. Without custom text multiUser chooses
  // between "present_badges" and "present_badge". The third and last rows are not near a door
  // either, but as the doors do not follow the GPS there, that is ignored.
  const PromptCase cases[] = {
      {"Tap here", true, true, true, "gps_not_near_door", true}, {"Tap here", true, false, true, "Tap here", false},
      {"Tap here", false, true, false, "Tap here", false},       {"", false, false, true, "present_badges", true},
      {"", true, false, false, "present_badge", true},           {"", false, true, false, "present_badge", true},
  };
  for (const PromptCase& row : cases) {
    const PresentBadgePrompt prompt =
        presentBadgePrompt(s(row.custom), row.doorsFollowGps, row.notNearDoor, row.multiUser);
    EXPECT_EQ(prompt.text, s(row.expected)) << row.custom << row.doorsFollowGps << row.notNearDoor << row.multiUser;
    EXPECT_EQ(prompt.isKey, row.isKey) << row.expected;
  }
}

TEST(FrameRulesTest, ManualSyncIsOffOnlyInLiveValidationWhenTheProfileSaysSo) {
  // Two conditions must meet, a live validation mode and the profile's flag: clearing the flag or
  // leaving the mode, as the last two lines do, turns the sync back on.
  EXPECT_FALSE(isManualSyncEnabled(Mode::liveValidationEntry, true));
  EXPECT_FALSE(isManualSyncEnabled(Mode::liveValidationExit, true));
  EXPECT_TRUE(isManualSyncEnabled(Mode::liveValidationEntry, false));
  EXPECT_TRUE(isManualSyncEnabled(Mode::entry, true));
}

TEST(FrameRulesTest, TheSledCountsAsConnectedWithItsDriverOpenAndConnected) {
  // The status arrives as JSON text. Both keys must be present and true; an absent key counts as
  // false, and empty or broken text as not connected rather than as an error.
  EXPECT_TRUE(sledConnected(s(R"({"grabba_driver_opened": true, "grabba_connected": true})")));
  EXPECT_FALSE(sledConnected(s(R"({"grabba_driver_opened": false, "grabba_connected": true})")));
  EXPECT_FALSE(sledConnected(s(R"({"grabba_connected": true})")));
  EXPECT_FALSE(sledConnected(s(R"({"grabba_driver_opened": true})")));
  EXPECT_FALSE(sledConnected(s("")));
  EXPECT_FALSE(sledConnected(s("{not json")));
  EXPECT_EQ(base_utils::getGrabbaStatusColor(s(R"({"grabba_driver_opened":true,"grabba_connected":true})")),
            QColor(Qt::green));
  EXPECT_EQ(base_utils::getGrabbaStatusColor(s("")), QColor(Qt::red));
}

TEST(FrameRulesTest, EveryIconConstantHasItsPicture) {
  // The loop checks only the icons it is given, so the count catches one that was dropped. Whoever
  // adds an icon has to raise it.
  ASSERT_EQ(appIcons().size(), 13);
  for (const AppIcon& icon : appIcons()) {
    EXPECT_TRUE(QFile::exists(s(KELTRIN_ASSETS_SOURCE "/icons/") + icon.asset + s(".svg"))) << icon.asset.toStdString();
  }
  const AppIcon safe = appIcon(s("muster_safe"));
  EXPECT_EQ(safe.asset, s("ic_safe"));
  EXPECT_EQ(safe.color, QColor(Qt::white));
  EXPECT_EQ(safe.size, 30);
  EXPECT_EQ(appIcon(s("ocr")).copyWithColor(Qt::white).color, appIcon(s("ocr_white")).color);
  // An unknown name yields an icon with an empty asset, so callers can test for it without an
  // error path.
  EXPECT_TRUE(appIcon(s("nothing")).asset.isEmpty());
}

}  // namespace
}  // namespace ktr::frame_rules
