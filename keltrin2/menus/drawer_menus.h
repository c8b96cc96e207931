#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "keltrin2/navigation/route_manager.h"
#include "ktr_server_sync/helpers/mode.h"
#include "ktr_server_sync/reader_profile/reader_profile_model.h"

namespace ktr {

// The side drawer's menus as rules of their inputs, so that they can be tested as tables; the
// states below apply them and the QML shows what they decide.
namespace drawer_rules {

// What the main drawer looks at besides the reader profile.
struct MainDrawerFacts {
  bool loggedIn = false;
  bool demoMode = false;
  bool isActivityLogView = false;
  Mode mode = Mode::none;
  QString serverType;
  bool kioskModeActive = false;
  bool certificatePending = false;
};

// The entries by id ("certificate", "switch_mode", "settings", "activity_log",
// "current_occupants", "embedding_status", "log_off", "update_from_server",
// "connect_external_devices", "exit", "exit_kiosk_mode"): those above the current screen's own
// tiles and those below them.
struct DrawerEntries {
  QStringList head;
  QStringList tail;
  friend bool operator==(const DrawerEntries&, const DrawerEntries&) = default;
};
DrawerEntries mainDrawerEntries(const ReaderProfileModel& profile, const MainDrawerFacts& facts);
// "log_off": an operator is logged in and login is on, or the mode is a guard tour's.
bool logOffVisible(const ReaderProfileModel& profile, bool loggedIn, Mode mode);
// The exit entry: "exit", "exit_kiosk_mode" or none.
std::optional<QString> exitEntry(const ReaderProfileModel& profile, bool demoMode, bool kioskModeActive);
// "host:port" of the server's address (443 for https, else 80 without a port of its own);
// nothing when the address does not parse.
std::optional<QString> certificateAuthority(const QString& serverUrl);

// The modes the profile enables, in the menu's order, with their titles and routes.
QList<QPair<Mode, NavigatorRoute>> getModes(const ReaderProfileModel& profile);

// The demo drawer's entries below the current screen's tiles.
QStringList demoDrawerEntries(const ReaderProfileModel& profile);

}  // namespace drawer_rules

// The log-off: queues the operator's logout for the server and leaves for the login page; without
// an operator only the toast "error_on_log_off".
QCoro::Task<void> logOffUser(bool guardLogFlag);

// The main drawer while demo mode is off (MainDrawerMenu.qml). It follows every reader-profile
// change; `mode` is the page's mode. UI thread only.
class MainDrawerMenuState : public QObject {
  Q_OBJECT
  Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY entriesChanged)
  Q_PROPERTY(bool isActivityLogView READ isActivityLogView WRITE setActivityLogView NOTIFY entriesChanged)
  // Each entry a map: id, title, icon, and for the certificate entry its subtitle and colour.
  Q_PROPERTY(QVariantList headEntries READ headEntries NOTIFY entriesChanged)
  Q_PROPERTY(QVariantList tailEntries READ tailEntries NOTIFY entriesChanged)

 public:
  explicit MainDrawerMenuState(QObject* parent = nullptr);
  ~MainDrawerMenuState() override;

  int mode() const { return int(mode_); }
  void setMode(int mode);
  bool isActivityLogView() const { return activityLogView_; }
  void setActivityLogView(bool value);
  QVariantList headEntries() const { return head_; }
  QVariantList tailEntries() const { return tail_; }
  const drawer_rules::DrawerEntries& entries() const { return entries_; }

  // A tap on an entry.
  Q_INVOKABLE void activate(const QString& id);
  // Builds the entries again from the current profile.
  void rebuild();

 Q_SIGNALS:
  void entriesChanged();
  void closeRequested();

 private:
  QCoro::Task<void> gateThen(int type, QString id);
  QCoro::Task<void> confirmLogOff();
  QCoro::Task<void> trustCertificate();
  QCoro::Task<void> exitKioskMode();
  QVariantMap entryMap(const QString& id) const;
  bool certificatePending() const;

  ReaderProfileModel profile_;
  Mode mode_ = Mode::none;
  bool activityLogView_ = false;
  drawer_rules::DrawerEntries entries_;
  QVariantList head_;
  QVariantList tail_;
  std::shared_ptr<void> subscription_;
};

// The mode list of the drawer (SwitchModeDrawerMenu.qml): the modes the profile enables, the
// chosen one after its password. While it is shown it follows the profile; when it goes, the
// next drawer opened is the main one. UI thread only.
class SwitchModeDrawerMenuState : public QObject {
  Q_OBJECT
  Q_PROPERTY(int mode READ mode WRITE setMode NOTIFY changed)
  // "loading", "empty" or "list".
  Q_PROPERTY(QString listState READ listState NOTIFY changed)
  // Each row a map: mode (a number), title, route, selected.
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)

 public:
  explicit SwitchModeDrawerMenuState(QObject* parent = nullptr);
  ~SwitchModeDrawerMenuState() override;

  int mode() const { return int(currentMode_); }
  void setMode(int mode);
  QString listState() const;
  QVariantList rows() const;
  Mode selectedMode() const { return selectedMode_; }
  const std::optional<QList<QPair<Mode, NavigatorRoute>>>& modeMap() const { return modeMap_; }

  // A tap on a row of the list.
  Q_INVOKABLE void choose(int index);
  QCoro::Task<void> onModeSelected(Mode mode);

 Q_SIGNALS:
  void changed();
  void closeRequested();

 private:
  void build(const ReaderProfileModel& profile);

  Mode currentMode_ = Mode::none;
  Mode selectedMode_ = Mode::none;
  bool chosen_ = false;
  bool loading_ = true;
  std::optional<QList<QPair<Mode, NavigatorRoute>>> modeMap_;
  std::shared_ptr<void> subscription_;
};

// The drawer of every mode screen in demo mode (DemoModeDrawerMenu.qml): the profile as it was
// when it opened. UI thread only.
class DemoModeDrawerMenuState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVariantList entries READ entries CONSTANT)

 public:
  explicit DemoModeDrawerMenuState(QObject* parent = nullptr);
  QVariantList entries() const;

  // A tap on an entry; "reset_demo_data" asks its dialog of the QML (resetRequested).
  Q_INVOKABLE void activate(const QString& id);
  // The reset dialog's "ok".
  Q_INVOKABLE void confirmReset();

 Q_SIGNALS:
  void closeRequested();
  void resetRequested();
  // The reset ran (true) or failed.
  void resetDone(bool succeeded);

 private:
  QCoro::Task<void> confirmExit();
  ReaderProfileModel profile_;
};

}  // namespace ktr
