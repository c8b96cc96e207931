#pragma once

#include <QAnyStringView>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

// The operator's texts. Every text the operator reads is looked up by a snake_case key in the
// table of the current language, one JSON object per language compiled into the application
// (keltrin2/assets/l10n/<code>.json). A key the table lacks shows as the key itself.
//
// How code names its texts, so that the key check (localization_keys_test) finds every key and
// fails when one is missing from any table:
// - QML: `Tr.t("key")`; the binding follows language changes.
// - C++: `AppLocalizations::translate("key")` where the text is made, or `textKey("key")` where a
//   key travels as data (to a toast, a dialog) and is translated where it is shown.
// Keys are written as literals in one of these forms; a key assembled at run time escapes the
// check.
namespace ktr {

// One language the reader offers: its name in its own language and its language code.
struct SupportedLanguage {
  QString name;
  QString code;
  friend bool operator==(const SupportedLanguage&, const SupportedLanguage&) = default;
};

// The loaded table and the language it belongs to: one for the process, shared by every screen.
// Loading another language replaces the table and announces the change, upon which every QML
// binding written with Tr.t re-evaluates. It starts with English. UI thread only.
class AppLocalizations : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString languageCode READ languageCode NOTIFY languageChanged)
  Q_PROPERTY(bool rightToLeft READ isRightToLeft NOTIFY languageChanged)
  // Changes with every load, so a binding that reads it is evaluated again.
  Q_PROPERTY(int revision READ revision NOTIFY languageChanged)

 public:
  static AppLocalizations& instance();

  // The text of `key` in the current language; the key itself when the table has no entry.
  static QString translate(QAnyStringView key);
  // The same, for QML (Tr.t).
  Q_INVOKABLE QString text(const QString& key) const;
  // `font` in the faces the current language is drawn in, for QML (Tr.faces). A font held in a
  // variant, so that code reading only the tables needs no part of the GUI library.
  Q_INVOKABLE QVariant inLanguageFaces(const QVariant& font) const;

  // Makes the table of `languageCode` the current one (the localization delegate's load). The
  // code is taken in its canonical form; an unsupported or unreadable language keeps the current
  // table and gives false.
  bool load(const QString& languageCode);

  QString languageCode() const { return languageCode_; }
  // The locale of the current language: the dates and numbers shown among its texts.
  QLocale locale() const { return QLocale(languageCode_); }
  bool isRightToLeft() const;
  int revision() const { return revision_; }

  // The eleven languages, in the order they are offered.
  static const QList<SupportedLanguage>& supportedLanguages();
  static QStringList supportedLanguageCodes();
  // Whether the language of `code` (a language code or a locale name such as "en_US" or
  // "en-US", compared in canonical form) is one of them.
  static bool isSupported(const QString& code);
  // The language part of `code` in its current standard form, lower case: "iw" gives "he",
  // "en-US" gives "en". Empty for an empty code.
  static QString canonicalLanguageCode(const QString& code);
  // Where the table of a language code is compiled in.
  static QString tablePath(const QString& languageCode);

  // English again, as in a new process: for tests.
  void reset();

 Q_SIGNALS:
  void languageChanged();

 private:
  AppLocalizations();

  QHash<QString, QString> table_;
  QString languageCode_;
  int revision_ = 0;
};

// A key that travels as data and is translated where it is shown (see above).
inline QString textKey(const char* key) { return QString::fromLatin1(key); }

}  // namespace ktr
