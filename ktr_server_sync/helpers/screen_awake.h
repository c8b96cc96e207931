#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace ktr {

// Keeps the display from blanking while something the operator watches is running (the
// progress dialog of a synchronisation). Holds nest: the screen may sleep again once every
// hold has been released. UI thread only.
class ScreenAwake {
 public:
  virtual ~ScreenAwake() = default;
  virtual void hold() = 0;
  // More releases than holds are ignored.
  virtual void release() = 0;
};

// The desktop's screen saver, asked over the session bus (org.freedesktop.ScreenSaver:
// Inhibit while held, UnInhibit after). The calls never wait for their answer. Without a session
// bus, or without a screen saver on it, nothing happens beyond a console line. The bus ends the
// inhibition by itself if the program ends while holding it.
class DesktopScreenAwake : public ScreenAwake {
 public:
  explicit DesktopScreenAwake(QDBusConnection bus = QDBusConnection::sessionBus());
  ~DesktopScreenAwake() override;

  // The one the application uses.
  static std::shared_ptr<ScreenAwake> shared();

  void hold() override;
  void release() override;

  DesktopScreenAwake(const DesktopScreenAwake&) = delete;
  DesktopScreenAwake& operator=(const DesktopScreenAwake&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ktr
