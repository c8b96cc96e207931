/*
 * Turns a card's hexadecimal text into five-bit characters and cuts the identifying fields out of
 * them by position. The decoding happens in the constructor: strip and trim the text, spread the
 * digits into bits, regroup the bits by five, then slice. A text that cannot be used ends in a
 * WiegandError, so a parser that exists has its fields filled.
 */
#include "keltrin2/wiegand/fascn_parser.h"

#include "keltrin2/wiegand/wiegand_format.h"
#include "keltrin2/wiegand/wiegand_log.h"

#include <vector>

namespace ktr {
namespace {

constexpr qsizetype kMaxHexDigits = 50;  // 200 bits
// The last field is cut at index 37, so 38 characters are the fewest that fill it.
constexpr qsizetype kMinCharacters = 38;

int hexValue(QChar c) {
  const char16_t u = c.unicode();
  if (u >= u'0' && u <= u'9') return u - u'0';
  if (u >= u'A' && u <= u'F') return u - u'A' + 10;
  if (u >= u'a' && u <= u'f') return u - u'a' + 10;
  return -1;
}

// A five-bit group, its first bit as the most significant, as its character.
QChar character(int group) {
  // The listed groups have an odd number of one bits, so a single flipped bit falls through to
  // "?". Example: 11001 carries 1 + 2 = 3, and its parity bit makes three ones.
  switch (group) {
    case 0b00001: return u'0';
    case 0b10000: return u'1';
    case 0b01000: return u'2';
    case 0b11001: return u'3';
    case 0b00100: return u'4';
    case 0b10101: return u'5';
    case 0b01101: return u'6';
    case 0b11100: return u'7';
    case 0b00010: return u'8';
    case 0b10011: return u'9';
    case 0b11010: return u'S';
    case 0b10110: return u'F';
    case 0b11111: return u'E';
    default: return u'?';
  }
}

}  // namespace

FascnParser::FascnParser(const QString& hexText) {
  QString hex = hexText.startsWith(u"0x") ? hexText.mid(4) : hexText;
  if (hex.size() > kMaxHexDigits) {
    qCDebug(lcWiegand).noquote() << QStringLiteral("FASC-N hex text of %1 digits, trimming extra bytes").arg(hex.size());
    // Trimmed before the digits are checked, so a character past the 50th cannot raise an error.
    hex.truncate(kMaxHexDigits);
  }

  std::vector<bool> bits;
  bits.reserve(hex.size() * 4);
  for (const QChar digit : hex) {
    const int value = hexValue(digit);
    if (value < 0) throw WiegandError(QStringLiteral("FASC-N text holds a character that is not a hexadecimal digit"));
    for (int bit = 3; bit >= 0; --bit) bits.push_back((value >> bit) & 1);
  }

  QString decoded;
  // A tail of fewer than five bits is dropped: 48 digits give 192 bits, 38 characters and two bits
  // left over.
  for (size_t group = 0; group + 5 <= bits.size(); group += 5) {
    int code = 0;
    for (size_t i = group; i < group + 5; ++i) code = code * 2 + (bits[i] ? 1 : 0);
    const QChar c = character(code);
    // The character's position only: its bits are part of the credential.
    if (c == u'?') qCDebug(lcWiegand).noquote() << QStringLiteral("Invalid BCD segment: character %1").arg(decoded.size());
    decoded += c;
  }
  if (decoded.size() < kMinCharacters) {
    throw WiegandError(QStringLiteral("fascnConverted too short: length=%1").arg(decoded.size()));
  }

  // Indexes 0, 5, 10, 17, 19 and 21 hold the start sentinel and separators and are skipped; from
  // 22 on the fields adjoin.
  agencyCode = decoded.mid(1, 4);
  systemCode = decoded.mid(6, 4);
  credentialNumber = decoded.mid(11, 6);
  credentialSeries = decoded.mid(18, 1);
  individualCredentialIssue = decoded.mid(20, 1);
  personIdentifier = decoded.mid(22, 10);
  organizationCategory = decoded.mid(32, 1);
  organizationIdentifier = decoded.mid(33, 4);
  personOrganizationAssociation = decoded.mid(37, 1);
}

QHash<QString, QString> FascnParser::values() const {
  return {
      {QStringLiteral("agency_code"), agencyCode},
      {QStringLiteral("system_code"), systemCode},
      {QStringLiteral("credential_number"), credentialNumber},
      {QStringLiteral("credential_series"), credentialSeries},
      {QStringLiteral("individual_credential_issue"), individualCredentialIssue},
      {QStringLiteral("person_identifier"), personIdentifier},
      {QStringLiteral("organization_category"), organizationCategory},
      {QStringLiteral("organization_identifier"), organizationIdentifier},
      {QStringLiteral("person_organization_association"), personOrganizationAssociation},
  };
}

}  // namespace ktr
