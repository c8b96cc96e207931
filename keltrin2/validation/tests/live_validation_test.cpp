// The live validator against the server simulator on 127.0.0.1: the server's message id decides,
// the holder's interval at the door asks for a fingerprint, a PIN or both, every way the server
// can fail makes the reader decide itself with the same ids, and the finished outcome is queued
// with its message id and whether it was decided online.

#include <gtest/gtest.h>

#include "ktr_server_sync/server/activity_upload.h"

#include <memory>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/services/fingerprint_listener.h"
#include "keltrin2/validation/live_validation.h"
#include "keltrin2/validation/tests/validation_test_world.h"
#include "ktr_server_sync/server/server_details.h"
#include "tools/sim_server/enrollment_endpoints.h"
#include "tools/sim_server/sim_server.h"

namespace ktr {
namespace {

using namespace validation_testing;
using keltrin::sim::LiveActivityEndpoint;

constexpr qint64 kTimezone = 30;

// A sensor that answers as a test tells it.
class FakeFingerprintListener final : public FingerprintListener {
 public:
  // A wrong finger and a time-out both come back without success. Only the message differs, and
  // from it the validator has to tell id 514 from id 513.
  enum class Answer { match, wrong, timeOut };
  QCoro::Task<bool> initialize() override { co_return ready; }
  QCoro::Task<QVariantMap> startOneToOneFingerPrintMatch(qint64, QStringList templates) override {
    ++matches;
    // The templates are kept so that a test can check that the holder's own were handed to the
    // sensor.
    lastTemplates = templates;
    switch (answer) {
      case Answer::match:
        co_return QVariantMap{{s("success"), true}};
      case Answer::wrong:
        co_return QVariantMap{{s("success"), false}, {s("message"), s("No match")}};
      case Answer::timeOut:
        co_return QVariantMap{{s("success"), false}, {s("message"), s("Capture Timed Out")}};
    }
    // No enumerator gets here; the line gives the coroutine a result should answer hold any other
    // value.
    co_return QVariantMap{};
  }
  void stop() override { ++stops; }
  QCoro::Task<QVariantMap> startFingerPrintEnrollment() override { co_return QVariantMap{}; }

  bool ready = true;
  Answer answer = Answer::match;
  int matches = 0;
  int stops = 0;
  QStringList lastTemplates;
};

// A read runs in two stages here. validateBadge() asks the simulator, or decides offline, and may
// leave a fingerprint or PIN step open; setValidationStatusAndUpdateResult() then turns the final
// record into a status, a sound and a queued activity.
class LiveValidatorTest : public SoundingValidationTest {
 protected:
  void SetUp() override {
    SoundingValidationTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so a server that did not start is
    // reported once and not as a string of offline decisions.
    ASSERT_TRUE(sim_.start({}));
    endpoint_ = std::make_unique<LiveActivityEndpoint>(sim_);
    endpoint_->setRejectBadDigest(false);
    // The port is known only once the simulator runs, so the connection data has to be stored
    // after the start.
    run(ServerDetails::instance().setServerData(s("1.0"), s("guid-live"), s("127.0.0.1"), sim_.port(), s("http"), false));
    run(prefs().setInt(s("online_timeout"), 2000));
    run(prefs().setString(s("verification_methods"), s("readers;times")));
    // These are the texts the operator gets to see, by message id. The 6 in external_data comes
    // out as highSecurityReason in the tests that check the status.
    for (const auto& [id, text, status] : std::initializer_list<std::tuple<int, const char*, int>>{
             {2, "Unknown card", 6},  {5, "Access refused", 6}, {8, "No permission", 6},
             {9, "Wrong reader", 6},  {11, "Outside hours", 6}, {12, "PIN timed out", 6},
             {13, "Wrong PIN", 6},    {514, "Wrong finger", 6}, {538, "Badge blocked", 6},
             {602, "PIN cancelled", 6}, {603, "Fingerprint unavailable", 6}}) {
      insert(s("validation_messages"),
             {{s("message_id"), id}, {s("message"), s(text)}, {s("external_data"), QString::number(status)}});
    }
    // Ada may pass this reader and the door's entry reader all day, under the interval's extra
    // validations.
    insert(s("timezones"), {{s("id"), kTimezone}, {s("name"), s("Day")}, {s("external_data"), s("")}});
    // Only Wednesday is switched on, so the test world's now() has to fall on one. The date
    // 2024-01-01 was a Monday, so it is the time of day that counts in these two columns.
    insert(s("timezone_intervals"), {{s("timezone_id"), kTimezone},
                                     {s("start_time"), s("2024-01-01 00:01:00")},
                                     {s("end_time"), s("2024-01-01 23:59:00")},
                                     {s("wednesday"), 1}});
    // The offline decision at the door checks the entry reader as well as this device's own, so
    // the group needs a row for each.
    for (const qint64 reader : {kOwnReader, kEntryReader}) {
      insert(s("groups_readers"), {{s("group_id"), kGroup}, {s("reader_id"), reader}, {s("timezone_id"), kTimezone}});
    }
    FingerprintListener::install(sensor_);
  }

  void TearDown() override {
    // The upload the queued activities started ends before the server goes.
    run(PostDataToServer::instance().postNow());
    FingerprintListener::install(nullptr);
    // The endpoint was built on the running simulator and keeps working with it, so it goes first.
    endpoint_.reset();
    sim_.stop();
    SoundingValidationTest::TearDown();
  }

  // The text takes effect at the next validateBadge(), so a test calls this before reading the
  // badge.
  static void extras(const char* text) {
    execute("UPDATE timezones SET external_data = ? WHERE id = ?", {s(text), kTimezone});
  }

  // Access bookings are queued under "ACCESS", apart from the "EVENT" activities, and come oldest
  // first.
  static DbRows queued() {
    return select(s("SELECT badge_no, status, message_content FROM activity_queue WHERE request = 'ACCESS' ORDER BY id"));
  }

  // Members are destroyed in reverse order, so even without a complete TearDown the endpoint goes
  // before the simulator it refers to.
  keltrin::sim::SimServer sim_;
  std::unique_ptr<LiveActivityEndpoint> endpoint_;
  std::shared_ptr<FakeFingerprintListener> sensor_ = std::make_shared<FakeFingerprintListener>();
};

TEST_F(LiveValidatorTest, TheServersAcceptanceWaitsForTheStepsTheIntervalAsks) {
  struct Case {
    const char* extras;
    LiveValidationStatus status;
    const char* message;
  };
  // The characters are read in combination. A 4 asks for the finger and a 2 for finger and PIN,
  // with or without the 4. Together with a 5 the 2 asks for the PIN alone, and a 5 by itself asks
  // for nothing.
  const Case cases[] = {
      {"4", LiveValidationStatus::waitForFingerprint, "Please place finger"},
      {"2", LiveValidationStatus::waitForBoth, "Please place finger"},
      {"24", LiveValidationStatus::waitForBoth, "Please place finger"},
      {"25", LiveValidationStatus::waitForPINCode, "Please enter PIN code"},
      {"5", LiveValidationStatus::bookingAccepted, "Booking Accepted"},
      {"", LiveValidationStatus::bookingAccepted, "Booking Accepted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extras);
    extras(c.extras);
    LiveValidation validator(Mode::liveValidationEntry);
    const UserActivityObject activity = run(validator.validateBadge(s(kAdaBadgeNo), -1));
    EXPECT_TRUE(validator.isOnline());
    ASSERT_TRUE(activity.liveValidationResult);
    EXPECT_EQ(activity.liveValidationResult->status, c.status);
    // The id is 0 in all six cases: the server has accepted, and an open step does not change
    // that.
    EXPECT_EQ(activity.liveValidationResult->messageId, 0);
    EXPECT_EQ(activity.liveValidationResult->message, s(c.message));
    // The server's acceptance opens nothing while a step is outstanding; access is allowed only in
    // the two cases that need no finger and no PIN.
    EXPECT_EQ(activity.bAccessAllowed, c.status == LiveValidationStatus::bookingAccepted);
    EXPECT_EQ(activity.zoneId, kLab);
  }
  const QList<LiveActivityEndpoint::Record> asked = endpoint_->records();
  // There is one request for each case, so the server is asked even when the interval calls for
  // further steps.
  ASSERT_EQ(asked.size(), 6);
  EXPECT_EQ(asked.first().request.body, QByteArray("&badge_no=ADA-1001&door_id=5&type=0"));
}

TEST_F(LiveValidatorTest, TheServersRefusalIsQueuedWithItsIdAndTheOnlineMark) {
  // The server's own text differs on purpose from the stored one, so the check of the message
  // shows which of them is used.
  endpoint_->setReplyForBadge(s(kAdaBadgeNo), LiveActivityEndpoint::decision(9, s("Not here")));
  LiveValidation validator(Mode::liveValidationExit, LiveActivityType::EXIT);
  const UserActivityObject asked = run(validator.validateBadge(s(kAdaBadgeNo), -1));
  ASSERT_TRUE(asked.liveValidationResult);
  EXPECT_EQ(asked.liveValidationResult->messageId, 9);
  // The text comes from the row for id 9 in validation_messages; the server's "Not here" is not
  // shown.
  EXPECT_EQ(asked.liveValidationResult->message, s("Wrong reader"));
  EXPECT_EQ(asked.liveValidationResult->status, LiveValidationStatus::highSecurityReason);
  EXPECT_EQ(asked.zoneId, kLobby);
  // The last form field is the type: 1 for this exit, where an entry sends 0.
  EXPECT_EQ(endpoint_->records().last().form.last().second, s("1"));

  const UserActivityObject done = run(validator.setValidationStatusAndUpdateResult(asked));
  EXPECT_EQ(done.validationStatus, ValidationStatus::ACCESS_DENIED);
  EXPECT_EQ(done.accessStatus, AccessStatus::deniedOnLiveValidation);
  EXPECT_EQ(done.messageContent, s("Wrong reader"));
  const DbRows rows = queued();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first().value(s("status")).toString(), s("ACCESS_DENIED"));
  // The content starts with the text shown, the message id and the online mark, in this order. The
  // final "&" makes sure that "true" is the whole value.
  EXPECT_TRUE(rows.first().value(s("message_content")).toString().startsWith(s("Wrong reader&message_id=9&online=true&")))
      << rows.first().value(s("message_content")).toString().toStdString();
  EXPECT_EQ(sounds(), QStringList{s(kDenied)});
  // A refused holder has not moved, so no zone is stored. After a granted entry the same call
  // returns the lab.
  EXPECT_EQ(database_helper::findUserZoneID(kAda), -1);
}

TEST_F(LiveValidatorTest, EveryFailureOfTheServerIsDecidedOfflineWithTheSameIds) {
  struct Case {
    const char* name;
    std::function<void(keltrin::sim::SimServer&, LiveActivityEndpoint&)> script;
  };
  // Each case breaks the exchange in a different place: the status code, its range, the data, the
  // body, and the time taken. All of them have to end in the same offline decision.
  const Case cases[] = {
      {"another status code", [](auto&, LiveActivityEndpoint& e) { e.setReply(LiveActivityEndpoint::statusCode(4)); }},
      {"a status code out of range", [](auto&, LiveActivityEndpoint& e) { e.setReply(LiveActivityEndpoint::statusCode(9)); }},
      {"data that is no object", [](auto&, LiveActivityEndpoint& e) { e.setReply(LiveActivityEndpoint::malformedData()); }},
      {"a body that is no JSON", [](auto&, LiveActivityEndpoint& e) { e.setReply(LiveActivityEndpoint::notJson()); }},
      {"no answer in time",
       [](keltrin::sim::SimServer& server, auto&) { server.setDelay(s("/live_activity/"), 1500); }},
  };
  // The limit of 700 lies well below the delay of 1500 in the last case, so the reader gives up
  // before the answer comes.
  run(prefs().setInt(s("online_timeout"), 700));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    execute("DELETE FROM activity_queue");
    // The reply and the delay stay set on the shared server, so both are put back before each
    // script. In the delayed case the reply would even be an acceptance, but it comes too late to
    // count.
    endpoint_->setReply(LiveActivityEndpoint::decision(0));
    sim_.setDelay(s("/live_activity/"), 0);
    c.script(sim_, *endpoint_);
    LiveValidation validator(Mode::liveValidationEntry);
    const UserActivityObject asked = run(validator.validateBadge(s(kAdaBadgeNo), -1));
    EXPECT_FALSE(validator.isOnline());
    ASSERT_TRUE(asked.liveValidationResult);
    // Ada may pass here by the reader's own rules.
    EXPECT_EQ(asked.liveValidationResult->status, LiveValidationStatus::bookingAccepted);
    const UserActivityObject done = run(validator.setValidationStatusAndUpdateResult(asked));
    EXPECT_EQ(done.validationStatus, ValidationStatus::ACCESS_GRANTED);
    ASSERT_EQ(queued().size(), 1);
    // The id is the same 0 that an online acceptance gives; just the mark online=false shows who
    // decided.
    EXPECT_TRUE(queued().first().value(s("message_content")).toString().startsWith(
        s("ALLOW&message_id=0&online=false&")))
        << queued().first().value(s("message_content")).toString().toStdString();
  }
}

TEST_F(LiveValidatorTest, OfflineRefusalsMapToTheReadersIds) {
  // Status code 1 makes the server's answer unusable, so all the cases below are decided by the
  // reader itself.
  endpoint_->setReply(LiveActivityEndpoint::statusCode(1));
  struct Case {
    const char* name;
    // The statement brings about the refusal and undo takes it back for the next case; a null
    // pointer means there is nothing to run.
    const char* setUp;
    const char* undo;
    const char* badge;
    qint64 id;
    AccessStatus access;
    ValidationStatus status;
    const char* sound;
  };
  // Each case spoils one condition of an otherwise valid entry. Moving the group's row from reader
  // 9 to 99 leaves Ada with no right at the entry reader, and a start of 18:00 puts now() before
  // the interval. The last case has no undo, as nothing follows that needs the old time.
  const Case cases[] = {
      {"unknown badge", nullptr, nullptr, "NOBODY", 2, AccessStatus::unknownUser, ValidationStatus::ACCESS_USER_NOT_FOUND,
       kWarning},
      {"invalid mark with a 3", "UPDATE badges SET invalid = 'Code 3: lost'", "UPDATE badges SET invalid = NULL",
       kAdaBadgeNo, 538,
       AccessStatus::deniedOnLiveValidation, ValidationStatus::ACCESS_DENIED, kDenied},
      {"no group on the reader", "UPDATE groups_readers SET reader_id = 99 WHERE reader_id = 9",
       "UPDATE groups_readers SET reader_id = 9 WHERE reader_id = 99", kAdaBadgeNo, 9, AccessStatus::deniedToReader,
       ValidationStatus::ACCESS_DENIED, kDenied},
      {"outside the interval", "UPDATE timezone_intervals SET start_time = '2024-01-01 18:00:00'", nullptr,
       kAdaBadgeNo, 11,
       AccessStatus::notAtThisTime, ValidationStatus::ACCESS_DENIED, kDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.setUp) db().rawUpdate(s(c.setUp), {});
    player->played.clear();
    LiveValidation validator(Mode::liveValidationEntry);
    const UserActivityObject asked = run(validator.validateBadge(s(c.badge), -1));
    ASSERT_TRUE(asked.liveValidationResult);
    EXPECT_EQ(asked.liveValidationResult->messageId, c.id);
    EXPECT_EQ(asked.accessStatus, c.access);
    const UserActivityObject done = run(validator.setValidationStatusAndUpdateResult(asked));
    EXPECT_EQ(done.validationStatus, c.status);
    EXPECT_EQ(sounds(), QStringList{s(c.sound)});
    // The queue grows with each case, so the newest row is the one that belongs to this read.
    EXPECT_TRUE(queued().last().value(s("message_content")).toString().contains(
        s("&message_id=%1&online=false&").arg(c.id)));
    if (c.undo) db().rawUpdate(s(c.undo), {});
  }
  // The second row is that of the invalid badge. Its text is the stored message for 538, not the
  // "Code 3: lost" written on the badge.
  EXPECT_EQ(queued().at(1).value(s("message_content")).toString().section(QLatin1Char('&'), 0, 0), s("Badge blocked"));
}

TEST_F(LiveValidatorTest, APinIsRetriedUntilTheRightOneGrants) {
  extras("25");
  LiveValidation validator(Mode::liveValidationEntry);
  UserActivityObject activity = run(validator.validateBadge(s(kAdaBadgeNo), -1));
  ASSERT_EQ(activity.liveValidationResult->status, LiveValidationStatus::waitForPINCode);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // Each attempt uses a new validator, so the count has to travel in the record. That is why the
    // result is assigned back to activity, and passing the old record again would start the count
    // anew.
    activity = LiveValidation(Mode::liveValidationEntry).validatePIN(activity, s("0000"), false, false);
    EXPECT_EQ(activity.pinAttempts, attempt);
    EXPECT_EQ(activity.liveValidationResult->messageId, 13);
    EXPECT_EQ(activity.accessStatus, AccessStatus::pinAuthFailed);
  }
  // The blanks around the number are dropped before the comparison, and the right PIN replaces the
  // id 13 of the failed attempts with 0.
  activity = LiveValidation(Mode::liveValidationEntry).validatePIN(activity, s(" 4321 "), false, false);
  EXPECT_EQ(activity.liveValidationResult->status, LiveValidationStatus::bookingAccepted);
  EXPECT_EQ(activity.liveValidationResult->messageId, 0);
  const UserActivityObject done = run(validator.setValidationStatusAndUpdateResult(activity));
  EXPECT_EQ(done.validationStatus, ValidationStatus::ACCESS_GRANTED);
  // The entry counts as made only now, at the end of the last step, and Ada is stored in the lab.
  EXPECT_EQ(database_helper::findUserZoneID(kAda), kLab);

  // A time-out, a cancel and a holder without PIN.
  EXPECT_EQ(LiveValidation(Mode::liveValidationEntry).validatePIN(activity, s("4321"), true, false).accessStatus,
            AccessStatus::pinTimeout);
  EXPECT_EQ(LiveValidation(Mode::liveValidationEntry).validatePIN(activity, s(""), false, true).liveValidationResult->messageId,
            602);
  UserActivityObject noPin = activity;
  noPin.pin.clear();
  EXPECT_EQ(LiveValidation(Mode::liveValidationEntry).validatePIN(noPin, s("1"), false, false).accessStatus,
            AccessStatus::noPin);
}

// Nothing typed is never a PIN, not even for a holder who has none: "" would equal the holder's
// empty PIN and open the door to anyone who presses confirm.
TEST_F(LiveValidatorTest, NothingTypedIsAWrongPinEvenForAHolderWithoutOne) {
  extras("25");
  UserActivityObject activity = run(LiveValidation(Mode::liveValidationEntry).validateBadge(s(kAdaBadgeNo), -1));
  ASSERT_EQ(activity.liveValidationResult->status, LiveValidationStatus::waitForPINCode);
  struct Case {
    const char* holderPin;
    const char* typed;
    AccessStatus status;
  };
  const Case cases[] = {
      {"", "", AccessStatus::noPin},          {"", "   ", AccessStatus::noPin},
      {"", "\t\n", AccessStatus::noPin},      {"4321", "", AccessStatus::pinAuthFailed},
      {"4321", " ", AccessStatus::pinAuthFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.holderPin) + "/" + c.typed);
    UserActivityObject holder = activity;
    // The PIN is changed in a copy of the record, so each case starts from the same read with the
    // same number of attempts.
    holder.pin = s(c.holderPin);
    const UserActivityObject checked =
        LiveValidation(Mode::liveValidationEntry).validatePIN(holder, s(c.typed), false, false);
    EXPECT_FALSE(checked.bAccessAllowed);
    EXPECT_EQ(checked.validationStatus, ValidationStatus::ACCESS_DENIED);
    EXPECT_EQ(checked.accessStatus, c.status);
    // An empty confirmation uses up an attempt like any wrong PIN, so pressing confirm again and
    // again is counted.
    EXPECT_EQ(checked.pinAttempts, holder.pinAttempts + 1);
    EXPECT_EQ(checked.liveValidationResult->status, LiveValidationStatus::highSecurityReason);
    // The id is 13 in all five cases; whether the holder has no PIN or typed the wrong one can be
    // told from the access status alone.
    EXPECT_EQ(checked.liveValidationResult->messageId, 13);
  }
}

TEST_F(LiveValidatorTest, TheFingerprintStepMatchesRetriesAndAborts) {
  extras("24");
  insert(s("fingerprints"), {{s("user_id"), kAda}, {s("template"), s("T1")}});
  LiveValidation validator(Mode::liveValidationEntry);
  const UserActivityObject asked = run(validator.validateBadge(s(kAdaBadgeNo), -1));
  ASSERT_EQ(asked.liveValidationResult->status, LiveValidationStatus::waitForBoth);

  sensor_->answer = FakeFingerprintListener::Answer::wrong;
  // The record from the first read is passed in again at each step below, not the result of the
  // step before, so the steps do not add up and the count here is 1.
  UserActivityObject wrong = run(validator.validateFingerprint(asked));
  EXPECT_EQ(wrong.liveValidationResult->messageId, 514);
  EXPECT_EQ(wrong.fingerprintAttempts, 1);
  EXPECT_EQ(sensor_->lastTemplates, QStringList{s("T1")});

  sensor_->answer = FakeFingerprintListener::Answer::timeOut;
  // No text is stored for 513 in this fixture, so the id alone is checked.
  EXPECT_EQ(run(validator.validateFingerprint(asked)).liveValidationResult->messageId, 513);

  // A match under "both" leaves the PIN to come.
  sensor_->answer = FakeFingerprintListener::Answer::match;
  const UserActivityObject matched = run(validator.validateFingerprint(asked));
  EXPECT_EQ(matched.liveValidationResult->status, LiveValidationStatus::waitForPINCode);

  // Aborted twice: the second changes nothing; the end is a denial without a sound.
  const UserActivityObject aborted = validator.abortFingerprint(asked);
  EXPECT_EQ(aborted.liveValidationResult->messageId, 603);
  EXPECT_EQ(aborted.accessStatus, AccessStatus::fingerprintScanAborted);
  // The validator remembers that it was aborted. A second call hands the record back as it came,
  // so the PIN step in it is not overwritten with 603.
  const UserActivityObject again = validator.abortFingerprint(matched);
  EXPECT_EQ(again.liveValidationResult->status, LiveValidationStatus::waitForPINCode);
  player->played.clear();
  // An aborted scan is still finished as a denial; only the sound is left out.
  const UserActivityObject done = run(validator.setValidationStatusAndUpdateResult(aborted));
  EXPECT_EQ(done.validationStatus, ValidationStatus::ACCESS_DENIED);
  EXPECT_TRUE(sounds().isEmpty());

  // This desktop's own sensor never initialises.
  FingerprintListener::install(nullptr);
  // The earlier validator has been aborted, so a new one is needed to reach the check of the
  // sensor.
  LiveValidation desktop(Mode::liveValidationEntry);
  const UserActivityObject unavailable = run(desktop.validateFingerprint(asked));
  EXPECT_EQ(unavailable.liveValidationResult->messageId, 603);
  EXPECT_EQ(unavailable.accessStatus, AccessStatus::fingerprintScanNotInitialized);
  // Without templates the step ends at once.
  execute("DELETE FROM fingerprints");
  // The sensor is still the one that does not initialise, yet the reason is the missing templates:
  // they are checked before the sensor is tried.
  EXPECT_EQ(run(desktop.validateFingerprint(asked)).accessStatus, AccessStatus::noFingerprintTemplates);
  // The same bridge serves enrolment, which it refuses here in the handhelds' own words.
  EXPECT_THROW(
      {
        try {
          run(FingerprintListener::current().startFingerPrintEnrollment());
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "Fingerprint enrollment is only available on Android");
          // The text is checked inside the handler, and throwing on lets the outer check see the
          // type as well. Without this the outer check would report that nothing was thrown.
          throw;
        }
      },
      std::runtime_error);
}

TEST_F(LiveValidatorTest, TheReadersOwnPromptsAreArabicOnlyForArabic) {
  namespace lvu = live_validation_utils;
  // German stands for the languages without a prompt of their own and gets the English text.
  for (const char* language : {"en", "de", "ar"}) {
    SCOPED_TRACE(language);
    ASSERT_TRUE(AppLocalizations::instance().load(s(language)));
    const bool arabic = s(language) == s("ar");
    EXPECT_EQ(lvu::getEnterPinMessage(), arabic ? s("الرجاء إدخال رمز PIN") : s("Please enter PIN code"));
    EXPECT_EQ(lvu::getPlaceFingerprintMessage(), arabic ? s("يرجى وضع الاصبع") : s("Please place finger"));
    EXPECT_EQ(lvu::getBookingAcceptedMessage(), arabic ? s("الحجز مقبول") : s("Booking Accepted"));
  }
  // The language belongs to a shared instance. Left on Arabic, it would change the prompts that
  // other tests compare with the English ones.
  AppLocalizations::instance().reset();
}

TEST(LiveValidationUtilsTest, InvalidMarksMapToTheirIds) {
  // The mark is searched for digits and not compared as a whole, so the 3 in "Code 3" is enough
  // for 538. A text without a digit that has an id of its own, such as "9 or 0", gives 5, and so
  // does no text at all.
  EXPECT_EQ(live_validation_utils::mapMessageIDFromInvalid(s("Code 3")), 538);
  EXPECT_EQ(live_validation_utils::mapMessageIDFromInvalid(s("81")), 536);
  EXPECT_EQ(live_validation_utils::mapMessageIDFromInvalid(s("9 or 0")), 5);
  EXPECT_EQ(live_validation_utils::mapMessageIDFromInvalid(QString()), 5);
}

}  // namespace
}  // namespace ktr
