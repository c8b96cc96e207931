/*
 * Loads the JSON text tables from the compiled-in resources on first use and keeps them for the
 * life of the process. Single texts and whole maps go through the same lookup, which tries the
 * requested language, then English, then gives back the key itself.
 */
#include "guard_tour_feature/core/config/guard_tour_strings.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include "guard_tour_feature/core/config/guard_tour_config.h"
#include "guard_tour_feature/helpers/guard_tour_log.h"

// A static library's resources reach an executable only when something references them.
static void initGuardTourStringResources() { Q_INIT_RESOURCE(guard_tour_strings); }

namespace gt {
namespace {

const QString kFallbackLanguage = QStringLiteral("en");

GuardTourStrings::Table readTable(const QString& code) {
  QFile file(QStringLiteral(":/guard_tour_feature/l10n/") + code + QStringLiteral(".json"));
  if (!file.open(QIODevice::ReadOnly)) {
    qCWarning(lcGuardTour) << "Guard-tour text table missing:" << code;
    // An empty table makes every lookup in this language fall through to English.
    return {};
  }
  GuardTourStrings::Table table;
  const QJsonObject texts = QJsonDocument::fromJson(file.readAll()).object();
  // A value that is not a JSON string is stored as an empty text, which lookup() counts as found
  // and returns without trying English.
  for (auto it = texts.begin(); it != texts.end(); ++it) table.insert(it.key(), it.value().toString());
  return table;
}

}  // namespace

const QStringList& GuardTourStrings::languageCodes() {
  static const QStringList codes = QStringLiteral("en es ar de fr hi it ja pl pt zh").split(QLatin1Char(' '));
  return codes;
}

const GuardTourStrings::Tables& GuardTourStrings::tables() {
  static const Tables all = [] {
    // Must run before the first readTable(), or the resource files may not be found.
    initGuardTourStringResources();
    Tables loaded;
    for (const QString& code : languageCodes()) loaded.insert(code, readTable(code));
    return loaded;
  }();
  return all;
}

// A code such as "pt-BR" matches no table, so its texts come from "en", not from "pt".
QString GuardTourStrings::lookup(const Tables& tables, const QString& languageCode, const QString& key) {
  const auto language = tables.constFind(languageCode);
  const Table* table = language != tables.constEnd() ? &*language : nullptr;
  if (table) {
    const auto found = table->constFind(key);
    if (found != table->constEnd()) return *found;
  }
  const auto english = tables.constFind(kFallbackLanguage);
  if (english != tables.constEnd()) {
    const auto found = english->constFind(key);
    if (found != english->constEnd()) return *found;
  }
  return key;
}

QVariantMap GuardTourStrings::textMap(const QString& languageCode) {
  // The tables never change once read: each language's map is made once (UI thread only).
  static QHash<QString, QVariantMap> made;
  if (const auto found = made.constFind(languageCode); found != made.constEnd()) return *found;
  QVariantMap texts;
  const Tables& all = tables();
  // The English table decides which keys the map has; a key found only in another language is left
  // out.
  for (const QString& key : all.value(kFallbackLanguage).keys()) {
    texts.insert(key, lookup(all, languageCode, key));
  }
  made.insert(languageCode, texts);
  return texts;
}

QString GuardTourStrings::get(const QString& languageCode, const QString& key) {
  return lookup(tables(), languageCode, key);
}

QString gtTranslate(const GuardTourConfig& config, const QString& key) {
  return GuardTourStrings::get(config.languageCode, key);
}

}  // namespace gt
