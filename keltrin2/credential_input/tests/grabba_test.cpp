// The scanner sled behind its channels, with a fake sled and a fake monotonic clock: the
// timeline of repeated reads, the error and connection events, malformed events, licence reads,
// the handshake; this desktop's answer without a sled; and the sled's settings screen.

#include <gtest/gtest.h>

#include <chrono>

#include "keltrin2/localization/app_localizations.h"

#include "keltrin2/base/tests/page_test_world.h"
#include "keltrin2/credential_input/grabba_listener.h"
#include "keltrin2/credential_input/grabba_settings_page_state.h"
#include "keltrin2/credential_input/testing/fake_credential_inputs.h"
#include "keltrin2/ui_kit/testing/fake_ui_services.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/event_loop.h"

namespace ktr {
namespace {

using credential_testing::FakeDocumentComponent;
using credential_testing::FakeSled;
using page_testing::processEvents;
using page_testing::run;

using ktr::s;
QString tr(const char* key) { return AppLocalizations::translate(QString::fromLatin1(key)); }

// Runs the real listener against the fake channels. The listener and the channels are shared by
// the whole process, so they are reset before and after each test; what the listener publishes is
// collected in read_ and connection_ for the tests to compare.
class GrabbaTest : public page_testing::PageTestWorld {
 protected:
  void SetUp() override {
    PageTestWorld::SetUp();
    PlatformChannels::resetForTests();
    GrabbaListener::instance().reset();
    // The time stands still until scanAt sets nowMs_, so the repeat window is tested without
    // waiting.
    GrabbaListener::instance().setMonotonicClock([this] { return nowMs_; });
    Navigator::registerScreen(s("GrabbaSettings"), QUrl(s("qrc:/test/GrabbaSettings.qml")));
    reads_ = BadgeScanStream::instance().badgeScanStream().listen([this](const BadgeScanData& read) { read_ << read; });
    connections_ = GrabbaConnectionStream::instance().grabbaConnectionStatusStream().listen(
        [this](const QString& text) { connection_ << text; });
  }
  void TearDown() override {
    GrabbaListener::instance().reset();
    Navigator::unregisterScreen(s("GrabbaSettings"));
    PlatformChannels::resetForTests();
    PageTestWorld::TearDown();
  }

  // Sends one proxcard read at the given time and lets it be delivered. Badge and raw text go into
  // the inner JSON unescaped, so they must hold no quotes or backslashes; FakeSled::send escapes
  // that JSON as a whole. A failed assertion here leaves only this helper, not the test.
  void scanAt(qint64 ms, FakeSled& sled, const QString& badge, const QString& raw = s("raw")) {
    nowMs_ = ms;
    ASSERT_TRUE(sled.send(s("scan"), s(R"({"badge_type":"proxcard","badge_data":"%1","raw_data":"%2"})").arg(badge, raw)));
    processEvents();
  }
  QStringList published() const {
    QStringList badges;
    for (const BadgeScanData& read : read_) badges << read.badgeData;
    return badges;
  }

  qint64 nowMs_ = 0;
  QList<BadgeScanData> read_;
  QStringList connection_;
  // The subscriptions are declared after the lists, so they are destroyed first, before the lists
  // their callbacks write to.
  vane::EventStream<BadgeScanData>::Subscription reads_;
  vane::EventStream<QString>::Subscription connections_;
};

TEST_F(GrabbaTest, ABadgeHeldAtTheSledIsPublishedOnceWhileItsRepeatsComeWithinThreeSeconds) {
  FakeSled sled;
  // The sled must exist by now: its constructor installs the stream handler that this subscription
  // reaches.
  GrabbaListener::instance().set(true);
  ASSERT_TRUE(sled.listening());
  scanAt(0, sled, s("A"));
  scanAt(2000, sled, s("A"));
  scanAt(4000, sled, s("A"));
  // The window runs from the last read, not the last published one. The read at 4000 comes 4 s
  // after the published one but 2 s after the repeat at 2000, so it is held back; 7500 is 3.5 s
  // after 4000 and gets through.
  scanAt(7500, sled, s("A"));
  EXPECT_EQ(published(), (QStringList{s("A"), s("A")})) << "0 s and 7.5 s";

  read_.clear();
  scanAt(20000, sled, s("A"));
  scanAt(20500, sled, s("B"));
  // Only 1 s after the last A, yet published: B came in between, and a read is compared with the
  // latest badge alone.
  scanAt(21000, sled, s("A"));
  EXPECT_EQ(published(), (QStringList{s("A"), s("B"), s("A")}));

  // "0" is dropped and leaves the window alone: A within 3 s of the last A is still a repeat.
  read_.clear();
  scanAt(30000, sled, s("C"));
  scanAt(31000, sled, s("0"));
  scanAt(32000, sled, s("C"));
  EXPECT_EQ(published(), QStringList{s("C")});
  ASSERT_EQ(read_.size(), 1);
  EXPECT_EQ(read_.first().badgeType, s("proxcard"));
  EXPECT_EQ(read_.first().rawData, s("raw"));
  EXPECT_FALSE(read_.first().isError);
  EXPECT_FALSE(read_.first().extraData);
}

TEST_F(GrabbaTest, AnEmptyReadIsPublishedAsAnError) {
  FakeSled sled;
  GrabbaListener::instance().set(true);
  // An empty badge is passed on as an error, while the "0" of the test above vanishes without a
  // trace.
  scanAt(0, sled, QString());
  ASSERT_EQ(read_.size(), 1);
  EXPECT_TRUE(read_.first().isError);
}

TEST_F(GrabbaTest, ErrorEventsBecomeErrorReadsExceptTimeouts) {
  FakeSled sled;
  GrabbaListener::instance().set(true);
  struct Case {
    const char* scanType;
    const char* errorText;
    // No value means that nothing may be published; an empty string means an error read with an
    // empty text. The timeouts are recognised in any letter case and inside a longer text. For the
    // others the scan type picks the text, so the sled's own "swipe failed" does not reach
    // errorText.
    std::optional<QString> published;
  } cases[] = {
      {"rfid", "read TimeOut", std::nullopt},
      {"barcode", "TIMEOUT", std::nullopt},
      {"rfid", "no card", s("No\nBadge\nFound")},
      {"barcode", "no code", s("No\nBarcode\nFound")},
      {"magstripe", "swipe failed", QString()},
  };
  for (const Case& test : cases) {
    read_.clear();
    sled.send(s("error"), s(R"({"scan_type":"%1","error_text":"%2"})").arg(s(test.scanType), s(test.errorText)));
    processEvents();
    if (!test.published) {
      EXPECT_TRUE(read_.isEmpty()) << test.errorText;
      continue;
    }
    ASSERT_EQ(read_.size(), 1) << test.errorText;
    EXPECT_TRUE(read_.first().isError);
    EXPECT_EQ(read_.first().errorText, *test.published);
    EXPECT_EQ(read_.first().badgeData, QString());
  }
}

TEST_F(GrabbaTest, ConnectionEventsArePublishedAndAReconnectionGetsTheScanMode) {
  FakeSled sled;
  // Differs from the default of true, so the argument checked at the end can only come from the
  // stored preference.
  run(prefs().setBool(s("grabba_continues_scan"), false));
  GrabbaListener::instance().set(true);
  processEvents();
  // The calls made by starting have run by now; clearing them leaves only those caused by the
  // connection events.
  sled.calls.clear();
  sled.send(s("connection"), s(R"({"grabba_driver_opened":true})"));
  processEvents();
  EXPECT_EQ(connection_.last(), s(R"({"grabba_driver_opened":true})"));
  EXPECT_TRUE(sled.methods().isEmpty()) << "not connected: no scan mode";
  sled.send(s("connection"), s(R"({"grabba_connected":true})"));
  processEvents();
  ASSERT_EQ(sled.methods(), QStringList{s("scan_type")});
  EXPECT_EQ(sled.calls.back().arguments.toMap().value(s("continues_grabba_scan")), QVariant(false));
}

TEST_F(GrabbaTest, StartingSendsTheSdkTypeAndShakesHands) {
  FakeSled sled;
  run(prefs().setString(s("grabba_sdk_type"), s("new_sdk")));
  // Answers are used up in the order of the calls: null for the SDK type, the status for the
  // connection check. The third call, scan_type, finds the script empty and gets null as well.
  sled.answer(QVariant());  // setGrabbaSdkType
  sled.answer(s(R"({"grabba_connected":true,"grabba_driver_opened":true})"));
  // The sled answers at once; only a starved machine could outlast a limit, and that is not what
  // this test is about (the next one is).
  GrabbaListener::instance().setHandshakeTimeout(std::chrono::hours(1));
  GrabbaListener::instance().set(true);
  // Each call waits for the answer to the one before, so the test spins until the third has
  // arrived instead of counting on one round of events.
  ASSERT_TRUE(keltrin::testing::spinUntil([&] { return sled.calls.size() >= 3; }, 60000))
      << sled.methods().join(u',').toStdString();
  processEvents();
  EXPECT_EQ(sled.methods(), (QStringList{s("setGrabbaSdkType"), s("checkGrabbaConnection"), s("scan_type")}));
  EXPECT_EQ(sled.calls.front().arguments.toMap().value(s("sdk_type")).toString(), s("new_sdk"));
  // Nothing was stored under this preference, so the value sent is the default.
  EXPECT_EQ(sled.calls.back().arguments.toMap().value(s("continues_grabba_scan")), QVariant(true));
  EXPECT_EQ(connection_, QStringList{s(R"({"grabba_connected":true,"grabba_driver_opened":true})")});
}

TEST_F(GrabbaTest, AHandshakeThatNeverAnswersIsGivenUp) {
  FakeSled sled;
  sled.holdAnswers = true;
  GrabbaListener::instance().setHandshakeTimeout(std::chrono::milliseconds(20));
  GrabbaListener::instance().set(true);
  // Real time, four times the limit of 20 ms, so the handshake has run out by the checks.
  keltrin::testing::spinFor(80);
  EXPECT_TRUE(connection_.isEmpty());
  // Giving up on the handshake does not end the subscription: a sled that never answers calls can
  // still send events.
  EXPECT_TRUE(GrabbaListener::instance().isListening());
}

TEST_F(GrabbaTest, AMalformedEventIsReportedAndTheListenerGoesOn) {
  FakeSled sled;
  GrabbaListener::instance().set(true);
  // Each event breaks at a deeper level: text that is not JSON, a scan without data, data without
  // its fields, and a badge type that is a number instead of a string.
  for (const char* event : {"not json", R"({"event_type":"scan"})", R"({"event_type":"scan","event_data":"{}"})",
                            R"({"event_type":"scan","event_data":"{\"badge_type\":1,\"badge_data\":\"A\",\"raw_data\":\"\"}"})"}) {
    sled.sendRaw(s(event));
    processEvents();
  }
  EXPECT_TRUE(read_.isEmpty());
  // A lower bound, because starting the listener may add reports of its own to the four.
  EXPECT_GE(ErrorReportingService::instance().recentReports().size(), 4);
  scanAt(0, sled, s("42"));
  EXPECT_EQ(published(), QStringList{s("42")});
}

TEST_F(GrabbaTest, ALicenceReadCarriesItsDocumentOrPassesOnAsRead) {
  FakeSled sled;
  GrabbaListener::instance().set(true);
  // No document component exists yet, so the licence cannot be parsed and its text is passed on as
  // the badge. The component built below takes over for the next read.
  scanAt(0, sled, s("@ANSI 1"));
  ASSERT_EQ(read_.size(), 1);
  EXPECT_EQ(read_.first().badgeData, s("@ANSI 1")) << "unparsed on the desktop";
  EXPECT_FALSE(read_.first().extraData);

  FakeDocumentComponent component;
  component.answer(QVariantMap{{s("LicenseNumber"), s("D5")}, {s("IssuedBy"), s("NV")}, {s("FirstName"), s("Ada")}});
  // The badge is the issuer followed by the licence number, "NV" and "D5" giving "NVD5". The raw
  // data remains that of the sled's event.
  scanAt(10000, sled, s("@ANSI 2"));
  ASSERT_EQ(read_.size(), 2);
  EXPECT_EQ(read_.last().badgeData, s("NVD5"));
  ASSERT_TRUE(read_.last().extraData);
  EXPECT_EQ(read_.last().extraData->value(s("firstName")), s("Ada"));
  EXPECT_EQ(read_.last().rawData, s("raw"));
}

TEST_F(GrabbaTest, WithoutASledStartingReportsAndNothingElseHappens) {
  GrabbaListener::instance().set(true);
  processEvents();
  EXPECT_TRUE(read_.isEmpty());
  EXPECT_TRUE(connection_.isEmpty());
  EXPECT_FALSE(ErrorReportingService::instance().recentReports().isEmpty()) << "the failing calls are reported";
  // Stopping has to work even though no subscription ever reached a sled.
  GrabbaListener::instance().set(false);
  EXPECT_FALSE(GrabbaListener::instance().isListening());
}

TEST_F(GrabbaTest, StoppingAndRestartingTheSubscription) {
  FakeSled sled;
  GrabbaListener::instance().restartListening();
  EXPECT_EQ(sled.listens, 0) << "not listening: nothing to restart";
  GrabbaListener::instance().set(true);
  GrabbaListener::instance().restartListening();
  // One listen from set(true) and one from the restart.
  EXPECT_EQ(sled.listens, 2);
  EXPECT_TRUE(sled.listening());
  GrabbaListener::instance().set(false);
  EXPECT_FALSE(sled.listening());
  // Cancelling took the fake's sink away, so send has nowhere to deliver and says so.
  EXPECT_FALSE(sled.send(s("scan"), s("{}")));
}

TEST_F(GrabbaTest, TheConnectionStatusOfAConnectionText) {
  struct Case {
    const char* text;
    GrabbaConnection status;
  } cases[] = {
      {"", GrabbaConnection::NOT_SUPPORTED},
      {R"({"grabba_connected":true})", GrabbaConnection::NO_DRIVER},
      {R"({"grabba_driver_opened":"true","grabba_connected":true})", GrabbaConnection::NO_DRIVER},
      {R"({"grabba_driver_opened":true})", GrabbaConnection::DISCONNECTED},
      {R"({"grabba_driver_opened":true,"grabba_connected":true})", GrabbaConnection::CONNECTED},
  };
  // The driver is judged before the connection, so a connected sled without an opened driver is
  // still NO_DRIVER. The flag must be a JSON boolean: the string "true" does not count as opened.
  for (const Case& test : cases) {
    EXPECT_EQ(GrabbaListener::getGrabbaConnectionStatus(s(test.text)), test.status) << test.text;
  }
}

// --- The settings screen -----------------------------------------------------------------------

class GrabbaSettingsTest : public GrabbaTest {
 protected:
  // Puts the screen into the navigator, then starts its state and lets the first status answer
  // come in. Answers must be queued on the sled before this call, because the status check made
  // here uses them up.
  GrabbaSettingsPageState& open() {
    Navigator::instance().reset(ScreenRequest{s("GrabbaSettings"), {}, {}}, QString(routes::kGrabbaSettings));
    page_ = std::make_unique<GrabbaSettingsPageState>();
    page_->start();
    processEvents();
    return *page_;
  }
  std::unique_ptr<GrabbaSettingsPageState> page_;
};

TEST_F(GrabbaSettingsTest, WithoutASledTheRowsSayClosedAndNotAvailableAndNothingCanBeTriggered) {
  GrabbaSettingsPageState& page = open();
  EXPECT_EQ(page.driverText(), tr("grabba_driver_") + s(" ") + tr("closed"));
  EXPECT_EQ(page.readerText(), tr("grabba_reader_") + s(" ") + tr("disconnected"));
  for (const QString& value : {page.modelText(), page.buildNumber(), page.driverVersion(), page.platform(),
                               page.batteryLevel()}) {
    EXPECT_EQ(value, s("N/A"));
  }
  EXPECT_FALSE(page.proxcardTriggerEnabled());
  EXPECT_FALSE(page.barcodeTriggerEnabled());
  EXPECT_FALSE(ErrorReportingService::instance().recentReports().isEmpty());
  page.checkConnectionWithToast();
  processEvents();
  EXPECT_TRUE(ui_->toasts.isEmpty()) << "a sled that does not answer shows nothing new";
}

TEST_F(GrabbaSettingsTest, TheRowsShowWhatTheSledReports) {
  FakeSled sled;
  // The proxcard trigger needs a connected sled and continuous scanning off; with the default left
  // on, it would stay disabled below.
  run(prefs().setBool(s("grabba_continues_scan"), false));
  // Unlike the listener's start, the page asks for the status first, so no null for the SDK type
  // precedes this answer. The values cover the clean-up: " G5 " is trimmed, the number 80 becomes
  // text, and the empty platform shows as N/A.
  sled.answer(s(R"({"grabba_connected":true,"grabba_driver_opened":true,"grabba_driver_status":"  ",)"
                R"("grabba_connection_status":"connected","model":" G5 ","battery_level":80,"platform":""})"));
  GrabbaSettingsPageState& page = open();
  EXPECT_TRUE(page.sledConnected());
  EXPECT_EQ(page.driverText(), tr("grabba_driver_") + s(" ") + tr("closed")) << "a blank status";
  EXPECT_EQ(page.readerText(), tr("grabba_reader_") + s(" connected"));
  EXPECT_EQ(page.modelText(), s("G5"));
  EXPECT_EQ(page.platform(), s("N/A"));
  EXPECT_EQ(page.batteryLevel(), s("80"));
  EXPECT_TRUE(page.proxcardTriggerEnabled());
  EXPECT_TRUE(page.barcodeTriggerEnabled());

  page.setConnectionData(s(R"({"grabba_connected":false,"battery_level":80})"), false);
  EXPECT_EQ(page.batteryLevel(), s("N/A")) << "not connected";
}

TEST_F(GrabbaSettingsTest, TheTriggersFollowTheSdkAndTheScanMode) {
  FakeSled sled;
  sled.answer(s(R"({"grabba_connected":true})"));
  GrabbaSettingsPageState& page = open();
  EXPECT_TRUE(page.continuousScan()) << "on by default";
  EXPECT_FALSE(page.proxcardTriggerEnabled()) << "continuous scanning";
  EXPECT_TRUE(page.barcodeTriggerEnabled());

  page.chooseSdkType(s("new_sdk"));
  processEvents();
  EXPECT_FALSE(page.barcodeTriggerEnabled());
  EXPECT_FALSE(page.sledConnected()) << "the connection data is cleared";
  EXPECT_EQ(prefs().getString(s("grabba_sdk_type")), s("new_sdk"));
  EXPECT_TRUE(sled.methods().contains(s("setGrabbaSdkType")));
  page.setConnectionData(s(R"({"grabba_connected":true})"), false);
  EXPECT_FALSE(page.barcodeTriggerEnabled()) << "the new SDK has no barcode trigger, even connected";

  sled.calls.clear();
  // Turning it off takes effect without a dialog; turning it on asks first, as the next test
  // shows.
  page.setContinuousScan(false);
  processEvents();
  EXPECT_TRUE(page.proxcardTriggerEnabled());
  // With a fallback of true, false can only be a stored value, not a missing one.
  EXPECT_FALSE(prefs().getBoolWithDefault(s("grabba_continues_scan"), true));
  EXPECT_EQ(sled.methods(), QStringList{s("scan_type")});
  page.triggerProxcard();
  processEvents();
  EXPECT_EQ(sled.methods().last(), s("triggerProxcard"));
}

TEST_F(GrabbaSettingsTest, TurningContinuousScanOnAsksFirst) {
  run(prefs().setBool(s("grabba_continues_scan"), false));
  GrabbaSettingsPageState& page = open();
  // Used up in order: the first dialog is cancelled and the second confirmed, so the same request
  // is seen both refused and carried out.
  ui_->queuedChoices = {DialogChoice::negative, DialogChoice::positive};
  page.setContinuousScan(true);
  processEvents();
  ASSERT_EQ(ui_->dialogs.size(), 1u);
  EXPECT_EQ(ui_->dialogs[0].content.title, tr("continues_proxcard_scan"));
  EXPECT_EQ(ui_->dialogs[0].content.message, tr("grabba_battery_warning"));
  EXPECT_FALSE(page.continuousScan()) << "cancel changes nothing";
  page.setContinuousScan(true);
  processEvents();
  EXPECT_TRUE(page.continuousScan());
  EXPECT_TRUE(prefs().getBool(s("grabba_continues_scan")));
}

TEST_F(GrabbaSettingsTest, TheLastTagIsEveryReadOfTheStream) {
  GrabbaSettingsPageState& page = open();
  scan(s("4242"));
  EXPECT_EQ(page.lastTag(), s("raw_keyboard_input : 4242"));
  page.setShowRawData(true);
  processEvents();
  EXPECT_TRUE(prefs().getBool(s("grabba_show_raw_data")));
  // Badge and raw data differ on purpose: the row now has to show "0x4D" after the type, where the
  // earlier setting would have given "77".
  BadgeScanStream::instance().setBadgeData({.badgeType = s("proxcard"), .badgeData = s("77"), .rawData = s("0x4D")});
  processEvents();
  EXPECT_EQ(page.lastTag(), s("proxcard : 0x4D"));
}

}  // namespace
}  // namespace ktr
