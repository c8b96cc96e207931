#pragma once

#include <QObject>
#include <QString>

namespace gt {

// The package's toast: a message in white 16-pixel text on red at the bottom of the window, for
// 2 seconds; a new one closes the one on screen first. The window that hosts the package's
// screens places GuardTourToastHost.qml, which shows what is raised here. (The application has a
// toast of its own with another look; the two are separate.) UI thread only.
class ToastHelper : public QObject {
  Q_OBJECT

 public:
  static ToastHelper& instance();

  Q_INVOKABLE void showToast(const QString& message);

 Q_SIGNALS:
  void toastRequested(const QString& message);

 private:
  ToastHelper() = default;
};

}  // namespace gt
