#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace host::test_support {

// An X display of a test's own (Xvfb) with a window manager on it (openbox), so the program is
// tried as a user meets it: framed, placed and focused by a window manager. The X tools that look
// at it and type into it (xdotool, xprop, xwininfo) run on the same display.
class VirtualDesktop {
 public:
  // `screen` is Xvfb's "WIDTHxHEIGHTxDEPTH".
  explicit VirtualDesktop(QString screen = QStringLiteral("1600x1000x24"));
  ~VirtualDesktop();
  VirtualDesktop(const VirtualDesktop&) = delete;
  VirtualDesktop& operator=(const VirtualDesktop&) = delete;

  // Empty once the display and its window manager are up; otherwise what failed.
  const QString& failure() const { return failure_; }

  // `base` with this display as the only window system.
  QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

  // Runs an X tool on this display; its standard output, or nothing when it failed.
  std::optional<QString> tool(const QString& program, const QStringList& arguments, int timeoutMs = 10000) const;
  // The same for a command line of words without quoting ("xdotool windowfocus 4194310").
  std::optional<QString> tool(const QString& commandLine) const;

 private:
  bool startServer();
  bool startWindowManager();

  QString screen_;
  QString display_;
  QString failure_;
  // The window manager's home: its log and settings stay out of the user's folders.
  QTemporaryDir home_;
  std::unique_ptr<QProcess> server_;
  std::unique_ptr<QProcess> windowManager_;
};

}  // namespace host::test_support
