#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace gt {

struct GuardTourConfig;

// The package's own texts (keys beginning "gt_") in eleven languages, separate from the
// application's localization tables. Placeholders are written "{0}", "{1}" and filled by the
// caller; texts that lead into a name ("gt_start_confirm_prefix", "gt_next_colon") end with a
// blank in every language.
class GuardTourStrings {
 public:
  using Table = QHash<QString, QString>;
  // Language code -> its table.
  using Tables = QHash<QString, Table>;

  // "en", "es", "ar", "de", "fr", "hi", "it", "ja", "pl", "pt", "zh".
  static const QStringList& languageCodes();
  // The built-in tables, read once from the package's resources.
  static const Tables& tables();

  // The key's text in the language: the language's table, "en" for a code that is not one of
  // the eleven (compared exactly: lower case, no region); a key the table lacks takes the "en"
  // text, and a key "en" lacks too is returned as it is. Never fails.
  static QString get(const QString& languageCode, const QString& key);
  // The same rule over the given tables.
  static QString lookup(const Tables& tables, const QString& languageCode, const QString& key);
  // Every key's text in the language by the same rule, as screens bind to them. UI thread only.
  static QVariantMap textMap(const QString& languageCode);
};

// GuardTourStrings::get in the config's language: what every text of the package's screens goes
// through.
QString gtTranslate(const GuardTourConfig& config, const QString& key);

}  // namespace gt
