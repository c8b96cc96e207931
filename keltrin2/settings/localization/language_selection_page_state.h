#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>

#include "keltrin2/base/page_state.h"

namespace ktr {

// The language screen's state (route "/choose_language"), a page of the settings: the offered
// languages with the one in use and the server's default marked, and the choice of one. Each row
// is a map with "name" (the language's own name), "code", "isDefault" (the server's language)
// and "isCurrent" (the one in use). The rows follow a change of language, and every build of the
// screen makes the settings the current mode again. It takes no badge reads. UI thread only.
class LanguageSelectionPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(QVariantList languages READ languages NOTIFY languagesChanged)
  // The reader runs in demo mode: the title names the demo, in red.
  Q_PROPERTY(bool demoMode READ demoMode CONSTANT)

 public:
  explicit LanguageSelectionPageState(QObject* parent = nullptr);

  Mode getRecordMode() const override { return Mode::settings; }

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

}  // namespace ktr
