/*
 * Keeps one in-memory table of texts for the current language and answers lookups from it. A load
 * goes from the canonical code through the support check to the JSON resource, and only then
 * replaces table, code and revision together and emits the signal. The process-wide instance
 * registers the resources and loads English before it answers its first lookup.
 */
#include "keltrin2/localization/app_localizations.h"

#include <QFile>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QLoggingCategory>

#include <optional>

#include "keltrin2/localization/language_fonts.h"
#include "keltrin2/localization/localization_resources.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcLocalization, "keltrin.app.localization")

namespace {

const QString kEnglish = QStringLiteral("en");

// A value as the operator reads it: a text as it is, anything else in its JSON text form.
QString textOf(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
      // Going through a variant keeps whole numbers free of a decimal part: 3 in the table reads
      // "3", and 1.5 reads "1.5".
      return value.toVariant().toString();
    case QJsonValue::Null:
      return QStringLiteral("null");
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
      break;
  }
  return {};
}

// Gives nullopt when the file does not open or its root is no object, so the caller can tell a
// failure from the valid but empty table of `{}`.
std::optional<QHash<QString, QString>> readTable(const QString& languageCode) {
  QFile file(AppLocalizations::tablePath(languageCode));
  if (!file.open(QIODevice::ReadOnly)) {
    qCWarning(lcLocalization).noquote() << "Cannot read the language table" << file.fileName() << ":"
                                        << file.errorString();
    return std::nullopt;
  }
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  // One test covers both a parse failure, which leaves a null document, and well-formed JSON whose
  // root is an array.
  if (!document.isObject()) {
    qCWarning(lcLocalization).noquote() << "The language table" << file.fileName()
                                        << "is not a JSON object:" << error.errorString();
    return std::nullopt;
  }
  const QJsonObject object = document.object();
  QHash<QString, QString> table;
  table.reserve(object.size());
  for (auto it = object.begin(); it != object.end(); ++it) table.insert(it.key(), textOf(it.value()));
  return table;
}

}  // namespace

AppLocalizations::AppLocalizations() {
  // Has to come before reset(): load opens its table under ":/", which finds nothing until the
  // resources are registered.
  initLocalizationResources();
  reset();
}

AppLocalizations& AppLocalizations::instance() {
  static AppLocalizations* localizations = new AppLocalizations();  // lives as long as the process
  return *localizations;
}

QString AppLocalizations::translate(QAnyStringView key) { return instance().text(key.toString()); }

QString AppLocalizations::text(const QString& key) const { return table_.value(key, key); }

QVariant AppLocalizations::inLanguageFaces(const QVariant& font) const {
  // The qualification is needed because this member hides the free function of the same name. A
  // variant without a font gives a default-constructed one in the language's faces.
  return QVariant::fromValue(ktr::inLanguageFaces(font.value<QFont>(), languageCode_));
}

bool AppLocalizations::load(const QString& languageCode) {
  const QString code = canonicalLanguageCode(languageCode);
  if (!isSupported(code)) {
    qCWarning(lcLocalization).noquote() << "No table for the language" << languageCode;
    return false;
  }
  // Everything that can fail is done before the first member is assigned, so a failed load leaves
  // the old table and code matching each other.
  auto table = readTable(code);
  if (!table) return false;
  table_ = std::move(*table);
  languageCode_ = code;
  // Raised before the signal because bindings read it in response. Loading the current language
  // again raises it too.
  ++revision_;
  Q_EMIT languageChanged();
  return true;
}

bool AppLocalizations::isRightToLeft() const {
  return locale().textDirection() == Qt::RightToLeft;
}

const QList<SupportedLanguage>& AppLocalizations::supportedLanguages() {
  // Each code must be in the form canonicalLanguageCode returns and must be the base name of its
  // table, since load uses the one string for both checks.
  static const QList<SupportedLanguage> languages = {
      {QStringLiteral("English"), QStringLiteral("en")},
      {QStringLiteral("العربية"), QStringLiteral("ar")},
      {QStringLiteral("Français"), QStringLiteral("fr")},
      {QStringLiteral("Polski"), QStringLiteral("pl")},
      {QStringLiteral("Português"), QStringLiteral("pt")},
      {QStringLiteral("Español"), QStringLiteral("es")},
      {QStringLiteral("Deutsch"), QStringLiteral("de")},
      {QStringLiteral("हिन्दी"), QStringLiteral("hi")},
      {QStringLiteral("日本語"), QStringLiteral("ja")},
      {QStringLiteral("Italiano"), QStringLiteral("it")},
      {QStringLiteral("中文"), QStringLiteral("zh")},
  };
  return languages;
}

QStringList AppLocalizations::supportedLanguageCodes() {
  QStringList codes;
  for (const SupportedLanguage& language : supportedLanguages()) codes << language.code;
  return codes;
}

bool AppLocalizations::isSupported(const QString& code) {
  return supportedLanguageCodes().contains(canonicalLanguageCode(code));
}

QString AppLocalizations::canonicalLanguageCode(const QString& code) {
  // "pt_BR" and "PT-br" both come out as "pt".
  const QString language = code.section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0).trimmed().toLower();
  if (language.isEmpty()) return {};
  // The toolkit knows the deprecated codes ("iw", "in", "ji") and gives their current ones.
  const QLocale::Language known = QLocale::codeToLanguage(language);
  // A code Qt does not know is returned as it is, so isSupported turns it down by name.
  if (known == QLocale::AnyLanguage) return language;
  const QString current = QLocale::languageToCode(known);
  return current.isEmpty() ? language : current;
}

QString AppLocalizations::tablePath(const QString& languageCode) {
  return QStringLiteral(":/keltrin/localization/l10n/") + languageCode + QStringLiteral(".json");
}

void AppLocalizations::reset() {
  // A successful load announces itself, so the signal is emitted by hand only in the fallback. The
  // revision goes on counting and does not return to 0.
  if (!load(kEnglish)) {
    // The English table is compiled in; without it every text shows as its key.
    table_.clear();
    languageCode_ = kEnglish;
    ++revision_;
    Q_EMIT languageChanged();
  }
}

}  // namespace ktr
