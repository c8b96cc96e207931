#pragma once

#include <QObject>
#include <QString>

#include "ktr_server_sync/server/server_checker.h"

namespace ktr {

// What the "Checking for Server" dialog shows: the heading, a spinner while the reachability
// check runs, then its result. The dialog is a pure view over these properties; its button
// calls `close()`.
//
// Closing before the result leaves the check running (the checker finishes it on its own) and
// nothing is shown afterwards. The state may also be destroyed while the check runs.
// UI thread only.
class CheckServerDialogState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString message READ message NOTIFY changed)
  Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY changed)
  Q_PROPERTY(bool open READ isOpen NOTIFY changed)

 public:
  // What the dialog says; the application gives them in the operator's language.
  struct Texts {
    QString title = QStringLiteral("Checking for Server");
    QString available = QStringLiteral("Server Available");
    QString notAvailable = QStringLiteral("Server not Available");
    QString cancel = QStringLiteral("Cancel");
    QString ok = QStringLiteral("OK");
  };

  explicit CheckServerDialogState(QObject* parent = nullptr);
  CheckServerDialogState(Texts texts, QObject* parent);

  QString title() const { return texts_.title; }
  // True from creation until the result is shown.
  bool busy() const { return busy_; }
  // Empty while the check runs; then the text for an available or an unavailable server.
  QString message() const { return message_; }
  // The cancel label while the check runs, the OK label after.
  QString buttonLabel() const;
  bool isOpen() const { return open_; }

  // Starts the check; a second call while one runs, or after closing, does nothing.
  Q_INVOKABLE void start(int timeoutMs = ServerChecker::kDefaultTimeoutMs);
  // The button: closes the dialog at any time.
  Q_INVOKABLE void close();

 Q_SIGNALS:
  void changed();
  // The view should close now.
  void closeRequested();
  // The check ended while the dialog was open.
  void finished(bool available);

 private:
  void showResult(bool available);

  Texts texts_;
  bool started_ = false;
  bool busy_ = true;  // the dialog opens with its spinner
  bool open_ = true;
  QString message_;
};

}  // namespace ktr
