/*
 * Finds one company's colours and messages in a list that is almost JSON. The text is first
 * repaired with regular expressions, then cut down to its outermost brackets, parsed, and walked
 * entry by entry until the wanted id turns up. Each entry passes through fromJson, which relies on
 * integerValue to decide what counts as an integer. Each failure on the way is logged at debug
 * level and ends in an empty result, not an exception.
 */
#include "keltrin2/model/company_validation.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QRegularExpression>

#include <cmath>

namespace ktr {

Q_LOGGING_CATEGORY(lcCompanyValidation, "keltrin.app.validation")

namespace {

// A JSON number that is a whole number: the server writes colours as integers, some of them
// beyond 32 bits (4294967295), which a double still holds exactly.
std::optional<qint64> integerValue(const QVariant& value) {
  // A number taken from JSON may be held as an integer or as a double, so both kinds are accepted.
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
      return value.toLongLong();
    case QMetaType::Double: {
      // Whole numbers only, and only those a 64-bit integer holds: converting a larger one
      // would be undefined.
      const double number = value.toDouble();
      // The two limits are -2^63 and 2^63. The lower one fits a qint64 and is allowed; the upper
      // one is one too large, hence >=. So 12.0 gives 12, while 12.5 gives nothing.
      if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0 ||
          number >= 9223372036854775808.0) {
        return std::nullopt;
      }
      return qint64(number);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<CompanyValidation> CompanyValidation::fromJson(const QVariantMap& map) {
  CompanyValidation entry;
  // Both readers return false only for a value of the wrong kind. A missing or null key returns
  // true and leaves the target at its default, which is how -1 and the empty text survive.
  const auto readInt = [&map](const char* key, qint64& target) {
    const auto found = map.constFind(QString::fromLatin1(key));
    if (found == map.constEnd() || found->isNull()) return true;
    const auto value = integerValue(*found);
    if (!value) return false;
    target = *value;
    return true;
  };
  const auto readText = [&map](const char* key, QString& target) {
    const auto found = map.constFind(QString::fromLatin1(key));
    if (found == map.constEnd() || found->isNull()) return true;
    if (found->typeId() != QMetaType::QString) return false;
    target = found->toString();
    return true;
  };
  if (!readInt("company_id", entry.companyId) || !readInt("valid_fore", entry.validFore) ||
      !readInt("valid_back", entry.validBack) || !readInt("invalid_fore", entry.invalidFore) ||
      !readInt("invalid_back", entry.invalidBack) || !readText("granted_message", entry.grantedMessage) ||
      !readText("denied_message", entry.deniedMessage)) {
    return std::nullopt;
  }
  return entry;
}

std::optional<CompanyValidation> CompanyValidationProcessor::processCompanyValidation(const QString& text,
                                                                                      qint64 companyId) {
  // An entry without a company_id also carries -1, so a search for -1 could match an entry that
  // belongs to no company.
  if (text.isEmpty() || companyId == -1) {
    qCDebug(lcCompanyValidation).noquote() << "CompanyValidation: Empty colors or invalid company ID:" << companyId;
    return std::nullopt;
  }
  // The server's loose notation, made JSON in two passes: quote every key, then quote every
  // bare value that is neither a number nor null.
  static const QRegularExpression key(QStringLiteral(R"((\w+)\s*:)"));
  // Takes the shortest run after a colon that reaches a comma or closing brace; the lookahead
  // leaves that delimiter in place. A value already in quotes does not match, because the run may
  // not contain a quote.
  static const QRegularExpression bareValue(QStringLiteral(R"(:\s*([^,"{}\[\]]+?)\s*(?=[,}]))"));
  static const QRegularExpression number(QStringLiteral(R"(^-?\d+(\.\d+)?$)"));
  QString json = text;
  // For example, [{company_id: 5, granted_message: Come in}] becomes [{"company_id": 5,
  // "granted_message": Come in}] here, and the loop below then turns Come in into "Come in" and
  // leaves 5 bare.
  json.replace(key, QStringLiteral("\"\\1\":"));
  QString quoted;
  qsizetype last = 0;
  // The match positions refer to `json`, so that string must stay unchanged during the loop. The
  // result is built in `quoted` from the untouched stretches between matches and the rewritten
  // values, with `last` marking where the previous match ended.
  for (auto matches = bareValue.globalMatch(json); matches.hasNext();) {
    const auto match = matches.next();
    const QString value = match.captured(1).trimmed();
    quoted += QStringView(json).mid(last, match.capturedStart() - last);
    const bool bare = number.match(value).hasMatch() || value == QStringLiteral("null");
    quoted += bare ? QString(QStringLiteral(": ") + value) : QString(QStringLiteral(": \"") + value + QLatin1Char('"'));
    last = match.capturedEnd();
  }
  quoted += QStringView(json).mid(last);

  const qsizetype open = quoted.indexOf(QLatin1Char('['));
  const qsizetype close = quoted.lastIndexOf(QLatin1Char(']'));
  // A missing closing bracket gives -1 for `close`, which is below `open`, so the second test
  // covers that case too.
  if (open < 0 || close < open) {
    qCDebug(lcCompanyValidation).noquote() << "CompanyValidation: No bracketed JSON found.";
    return std::nullopt;
  }
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(quoted.mid(open, close - open + 1).toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) {
    qCDebug(lcCompanyValidation).noquote() << "CompanyValidation: Error parsing:" << error.errorString();
    return std::nullopt;
  }
  for (const QJsonValue& element : document.array()) {
    if (!element.isObject()) {
      qCDebug(lcCompanyValidation).noquote() << "CompanyValidation: Error parsing: an entry is not an object";
      return std::nullopt;
    }
    const auto entry = CompanyValidation::fromJson(element.toObject().toVariantMap());
    if (!entry) {
      qCDebug(lcCompanyValidation).noquote() << "CompanyValidation: Error parsing: an entry has a value of another kind";
      return std::nullopt;
    }
    // The first matching entry wins, and entries after it are not examined. An unreadable entry
    // before it ends the search with nothing.
    if (entry->companyId == companyId) return entry;
  }
  qCDebug(lcCompanyValidation).noquote() << "CompanyValidation: No matching company found";
  return std::nullopt;
}

}  // namespace ktr
