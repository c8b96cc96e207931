/*
 * Turns text into forms that can travel inside a delimited line, a URI or a form body. Field
 * escaping swaps three characters and has its inverse here; the two URI-style encoders share one
 * byte-wise routine and differ in the punctuation they keep and in how they write a space. Nothing
 * holds state between calls.
 */
#include "ktr_server_sync/server/wire_encoding.h"

#include <QByteArray>

#include <cstring>

namespace ktr::wire {
namespace {

bool isAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Percent-encodes the UTF-8 bytes of `value`, keeping letters, digits and `kept`.
QString percentEncode(const QString& value, const char* kept, bool spaceAsPlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const QByteArray bytes = value.toUtf8();
  QString out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    // strchr also matches the terminating NUL of `kept`, so without the '\0' test a NUL byte would
    // go out raw instead of as %00.
    if (isAsciiAlnum(c) || (c != '\0' && std::strchr(kept, c) != nullptr)) {
      out += QLatin1Char(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += QLatin1Char('+');
    } else {
      // char may be signed; unsigned keeps the table index within 0 to 15, so "é" (C3 A9) gives
      // %C3%A9.
      const auto byte = static_cast<unsigned char>(c);
      out += QLatin1Char('%');
      out += QLatin1Char(kHex[byte >> 4]);
      out += QLatin1Char(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace

QString escapeFieldValue(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (const QChar c : value) {
    switch (c.unicode()) {
      case u'&':
        out += QLatin1String("%26");
        break;
      case u'\r':
        out += QLatin1String("%0D");
        break;
      case u'\n':
        out += QLatin1String("%0A");
        break;
      default:
        out += c;
    }
  }
  return out;
}

QString unescapeFieldValue(const QString& value) {
  if (!value.contains(QLatin1Char('%'))) return value;
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    // mid() clips at the end, so a cut-off "%2" matches nothing and is copied unchanged.
    const QStringView next = QStringView(value).mid(i, 3);
    if (next.compare(QLatin1String("%26"), Qt::CaseInsensitive) == 0) {
      out += QLatin1Char('&');
    } else if (next.compare(QLatin1String("%0D"), Qt::CaseInsensitive) == 0) {
      out += QLatin1Char('\r');
    } else if (next.compare(QLatin1String("%0A"), Qt::CaseInsensitive) == 0) {
      out += QLatin1Char('\n');
    } else {
      out += value.at(i);
      continue;
    }
    // The loop's ++i steps over the third character.
    i += 2;
  }
  return out;
}

QString encodeUriComponent(const QString& value) { return percentEncode(value, "-_.!~*'()", false); }

// A literal "+" is not kept, so "a b+c" becomes "a+b%2Bc" and stays distinct from a space.
QString encodeFormValue(const QString& value) { return percentEncode(value, "-._~", true); }

}  // namespace ktr::wire
