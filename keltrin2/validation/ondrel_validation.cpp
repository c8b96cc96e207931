/*
 * Converts a badge read, or a user picked on screen, into Wiegand hex, sends it to a door
 * controller board and turns the answer into a UserActivityObject. Both paths meet in
 * sendToOndrelBoard, which reports a failed link as an empty answer, and decide() then sets the
 * outcome and plays the sound. A read may also carry a template, whose local check both marks the
 * hex and limits the grant. Standalone mode skips the database and takes its facility code from
 * the settings. Exceptions end as a denied result, not as a throw to the caller.
 */
#include "keltrin2/validation/ondrel_validation.h"

#include <QLoggingCategory>
#include <QRegularExpression>

#include <exception>
#include <utility>

#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/ondrel/ondrel_board_service.h"
#include "keltrin2/mode/ondrel/ondrel_config_service.h"
#include "keltrin2/model/access_status.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/validation/validation_log.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "keltrin2/wiegand/wiegand_input_parser.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {
namespace {

// The board's holder look-up: the stored badge number as read, as the same integer, or
// zero-padded. The integer comparison reads every badge; the board modes ask for it.
const char* const kHolderColumns =
    "SELECT users.id AS user_id, users.last_name, users.first_name, "
    "COALESCE(badges.badge_no, 'None') AS badge_no, "
    "CASE WHEN badges.facility_code IS NULL OR badges.facility_code = '' THEN -1 ELSE badges.facility_code END "
    "AS facility_code, users.employee_no, pictures.picture, users.company_id "
    "FROM users LEFT JOIN badges ON badges.user_id = users.id LEFT JOIN pictures ON pictures.id = users.id ";

// The six placeholders are bound by position in getUserInfoByBadgeNo: text, integer, then four
// padded forms. Change both together.
QString holderByBadgeNumber() {
  return s(kHolderColumns) +
         s("WHERE badges.badge_no = ? OR CAST(badges.badge_no AS INTEGER) = ? OR badges.badge_no IN (?, ?, ?, ?) "
           "LIMIT 1");
}

// The left joins keep a user without a badge: the row then has the badge number 'None' and
// facility code -1, which handleUserSelection has to handle.
QString holderByUserId() { return s(kHolderColumns) + s("WHERE users.id = ? LIMIT 1"); }

// Detached, so the decision does not wait for the sound to finish.
void play(int kind) { detach(ValidationSounds::instance().playReaderValidationSound(kind)); }

// The decoded badge number: hexadecimal when it holds a letter A-F, else decimal; 0 when it
// does not read.
qint64 badgeNumberOf(const QString& decoded) {
  static const QRegularExpression hexLetter(s("[A-Fa-f]"));
  bool ok = false;
  // "12345" reads as 12345 and "1A2B" as 6699. A hexadecimal number made of digits alone cannot be
  // told apart and reads as decimal. Text too large for 64 bits fails the conversion and gives 0,
  // which validateBadge refuses.
  const qint64 number = decoded.contains(hexLetter) ? decoded.toLongLong(&ok, 16) : decoded.toLongLong(&ok, 10);
  return ok ? number : 0;
}

QString badgeTextOf(const QString& raw) {
  // Cuts at the first comma, so "12345,0431" gives "12345"; text without a comma comes back whole.
  const qsizetype comma = raw.indexOf(u',');
  return comma < 0 ? raw : raw.left(comma);
}

// Leaves `badgeNo` alone: the callers set it themselves, from the decoded read or from the stored
// badge.
void copyHolder(const UserInfo& holder, UserActivityObject& activity) {
  activity.firstName = holder.firstName;
  activity.lastName = holder.lastName;
  activity.picture = holder.userImage;
  activity.userId = holder.id;
  activity.companyId = holder.companyId;
  activity.employeeNo = holder.employeeNo;
  activity.userName = holder.firstName + u' ' + holder.lastName;
}

void decide(UserActivityObject& activity, bool granted) {
  activity.validationStatus = granted ? ValidationStatus::ACCESS_GRANTED : ValidationStatus::ACCESS_DENIED;
  activity.accessStatus = granted ? AccessStatus::accessGranted : AccessStatus::accessDenied;
  activity.bAccessAllowed = granted;
  play(granted ? 1 : 2);
}

// A failed query gives the same empty result as no row. For a badge read this does not refuse the
// holder: the read still goes to the board, without a name.
std::optional<UserInfo> firstHolder(const QString& sql, const DbArgs& arguments) {
  try {
    const DbRows rows = database_helper::performRawQuery(sql, arguments);
    if (rows.isEmpty()) return std::nullopt;
    UserInfo holder;
    holder.setUser(rows.first());
    return holder;
  } catch (...) {
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("database"),
                                              s("Board mode: the holder look-up failed"));
    return std::nullopt;
  }
}

}  // namespace

OndrelValidation::OndrelValidation(Mode mode, OndrelValidationScreen screen, BoardLink board)
    : mode_(mode), screen_(std::move(screen)), board_(std::move(board)) {
  // Filling in an empty link here lets sendToOndrelBoard call `board_` without testing it.
  if (!board_) {
    board_ = [](QString hex, bool isEntry, bool biometricSuccess, bool standalone) {
      return OndrelBoardService(standalone).processBadgeScanWithResult(std::move(hex), isEntry, biometricSuccess);
    };
  }
}

QCoro::Task<UserActivityObject> OndrelValidation::validateBadge(QString rawBadgeData, qint64 userId) {
  // Must be set before the first deny(), which copies it into the refused activity.
  sRawBadgeData = rawBadgeData;
  iUserID = userId;
  if (userId > 0) {
    QCoro::Task<UserActivityObject> selecting = handleUserSelection(userId);
    co_return co_await std::move(selecting);
  }

  UserActivityObject activity;
  try {
    const QString badgeText = badgeTextOf(rawBadgeData);
    const WiegandInputParser parser = WiegandInputParser::create(badgeText);
    const QString decoded = parser.sBadgeNo();
    if (decoded.isEmpty()) co_return deny(std::move(activity), AccessStatus::invalidBadge);
    const qint64 badgeNumber = badgeNumberOf(decoded);
    qint64 facilityCode = parser.iResultFacilityCode();
    // The configured code replaces the one from the read. Text that is not a number, including
    // empty text, falls back to 1.
    if (standalone()) {
      bool isNumber = false;
      facilityCode = OndrelConfigService::getDefaultFacilityCode(true).trimmed().toLongLong(&isNumber);
      if (!isNumber) facilityCode = 1;
    }
    if (badgeNumber < 1) co_return deny(std::move(activity), AccessStatus::invalidBadge);

    // Standalone shows the decoded text as badge and employee number, with no look-up. Otherwise
    // the look-up takes the parsed number, not the decoded text: "00123" is searched as "123", and
    // the padded forms are added there.
    if (standalone()) {
      activity.picture = QByteArray();
      activity.badgeNo = decoded;
      activity.employeeNo = decoded;
    } else if (const std::optional<UserInfo> holder = getUserInfoByBadgeNo(QString::number(badgeNumber))) {
      copyHolder(*holder, activity);
    } else {
      // No holder is no refusal: the badge number stands in for the employee number and the board
      // still decides.
      activity.picture = QByteArray();
      activity.employeeNo = decoded;
    }

    // A read that is already hex passes through as it is, so the facility code chosen above
    // affects only badges encoded here.
    QString wiegandHex = badgeText.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                             ? badgeText
                             : WiegandInputParser::badgeNumberToWiegandHex(badgeNumber, facilityCode);
    if (wiegandHex.isEmpty()) {
      // No format could encode the badge: the board would get an empty card.
      activity.rawBadgeData = rawBadgeData;
      activity.mode = mode_;
      activity.validationStatus = ValidationStatus::ACCESS_DENIED;
      // Set here instead of through deny(), which would change the status to unknownUser in
      // standalone mode.
      activity.accessStatus = AccessStatus::invalidBadge;
      play(2);
      co_return activity;
    }
    const bool hasTemplate = rawBadgeData.contains(u',');
    // Starts as true, so a read without a template is not held back by a check that never ran. The
    // same holds for a standalone read while the fingerprint setting is off; that setting governs
    // PIN templates too.
    bool biometricSuccess = true;
    if (hasTemplate && (!standalone() || OndrelConfigService::isFingerprintEnabled())) {
      QCoro::Task<bool> checking = performLocalBiometricValidation(rawBadgeData);
      biometricSuccess = co_await std::move(checking);
    }
    // Marking comes before sending, since the board gets the outcome both inside the hex and as a
    // separate argument. A failed check is still sent.
    if (hasTemplate) wiegandHex = updateHexWithBiometricResult(wiegandHex, biometricSuccess);
    QCoro::Task<std::optional<OndrelResponseResult>> sending = sendToOndrelBoard(wiegandHex, biometricSuccess);
    const std::optional<OndrelResponseResult> answer = co_await std::move(sending);
    // A grant needs an answer, success from the board and a passed local check. If the board
    // reports success after a failed check, the result is still a denial.
    decide(activity, answer && answer->success && biometricSuccess);

    activity.badgeNo = decoded;
    if (activity.employeeNo.isEmpty()) activity.employeeNo = decoded;
    activity.rawBadgeData = rawBadgeData;
    activity.mode = mode_;
    co_return activity;
  } catch (...) {
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("validation"),
                                              s("Board mode validation failed"));
  }
  // Built afresh, so holder details copied before the exception do not appear in the failed
  // result.
  UserActivityObject failed;
  failed.validationStatus = ValidationStatus::ACCESS_DENIED;
  failed.accessStatus = standalone() ? AccessStatus::unknownUser : AccessStatus::accessDenied;
  if (standalone()) failed.picture = QByteArray();
  failed.messageContent = getMessageContent(failed.accessStatus);
  failed.rawBadgeData = rawBadgeData;
  failed.mode = mode_;
  play(2);
  // The screen's callbacks may be empty, and calling an empty std::function throws; here no
  // handler would catch it.
  if (screen_.showErrorSnackBar)
    screen_.showErrorSnackBar(AppLocalizations::translate("ondrel_board_error") + s(": ") +
                              AppLocalizations::translate("badge_type_unsupported_yet"));
  co_return failed;
}

UserActivityObject OndrelValidation::deny(UserActivityObject activity, AccessStatus status) const {
  activity.validationStatus = ValidationStatus::ACCESS_DENIED;
  // Standalone has no user data to judge by, so the caller's status is replaced whatever it was.
  activity.accessStatus = standalone() ? AccessStatus::unknownUser : status;
  if (standalone()) activity.picture = QByteArray();
  activity.rawBadgeData = sRawBadgeData;
  activity.mode = mode_;
  play(2);
  return activity;
}

QCoro::Task<UserActivityObject> OndrelValidation::handleUserSelection(qint64 userId) {
  UserActivityObject activity;
  try {
    const std::optional<UserInfo> user = getUserInfo(userId);
    if (!user) co_return activity;
    copyHolder(*user, activity);
    activity.badgeNo = user->badgeNo;
    // Nothing was read from a card, so the stored badge number takes the place of the raw data.
    activity.rawBadgeData = user->badgeNo;
    activity.bSearched = true;
    activity.mode = mode_;
    bool isNumber = false;
    const qint64 badgeNumber = user->badgeNo.toLongLong(&isNumber);
    // A stored number that is not decimal, such as 'None' or one with letters, or that is below 1
    // leaves the hex empty and is refused below without contacting the board.
    const QString wiegandHex =
        isNumber && badgeNumber >= 1 ? WiegandInputParser::badgeNumberToWiegandHex(badgeNumber, user->facilityCode)
                                     : QString();
    if (user->badgeNo == QLatin1String("None") || wiegandHex.isEmpty()) {
      // No badge, or none a format can encode: nothing for the board.
      activity.validationStatus = ValidationStatus::ACCESS_DENIED;
      activity.accessStatus = AccessStatus::invalidBadge;
      play(2);
    } else {
      // A chosen user brings no template, so the biometric result is passed as true and the hex
      // goes out unmarked.
      QCoro::Task<std::optional<OndrelResponseResult>> sending = sendToOndrelBoard(wiegandHex, true);
      const std::optional<OndrelResponseResult> answer = co_await std::move(sending);
      decide(activity, answer && answer->success);
    }
    activity.messageContent = getMessageContent(activity.accessStatus);
    co_return activity;
  } catch (...) {
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("validation"),
                                              s("Board mode validation of a chosen user failed"));
  }
  // Keeps the same activity, unlike the failure path of validateBadge: the operator chose this
  // user, so the details already copied stay with the denial.
  activity.validationStatus = ValidationStatus::ACCESS_DENIED;
  activity.accessStatus = AccessStatus::accessDenied;
  activity.messageContent = getMessageContent(activity.accessStatus);
  play(2);
  if (screen_.showErrorSnackBar) screen_.showErrorSnackBar(AppLocalizations::translate("unsupported_badge_type"));
  co_return activity;
}

QCoro::Task<std::optional<OndrelResponseResult>> OndrelValidation::sendToOndrelBoard(QString wiegandHex,
                                                                                       bool biometricSuccess) {
  const bool isStandalone = standalone();
  std::optional<OndrelResponseResult> answer;
  QString failure;
  try {
    QCoro::Task<OndrelResponseResult> sending =
        board_(std::move(wiegandHex), Model::instance().readerDirectionIsEntry, biometricSuccess, isStandalone);
    answer = co_await std::move(sending);
  } catch (...) {
    // Keeps just the text, so the snack bar is shown after the handler has ended. The callers get
    // an empty answer, which they treat as a denial.
    failure = ReportedError(std::current_exception()).text;
  }
  if (!answer) {
    if (screen_.showErrorSnackBar)
      screen_.showErrorSnackBar(AppLocalizations::translate("ondrel_board_error") + u' ' + failure);
    co_return std::nullopt;
  }
  // The board's answer only: the command's text and key never reach the operator.
  if (OndrelConfigService::isOndrelDebugEnabled(isStandalone) && screen_.showToast) {
    screen_.showToast(AppLocalizations::translate("ondrel_response_") + answer->fullResponse);
  }
  co_return answer;
}

QCoro::Task<bool> OndrelValidation::performLocalBiometricValidation(QString rawBadgeData) {
  try {
    // Takes everything after the first comma: "12345,0431323334" gives "0431323334".
    const QString biometricTemplate = rawBadgeData.mid(rawBadgeData.indexOf(u',') + 1);
    if (Conversion::looksLikePinTemplate(biometricTemplate)) {
      QCoro::Task<bool> checking = performLocalPinValidation(biometricTemplate);
      co_return co_await std::move(checking);
    }
  } catch (...) {
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("validation"),
                                              s("Board mode: the local biometric check failed"));
    co_return false;
  }
  // A fingerprint template: this platform has no fingerprint matcher.
  qCInfo(lcValidation).noquote() << s("Board mode: no fingerprint matcher on this platform; the check fails");
  co_return false;
}

QCoro::Task<bool> OndrelValidation::performLocalPinValidation(QString pinTemplate) {
  QByteArray bytes;
  try {
    bytes = Conversion::hexStringToByteArray(pinTemplate);
  } catch (...) {
    co_return false;
  }
  // The length byte must count exactly the bytes after it: 04 31 32 33 34 is five bytes, 4 + 1 =
  // 5, and holds the PIN "1234". The size test comes first because it protects at(0), and it also
  // rules out an empty PIN. Reading the byte as quint8 keeps lengths above 127 from turning
  // negative. Without a PIN dialog the check fails.
  if (bytes.size() < 2 || quint8(bytes.at(0)) + 1 != bytes.size() || !screen_.askPin) co_return false;
  const QString pin = QString::fromLatin1(bytes.mid(1));
  std::optional<QString> entered;
  try {
    QCoro::Task<std::optional<QString>> asking = screen_.askPin();
    entered = co_await std::move(asking);
  } catch (...) {
    co_return false;
  }
  // A cancelled dialog fails. The comparison is on text, so leading zeros count: "0123" does not
  // match "123".
  co_return entered && *entered == pin;
}

std::optional<UserInfo> OndrelValidation::getUserInfoByBadgeNo(const QString& badgeNo) {
  bool isNumber = false;
  const qint64 number = badgeNo.toLongLong(&isNumber);
  const QVariant asInteger = isNumber ? QVariant(number) : QVariant(badgeNo);
  // The order follows the placeholders in holderByBadgeNumber. For "123" the values are "123",
  // 123, "0123", "00123", "000123" and "00000123". A stored "0000123", seven digits long, is
  // matched by the integer alone. Padding never shortens a longer number.
  return firstHolder(holderByBadgeNumber(), {badgeNo, asInteger, badgeNo.rightJustified(4, u'0'),
                                             badgeNo.rightJustified(5, u'0'), badgeNo.rightJustified(6, u'0'),
                                             badgeNo.rightJustified(8, u'0')});
}

std::optional<UserInfo> OndrelValidation::getUserInfo(qint64 userId) { return firstHolder(holderByUserId(), {userId}); }

QString OndrelValidation::updateHexWithBiometricResult(const QString& wiegandHex, bool biometricSuccess) {
  try {
    const QString hex = badgeTextOf(wiegandHex);
    if (hex.size() < 4 || !hex.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) return wiegandHex;
    bool isHex = false;
    // The two digits after "0x" are the bit length and the card data starts at offset 4: in
    // "0x1A12345678" the length is 0x1A = 26 and the data 12345678. If a 26-bit format has the
    // field, a failed check turns 12 into 13, giving "0x1A13345678"; a passed one leaves 12, whose
    // lowest bit is already clear.
    const qint64 bitLength = hex.mid(2, 2).toLongLong(&isHex, 16);
    if (!isHex || bitLength == 0) return wiegandHex;
    if (!findWiegandFormatForBitLength(bitLength)) return wiegandHex;
    const QString data = hex.mid(4);
    QByteArray bytes;
    // Takes complete pairs; an odd last digit is left for `lastDigit` below. A pair that is not
    // hexadecimal becomes 0 instead of being skipped, so the bytes after it keep their positions.
    for (qsizetype at = 0; at + 1 < data.size(); at += 2) {
      bool pairIsHex = false;
      const uint value = data.mid(at, 2).toUInt(&pairIsHex, 16);
      bytes.append(char(pairIsHex ? value : 0));
    }
    if (!bytes.isEmpty()) bytes[0] = char(biometricSuccess ? quint8(bytes[0]) & 0xFE : quint8(bytes[0]) | 0x01);
    // A card whose bits end in half a byte keeps that last digit: without it the board would
    // read another card.
    const QString lastDigit = data.size() % 2 == 1 ? data.right(1).toUpper() : QString();
    // The length is padded to two digits because the data is expected at offset 4: 10 bits must be
    // written "0A", not "A".
    return s("0x") + QString::number(bitLength, 16).toUpper().rightJustified(2, u'0') +
           QString::fromLatin1(bytes.toHex()).toUpper() + lastDigit;
  } catch (...) {
    return wiegandHex;
  }
}

std::optional<WiegandFormat> OndrelValidation::findWiegandFormatForBitLength(qint64 bitLength) {
  try {
    WiegandFormatFactory::FormatList formats = WiegandFormatFactory::wiegandFormatsEnabled();
    if (formats->empty()) {
      WiegandFormatFactory::loadFromAssets();
      // Fetched again because the list in hand was taken before the definitions were loaded.
      formats = WiegandFormatFactory::wiegandFormatsEnabled();
    }
    for (const WiegandFormat& format : *formats) {
      // Both conditions must hold, so a format of the right length without the field is passed
      // over and a later one may match. The format is returned by value and does not depend on the
      // list staying alive.
      if (format.numberBits == bitLength && format.hasField(s("biometricfailure"))) return format;
    }
  } catch (...) {
    ErrorReportingService::instance().warning(std::current_exception(), std::nullopt, s("validation"),
                                              s("Board mode: the Wiegand formats could not be read"));
  }
  // Also reached after a failed load; updateHexWithBiometricResult then returns the hex unmarked,
  // and the board learns the outcome from the separate argument alone.
  return std::nullopt;
}

}  // namespace ktr
