/*
 * Splits the bytes received so far into header and body, and judges from the text alone whether
 * the answer is a "200 OK" and whether it is whole.
 */
#include "keltrin2/mode/ondrel/ondrel_raw_answer.h"

#include <QList>
#include <QStringView>

#include <optional>

namespace ktr {
namespace {

const QString kBlankLine = QStringLiteral("\r\n\r\n");

// The value of the header's first Content-Length line, when it is a number.
std::optional<qint64> contentLength(QStringView header) {
  for (QStringView line : header.split(QStringLiteral("\r\n"))) {
    const qsizetype colon = line.indexOf(u':');
    if (colon < 0 || line.first(colon).trimmed().compare(QLatin1String("content-length"), Qt::CaseInsensitive) != 0) {
      continue;
    }
    bool isNumber = false;
    const qint64 length = line.sliced(colon + 1).trimmed().toLongLong(&isNumber);
    // The first Content-Length line decides: a negative or unreadable value there means no length,
    // even if a later line has a valid one.
    if (isNumber && length >= 0) return length;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

OndrelRawAnswer OndrelRawAnswer::split(const QByteArray& received) {
  const QString text = QString::fromLatin1(received);
  OndrelRawAnswer answer;
  const qsizetype first = text.indexOf(kBlankLine);
  if (first < 0) {
    answer.header = text;
    // complete stays false here, so rawOutcome() accepts such an answer only when the board closed
    // the connection.
    answer.ok = text.contains(QLatin1String("200 OK"));
    return answer;
  }
  answer.header = text.first(first);
  answer.ok = answer.header.contains(QLatin1String("200 OK"));
  const qsizetype bodyStart = first + kBlankLine.size();
  const qsizetype second = text.indexOf(kBlankLine, bodyStart);
  answer.body = second < 0 ? text.sliced(bodyStart) : text.sliced(bodyStart, second - bodyStart);
  const std::optional<qint64> length = contentLength(answer.header);
  // With the blank line at 40 the body starts at 44, so a Content-Length of 6 is met once the text
  // holds 50 characters.
  answer.complete = second >= 0 || (length && text.size() - bodyStart >= *length);
  return answer;
}

}  // namespace ktr
