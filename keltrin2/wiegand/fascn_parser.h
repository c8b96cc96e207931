#pragma once

#include <QHash>
#include <QString>

namespace ktr {

// The Federal Agency Smart Credential Number of a 200-bit government card: 40 characters of five
// bits each (four data bits, least significant first, and an odd parity bit), from which the
// nine identifying fields are cut. Separators, sentinels, parity and the check character are
// decoded but not checked: a character that is not in the code becomes "?" inside its field.
class FascnParser {
 public:
  // Decodes the card's hexadecimal text at once: "0x" and the two digits of the bit count in
  // front are dropped, and digits past the 50th (200 bits) are ignored. Throws WiegandError when
  // the text holds a character that is not a hexadecimal digit or decodes to fewer than 38
  // characters.
  explicit FascnParser(const QString& hexText);

  QString agencyCode;
  QString systemCode;
  QString credentialNumber;
  QString credentialSeries;
  QString individualCredentialIssue;
  QString personIdentifier;
  QString organizationCategory;
  QString organizationIdentifier;
  QString personOrganizationAssociation;

  // The fields under the keys an output template names them by ("agency_code", ...).
  QHash<QString, QString> values() const;
};

}  // namespace ktr
