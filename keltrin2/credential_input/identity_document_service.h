#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "keltrin2/model/identity_document.h"

namespace ktr {

// The identity-document component's channel, its method and keys. A native component (none on
// this desktop) answers on it.
namespace id_scan_channel {
inline constexpr QLatin1String kName{"com.quillbrook/idscan_channel"};
inline constexpr QLatin1String kParse{"parse"};
inline constexpr QLatin1String kTrackString{"trackString"};
inline constexpr QLatin1String kStrict{"strict"};
}  // namespace id_scan_channel

// Named texts of the component's answer. Each is looked up under its key, then with the first
// letter in lower case, then in upper case; the first key present wins. An absent key, a null,
// or a value that is not a single text or number gives the empty text.
class IdentityCardPresenter {
 public:
  explicit IdentityCardPresenter(QVariantMap map) : map_(std::move(map)) {}

  QString licenseNumber() const { return text(QStringLiteral("LicenseNumber")); }
  QString firstName() const { return text(QStringLiteral("FirstName")); }
  QString lastName() const { return text(QStringLiteral("LastName")); }
  QString middleName() const { return text(QStringLiteral("MiddleName")); }
  QString address1() const { return text(QStringLiteral("Address1")); }
  QString address2() const { return text(QStringLiteral("Address2")); }
  QString city() const { return text(QStringLiteral("City")); }
  QString issuedBy() const { return text(QStringLiteral("IssuedBy")); }
  QString postalCode() const { return text(QStringLiteral("PostalCode")); }
  QString expirationDate() const { return text(QStringLiteral("ExpirationDate")); }

  QString text(const QString& key) const;

 private:
  QVariantMap map_;
};

// The component's answer to one parse.
class IDScanResult {
 public:
  explicit IDScanResult(QVariantMap map) : map_(std::move(map)) {}
  // "isValid" when it is a yes/no value; none otherwise.
  std::optional<bool> isValid() const;
  // "validationDescription" when it is a text; none otherwise.
  std::optional<QString> validationDescription() const;
  IdentityCardPresenter identityCardPresenter() const { return IdentityCardPresenter(map_); }

 private:
  QVariantMap map_;
};

// The document component reached over its channel. UI thread only.
class IDScanService {
 public:
  // The component's reading of `trackText`; none when no component answers (the desktop), it
  // answers null or not a map, or it fails.
  static QCoro::Task<std::optional<IDScanResult>> parse(QString trackText, bool strict);
  // Whether a component answers on the channel.
  static bool isAvailable();
};

// One reading of driving-licence text into fields, through the document component.
class DriverLicenseParser {
 public:
  // Whether the component is there to read with; the preference "enable_idscan_dotnet" does not
  // change it, since only a component that answers can read.
  QCoro::Task<void> init();
  // Reads `trackText`; true when a licence number was found (the fields are then filled).
  QCoro::Task<bool> checkValidLicenseNumber(QString trackText);
  // The state followed by the licence number, without quotes, in upper case.
  QString formattedBadgeNumber() const;

  QString firstName;
  QString lastName;
  QString middleName;
  QString licenseNumber;
  QString state;
  QString address1;
  QString address2;
  QString city;
  QString postalCode;
  QString expirationDateText;
  std::optional<QDateTime> expirationDate;
  bool isValid = false;
  QString errorText;
  bool connected = false;

 private:
  void clearFields();
  QCoro::Task<void> parseWithIdScan(QString trackText);
  void applyExpirationDate(const QString& text);
};

// Identity documents as the credential sources meet them. UI thread only.
class IdentityDocumentService {
 public:
  IdentityDocumentService() = delete;

  // The trimmed text begins with "@" (a licence barcode) or "%" (a magnetic track).
  static bool isDriverLicenseData(const QString& text);
  // The document that licence text stands for; none for other text (without calling `onError`),
  // and none after `onError` with the reason when no licence number is read from it.
  static QCoro::Task<std::optional<IdentityDocument>> tryParse(QString text, std::function<void(QString)> onError);
  // The same, as the page base's hook wants it: the document or the operator's message.
  static QCoro::Task<IdentityDocumentParse> parseForPage(QString text);
  // How licence, document and barcode text goes into a log line: its kind and length only,
  // never the text, which carries a person's name and numbers.
  static QString traceOf(const QString& kind, const QString& text);
};

}  // namespace ktr
