#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

#include "keltrin2/model/access_status.h"
#include "keltrin2/model/validation_status.h"

// The small records that the access rules exchange, and the records of live validation. Plain values; their only behaviour is the conversions declared here.
namespace ktr {

// The outcome of one time-zone test.
struct TimeZoneValidationResult {
  bool isAllowed = false;
  bool hasWarning = false;
  QString warningMessage;
  AccessStatus accessStatus = AccessStatus::notDefined;  // set only by live validation's variant

  friend bool operator==(const TimeZoneValidationResult&, const TimeZoneValidationResult&) = default;
};

// What a live validation shows.
struct LiveValidationResult {
  LiveValidationStatus status = LiveValidationStatus::none;
  qint64 messageId = -1;
  QString message;
};

// The outcome of the PIN-need test: whether the holder must enter a PIN, and accessGranted or
// pinRequired (a PIN is required and the badge has none).
struct BaseValidationRet {
  bool bCheckPin = false;
  AccessStatus accessStatus = AccessStatus::accessGranted;

  friend bool operator==(const BaseValidationRet&, const BaseValidationRet&) = default;
};

// The per-scan copy of the reader-profile settings that the rules and the anti-passback test
// read. The intervals are minutes; a profile's -1 reads as 0 (no interval).
struct ValidationConfig {
  QString verificationMethods;
  QString userAccessCountValidationSettings;
  bool antiPassBackEnabled = false;
  bool softAntiPassBackEnabled = false;
  bool antiPassBackIgnoreExit = false;
  QString statusAntiPassBack;
  QString statusSoftAntiPassBack;
  qint64 softAntiPassBackInterval = 0;
  qint64 hardAntiPassBackInterval = 0;
};

// The scope of an access counter, by its numeric code.
enum class PolyTableObjects { NONE = -1, DOOR = 1, READER = 2, ZONE = 3 };

// The scope of a code; NONE for a code of no scope.
PolyTableObjects getPolyTableObjectFromInt(qint64 code);
// The counter's poly id for a scope code: the door id for DOOR, the reader id for READER, the
// zone id for ZONE, -1 otherwise.
qint64 getPolyIdFromPolyTable(qint64 code, qint64 doorId, qint64 readerId, qint64 zoneId);

// The access-count settings of the reader profile (a JSON object).
struct UserAccessCountSettings {
  bool enabled = false;
  qint64 accessType = 0;  // a PolyTableObjects code
  qint64 maxAccessCount = 0;
  bool allowCountReset = false;
  qint64 countResetTime = 0;  // hour of the day, 0 to 23

  // Each key read with its fallback: "enabled" a boolean, else false; "access_type" a number
  // text (1 when it does not read) or an integer, anything else 2; "max_access_count" a number,
  // truncated, else 5; "allow_count_reset" a boolean, else false; "count_reset_time" an
  // integer, else 0. Nothing for a text that is not a JSON object.
  static std::optional<UserAccessCountSettings> fromJson(const QString& text);
};

// The server's status of a live-validation reply; the position is the wire value.
enum class ResultCode { SUCCESS, UNAVAILABLE, DATA_ERROR, UNAUTHORIZED, SERVER_ERROR, PANEL_ERROR, OTHER_ERROR };

// The outer live-validation reply.
struct LiveActivityResult {
  ResultCode statusCode = ResultCode::SUCCESS;
  QString responseData;  // the inner reply as JSON text

  // Nothing when "StatusCode" is missing, not an integer or outside 0 to 6: the reply is
  // unusable. "ResponseData" is empty when absent.
  static std::optional<LiveActivityResult> fromJson(const QJsonObject& object);
  QJsonObject toJson() const;
  QString toString() const;  // the compact JSON text of toJson
};

// The inner live-validation reply.
struct DravikLiveActivityResult {
  QString message;
  qint64 messageId = -1;

  // "Message" (empty when absent or not a text) and "MessageID" (-1 when absent or not an
  // integer).
  static DravikLiveActivityResult fromJson(const QJsonObject& object);
  QJsonObject toJson() const;
  QString toString() const;
};

// The data state of the validation result screen.
enum class ValidationDataType { NOT_VALIDATED, NEW_DATA, VALIDATED };

}  // namespace ktr
