// The access statuses with their texts and the small records of the rules and of live
// validation.

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <set>

#include "keltrin2/localization/access_status_text.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/access_status.h"
#include "keltrin2/model/validation_results.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

using ktr::s;

// Works only while the enum values run from 0 without gaps and notDefined stays last. The loops
// below cast every index under this count back to a status, so one added after notDefined would go
// untested.
constexpr int kStatusCount = static_cast<int>(AccessStatus::notDefined) + 1;

// Text that does not parse gives an empty object, so a typo in a test's JSON looks like missing
// keys.
QJsonObject object(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

TEST(AccessStatusTest, FiftyThreeStatusesWithTheirCodesAndNames) {
  EXPECT_EQ(kStatusCount, 53);
  std::set<int> codes;
  // The set drops duplicates, so a size equal to kStatusCount proves that no two statuses share a
  // code. Codes 1 to 46 and 48 to 53 make 52, and the -1 of notDefined is the 53rd.
  for (int i = 0; i < kStatusCount; ++i) codes.insert(code(static_cast<AccessStatus>(i)));
  EXPECT_EQ(codes.size(), 53u);
  EXPECT_EQ(codes.count(47), 0u) << "47 is skipped";
  EXPECT_EQ(code(AccessStatus::accessGranted), 1);
  EXPECT_EQ(code(AccessStatus::noVehiclePermission), 46);
  EXPECT_EQ(code(AccessStatus::vehicleEntryDenied), 48);
  EXPECT_EQ(code(AccessStatus::udfFieldExpired), 53);
  EXPECT_EQ(code(AccessStatus::notDefined), -1);
  EXPECT_EQ(name(AccessStatus::maximumOccupancyReached), s("maximumOccupancyReached"));
}

TEST(AccessStatusTest, TextsKeysAndMessageContents) {
  struct Case {
    AccessStatus status;
    const char* text;
    const char* key;
    const char* content;
  };
  // The three strings vary independently: accessGranted has the text "Access Granted" but the
  // content "ALLOW", and panicAlertTriggered has a text without a key. The trailing blank in
  // "WARN= " is part of the expected value.
  const Case cases[] = {
      {AccessStatus::accessGranted, "Access Granted", "access_granted", "ALLOW"},
      {AccessStatus::unknownUser, "User Not Found", "user_not_found_2", "User Not Found"},
      {AccessStatus::pinRequired, "PIN Required", "pin_required_but_no_pin_specified", "PIN Required"},
      {AccessStatus::groupAccessDenied, "Group Access Denied", "group_access_denied", "Group Access Denied - "},
      {AccessStatus::accessGrantedWithWarning, "Access Granted with Warning", "access_granted_with_warning", "WARN= "},
      {AccessStatus::fingerprintScanNotInitialized, "Failed to initialise fingerprint reader, unplug USB Dock",
       "fingerprint_initialization_failed", "Failed to initialise fingerprint reader"},
      {AccessStatus::vehicleEntryDenied, "Vehicle Entry Denied", "vehicle_entry_denied", "Vehicle Entry Denied - "},
      {AccessStatus::customInvalidBadge, "", "", ""},
      {AccessStatus::deniedOnLiveValidation, "", "", ""},
      {AccessStatus::panicAlertTriggered, "Panic Alert Triggered", "", "Panic Alert Triggered"},
      {AccessStatus::gpsNotNearDoor, "GPS Not Near Door", "", "GPS Not Near Door"},
      {AccessStatus::udfFieldExpired, "UDF Field Expired", "", "UDF Field Expired"},
      {AccessStatus::notDefined, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(name(c.status).toStdString());
    EXPECT_EQ(getText(c.status), s(c.text));
    EXPECT_EQ(translateKey(c.status), s(c.key));
    EXPECT_EQ(getMessageContent(c.status), s(c.content));
  }
}

TEST(AccessStatusTest, StoredTextsReadBack) {
  // A grant reads back from its text and from its message content alike. Matching respects letter
  // case, and the empty text gives notDefined.
  const std::pair<const char*, AccessStatus> cases[] = {
      {"ALLOW", AccessStatus::accessGranted},
      {"Access Granted", AccessStatus::accessGranted},
      {"WARN= ", AccessStatus::accessGrantedWithWarning},
      {"User Not Found", AccessStatus::unknownUser},
      {"To Zone", AccessStatus::deniedToZone},
      {"UDF Field Expired", AccessStatus::udfFieldExpired},
      {"", AccessStatus::notDefined},
      {"access granted", AccessStatus::notDefined},
      {"Something else", AccessStatus::notDefined},
  };
  for (const auto& [text, status] : cases) EXPECT_EQ(getAccessStatusFromText(s(text)), status) << text;
  // Every status with a text reads back as itself.
  for (int i = 0; i < kStatusCount; ++i) {
    const auto status = static_cast<AccessStatus>(i);
    // A status without a text, such as customInvalidBadge, cannot make the round trip, since the
    // empty text reads as notDefined. The check also fails when two statuses share one text, as it
    // can lead back to only one of them.
    if (!getText(status).isEmpty()) {
      EXPECT_EQ(getAccessStatusFromText(getText(status)), status) << i;
    }
  }
}

TEST(AccessStatusTest, StatusesWithoutAKeyHaveNoLocalizedText) {
  for (const AccessStatus status : {AccessStatus::gpsNotNearDoor, AccessStatus::panicAlertTriggered,
                                    AccessStatus::udfFieldExpired, AccessStatus::customInvalidBadge}) {
    EXPECT_EQ(localized(status), QString()) << name(status).toStdString();
  }
  EXPECT_FALSE(localized(AccessStatus::accessDenied).isEmpty());
  EXPECT_EQ(getLocalizedAccessStatusFromText(s("ALLOW")), localized(AccessStatus::accessGranted));
  EXPECT_EQ(getLocalizedAccessStatusFromText(s("no such text")), QString());
}

TEST(AccessStatusTest, EveryStatusWithAKeyIsTranslatedInEveryLanguage) {
  AppLocalizations& texts = AppLocalizations::instance();
  for (const QString& code : AppLocalizations::supportedLanguageCodes()) {
    // A failed load ends the whole test, because the checks after it would say nothing about this
    // language.
    ASSERT_TRUE(texts.load(code)) << code.toStdString();
    for (int i = 0; i < kStatusCount; ++i) {
      const auto status = static_cast<AccessStatus>(i);
      // Without a key both sides of the comparison below would be empty, and EXPECT_NE would fail
      // for a status that has no translation by design.
      if (translateKey(status).isEmpty()) continue;
      // A key the table lacks shows as the key itself.
      EXPECT_NE(localized(status), translateKey(status)) << code.toStdString() << ": " << name(status).toStdString();
    }
  }
  // In another language than English, the operator reads the status in it.
  ASSERT_TRUE(texts.load(s("de")));
  EXPECT_EQ(localized(AccessStatus::badgeExpired), s("Ausweis abgelaufen"));
  // The loaded language belongs to the shared instance, not to this test, so it is reset after the
  // switch to German.
  texts.reset();
}

TEST(ValidationRecordsTest, AccessCountSettingsFallBackKeyByKey) {
  struct Case {
    const char* json;
    bool enabled;
    qint64 accessType;
    qint64 maximum;
    bool reset;
    qint64 resetHour;
  };
  // One bad value leaves the other keys alone. In the second row "door" is a text but no number
  // and gives 1; in the third, true is neither text nor number and gives 2. A maximum of 3.9 is
  // cut to 3, but a reset time of 6.5 is refused and gives 0.
  const Case cases[] = {
      {R"({"enabled":true,"access_type":"3","max_access_count":4,"allow_count_reset":true,"count_reset_time":6})", true,
       3, 4, true, 6},
      {R"({"enabled":true,"access_type":"door"})", true, 1, 5, false, 0},
      {R"({"access_type":true})", false, 2, 5, false, 0},
      {R"({"access_type":1,"max_access_count":3.9})", false, 1, 3, false, 0},
      {R"({"enabled":"yes","max_access_count":"7","count_reset_time":6.5})", false, 2, 5, false, 0},
      {R"({})", false, 2, 5, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto settings = UserAccessCountSettings::fromJson(s(c.json));
    // Stops before the dereferences below, which are undefined on an empty optional.
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->enabled, c.enabled);
    EXPECT_EQ(settings->accessType, c.accessType);
    EXPECT_EQ(settings->maxAccessCount, c.maximum);
    EXPECT_EQ(settings->allowCountReset, c.reset);
    EXPECT_EQ(settings->countResetTime, c.resetHour);
  }
  // An array and a text that is no JSON both give nothing, unlike {}, which gives a record of
  // fallbacks.
  EXPECT_FALSE(UserAccessCountSettings::fromJson(s("[1,2]")));
  EXPECT_FALSE(UserAccessCountSettings::fromJson(s("enabled")));
}

TEST(ValidationRecordsTest, PolyIdsByScope) {
  EXPECT_EQ(getPolyIdFromPolyTable(1, 12, 7, 3), 12);
  EXPECT_EQ(getPolyIdFromPolyTable(2, 12, 7, 3), 7);
  EXPECT_EQ(getPolyIdFromPolyTable(3, 12, 7, 3), 3);
  EXPECT_EQ(getPolyIdFromPolyTable(0, 12, 7, 3), -1);
  EXPECT_EQ(getPolyIdFromPolyTable(-1, 12, 7, 3), -1);
  EXPECT_EQ(getPolyTableObjectFromInt(9), PolyTableObjects::NONE);
}

TEST(ValidationRecordsTest, LiveReplyStatusCodesOutsideTheRangeAreUnusable) {
  // 7 and -1 lie just outside the range of 0 to 6, "0" is a text and 1.5 has a fraction.
  // 4294967296 is 2^32, which would turn into 0, SUCCESS, if it were narrowed to 32 bits before
  // the range check.
  for (const char* json : {R"({"StatusCode":7})", R"({"StatusCode":-1})", R"({"StatusCode":"0"})", R"({"StatusCode":1.5})",
                           R"({"ResponseData":"x"})", R"({"StatusCode":4294967296})"}) {
    EXPECT_FALSE(LiveActivityResult::fromJson(object(json))) << json;
  }
  const auto reply = LiveActivityResult::fromJson(object(R"({"StatusCode":6,"ResponseData":"{\"MessageID\":5}"})"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->statusCode, ResultCode::OTHER_ERROR);
  // QJsonObject keeps its keys sorted, so "ResponseData" comes first although toJson lists
  // "StatusCode" first. The inner reply stays an escaped string.
  EXPECT_EQ(reply->toString(), s(R"({"ResponseData":"{\"MessageID\":5}","StatusCode":6})"));

  const DravikLiveActivityResult inner = DravikLiveActivityResult::fromJson(object(R"({"Message":"Wait","MessageID":536})"));
  EXPECT_EQ(inner.message, s("Wait"));
  EXPECT_EQ(inner.messageId, 536);
  EXPECT_EQ(DravikLiveActivityResult::fromJson(object("{}")).messageId, -1);
  EXPECT_EQ(DravikLiveActivityResult::fromJson(inner.toJson()).message, s("Wait"));
}

}  // namespace
}  // namespace ktr
