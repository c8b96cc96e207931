// The panic alert: reading its settings, when the banner shows the button, and what a press
// sends within the limit, on a real database with the application's clock fixed and the dialogs
// answered by the test.

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

#include "keltrin2/base/panic_alert_settings.h"
#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/database/current_location.h"
#include "keltrin2/test_support/counting_vibration.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/server_requests.h"

namespace ktr::page_testing {
namespace {

using ktr::s;

// QJsonDocument::fromJson takes an object or an array at the top level, so a bare fragment such as
// true or "x" is wrapped as the member v and taken out again.
QJsonValue jsonValue(const char* json) {
  return QJsonDocument::fromJson(QByteArray("{\"v\": ") + json + "}").object().value(s("v"));
}

TEST(PanicAlertSettingsTest, FlagsAndNumbersAreReadTolerantly) {
  // Of the numbers only 1 counts as on: 2 is off, just like 0. Text is on as "1" or as "true" in
  // either case, while "yes" is off.
  const std::pair<const char*, bool> flags[] = {
      {"true", true},    {"false", false}, {"1", true},       {"2", false},     {"0", false},
      {"\"TRUE\"", true}, {"\"true\"", true}, {"\"1\"", true}, {"\"yes\"", false}, {"null", false},
  };
  for (const auto& [json, expected] : flags) EXPECT_EQ(PanicAlertSettings::readFlag(jsonValue(json)), expected) << json;
  // Undefined is what QJsonObject::value returns for a key that is absent, so this covers a flag
  // left out of the settings.
  EXPECT_FALSE(PanicAlertSettings::readFlag(QJsonValue(QJsonValue::Undefined)));

  // A number may come as text. What cannot be read as one gives -1, and that includes true, which
  // is not taken as 1.
  const std::pair<const char*, double> numbers[] = {
      {"3", 3}, {"2.5", 2.5}, {"\"2.5\"", 2.5}, {"\"10\"", 10}, {"\"x\"", -1}, {"true", -1}, {"null", -1},
  };
  for (const auto& [json, expected] : numbers) {
    EXPECT_DOUBLE_EQ(PanicAlertSettings::readNumber(jsonValue(json)), expected) << json;
  }

  // The flags come in mixed forms on purpose. confirm_panic_alert_before_sending is left out and
  // must read as off, and the extra key f1 must not stop the rest from being read.
  const std::optional<PanicAlertSettings> settings = PanicAlertSettings::fromJson(
      s(R"({"vibrate_on_trigger": 1, "confirm_panic_alert_after_sending": "true", "on_screen_button": "TRUE",
            "set_limit_for_sending_panic_alerts": true, "panic_trigger_interval": "2.5",
            "max_number_of_panic_alerts_in_interval": 3, "f1": true})"));
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->vibrate);
  EXPECT_TRUE(settings->confirmAfter);
  EXPECT_FALSE(settings->confirmBefore);
  EXPECT_TRUE(settings->limitEnabled);
  EXPECT_TRUE(settings->showButton);
  EXPECT_DOUBLE_EQ(settings->intervalMinutes, 2.5);
  EXPECT_DOUBLE_EQ(settings->maxAlerts, 3);
  // Empty text, an array, a bare word and an object without its closing brace all give no settings
  // at all, rather than settings with defaults.
  for (const char* notAnObject : {"", "[1, 2]", "on_screen_button", "{\"on_screen_button\": true"}) {
    EXPECT_FALSE(PanicAlertSettings::fromJson(s(notAnObject))) << notAnObject;
  }
}

TEST(PanicAlertSettingsTest, TheLimitTextTellsTheTimeLeftInWholeUnits) {
  // The time left is in milliseconds and is cut down to whole seconds: 61'999 is 61 seconds, so 1
  // minute and 1 second, where rounding would give 2 seconds. A part that is zero is left out, and
  // a 1 takes the singular.
  const std::pair<std::optional<qint64>, const char*> cases[] = {
      {330'000, "Panic alert limit reached. Time left: 5 minutes and 30 seconds"},
      {60'000, "Panic alert limit reached. Time left: 1 minute"},
      {61'999, "Panic alert limit reached. Time left: 1 minute and 1 second"},
      {45'000, "Panic alert limit reached. Time left: 45 seconds"},
      {1'000, "Panic alert limit reached. Time left: 1 second"},
      {125'000, "Panic alert limit reached. Time left: 2 minutes and 5 seconds"},
      // No lock-out was ever started (a maximum below 1): the text alone.
      {std::nullopt, "Panic alert limit reached. Time left:"},
  };
  for (const auto& [remaining, text] : cases) {
    EXPECT_EQ(panic_alert::buildPanicLimitMessage(remaining), s(text)) << (remaining ? *remaining : -1);
  }
}

// The alert's counter and lock-out are reached through free functions, not through an object the
// fixture owns. They would carry over from one test to the next, so they are reset on both sides
// of each test.
class PanicAlertTest : public PageTestWorld {
 protected:
  void SetUp() override {
    PageTestWorld::SetUp();
    app_testing::fixClock(now_);
    panic_alert::resetForTests();
    // The alert is given the counting vibrator through the plugin registry. GoogleTest makes a new
    // fixture for each test, so the buzzes start afresh each time.
    PlatformPlugins::replace<vane::Vibration>(vibration_);
  }
  void TearDown() override {
    panic_alert::resetForTests();
    PageTestWorld::TearDown();
  }

  // The switch for the alert and the JSON with its details are two separate preferences. Both
  // writes have finished when this returns, so the next press sees them, and a later call replaces
  // both.
  void configure(const char* settings, bool enabled = true) {
    run(prefs().setBool(s("enable_panic_alert"), enabled));
    run(prefs().setString(s("panic_alert_settings"), s(settings)));
  }
  // The press runs to its end inside run, so the answer to any dialog it opens has to be in
  // queuedChoices before this is called.
  void press() { run(panic_alert::sendPanicAlert(Mode::exit)); }
  static int alertsLogged() {
    return int(select(s("SELECT id FROM activity_log WHERE request = 'PANIC_ALERT'")).size());
  }
  // Dialogs stay in the list after they are answered, so this gives every message since the list
  // was last cleared, oldest first.
  QStringList dialogMessages() const {
    QStringList messages;
    for (const auto& dialog : ui_->dialogs) messages << dialog.content.message;
    return messages;
  }

  QDateTime now_ = QDateTime(QDate(2025, 3, 14), QTime(9, 0, 0));
  std::shared_ptr<app_testing::CountingVibration> vibration_ = std::make_shared<app_testing::CountingVibration>();
};

TEST_F(PanicAlertTest, TheButtonShowsOnlyWhenTheAlertIsOnAndItsSettingsSayso) {
  const struct {
    bool enabled;
    const char* settings;
    bool shown;
  } cases[] = {
      {true, R"({"on_screen_button": "TRUE"})", true},
      {true, R"({"on_screen_button": 1})", true},
      {true, R"({"on_screen_button": 2})", false},
      {true, R"({"vibrate_on_trigger": true})", false},
      {false, R"({"on_screen_button": true})", false},
      {true, "", false},
      {true, "not json", false},
  };
  // The profile passed is a default one in every case, so the result varies only with the two
  // preferences. The fifth row shows that the switch wins over a button that is turned on.
  for (const auto& c : cases) {
    configure(c.settings, c.enabled);
    EXPECT_EQ(panic_alert::onScreenPanicAlertButtonEnabled(ReaderProfileModel()), c.shown) << c.settings;
  }
}

TEST_F(PanicAlertTest, AnAlertOffEmptyOrUnreadableSendsNothing) {
  // The first pair has good settings with the switch off, and the last is valid JSON but not an
  // object. The checks after the loop cover all three presses together.
  for (const auto& [settings, enabled] :
       {std::pair{R"({"on_screen_button": true})", false}, std::pair{"", true}, std::pair{"[true]", true}}) {
    configure(settings, enabled);
    press();
  }
  EXPECT_EQ(alertsLogged(), 0);
  EXPECT_TRUE(ui_->dialogs.empty());
  EXPECT_EQ(vibration_->buzzes, 0);
}

TEST_F(PanicAlertTest, APressQueuesTheAlertForTheCurrentDoorAndTheBannersMode) {
  configure(R"({"on_screen_button": true, "vibrate_on_trigger": "1", "confirm_panic_alert_after_sending": true})");
  ui_->queuedChoices.push_back(DialogChoice::positive);
  press();
  const DbRows queued = select(s("SELECT request, door_id, enter_exit, message_content FROM activity_queue"));
  ASSERT_EQ(queued.size(), 1);
  EXPECT_EQ(queued.first().value(s("request")).toString(), s("PANIC_ALERT"));
  EXPECT_EQ(queued.first().value(s("door_id")).toLongLong(), getCurrentDoorId());
  // The expected number is taken from a request built with the same mode that press uses, so the
  // test does not fix the encoding itself. The other arguments do not matter here.
  EXPECT_EQ(queued.first().value(s("enter_exit")).toInt(), PanicAlertServerRequest(1, Mode::exit, {}).enterExit);
  EXPECT_EQ(queued.first().value(s("message_content")).toString(), s("Panic Alert Triggered"));
  EXPECT_EQ(alertsLogged(), 1);
  EXPECT_EQ(vibration_->buzzes, 1);
  // The notice after it says it was recorded, not that the server has it.
  EXPECT_EQ(dialogMessages(), QStringList{s("The panic alert was recorded and goes to the server as soon as it can be "
                                            "reached.")});

  // Without a vibrator the alert still goes.
  PlatformPlugins::replace<vane::Vibration>(nullptr);
  // The notice after sending is still configured, so the second press needs an answer of its own.
  ui_->queuedChoices.push_back(DialogChoice::positive);
  press();
  EXPECT_EQ(alertsLogged(), 2);
}

TEST_F(PanicAlertTest, ThePressThatReachesTheLimitLocksTheAlertOutUntilItsTimerEnds) {
  // A lock-out minute lasts 300 ms here: the ten of them leave 3 s for the refused press.
  panic_alert::setLockoutMinute(std::chrono::milliseconds(300));
  configure(R"({"set_limit_for_sending_panic_alerts": true, "max_number_of_panic_alerts_in_interval": 3,
                "panic_trigger_interval": 10})");
  // The third press brings the counter to the maximum of 3. It is still sent, and it is the one
  // that starts the lock-out.
  for (int i = 0; i < 3; ++i) press();
  EXPECT_EQ(alertsLogged(), 3);
  EXPECT_TRUE(panic_alert::isLockoutRunning());

  // The text follows the fixed clock: 10 minutes less 4:30 leaves 330 seconds. The lock-out itself
  // ends by a real timer, so moving this clock does not release it.
  app_testing::fixClock(now_.addSecs(4 * 60 + 30));
  ui_->queuedChoices.push_back(DialogChoice::positive);
  press();
  EXPECT_EQ(alertsLogged(), 3) << "refused at the limit";
  EXPECT_EQ(panic_alert::alertCounter(), 3) << "a refused press does not count";
  ASSERT_EQ(ui_->dialogs.size(), 1u);
  EXPECT_EQ(ui_->dialogs.front().content.title, s("Panic alert"));
  EXPECT_EQ(ui_->dialogs.front().content.message, s("Panic alert limit reached. Time left: 5 minutes and 30 seconds"));
  EXPECT_EQ(ui_->dialogs.front().content.textPositive, s("OK"));

  // Ten of the test's minutes later the timer has counted back to 0.
  ASSERT_TRUE(keltrin::testing::spinUntil([] { return !panic_alert::isLockoutRunning(); }, 15000));
  // The counter returns to 0 with the end of the lock-out, which is why the next press is sent as
  // the fourth alert.
  EXPECT_EQ(panic_alert::alertCounter(), 0);
  press();
  EXPECT_EQ(alertsLogged(), 4);
}

TEST_F(PanicAlertTest, ADeclinedAlertStillCountsAndAnUnreadableMaximumRefusesEveryPress) {
  configure(R"({"confirm_panic_alert_before_sending": "true", "set_limit_for_sending_panic_alerts": true,
                "max_number_of_panic_alerts_in_interval": 5, "panic_trigger_interval": 10})");
  // The first press is declined and the second confirmed. With a maximum of 5, neither comes near
  // the limit.
  ui_->queuedChoices = {DialogChoice::negative, DialogChoice::positive};
  press();
  press();
  ASSERT_EQ(ui_->dialogs.size(), 2u);
  EXPECT_EQ(ui_->dialogs.front().content.message, s("Send a panic alert?"));
  EXPECT_EQ(ui_->dialogs.front().content.textPositive, s("Yes"));
  EXPECT_EQ(ui_->dialogs.front().content.textNegative, s("No"));
  EXPECT_EQ(alertsLogged(), 1) << "only the confirmed one is sent";
  EXPECT_EQ(panic_alert::alertCounter(), 2) << "the declined one counts too";

  panic_alert::resetForTests();
  // The two confirmation dialogs are dropped so that the messages checked below come from the next
  // two presses alone.
  ui_->dialogs.clear();
  // The maximum "x" reads as -1, which the counter has already passed at the first press. No
  // lock-out was started, so the message has no time to give.
  configure(R"({"set_limit_for_sending_panic_alerts": true, "max_number_of_panic_alerts_in_interval": "x"})");
  ui_->queuedChoices = {DialogChoice::positive, DialogChoice::positive};
  press();
  press();
  // This one row is the confirmed alert from the first half; the two refused presses add none.
  EXPECT_EQ(alertsLogged(), 1);
  EXPECT_EQ(dialogMessages(), QStringList(2, s("Panic alert limit reached. Time left:")));
}

// In demo mode the alert stays in the demo history: nothing is queued for a server.
TEST_F(PanicAlertTest, InDemoModeTheAlertGoesToTheDemoHistoryOnly) {
  configure(R"({"on_screen_button": true})");
  DatabaseFfi& demo = enterDemoMode();
  // Entering demo mode copies no profile here: the settings stay as configured.
  configure(R"({"on_screen_button": true})");
  press();
  // The demo database is queried directly, because select and alertsLogged read the regular one,
  // which must stay without the alert.
  EXPECT_EQ(demo.rawQuery(s("SELECT id FROM activity_log WHERE request = 'PANIC_ALERT'")).size(), 1);
  EXPECT_TRUE(select(s("SELECT id FROM activity_queue")).isEmpty());
  EXPECT_EQ(alertsLogged(), 0);
}

}  // namespace
}  // namespace ktr::page_testing
