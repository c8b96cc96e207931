#pragma once

#include <QObject>
#include <QString>

namespace ktr {

// The application's language as the root follows it: it holds a language code ("en" at start)
// and announces every change, upon which the root loads the language's table and rebuilds.
// UI thread only.
class LanguageProvider : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString locale READ locale NOTIFY localeChanged)

 public:
  static LanguageProvider& instance();

  // The language to run in: the stored `selected_language` when there is one (and the
  // preferences are loaded), otherwise the one held.
  QString locale() const;
  // Holds `languageCode` and announces it, also when it is the one held already.
  void changeLanguage(const QString& languageCode);
  // Follows the stored language after the preferences were emptied (the reader's data wiped):
  // without a stored language the one held is English again, as in a new process, and the
  // language to run in is announced when it is not the one the texts are in. True when announced.
  bool followStoredLanguage();

  // English again, as in a new process: for tests.
  void reset();

 Q_SIGNALS:
  void localeChanged();

 private:
  LanguageProvider() = default;
  QString held_ = QStringLiteral("en");
};

}  // namespace ktr
