#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace ktr {

// The result colours and texts the server configured for one company. Colours are ARGB
// integers as the server writes them; -1 where the entry leaves one out.
struct CompanyValidation {
  qint64 companyId = -1;
  qint64 validFore = -1;
  qint64 validBack = -1;
  QString grantedMessage;
  qint64 invalidFore = -1;
  qint64 invalidBack = -1;
  QString deniedMessage;

  // "company_id", "valid_fore", "valid_back", "invalid_fore", "invalid_back" (integers, -1 when
  // absent), "granted_message", "denied_message" (texts, empty when absent). A present value
  // of another kind fails: nothing is returned.
  static std::optional<CompanyValidation> fromJson(const QVariantMap& map);

  friend bool operator==(const CompanyValidation&, const CompanyValidation&) = default;
};

class CompanyValidationProcessor {
 public:
  CompanyValidationProcessor() = delete;

  // The entry of `companyId` in the profile's company colour list, which the server writes as
  // loose JSON (unquoted keys and texts). Nothing for an empty list, a company id of -1, a list
  // without brackets, no matching company or any parse failure: the caller keeps its colours.
  static std::optional<CompanyValidation> processCompanyValidation(const QString& text, qint64 companyId);
};

}  // namespace ktr
