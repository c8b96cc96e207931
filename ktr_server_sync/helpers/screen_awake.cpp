/*
 * Holds off the desktop's screen saver through asynchronous D-Bus calls while at least one hold is
 * open. The first hold sends Inhibit, whose answer brings a cookie, and the last release sends
 * UnInhibit with that cookie. The hold count, the cookie and the flag of a pending call live in
 * one State, which the owner shares with the answer's handler.
 */
#include "ktr_server_sync/helpers/screen_awake.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

#include <optional>

namespace ktr {

namespace {

Q_LOGGING_CATEGORY(lcScreenAwake, "keltrin.screen_awake")

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

}  // namespace

// Shared with the answers still on their way, which may arrive after the owner is gone.
struct DesktopScreenAwake::State {
  QDBusConnection bus;
  int holds = 0;
  std::optional<uint> cookie;  // the inhibition in force
  bool asking = false;         // an Inhibit call awaits its answer
  bool gone = false;           // the owner was destroyed

  explicit State(QDBusConnection connection) : bus(std::move(connection)) {}

  bool wanted() const { return holds > 0 && !gone; }

  // Does nothing without a cookie, so a release that comes before Inhibit is answered leaves the
  // giving back to the answer's handler.
  void uninhibit() {
    if (!cookie) return;
    bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("UnInhibit"))
                  << *cookie);
    cookie.reset();
  }

  static void inhibit(const std::shared_ptr<State>& state) {
    // Keeps it to one inhibition: hold, release and hold again before the answer sends a single
    // Inhibit, and the answer then finds one hold and keeps the cookie.
    if (state->cookie || state->asking) return;
    if (!state->bus.isConnected()) {
      qCInfo(lcScreenAwake).noquote() << QStringLiteral("No session bus: the screen saver is not held off");
      return;
    }
    state->asking = true;
    const QString application =
        QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Keltrin") : QCoreApplication::applicationName();
    const QDBusPendingCall call = state->bus.asyncCall(
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"))
        << application << QStringLiteral("Synchronising the reader's tables"));
    auto* watcher = new QDBusPendingCallWatcher(call);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [state, watcher] {
      watcher->deleteLater();
      // Cleared before the error check; otherwise one failed call would block the request of a
      // later hold.
      state->asking = false;
      const QDBusPendingReply<uint> reply = *watcher;
      if (reply.isError()) {
        qCInfo(lcScreenAwake).noquote() << QStringLiteral("The screen saver could not be held off: ") +
                                               reply.error().message();
        return;
      }
      state->cookie = reply.value();
      // Released while the answer was on its way.
      if (!state->wanted()) state->uninhibit();
    });
  }
};

DesktopScreenAwake::DesktopScreenAwake(QDBusConnection bus) : state_(std::make_shared<State>(std::move(bus))) {}

DesktopScreenAwake::~DesktopScreenAwake() {
  // Set before uninhibit(): if the answer is still pending, wanted() is then false even with holds
  // open, and the handler gives the new cookie straight back.
  state_->gone = true;
  state_->uninhibit();
}

std::shared_ptr<ScreenAwake> DesktopScreenAwake::shared() {
  // Never destroyed: at exit the bus may be gone already, and it ends the inhibition itself.
  static const auto* desktop = new std::shared_ptr<ScreenAwake>(std::make_shared<DesktopScreenAwake>());
  return *desktop;
}

void DesktopScreenAwake::hold() {
  if (++state_->holds == 1) State::inhibit(state_);
}

void DesktopScreenAwake::release() {
  if (state_->holds == 0) return;
  if (--state_->holds == 0) state_->uninhibit();
}

}  // namespace ktr
