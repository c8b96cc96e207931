// The reader's main job end to end, as a newcomer sees it: a fresh installation starts in demo
// mode on the entry/exit screen (the program's own QML, offscreen, on the built demo database);
// a badge typed into the keyboard wedge and Enter shows the decided result in its colours with
// the holder's name, photo and sound, and the entry/exit screen comes back after the display
// time; an unknown number shows "User Not Found".

#include <QElapsedTimer>
#include <QFont>
#include <QScopeGuard>
#include <QJSEngine>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

#include <algorithm>

#include "keltrin2/database/current_location.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/localization/access_status_text.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/model/login_user_model.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/search/user_search_page_state.h"
#include "keltrin2/services/fingerprint_listener.h"
#include "keltrin2/services/testing/held_fingerprint_scanner.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/ui_kit/user_photo.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"
#include "tools/testing/pointer_input.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

using ktr::s;

class MainPathTest : public app_testing::ProgramWindowTest {
 protected:
  void SetUp() override {
    ProgramWindowTest::SetUp();
    // The demo database as the build made it, with the build's key.
    useTheBuildsDemoDatabaseKey();
  }

  static DbRows demoHistory() {
    return DemoMode::instance().demoDatabase()->rawQuery(
        s("SELECT request, badge_no, door_id, enter_exit, timestamp FROM activity_log ORDER BY id"));
  }

  // In portrait, where the vehicle screen offers its scan options, the search among them: the van
  // read, then the one holder that `name` finds, whose badge is `badge`, picked in its search.
  void pickInTheVehicleSearch(const char* name, const char* badge) {
    view_->resize(720, 1280);
    app_testing::run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
    type(s("7001"));
    ASSERT_TRUE(waitUntil([this] { return showing("vehicleEntryExitPage") && showing("optionButton_search"); }, 20000))
        << "no vehicle screen with its search";
    ASSERT_TRUE(tap("optionButton_search"));
    const auto search = [this]() -> UserSearchPageState* {
      QQuickItem* page = item("userSearchPage");
      return page ? qobject_cast<UserSearchPageState*>(page->property("pageState").value<QObject*>()) : nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return search() && !search()->provider().users().isEmpty(); }, 20000))
        << "no search page";
    search()->searchPressed(s(name));
    ASSERT_TRUE(waitUntil([&] { return search()->provider().users().size() == 1; }, 10000));
    ASSERT_EQ(search()->provider().users()[0].badgeNo, s(badge));
    // A row or a tile, as the screen lays its results out.
    ASSERT_TRUE(waitUntil([this] { return showing("searchRow_0") || showing("searchTile_0"); }, 10000));
    ASSERT_TRUE(tap("searchRow_0") || tap("searchTile_0"));
  }

 private:
  // Read before the world replaces it with the tests' own.
};

TEST_F(MainPathTest, ATypedBadgeIsDecidedShownAndTheEntryExitScreenComesBack) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  EXPECT_EQ(Navigator::instance().currentRoute(), s("/mode/entry_exit"));

  // A demo holder with a valid badge.
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
      << "no result";
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  EXPECT_EQ(text("nameLine"), s("Ava\nThompson"));
  // The name bold at 36, the badge number at 30, as short lines are.
  const QFont nameFont = item("nameLine")->property("font").value<QFont>();
  EXPECT_EQ(nameFont.pixelSize(), 36);
  EXPECT_TRUE(nameFont.bold());
  EXPECT_EQ(item("badgeLine")->property("font").value<QFont>().pixelSize(), 30);
  EXPECT_TRUE(showing("resultPhoto"));
  QQuickItem* view = item("resultView");
  EXPECT_EQ(view->property("color").value<QColor>(),
            view->property("view").toMap().value(s("background")).value<QColor>());
  EXPECT_EQ(view->property("view").toMap().value(s("validationStatus")).toInt(), int(ValidationStatus::ACCESS_GRANTED));
  ASSERT_TRUE(waitUntil([this] { return !player_->played.isEmpty(); }, 5000));
  EXPECT_EQ(player_->played.first(), s("success.wav"));

  // The demo profile shows a result for five seconds.
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000)) << "the result stayed";

  type(s("5555"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
  EXPECT_EQ(text("statusTitle"), s("User Not Found"));
  // A tap on the result leaves at once, long before the display time.
  QElapsedTimer tapped;
  tapped.start();
  tapAt(QPointF(view_->width() / 2.0, view_->height() / 2.0));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000));
  EXPECT_LT(tapped.elapsed(), 5000);

  // Demo mode records its passages in the demo history only.
  EXPECT_TRUE(DatabaseUtils::instance().server().rawQuery(s("SELECT id FROM activity_queue")).isEmpty());
  const DbRows logged = DemoMode::instance().demoDatabase()->rawQuery(
      s("SELECT badge_no FROM activity_log WHERE request = 'ACCESS' ORDER BY id"));
  ASSERT_GE(logged.size(), 2);
  EXPECT_EQ(logged.at(logged.size() - 2).value(s("badge_no")).toString(), s("1001"));
  EXPECT_EQ(logged.last().value(s("badge_no")).toString(), s("5555"));
}

// A badge presented while the window is being built again (a change of language empties the page
// stack and decides the first page anew) waits for that page and is read there.
TEST_F(MainPathTest, ABadgeTypedWhileTheWindowIsBuiltAgainIsReadOnItsFirstPage) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  bool released = false;
  KeltrinAppState::instance().setDecision([&released]() -> QCoro::Task<QString> {
    while (!released) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return co_await RouteManager::determineInitialRouteName();
  });
  KeltrinAppState::instance().build();
  ASSERT_EQ(Navigator::instance().depth(), 0);
  type(s("1001"));
  keltrin::testing::spinFor(300);
  EXPECT_FALSE(showing("resultView"));
  released = true;
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
      << "the badge typed while the window was built again was lost";
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  EXPECT_EQ(text("nameLine"), s("Ava\nThompson"));
}

// The window is kept hidden here, as review pictures and the screen viewer keep theirs: a picture
// of it must show what the same window shows on a display, the holder's photo included, which
// is decoded at its final size only once the picture has laid the page out.
TEST_F(MainPathTest, APictureOfTheHiddenWindowShowsTheHoldersPhotoInBothOrientations) {
  app_testing::run(runStartup(environment_));
  for (const QSize size : {QSize(1280, 720), QSize(720, 1280)}) {
    SCOPED_TRACE(size.width());
    view_->resize(size);
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000)) << "no entry/exit screen";
    type(s("1001"));
    ASSERT_TRUE(waitUntil([this] { return showing("resultView") && text("statusTitle") == s("Entry Granted!"); }, 20000));
    const QImage picture = keltrin::testing::settledWindowPicture(*view_);
    QQuickItem* photo = item("photoImage");
    ASSERT_NE(photo, nullptr);
    const QPointF centre = photo->mapToScene(QPointF(photo->width() / 2, photo->height() / 2)) *
                           (double(picture.width()) / view_->width());
    // Ava's face, not the frame's white ground.
    EXPECT_NE(picture.pixelColor(centre.toPoint()).name(), s("#ffffff"));
    EXPECT_EQ(photo->property("status").toInt(), 1) << "the photo is not ready";
    tapAt(QPointF(view_->width() / 2.0, view_->height() / 2.0));
  }
}

// The scan options under a result: in portrait at the foot of the screen, in landscape the last
// thing of the right-hand column, under the holder's lines, and not across the photo's panel.
TEST_F(MainPathTest, TheResultsScanOptionsStandAtTheFootInPortraitAndCloseTheColumnInLandscape) {
  app_testing::run(runStartup(environment_));
  for (const bool landscape : {true, false}) {
    SCOPED_TRACE(landscape ? "landscape" : "portrait");
    resizeRunning(landscape ? QSize(1280, 720) : QSize(720, 1280));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000)) << "no entry/exit screen";
    type(s("1001"));
    ASSERT_TRUE(waitUntil([this] { return showing("resultView") && text("statusTitle") == s("Entry Granted!"); }, 20000));
    ASSERT_TRUE(waitUntil([this] { return showing("resultOptionsBar"); }, 5000)) << "no scan options";
    // Laid out as a shown window draws it.
    keltrin::testing::settledWindowPicture(*view_);
    QQuickItem* bar = item("resultOptionsBar");
    QQuickItem* details = item(landscape ? "detailsLandscape" : "detailsPortrait");
    ASSERT_NE(details, nullptr);
    const QRectF shown = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
    if (landscape) {
      EXPECT_TRUE(details->isAncestorOf(bar)) << "the bar is not in the result's column";
      const QQuickItem* name = item("nameLine");
      ASSERT_NE(name, nullptr);
      EXPECT_GT(shown.top(), name->mapToScene(QPointF(0, name->height())).y()) << "the bar is not under the lines";
      EXPECT_GE(shown.left(), view_->width() * 0.48) << "the bar runs across the photo's panel";
    } else {
      EXPECT_FALSE(details->isAncestorOf(bar));
      EXPECT_EQ(shown.bottom(), view_->height()) << "the bar is not at the foot";
      EXPECT_EQ(shown.width(), view_->width());
    }
    tapAt(QPointF(view_->width() * 0.2, view_->height() / 2.0));
  }
}

// Two reads in a row, the second while the first result is still shown and again once the
// entry/exit screen is back: the second result is the second holder's alone, with nothing of the
// first left on screen (texts, photo, colours).
TEST_F(MainPathTest, ASecondReadShowsOnlyTheSecondHoldersResult) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  // Every text on show in the result area, each line on its own.
  const auto shownTexts = [this] {
    QStringList texts;
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(item("resultArea"), items);
    for (QQuickItem* found : items) {
      if (found->isVisible() && found->inherits("QQuickText")) texts << found->property("text").toString();
    }
    return texts.join(u'\n');
  };
  const auto resultFor = [this](const char* badge) {
    return [this, badge] {
      return showing("resultView") && !text("statusTitle").isEmpty() &&
             item("resultView")->property("view").toMap().value(QStringLiteral("badgeText")).toString().contains(
                 QLatin1String(badge));
    };
  };

  for (const bool fromTheEntryExitScreen : {false, true}) {
    SCOPED_TRACE(fromTheEntryExitScreen ? "from the entry/exit screen" : "while the first result is shown");
    type(s("1001"));
    ASSERT_TRUE(waitUntil(resultFor("1001"), 20000)) << "no first result";
    EXPECT_EQ(text("nameLine"), s("Ava\nThompson"));
    const QColor firstColour = item("resultView")->property("color").value<QColor>();
    ASSERT_FALSE(item("resultPhoto")->property("picture").toByteArray().isEmpty()) << "the holder's photo";
    if (fromTheEntryExitScreen) {
      tapAt(QPointF(view_->width() / 2.0, view_->height() / 2.0));
      ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
    }

    type(s("5555"));
    ASSERT_TRUE(waitUntil(resultFor("5555"), 20000)) << "no second result";
    EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("UserValidationPage")});
    EXPECT_EQ(text("statusTitle"), s("User Not Found"));
    const QString shown = shownTexts();
    for (const char* first : {"Ava", "Thompson", "1001", "Granted"}) {
      EXPECT_FALSE(shown.contains(QLatin1String(first))) << first << " is still shown in:\n" << shown.toStdString();
    }
    QQuickItem* view = item("resultView");
    const QColor secondColour = view->property("color").value<QColor>();
    EXPECT_EQ(secondColour, view->property("view").toMap().value(s("background")).value<QColor>());
    EXPECT_NE(secondColour, firstColour);
    QQuickItem* photo = item("resultPhoto");
    ASSERT_NE(photo, nullptr);
    EXPECT_TRUE(photo->property("picture").toByteArray().isEmpty()) << "the first holder's photo is still shown";

    tapAt(QPointF(view_->width() / 2.0, view_->height() / 2.0));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  }
}

// The result page is built once and shown again for later reads. A read left on its PIN card
// (by the back arrow) leaves nothing on the page for the next read: no card, no hold on the
// keyboard, no answer; the next holder's result, sound and display time are the next holder's.
TEST_F(MainPathTest, AResultPageShownAgainCarriesNothingOfTheReadBefore) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  const auto pinReadsLogged = [] {
    return DemoMode::instance()
        .demoDatabase()
        ->rawQuery(s("SELECT id FROM activity_log WHERE request = 'ACCESS' AND badge_no = '1018'"))
        .size();
  };
  const qsizetype pinReadsBefore = pinReadsLogged();

  type(s("1018"));
  ASSERT_TRUE(waitUntil([this] { return showing("pinPad"); }, 20000));
  QQuickItem* const firstPage = item("userValidationPage");
  ASSERT_TRUE(waitUntil([this] { return view_->activeFocusItem() == item("pinField"); }, 5000));
  ASSERT_TRUE(tap("backButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));

  player_->played.clear();
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && text("nameLine") == s("Ava\nThompson"); }, 20000));
  EXPECT_EQ(item("userValidationPage"), firstPage) << "the page was built again";
  if (const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS"); !folder.isEmpty()) {
    saveReviewShot(folder, QStringLiteral("result_after_a_pin_card"), 300);
  }
  EXPECT_FALSE(showing("pinPad"));
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  ASSERT_TRUE(waitUntil([this] { return !player_->played.isEmpty(); }, 5000));
  EXPECT_EQ(player_->played, QStringList{s("success.wav")});
  // The read left on its card was not decided later behind the next one.
  keltrin::testing::spinFor(300);
  EXPECT_EQ(pinReadsLogged(), pinReadsBefore);

  // The result leaves after its own display time (five seconds in the demo), not sooner.
  QElapsedTimer shown;
  shown.start();
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000)) << "the result stayed";
  EXPECT_GE(shown.elapsed(), 4000);

  // Once more, from the screen the display time brought back: the same page, the next result.
  type(s("5555"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && text("statusTitle") == s("User Not Found"); }, 20000));
  EXPECT_EQ(item("userValidationPage"), firstPage);
  EXPECT_TRUE(item("resultPhoto")->property("picture").toByteArray().isEmpty()) << "the last holder's photo";
  if (const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS"); !folder.isEmpty()) {
    saveReviewShot(folder, QStringLiteral("result_shown_again"), 300);
  }
}

// The kept result page waits between reads at the window's size, and follows the window when it
// turns meanwhile: given back at its implicit size, every line of it would be laid out again
// twice per read, once as it leaves and once more before the next result's first frame.
TEST_F(MainPathTest, TheKeptResultPageWaitsAtTheWindowsSize) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && text("statusTitle") == s("Entry Granted!"); }, 20000));
  QQuickItem* const page = item("userValidationPage");
  ASSERT_NE(page, nullptr);
  QQuickItem* const stack = item("pageStack");
  ASSERT_NE(stack, nullptr);
  const QSizeF shown = page->size();
  EXPECT_EQ(shown, stack->size());

  tapAt(QPointF(view_->width() / 2.0, view_->height() / 2.0));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  EXPECT_FALSE(page->isVisible());
  EXPECT_EQ(page->size(), shown) << "the waiting page was given another size";

  resizeRunning(QSize(720, 1280));
  EXPECT_EQ(page->size(), stack->size()) << "the waiting page did not follow the window";
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView"); }, 20000));
  EXPECT_EQ(item("userValidationPage"), page);
  EXPECT_EQ(page->size(), QSizeF(720, 1280 - stack->y()));
}

// The engine's garbage is collected after a page change, once the new page's frame is drawn,
// rather than left for an allocation in the middle of a later read: an object only the engine
// held is gone after a read's result is drawn, and stays while nothing changes.
TEST_F(MainPathTest, TheGarbageOfAPageChangeIsCollectedOnceItsFrameIsDrawn) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  keltrin::testing::spinFor(300);
  bool collected = false;
  auto* garbage = new QObject;
  QObject::connect(garbage, &QObject::destroyed, [&collected] { collected = true; });
  QJSEngine::setObjectOwnership(garbage, QJSEngine::JavaScriptOwnership);
  view_->engine()->newQObject(garbage);
  keltrin::testing::spinFor(300);
  EXPECT_FALSE(collected) << "collected without a page change";

  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && text("statusTitle") == s("Entry Granted!"); }, 20000));
  // The hidden window draws no frame of its own: the render loop's signal of one, as a shown
  // window's loop gives it for the result's first frame.
  QMetaObject::invokeMethod(view_.get(), "afterAnimating");
  EXPECT_TRUE(waitUntil([&collected] { return collected; }, 5000));
}

// The PIN card waits for its answer: a tap beside it does not abandon the read, which is decided
// and recorded once the PIN is given.
TEST_F(MainPathTest, ATapBesideThePinCardKeepsTheReadUntilThePinIsGiven) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  type(s("1018"));
  ASSERT_TRUE(waitUntil([this] { return showing("pinPad"); }, 20000));
  const QQuickItem* card = item("pinPad");
  const QRectF cardArea = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
  for (const QPointF beside : {QPointF(cardArea.left() / 2, view_->height() / 2.0),
                               QPointF(view_->width() / 2.0, (cardArea.bottom() + view_->height()) / 2)}) {
    tapAt(beside);
    keltrin::testing::spinFor(300);
    EXPECT_TRUE(showing("pinPad"));
    EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("UserValidationPage")});
  }
  ASSERT_TRUE(waitUntil([this] { return view_->activeFocusItem() == item("pinField"); }, 5000));
  typeAsPerson(s("1234"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  const DbRows logged = DemoMode::instance().demoDatabase()->rawQuery(
      s("SELECT badge_no FROM activity_log WHERE request = 'ACCESS' ORDER BY id DESC LIMIT 1"));
  ASSERT_EQ(logged.size(), 1);
  EXPECT_EQ(logged.first().value(s("badge_no")).toString(), s("1018"));
}

// What the navigation and the kit call of the services above them is connected by the start-up.
TEST_F(MainPathTest, TheStartUpConnectsTheConfirmationBeepAndThePhotosViewer) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  player_->played.clear();

  // Logging out confirms with the beep.
  navigation::logoutUser();
  ASSERT_TRUE(waitUntil([this] { return !player_->played.isEmpty(); }, 5000));
  EXPECT_EQ(player_->played, QStringList{s("beep.ogg")});

  // The gender filter looks at the operator logged in, and at nobody otherwise.
  EXPECT_FALSE(PhotoViewer::current().has_value());
  LoginUserModel::current() = LoginUserModel{.userId = 12, .badgeNo = s("3001"), .gender = 1, .isHandHeldAdmin = false};
  ASSERT_TRUE(PhotoViewer::current().has_value());
  EXPECT_EQ(PhotoViewer::current()->gender, 1);
  EXPECT_FALSE(PhotoViewer::current()->isHandHeldAdmin);
  EXPECT_TRUE(photoShowsPlaceholder(QByteArray("picture"), true, PhotoViewer::current(), 0));
}

// A badge typed as the entry/exit screen comes back from a result arrives whole. On a busy
// machine the screen leaves later than the operator expects it to: the first keys of the next
// badge reach the window while the result is still shown, the rest once the entry/exit screen is
// back, before the event loop has had a turn to tidy the result screen away. Nothing the result
// screen held (the PIN card's field above all) may keep the keys from the badge reader.
TEST_F(MainPathTest, ABadgeTypedAsTheEntryExitScreenReturnsArrivesWhole) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  QStringList reads;
  auto listening = BadgeScanStream::instance().badgeScanStream().listen(
      [&reads](const BadgeScanData& read) { reads << read.badgeData; });
  // The badge's keys carry the times the wedge typed them at, 15 ms apart, as the platform stamps
  // them: however long the window takes to change screens between two of them, they are one run.
  quint64 stamp = 1'000'000'000;
  const auto typeStamped = [this, &stamp](const QString& keys) { keltrin::testing::typeStamped(*view_, keys, stamp, 15); };

  struct Case {
    const char* badge;
    const char* pin;  // answered on the PIN card first
    const char* next;
  };
  for (const Case& c : {Case{"1001", nullptr, "1007"}, Case{"1018", "1234", "1002"}}) {
    SCOPED_TRACE(c.badge);
    type(s(c.badge));
    if (c.pin) {
      ASSERT_TRUE(waitUntil([this] { return showing("pinField") && view_->activeFocusItem() == item("pinField"); },
                            20000));
      typeAsPerson(s(c.pin));
    }
    ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
    // Long enough for anything the result screen does after it is shown.
    keltrin::testing::spinFor(300);
    reads.clear();

    const QString next = s(c.next);
    stamp += 10'000;
    typeStamped(next.left(1));
    bool typed = false;
    const QMetaObject::Connection returned = QObject::connect(&Navigator::instance(), &Navigator::changed, [&] {
      if (typed || Navigator::instance().currentRoute() != s("/mode/entry_exit")) return;
      typed = true;
      typeStamped(next.mid(1) + u'\n');
    });
    tapAt(QPointF(view_->width() / 2.0, view_->height() / 2.0));
    ASSERT_TRUE(waitUntil([&] { return typed; }, 10000)) << "the result screen did not leave";
    QObject::disconnect(returned);
    ASSERT_TRUE(waitUntil([&] { return !reads.isEmpty(); }, 5000)) << "the read was lost";
    EXPECT_EQ(reads, QStringList{next});
    ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
    tapAt(QPointF(view_->width() / 2.0, view_->height() / 2.0));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  }
}

TEST_F(MainPathTest, WithDeferredEntryTheHolderChoosesTheDoorAfterTheRead) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  // The profile now lets holders choose the door after the read.
  app_testing::run(prefs().setBool(s("enable_deferred_entry_exit"), true));
  ReaderProfileChangeStream::instance().setStatus();
  app_testing::processEvents();
  const qsizetype before = demoHistory().size();

  // Back from the chooser: nothing is recorded for the read.
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("door_1") && showing("door_2"); }, 20000)) << "no door chooser";
  EXPECT_EQ(text("userName"), s("Ava\nThompson"));
  EXPECT_TRUE(showing("door_1"));
  EXPECT_FALSE(showing("door_3")) << "Ava may not enter the server room";
  // Each card names the zone its door leads into.
  QList<QQuickItem*> cardItems;
  keltrin::testing::collectItems(item("door_2"), cardItems);
  const auto zoneLine = std::find_if(cardItems.begin(), cardItems.end(),
                                     [](QQuickItem* found) { return found->objectName() == s("zoneLine"); });
  ASSERT_NE(zoneLine, cardItems.end());
  EXPECT_EQ((*zoneLine)->property("text").toString(), s("\u2192 Laboratory"));
  ASSERT_TRUE(tap("backButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000));
  EXPECT_EQ(demoHistory().size(), before);

  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("door_2"); }, 20000));
  ASSERT_TRUE(tap("door_2"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
      << "no result";
  EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
  const DbRows history = demoHistory();
  ASSERT_EQ(history.size(), before + 1);
  EXPECT_EQ(history.last().value(s("request")).toString(), s("ACCESS"));
  EXPECT_EQ(history.last().value(s("badge_no")).toString(), s("1001"));
  EXPECT_EQ(history.last().value(s("door_id")).toLongLong(), 2) << "the Laboratory door, as chosen";
  EXPECT_TRUE(DatabaseUtils::instance().server().rawQuery(s("SELECT id FROM activity_queue")).isEmpty());
}

// With deferred entry/exit every read is the holder's to finish at a door of their choice: a badge
// presented while a result or a record of the history is on screen opens the door chooser as one
// presented on the entry screen does, nothing is decided or recorded before a door is tapped, and
// the decision is the chosen door's, never the one the reader last stood at.
TEST_F(MainPathTest, WithDeferredEntryAReadOverAResultOrARecordOpensTheChooserToo) {
  // Upright, where the holder's picture in the app bar opens the history.
  view_->resize(720, 1280);
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  app_testing::run(prefs().setBool(s("enable_deferred_entry_exit"), true));
  ReaderProfileChangeStream::instance().setStatus();
  app_testing::processEvents();
  // The reader last stood at the Server room door, which Liam and Noah may not enter.
  app_testing::run(prefs().setInt(s("current_door_id"), 3));
  ASSERT_EQ(getCurrentDoorId(), 3);
  const auto stack = [] { return Navigator::instance().screenStack().join(u',').toStdString(); };
  const auto decidedAtTheMainEntrance = [&](const char* badge, const char* name, qsizetype recorded) {
    ASSERT_TRUE(waitUntil([this] { return showing("door_1"); }, 20000))
        << "no door chooser for " << badge << ": " << stack() << "; recorded " << demoHistory().size() - recorded
        << " passage(s), the last of " << demoHistory().last().value(s("badge_no")).toString().toStdString()
        << " at door " << demoHistory().last().value(s("door_id")).toLongLong();
    EXPECT_TRUE(text("userName").contains(s(name))) << text("userName").toStdString();
    EXPECT_FALSE(showing("resultView"));
    keltrin::testing::spinFor(300);
    EXPECT_EQ(demoHistory().size(), recorded) << badge << " was recorded before a door was chosen";
    ASSERT_TRUE(tap("door_1"));
    ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000));
    EXPECT_EQ(text("statusTitle"), s("Entry Granted!"));
    EXPECT_TRUE(text("nameLine").contains(s(name))) << text("nameLine").toStdString();
    ASSERT_TRUE(waitUntil([&] { return demoHistory().size() == recorded + 1; }, 5000));
    const DbRow last = demoHistory().last();
    EXPECT_EQ(last.value(s("badge_no")).toString(), s(badge));
    EXPECT_EQ(last.value(s("door_id")).toLongLong(), 1) << "the Main entrance, as chosen";
  };
  qsizetype recorded = demoHistory().size();

  type(s("1001"));
  decidedAtTheMainEntrance("1001", "Ava", recorded++);
  if (HasFatalFailure()) return;

  // Within the result's display time.
  type(s("1002"));
  decidedAtTheMainEntrance("1002", "Liam", recorded++);
  if (HasFatalFailure()) return;

  // An unknown badge over a result is shown at once, recorded nowhere.
  type(s("5555"));
  ASSERT_TRUE(waitUntil([this] { return text("statusTitle") == s("User Not Found"); }, 20000)) << stack();
  EXPECT_FALSE(showing("door_1"));
  keltrin::testing::spinFor(300);
  EXPECT_EQ(demoHistory().size(), recorded);
  tapAt(QPointF(view_->width() / 2.0, view_->height() / 2.0));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << stack();

  // A record of the end drawer's history on show.
  ASSERT_TRUE(tap("lastScannedPicture"));
  ASSERT_TRUE(waitUntil([this] { return showing("historyRow_0"); }, 20000)) << "no history in the end drawer";
  ASSERT_TRUE(tap("historyRow_0"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !showing("historyRow_0"); }, 20000)) << stack();
  type(s("1004"));
  decidedAtTheMainEntrance("1004", "Noah", recorded++);
  if (HasFatalFailure()) return;

  // Back from a chooser opened over a record: the entry screen, and nothing recorded.
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000)) << "the result stayed";
  ASSERT_TRUE(tap("lastScannedPicture"));
  ASSERT_TRUE(waitUntil([this] { return showing("historyRow_0"); }, 20000));
  ASSERT_TRUE(tap("historyRow_0"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !showing("historyRow_0"); }, 20000)) << stack();
  type(s("1002"));
  ASSERT_TRUE(waitUntil([this] { return showing("door_1"); }, 20000)) << stack();
  ASSERT_TRUE(tap("backButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << stack();
  keltrin::testing::spinFor(300);
  EXPECT_EQ(demoHistory().size(), recorded);
}

// A press and release of the left button over the middle of `found`, as a hand gives them.
void pressAndRelease(QQuickWindow& window, QQuickItem* found) {
  ASSERT_NE(found, nullptr);
  keltrin::testing::MouseHand(window).tap(found->mapToScene(QPointF(found->width() / 2, found->height() / 2)));
}

// With deferred entry/exit a result is recorded in the entry screen's absence: a read over it
// opens the door chooser in its place, and Back from that chooser shows the entry screen with the
// grid beside its banner holding that passage, not the passages it held when the result covered it.
TEST_F(MainPathTest, BackFromAChooserThatReplacedAResultShowsTheGridWithThatResultsPassage) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  // Results stay until a tap or the next read, however slow the machine.
  app_testing::run(prefs().setInt(s("result_display_time"), 60000));
  // A passage of nobody known first: the grid's newest card is then not Ava's.
  type(s("5555"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && text("statusTitle") == s("User Not Found"); }, 20000));
  tapAt(QPointF(view_->width() / 2.0, view_->height() / 2.0));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner") && showing("cardName_0"); }, 20000));
  const QString unknownCard = text("cardName_0");
  ASSERT_FALSE(unknownCard.contains(s("AVA"), Qt::CaseInsensitive)) << unknownCard.toStdString();

  app_testing::run(prefs().setBool(s("enable_deferred_entry_exit"), true));
  ReaderProfileChangeStream::instance().setStatus();
  app_testing::processEvents();
  const auto stack = [] { return Navigator::instance().screenStack().join(u',').toStdString(); };
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("door_1"); }, 20000)) << "no door chooser: " << stack();
  pressAndRelease(*view_, item("door_1"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && text("statusTitle") == s("Entry Granted!"); }, 20000))
      << stack();
  // Within the result's display time: the chooser takes the result's place over the entry screen.
  type(s("1002"));
  ASSERT_TRUE(waitUntil([this] { return showing("door_1") && text("userName").contains(s("Liam")); }, 20000))
      << stack();
  ASSERT_EQ(Navigator::instance().screenStack(), (QStringList{s("EntryExitPage"), s("DeferredDoorSelectorPage")}));

  pressAndRelease(*view_, item("backButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << stack();
  EXPECT_TRUE(waitUntil([this] { return text("cardName_0").contains(s("AVA"), Qt::CaseInsensitive); }, 5000))
      << "the grid's newest card: " << text("cardName_0").toStdString();
  EXPECT_EQ(text("cardName_1"), unknownCard);
}

// A chooser that took the place of a result which was the only page (a profile turned deferred
// entry/exit on while the result showed) is the only page itself: its back arrow, tapped, shows
// the entry/exit screen, with the passage that result recorded on its grid.
TEST_F(MainPathTest, TheBackArrowOfAChooserThatIsTheOnlyPageShowsTheEntryScreen) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  // Results stay until a tap or the next read, however slow the machine.
  app_testing::run(prefs().setInt(s("result_display_time"), 60000));
  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && text("statusTitle") == s("Entry Granted!"); }, 20000));
  ASSERT_EQ(Navigator::instance().screenStack(), QStringList{s("UserValidationPage")});
  const qsizetype recorded = demoHistory().size();

  app_testing::run(prefs().setBool(s("enable_deferred_entry_exit"), true));
  ReaderProfileChangeStream::instance().setStatus();
  app_testing::processEvents();
  type(s("1002"));
  ASSERT_TRUE(waitUntil([this] { return showing("door_1") && text("userName").contains(s("Liam")); }, 20000));
  ASSERT_EQ(Navigator::instance().screenStack(), QStringList{s("DeferredDoorSelectorPage")});

  pressAndRelease(*view_, item("backButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000))
      << "still: " << Navigator::instance().screenStack().join(u',').toStdString();
  EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("EntryExitPage")});
  EXPECT_TRUE(waitUntil([this] { return text("cardName_0").contains(s("AVA"), Qt::CaseInsensitive); }, 5000))
      << "the grid's newest card: " << text("cardName_0").toStdString();
  keltrin::testing::spinFor(300);
  EXPECT_EQ(demoHistory().size(), recorded) << "Back recorded the chooser's read";
}

TEST_F(MainPathTest, AVehiclesTagOpensTheVehicleScreenAndTheDriversBadgeRecordsTheRefusal) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  const qsizetype before = demoHistory().size();

  // The van whose inspection is overdue.
  type(s("7002"));
  ASSERT_TRUE(waitUntil([this] { return showing("vehicleEntryExitPage") && showing("statusText"); }, 20000))
      << "no vehicle screen";
  EXPECT_EQ(text("statusText"), localized(AccessStatus::invalidVehicle).toUpper());
  EXPECT_EQ(text("reasonText"), s("Inspection overdue"));
  EXPECT_EQ(demoHistory().size(), before) << "nothing is recorded before the driver's read";

  type(s("1020"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 20000))
      << "no result";
  ASSERT_TRUE(waitUntil([&] { return demoHistory().size() == before + 2; }, 5000));
  const DbRows history = demoHistory();
  const DbRow& vehicle = history.at(before);
  const DbRow& driver = history.at(before + 1);
  EXPECT_EQ(vehicle.value(s("request")).toString(), s("VEHICLE_ACCESS"));
  EXPECT_EQ(vehicle.value(s("badge_no")).toString(), s("7002"));
  EXPECT_EQ(driver.value(s("request")).toString(), s("ACCESS"));
  EXPECT_EQ(driver.value(s("badge_no")).toString(), s("1020"));
  EXPECT_EQ(vehicle.value(s("enter_exit")).toLongLong(), 43);
  EXPECT_EQ(driver.value(s("enter_exit")).toLongLong(), 43);
  EXPECT_EQ(vehicle.value(s("timestamp")), driver.value(s("timestamp")));
  EXPECT_TRUE(DatabaseUtils::instance().server().rawQuery(s("SELECT id FROM activity_queue")).isEmpty());
}

TEST_F(MainPathTest, AVehicleIsJudgedOnItsOwnRightsWhereTheProfileChecksZonesAndItsDriverOpensTheGroup) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  // The demo profile checks zones, readers and time zones: rights of people, which the van has
  // none of and needs none of.
  ASSERT_TRUE(ReaderProfileModel().verificationMethods().contains(s("zones")));
  type(s("7001"));
  ASSERT_TRUE(waitUntil([this] { return showing("vehicleEntryExitPage") && showing("vehicleInfo"); }, 20000))
      << "no vehicle screen";
  EXPECT_FALSE(showing("statusText")) << text("statusText").toStdString() << ": " << text("reasonText").toStdString();
  EXPECT_FALSE(showing("reasonText"));

  type(s("1020"));
  ASSERT_TRUE(waitUntil([this] { return showing("vehicleCard") && showing("groupTile_0"); }, 20000))
      << "no vehicle group: " << Navigator::instance().screenStack().join(s(",")).toStdString();
}

// A vehicle's passage shows on the grid beside the banner with the arrow of its way: in while the
// reader lets people in, out once a tap on the banner has turned it to exits.
TEST_F(MainPathTest, TheGridShowsAVehiclesPassageWithTheArrowOfItsWay) {
  app_testing::run(runStartup(environment_));
  struct Passage {
    bool entry;
    const char* title;
    const char* arrowColour;
  };
  for (const Passage& passage :
       {Passage{true, "Vehicle Entry", "#4caf50"}, Passage{false, "Vehicle Exit", "#fff176"}}) {
    SCOPED_TRACE(passage.title);
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000)) << "no entry/exit screen";
    if (!passage.entry) {
      ASSERT_TRUE(QMetaObject::invokeMethod(item("entryExitBanner"), "tapped"));
      ASSERT_TRUE(waitUntil([] { return !Model::instance().readerDirectionIsEntry; }, 5000));
    }
    type(s("7001"));
    ASSERT_TRUE(waitUntil([this] { return showing("vehicleEntryExitPage") && showing("vehicleInfo"); }, 20000));
    type(s("1020"));
    ASSERT_TRUE(waitUntil([this] { return showing("groupTile_0") && showing("submitButton"); }, 20000))
        << "no vehicle group";
    EXPECT_EQ(text("pageTitle"), s(passage.title));
    ASSERT_TRUE(tap("submitButton"));
    ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner") && showing("cardDirection_0"); }, 30000))
        << "no passage on the grid";
    // The newest card is the van's passage.
    EXPECT_EQ(item("cardDirection_0")->property("color").value<QColor>().name().toStdString(), passage.arrowColour);
    EXPECT_EQ(demoHistory().last().value(s("enter_exit")).toLongLong(), passage.entry ? 43 : 44);
  }
}

TEST_F(MainPathTest, ADriverPickedInTheSearchOnTheVehicleScreenIsTheDriversRead) {
  pickInTheVehicleSearch("okafor", "1020");
  if (HasFatalFailure()) return;

  // The pick is the driver's read: the vehicle's group takes the vehicle screen's place, with the
  // driver in it. (The window is kept hidden and never polished: the portrait list lays its rows
  // out when asked.)
  ASSERT_TRUE(waitUntil(
      [this] {
        QQuickItem* list = item("groupList");
        return showing("vehicleCard") && list && QMetaObject::invokeMethod(list, "forceLayout") &&
               showing("groupRow_0");
      },
      20000))
      << "the vehicle was lost: " << Navigator::instance().screenStack().join(s(",")).toStdString();
  EXPECT_EQ(Navigator::instance().screenStack(), QStringList{s("MultiUserEntryExitPage")});
}

// A driver refused in the vehicle screen's search is shown on the result page; a badge read over
// it is refused aloud, since only the vehicle screen reads for a vehicle, and the refusal still
// ends in its time, as a vehicle's passage does, on the entry screen.
TEST_F(MainPathTest, ABadgeReadOverADriversRefusalFromTheVehicleSearchIsRefusedAloud) {
  // A holder without the right to drive in.
  pickInTheVehicleSearch("patel", "1002");
  if (HasFatalFailure()) return;
  ASSERT_TRUE(waitUntil([this] { return showing("userValidationPage") && showing("resultView"); }, 20000))
      << "no refusal on screen: " << Navigator::instance().screenStack().join(s(",")).toStdString();

  type(s("1010"));
  ASSERT_TRUE(waitUntil([this] { return text("toastText") == AppLocalizations::translate("read_refused_screen_takes_none"); },
                        10000))
      << "the badge went without a word: " << text("toastText").toStdString();
  EXPECT_TRUE(showing("resultView")) << "the refusal on screen was lost";
  EXPECT_FALSE(showing("noDataLabel"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 30000))
      << "the refusal never ended: " << Navigator::instance().screenStack().join(s(",")).toStdString();
}

TEST_F(MainPathTest, TheVehicleBannerCarriesThePanicButtonWhenTheProfileAsks) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  type(s("7001"));
  ASSERT_TRUE(waitUntil([this] { return showing("vehicleBanner"); }, 20000)) << "no vehicle screen";
  EXPECT_FALSE(showing("alarmButton"));

  app_testing::run(prefs().setBool(s("enable_panic_alert"), true));
  app_testing::run(prefs().setString(s("panic_alert_settings"), s(R"({"on_screen_button": "TRUE"})")));
  ReaderProfileChangeStream::instance().setStatus();
  ASSERT_TRUE(waitUntil([this] { return showing("alarmButton"); }, 5000)) << "no panic button";
  ASSERT_TRUE(tap("alarmButton"));
  // In demo mode the alert stays in the demo history.
  ASSERT_TRUE(waitUntil([] { return !demoHistory().isEmpty() && demoHistory().last().value(s("request")) == s("PANIC_ALERT"); },
                        10000));
  EXPECT_TRUE(showing("vehicleEntryExitPage"));
}

// A read that carries a fingerprint (as a scanner sled's does) waits on the result screen while
// the fingerprint scanner is asked, then says why it cannot be read; "try_again" asks again and
// "cancel" goes back.
TEST_F(MainPathTest, AFingerprintReadWaitsForTheScannerThenSaysWhyItCannotBeRead) {
  auto scanner = std::make_shared<ktr::testing::HeldFingerprintScanner>();
  FingerprintListener::install(scanner);
  const auto uninstall = qScopeGuard([] { FingerprintListener::install(nullptr); });
  const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS");
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";

  BadgeScanStream::instance().setBadgeData({.badgeType = s("GRABBA_PROX"), .badgeData = s("1001,4F2A9C")});
  ASSERT_TRUE(waitUntil([this] { return showing("scannerChecking"); }, 20000)) << "no scanner check";
  EXPECT_EQ(text("scannerCheckingTitle"), AppLocalizations::translate("checking_fingerprint_scanner"));
  EXPECT_EQ(text("scannerCheckingText"), AppLocalizations::translate("please_wait_while_we_check_the_fingerprint_scanner"));
  EXPECT_FALSE(showing("validatingSpinner"));
  if (!folder.isEmpty()) saveReviewShot(folder, s("scanner_checking"), 900);

  ASSERT_TRUE(scanner->asked());
  scanner->answer(false);
  ASSERT_TRUE(waitUntil([this] { return showing("scannerError") && !showing("scannerChecking"); }, 5000));
  EXPECT_EQ(text("scannerErrorText"), AppLocalizations::translate("fingerprint_scanner_not_supported"));
  // "cancel" as the operator reads it: in title case, not in the capitals Material gives buttons.
  QQuickItem* cancel = item("scannerCancel");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->property("text").toString(), s("Cancel"));
  EXPECT_EQ(cancel->property("font").value<QFont>().capitalization(), QFont::MixedCase);
  if (!folder.isEmpty()) saveReviewShot(folder, s("scanner_not_ready"), 300);

  ASSERT_TRUE(tap("scannerTryAgain"));
  ASSERT_TRUE(waitUntil([this] { return showing("scannerChecking"); }, 5000));
  scanner->answer(false);
  ASSERT_TRUE(waitUntil([this] { return showing("scannerError"); }, 5000));
  ASSERT_TRUE(tap("scannerCancel"));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "cancel did not go back";
  EXPECT_TRUE(demoHistory().isEmpty()) << "a read the scanner could not check is never decided";
}

// A door list that holds no doors (the profile names none of the site's) shows no rows and no
// message: "no doors" is said only when the list could not be loaded. Its title is sized by the
// screen's width, whatever that is.
TEST_F(MainPathTest, AnEmptyDoorListShowsNoRowsAndItsTitleIsSizedByTheScreen) {
  app_testing::run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000)) << "no entry/exit screen";
  const QString folder = qEnvironmentVariable("KELTRIN_REVIEW_SHOTS");
  for (const QSize size : {QSize(720, 1280), QSize(1280, 720)}) {
    SCOPED_TRACE(size.width());
    resizeRunning(size);
    app_testing::run(prefs().setString(s("doors_selected"), s("")));
    ASSERT_NE(Navigator::instance().pushNamed(s("/door")), nullptr);
    ASSERT_TRUE(waitUntil([this] { return showing("setDoorPage") && showing("door_1"); }, 20000)) << "no door rows";
    EXPECT_FALSE(showing("pickListEmpty"));
    QQuickItem* title = item("pickListTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_NEAR(title->property("font").value<QFont>().pixelSize(), size.width() * 0.048, 1);
    EXPECT_LE(title->height(), title->parentItem()->height()) << "the bar holds its title";
    Navigator::instance().pop();

    app_testing::run(prefs().setString(s("doors_selected"), s("4711")));
    ASSERT_NE(Navigator::instance().pushNamed(s("/door")), nullptr);
    ASSERT_TRUE(waitUntil([this] { return showing("setDoorPage") && showing("pickListTitle"); }, 20000));
    app_testing::processEvents();
    EXPECT_FALSE(showing("pickListEmpty")) << "an empty list is no failure";
    EXPECT_FALSE(showing("door_1"));
    if (!folder.isEmpty()) saveReviewShot(folder, s("door_list_empty"), 300);
    Navigator::instance().pop();
  }
}

}  // namespace
}  // namespace ktr
