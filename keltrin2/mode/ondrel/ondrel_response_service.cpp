/*
 * Turns the board's answer to a relay command into a verdict and the text to show, looking either
 * for the opened relay or for the configured success value, depending on the relay sense.
 */
#include "keltrin2/mode/ondrel/ondrel_response_service.h"

namespace ktr {
namespace {

// `needle` occurs in `text`, regardless of letter case, where no digit follows it.
bool containsNotFollowedByDigit(const QString& text, const QString& needle) {
  // The search resumes one character after a rejected match: for the needle result=2, the text
  // result=25 result=2 is rejected at 0 and accepted at 10.
  for (qsizetype at = text.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
       at = text.indexOf(needle, at + 1, Qt::CaseInsensitive)) {
    const qsizetype after = at + needle.size();
    if (after >= text.size() || !text.at(after).isDigit()) return true;
  }
  return false;
}

}  // namespace

OndrelResponseResult OndrelResponseService::parseResponse(bool fingerFailure, const QString& body,
                                                          const QString& responseType, const QString& successValue,
                                                          bool relaySense) {
  if (relaySense) {
    const QString full = QStringLiteral("Finger:") + (fingerFailure ? QStringLiteral("false") : QStringLiteral("true")) +
                         QLatin1Char('\n') + body;
    return {!fingerFailure && full.contains(QLatin1String("relay=1"), Qt::CaseInsensitive), full};
  }
  return {containsNotFollowedByDigit(body, responseType + successValue), body};
}

}  // namespace ktr
