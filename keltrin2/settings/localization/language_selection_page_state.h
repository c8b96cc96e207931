#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

namespace ktr {

// The language screen's state (route "/choose_language"): the offered languages with the one in
// use and the server's default marked, and the choice of one. Each row is a map with "name" (the
// language's own name), "code", "isDefault" (the server's language) and "isCurrent" (the one in
// use). The rows follow a change of language. UI thread only.
class LanguageSelectionPageState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList languages READ languages NOTIFY languagesChanged)
  // The reader runs in demo mode: the title names the demo, in red.
  Q_PROPERTY(bool demoMode READ demoMode CONSTANT)

 public:
  explicit LanguageSelectionPageState(QObject* parent = nullptr);

  QVariantList languages() const;
  bool demoMode() const { return demoMode_; }
  QString serverDefault() const { return serverDefault_; }

  // The operator confirmed `code`: stored as the server's default exactly when it is the
  // server's language, and the application switches to it.
  Q_INVOKABLE void choose(const QString& code);

 Q_SIGNALS:
  void languagesChanged();

 private:
  QString serverDefault_;
  bool demoMode_ = false;
};

// Makes the language screen known: its state to QML (Keltrin 1.0 LanguageSelectionPageState) and
// its page to the Navigator. Part of registerLocalizationQmlTypes.
void registerLanguageSelectionScreen();

}  // namespace ktr
