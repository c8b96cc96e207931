#pragma once

#include <QMap>
#include <QString>

#include <optional>

namespace ktr {

// A parsed identity document: the badge number it stands for and its fields (firstName,
// lastName, licenseNumber, expirationDate, ...).
struct IdentityDocument {
  QString badgeNumber;
  QMap<QString, QString> fields;
};

// What a parse of driving-licence text gives: the document, or the parser's message for the
// operator.
struct IdentityDocumentParse {
  std::optional<IdentityDocument> document;
  QString errorText;
};

}  // namespace ktr
