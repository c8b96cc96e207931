// The event, verification and muster modes end to end, as an operator meets them: the program
// starts (its own QML, offscreen) as a reader set up for the mode, the operator begins an event or
// chooses the verification zone in the drawer, a badge typed into the keyboard wedge shows its
// result and the mode's screen comes back; the reads are recorded and reported.

#include <QFont>
#include <QQuickItem>

#include <gtest/gtest.h>

#include "keltrin2/mode/tests/program_window_test.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "tools/testing/pointer_input.h"

namespace ktr {
namespace {

using keltrin::testing::waitUntil;

using ktr::s;

class ModePathsTest : public app_testing::ProgramWindowTest {
 protected:
  // The server's event "Gala" (for group 10) arrives on the event list, and is chosen and begun.
  void beginTheGala() {
    add("events", {{s("id"), 7}, {s("name"), s("Gala")}, {s("end_time"), s("2199-01-01 00:00:00")}});
    add("events_groups", {{s("event_id"), 7}, {s("group_id"), 10}});
    TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("events"))});
    ASSERT_TRUE(waitUntil([this] { return showing("event_7"); }, 5000));
    ASSERT_TRUE(tap("event_7"));
    ASSERT_TRUE(waitUntil([this] { return text("selectedEventName") == s("Gala"); }));
    ASSERT_TRUE(tap("beginEventButton"));
    ASSERT_TRUE(waitUntil([this] { return showing("eventBanner"); }, 10000)) << "no event screen";
  }

  // The reader of `startupMode` started; a result shows for half a second.
  void startAs(const char* startupMode) {
    setUpReader(s(startupMode));
    app_testing::run(prefs().setInt(s("result_display_time"), 0));
    app_testing::run(runStartup(environment_));
    // The holder of badge 1001, in group 10.
    add("groups", {{s("id"), 10}, {s("name"), s("Staff")}});
    add("users", {{s("id"), 1}, {s("first_name"), s("Ada")}, {s("last_name"), s("Lovelace")}});
    add("badges", {{s("id"), 100}, {s("user_id"), 1}, {s("badge_no"), s("1001")}});
    add("groups_users", {{s("group_id"), 10}, {s("user_id"), 1}});
  }

  static void add(const char* table, const DbRow& row) { DatabaseUtils::instance().server().insert(s(table), row); }
  // The profile's panic alert with its on-screen button, announced as a synchronised profile is.
  static void switchThePanicButtonOn() {
    app_testing::run(prefs().setBool(s("enable_panic_alert"), true));
    app_testing::run(prefs().setString(s("panic_alert_settings"), s(R"({"on_screen_button": "TRUE"})")));
    ReaderProfileChangeStream::instance().setStatus();
  }
  // The banner's panic button pressed: one alert queued, with its `enterExit` code.
  void pressThePanicButton(qint64 enterExit) {
    ASSERT_TRUE(waitUntil([this] { return showing("alarmButton"); }, 5000)) << "no panic button";
    ASSERT_TRUE(tap("alarmButton"));
    ASSERT_TRUE(waitUntil([] { return count("SELECT COUNT(*) AS n FROM activity_queue WHERE request = 'PANIC_ALERT'") == 1; },
                          10000));
    EXPECT_EQ(count("SELECT enter_exit AS n FROM activity_queue WHERE request = 'PANIC_ALERT'"), enterExit);
  }
  // The validation status of the result on screen; -1 while none is shown.
  int shownStatus() const {
    QQuickItem* view = item("resultView");
    return view ? view->property("view").toMap().value(s("validationStatus"), -1).toInt() : -1;
  }
  static qint64 count(const char* sql) {
    return DatabaseUtils::instance().server().rawQuery(s(sql), {}).first().value(s("n")).toLongLong();
  }
};

TEST_F(ModePathsTest, AnEventIsBegunAndATypedBadgeIsAdmittedThenTheEventComesBack) {
  startAs("EVENTS");
  ASSERT_TRUE(waitUntil([this] { return showing("eventsSelectionPage"); }, 20000)) << "no event list";
  EXPECT_TRUE(showing("noEventsMessage"));
  // The server's tables arrive.
  beginTheGala();
  if (HasFatalFailure()) return;
  EXPECT_EQ(text("eventName"), s("Gala"));

  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 10000));
  EXPECT_EQ(text("nameLine"), s("Lovelace\nAda"));
  EXPECT_EQ(item("resultView")->property("view").toMap().value(s("validationStatus")).toInt(),
            int(ValidationStatus::ACCESS_GRANTED));
  ASSERT_TRUE(waitUntil([this] { return showing("eventBanner"); }, 10000)) << "the result stayed";
  EXPECT_EQ(text("eventName"), s("Gala"));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM event_activities WHERE event_id = 7 AND user_id = 1 AND valid = 1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM activity_queue WHERE request = 'EVENT'"), 1);
}

// The operator overrides an event's refusal: the screen shows the grant at once (its colours, its
// title, no "Allow Access" any more) for the rest of the refusal's display time, and the holder is
// admitted once.
TEST_F(ModePathsTest, AllowAccessTurnsTheRefusalOnScreenIntoTheGrant) {
  startAs("EVENTS");
  app_testing::run(prefs().setBool(s("override_denied_access_in_events"), true));
  app_testing::run(prefs().setInt(s("result_display_time"), 30000));
  ReaderProfileChangeStream::instance().setStatus();
  // Bo is on no list of the event.
  add("users", {{s("id"), 2}, {s("first_name"), s("Bo")}, {s("last_name"), s("Bell")}});
  add("badges", {{s("id"), 200}, {s("user_id"), 2}, {s("badge_no"), s("2002")}});
  ASSERT_TRUE(waitUntil([this] { return showing("eventsSelectionPage"); }, 20000)) << "no event list";
  beginTheGala();
  if (HasFatalFailure()) return;

  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && text("statusTitle") != QString(); }, 10000));
  ASSERT_EQ(shownStatus(), int(ValidationStatus::ACCESS_GRANTED));
  const QColor grantColour = item("resultView")->property("color").value<QColor>();
  const QString grantTitle = text("statusTitle");
  EXPECT_FALSE(showing("allowAccessButton"));
  tapAt(QPointF(view_->width() * 0.2, view_->height() / 2.0));
  ASSERT_TRUE(waitUntil([this] { return showing("eventBanner"); }, 10000));

  type(s("2002"));
  ASSERT_TRUE(waitUntil([this] { return showing("allowAccessButton"); }, 10000)) << "no Allow Access";
  ASSERT_EQ(shownStatus(), int(ValidationStatus::ACCESS_DENIED));
  const QColor refusalColour = item("resultView")->property("color").value<QColor>();
  ASSERT_NE(refusalColour, grantColour);
  QQuickItem* button = item("allowAccessButton");
  keltrin::testing::MouseHand(*view_).tap(button->mapToScene(QPointF(button->width() / 2, button->height() / 2)));

  EXPECT_TRUE(waitUntil([this] { return shownStatus() == int(ValidationStatus::ACCESS_GRANTED); }, 5000))
      << "the refusal stayed on screen";
  EXPECT_TRUE(showing("resultView"));
  EXPECT_FALSE(showing("allowAccessButton"));
  EXPECT_EQ(item("resultView")->property("color").value<QColor>(), grantColour);
  EXPECT_EQ(text("statusTitle"), grantTitle);
  EXPECT_EQ(text("nameLine"), s("Bell\nBo"));
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM event_activities WHERE user_id = 2 AND valid = 1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM activity_queue WHERE request = 'EVENT' AND status = 'ACCESS_GRANTED' "
                  "AND user_id = 2"),
            1);
}

TEST_F(ModePathsTest, TheZoneIsChosenInTheDrawerAndATypedBadgeIsVerifiedInIt) {
  startAs("VERIFICATION");
  ASSERT_TRUE(waitUntil([this] { return showing("verificationBanner"); }, 20000)) << "no verification screen";
  EXPECT_EQ(text("zoneLine"), s("Set Zone"));
  add("zones", {{s("id"), 2}, {s("name"), s("Archive")}});

  ASSERT_TRUE(tap("drawerButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("drawerTile_set_zone"); }));
  ASSERT_TRUE(tap("drawerTile_set_zone"));
  ASSERT_TRUE(waitUntil([this] { return showing("zone_2"); }));
  ASSERT_TRUE(tap("zone_2"));
  ASSERT_TRUE(waitUntil([this] { return text("zoneLine") == s("Zone: Archive"); }));
  ASSERT_TRUE(waitUntil([this] { return !showing("setZonePage"); }));

  type(s("1001"));
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 10000));
  EXPECT_EQ(item("resultView")->property("view").toMap().value(s("validationStatus")).toInt(),
            int(ValidationStatus::ACCESS_GRANTED));
  ASSERT_TRUE(waitUntil([this] { return showing("verificationBanner"); }, 10000)) << "the result stayed";
  const DbRows verified = DatabaseUtils::instance().server().rawQuery(
      s("SELECT message_content FROM activity_queue WHERE request = 'VERIFY'"), {});
  ASSERT_EQ(verified.size(), 1);
  EXPECT_EQ(verified.first().value(s("message_content")).toString(), s("ALLOW&zone_id=2&searched=false"));
}

// A profile pushed while the entry/exit screen shows changes its prompt and its door line's size
// at once, without the page being built again.
TEST_F(ModePathsTest, TheEntryExitBannerFollowsAProfilePushedWhileItShows) {
  startAs("ENTRY");
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner") && showing("doorLine"); }, 20000))
      << "no entry/exit screen";
  // The size of the line's text ("Door: " and the door's name).
  const auto doorTextSize = [this] {
    for (QQuickItem* child : item("doorLine")->childItems()) {
      if (child->property("text").toString().startsWith(s("Door: "))) {
        return child->property("font").value<QFont>().pixelSize();
      }
    }
    return -1;
  };
  EXPECT_EQ(text("prompt"), s("Present your badge"));
  ASSERT_GT(doorTextSize(), 0);
  ASSERT_NE(doorTextSize(), 44);
  QObject* page = item("entryExitPage");

  app_testing::run(prefs().setString(s("custom_present_badge"), s("Badge here")));
  app_testing::run(prefs().setBool(s("use_selected_door_text_size"), true));
  app_testing::run(prefs().setInt(s("selected_door_text_size"), 44));
  ReaderProfileChangeStream::instance().setStatus();
  EXPECT_TRUE(waitUntil([this] { return text("prompt") == s("Badge here"); }, 5000)) << text("prompt").toStdString();
  EXPECT_TRUE(waitUntil([&doorTextSize] { return doorTextSize() == 44; }, 5000)) << doorTextSize();
  EXPECT_EQ(item("entryExitPage"), page) << "the same page";
}

TEST_F(ModePathsTest, TheVerificationBannerCarriesThePanicButtonWhenTheProfileAsks) {
  startAs("VERIFICATION");
  ASSERT_TRUE(waitUntil([this] { return showing("verificationBanner"); }, 20000)) << "no verification screen";
  EXPECT_FALSE(showing("alarmButton"));
  switchThePanicButtonOn();
  pressThePanicButton(0);
}

TEST_F(ModePathsTest, TheEventBannerCarriesThePanicButtonWhenTheProfileAsks) {
  startAs("EVENTS");
  ASSERT_TRUE(waitUntil([this] { return showing("eventsSelectionPage"); }, 20000)) << "no event list";
  add("events", {{s("id"), 7}, {s("name"), s("Gala")}, {s("end_time"), s("2199-01-01 00:00:00")}});
  TablesUpdatedStream::instance().setTablesUpdated({UpdateDBResult(QString(), true, s("events"))});
  ASSERT_TRUE(waitUntil([this] { return showing("event_7"); }, 5000));
  ASSERT_TRUE(tap("event_7"));
  ASSERT_TRUE(waitUntil([this] { return text("selectedEventName") == s("Gala"); }));
  ASSERT_TRUE(tap("beginEventButton"));
  ASSERT_TRUE(waitUntil([this] { return showing("eventBanner"); }, 10000)) << "no event screen";
  EXPECT_FALSE(showing("alarmButton"));
  switchThePanicButtonOn();
  pressThePanicButton(15);
}

// Wider than high a mode screen's app bar carries its picture after the title, and higher than
// wide the picture goes back into the page. (A picture of the window lays the hidden window out.)
TEST_F(ModePathsTest, TheMusterAppBarHoldsItsTitleBoxAndBannerWiderThanHigh) {
  startAs("MUSTER");
  ASSERT_TRUE(waitUntil([this] { return showing("musterPage"); }, 20000)) << "no muster screen";
  ASSERT_TRUE(waitUntil([this] { return appBarPicture().loaded; }, 10000)) << "no picture in the app bar";
  keltrin::testing::settledWindowPicture(*view_);
  const AppBarPicture shown = appBarPicture();
  EXPECT_EQ(shown.file, s("muster.png"));
  EXPECT_NEAR(shown.titleWidth, 1280 * 0.2375, 0.5);
  EXPECT_NEAR(shown.pictureWidth, 1280 * 0.4, 0.5);
  // Two per cent of the width would be 25.6: a wide screen's title stops at 20.
  EXPECT_EQ(item("pageTitle")->property("font").value<QFont>().pixelSize(), 20);

  resizeRunning(QSize(720, 1280));
  ASSERT_TRUE(waitUntil([this] { return !showing("appBarPicture"); }, 5000));
}

TEST_F(ModePathsTest, TheEventListsWideLogoStandsInTheAppBarWiderThanHigh) {
  startAs("EVENTS");
  ASSERT_TRUE(waitUntil([this] { return showing("eventsSelectionPage"); }, 20000)) << "no event list";
  ASSERT_TRUE(waitUntil([this] { return appBarPicture().loaded; }, 10000)) << "no picture in the app bar";
  keltrin::testing::settledWindowPicture(*view_);
  EXPECT_EQ(appBarPicture().file, s("keltrin_landscape.png"));
  EXPECT_NEAR(appBarPicture().titleWidth, 1280 * 0.15, 0.5);
  EXPECT_NEAR(appBarPicture().pictureWidth, 1280 * 0.4, 0.5);
  EXPECT_FALSE(showing("eventsLogo"));

  resizeRunning(QSize(720, 1280));
  ASSERT_TRUE(waitUntil([this] { return !showing("appBarPicture") && showing("eventsLogo"); }, 5000));
}

TEST_F(ModePathsTest, LiveValidationsDirectionStandsInTheAppBarWiderThanHigh) {
  startAs("LIVE_VALIDATION");
  ASSERT_TRUE(waitUntil([this] { return showing("liveValidationBanner"); }, 20000)) << "no live-validation screen";
  ASSERT_TRUE(waitUntil([this] { return appBarPicture().loaded; }, 10000)) << "no picture in the app bar";
  EXPECT_EQ(appBarPicture().file, s("entry.png"));
  // "Live Validation Mode" keeps to the title's share of the bar, over two lines.
  keltrin::testing::settledWindowPicture(*view_);
  EXPECT_NEAR(appBarPicture().titleWidth, 1280 * 0.15, 0.5);
  EXPECT_FALSE(item("pageTitle")->property("truncated").toBool());
  // The banner below leaves its picture out.
  EXPECT_EQ(item("liveValidationBanner")->property("logoFile").toString(), QString());
  // A tap on the banner turns the reader to exits, and the bar's picture with it.
  ASSERT_TRUE(QMetaObject::invokeMethod(item("liveValidationBanner"), "tapped"));
  ASSERT_TRUE(waitUntil([this] { return appBarPicture().file == s("exit.png"); }, 5000))
      << appBarPicture().file.toStdString();
  EXPECT_FALSE(Model::instance().readerDirectionIsEntry);

  resizeRunning(QSize(720, 1280));
  ASSERT_TRUE(waitUntil([this] { return !showing("appBarPicture"); }, 5000));
  EXPECT_EQ(item("liveValidationBanner")->property("logoFile").toString(), s("exit.png"));
}

TEST_F(ModePathsTest, TheResultScreenInMusterModeRecordsTheRead) {
  startAs("ENTRY");
  ASSERT_TRUE(waitUntil([this] { return showing("entryExitBanner"); }, 20000))
      << Navigator::instance().screenStack().join(s(",")).toStdString();
  navigation::navigateToValidation(BadgeScanData{.badgeType = s("raw_keyboard_input"), .badgeData = s("1001")},
                                   std::nullopt, Mode::muster);
  ASSERT_TRUE(waitUntil([this] { return showing("resultView") && !text("statusTitle").isEmpty(); }, 10000));
  EXPECT_EQ(text("statusTitle"), s("Muster Successful"));
  // The page under the result is no muster screen: the muster screen follows, reading in muster mode.
  ASSERT_TRUE(waitUntil([this] { return showing("musterPage"); }, 10000));
  EXPECT_EQ(Model::instance().currentMode, Mode::muster);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM muster_activities WHERE user_id = 1 AND visible = 1"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM activity_queue WHERE request = 'MUSTER'"), 1);
}

}  // namespace
}  // namespace ktr
