#pragma once

#include <QObject>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "keltrin2/base/page_state.h"
#include "keltrin2/settings/in_settings_dialog.h"
#include "ktr_server_sync/server/cert_pinning.h"

namespace vane {
class AppRestart;
}

namespace ktr {

// One editable text of the screen, kept in a box so that one edit routine can replace it and put
// the old value back when saving fails.
template <class T>
struct ValueWrapper {
  T value{};
};

// The settings screen's state (route "/settings"): three sections (connection, reader, general),
// or the standalone board's settings in place of the connection while that mode is on. Every row
// the screen shows comes from `rows` as a map: "id", "kind" ("row", "check", "info", "divider"),
// "title" (translated), "subtitle", "checked", and for an information line "label" and "value".
// A tap goes to tapRow(id), a check box to setChecked(id, value).
//
// The screen asks the operator through `request` (a value dialog, a choice of files, a file or a
// folder to pick); the QML answers with answerRequest or cancelRequest. One question at a time:
// the modal spinner and dialogs keep the operator from starting another. UI thread only.
class SettingsPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(int section READ section WRITE setSection NOTIFY changed)
  Q_PROPERTY(bool sectionBarShown READ sectionBarShown NOTIFY changed)
  Q_PROPERTY(bool fromOndrelMode READ fromOndrelMode NOTIFY changed)
  Q_PROPERTY(QString sectionTitle READ sectionTitle NOTIFY changed)
  Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
  Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)
  Q_PROPERTY(QVariantMap request READ request NOTIFY requestChanged)

 public:
  enum class Section { connection, reader, general };
  enum class Box { address, httpPort, httpsPort };
  enum class LogKind { crash, verbose };

  // What the screen reaches outside the application; the real ones unless a test sets others.
  struct Collaborators {
    // GET base + "/utc_time" answered in any way.
    std::function<QCoro::Task<bool>(QString baseUrl)> reachable{};
    // The certificate the server presents, compared with its pin.
    std::function<QCoro::Task<std::optional<CertProbeResult>>(QString baseUrl)> probe{};
    // The platform's restart; none: the restart is not supported here.
    std::function<std::shared_ptr<vane::AppRestart>()> appRestart{};
    // Opens the modal server check; none: nothing is shown.
    std::function<void()> checkServerWithDialog{};
  };
  static void setCollaborators(Collaborators collaborators);
  static Collaborators& collaborators();
  static void resetCollaborators();

  explicit SettingsPageState(QObject* parent = nullptr);
  ~SettingsPageState() override;

  Mode getRecordMode() const override { return Mode::settings; }

  // initState's own steps before the base's (the QML calls them through classBegin/complete).
  void loadInitialValues();
  // The route argument "fromOndrelMode" of the page's route.
  void extractRouteArguments(const QVariant& argument);

  int section() const;
  void setSection(int section);
  bool sectionBarShown() const;
  bool fromOndrelMode() const { return fromOndrelMode_; }
  QString sectionTitle() const;
  QVariantList rows() const;
  bool saving() const { return saving_; }
  QVariantMap request() const { return request_; }
  QString readerName() const { return readerName_; }
  QString boxValue(Box box) const;
  bool secureConnection() const { return useSsl_; }
  bool lockScreen() const { return lockScreen_; }
  bool verboseLogging() const { return verbose_; }
  bool standalone() const { return standalone_; }

  Q_INVOKABLE void tapRow(const QString& id);
  Q_INVOKABLE void setChecked(const QString& id, bool checked);
  Q_INVOKABLE void onBackPressed();
  Q_INVOKABLE void answerRequest(const QVariant& answer);
  Q_INVOKABLE void cancelRequest();

  // --- The operations behind the rows, awaitable for tests ----------------------------------------
  QCoro::Task<void> changeLockScreen(bool value);
  void changeVerboseLogging(bool value);
  QCoro::Task<void> editBox(Box box);
  QCoro::Task<void> setChangedValue(std::optional<QString> answer, Box box);
  QCoro::Task<void> changeSecureConnection(bool value);
  QCoro::Task<bool> saveWithLoading();
  QCoro::Task<bool> saveSetupParams();
  QCoro::Task<void> checkServer();
  QCoro::Task<void> resetData();
  QCoro::Task<void> restartApplication();

  // The standalone board's settings.
  QCoro::Task<void> editBoardValue(const QString& id);
  void setBoardFlag(const QString& id, bool value);
  void saveOndrelSettings();
  QCoro::Task<void> checkOndrelBoardStatus();
  QCoro::Task<void> changeStandalone(bool value);
  QCoro::Task<void> resetOndrelMode();
  QCoro::Task<void> pickAndLoadWiegandFormats();

  // The reader's rows.
  QCoro::Task<void> changeDoorOrZone(bool door);
  QCoro::Task<void> adjustVolume();

  // The log files.
  QCoro::Task<void> shareLogs(LogKind kind);
  QCoro::Task<void> clearLogs(LogKind kind);
  // "1023 B", "1.0 KB", "1.0 MB"; empty, after a warning, when the size cannot be read.
  static QString getFileSizeLabel(const QString& file);
  static QString sizeLabel(qint64 bytes);
  // An information line of the reader section: a value longer than 14 characters goes under its
  // label ("stacked").
  static QVariantMap informationLine(const QString& id, const QString& label, const QString& value);

  // The value dialog as this screen opens it: the answer, or nothing when closed without one.
  QCoro::Task<std::optional<QString>> askValue(DialogType kind, QString value, QString title = {});

 Q_SIGNALS:
  void savingChanged();
  void requestChanged();

 public:
  void classBegin() override;
  void componentComplete() override;

 private:
  QCoro::Task<std::optional<QVariant>> ask(QVariantMap request);
  QCoro::Task<bool> commitConnectionSettings(QString host, qint64 port, QString scheme);
  QCoro::Task<void> restartServices();
  QCoro::Task<bool> showServerUnreachableDialog();
  QCoro::Task<void> loadReaderName();
  void loadOndrelSettings();
  void setSaving(bool saving);
  ValueWrapper<QString>& box(Box box);
  QVariantList connectionRows() const;
  QVariantList boardRows() const;
  QVariantList readerRows() const;
  QVariantList generalRows() const;

  Mode previousMode_ = Mode::settings;
  Section section_ = Section::connection;
  ValueWrapper<QString> address_{QStringLiteral("0.0.0.0")};
  ValueWrapper<QString> httpPort_{QStringLiteral("30000")};
  ValueWrapper<QString> httpsPort_{QStringLiteral("30001")};
  bool useSsl_ = false;
  bool lockScreen_ = false;
  bool verbose_ = false;
  QString deviceGuid_;
  QString readerName_ = QStringLiteral("N/A");
  QString deviceModel_;
  QString appVersion_;
  QString buildNumber_;
  QString serverVersion_;
  QString ipV4_;
  QString ipV6_;
  // The board's settings, by preference key.
  QVariantMap board_;
  bool standalone_ = false;
  ValueWrapper<QString> standalonePassword_;
  bool requirePassword_ = false;
  bool fromOndrelMode_ = false;

  bool saving_ = false;
  bool initialized_ = false;
  QVariantMap request_;
  std::shared_ptr<QPromise<std::optional<QVariant>>> pending_;
};

}  // namespace ktr
