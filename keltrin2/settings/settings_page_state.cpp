/*
 * Backs the settings screen: it holds the values shown, builds them into row maps for three
 * sections and carries out what a tap or a check box asks for. componentComplete loads the stored
 * values and puts the reader in settings mode; the destructor gives the former mode back. An edit
 * runs from tapRow through ask to a save, and changed makes the view fetch the rows again. One
 * question is open at a time, kept as a promise in pending_. The page can be destroyed while a
 * coroutine waits, so many of them hold a QPointer to it.
 */
#include "keltrin2/settings/settings_page_state.h"

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/password_validator.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/settings_utils.h"
#include "keltrin2/mode/ondrel/ondrel_board_service.h"
#include "keltrin2/mode/ondrel/ondrel_config_service.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/server_link/sync_manager.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "keltrin2/wiegand/wiegand_format_factory.h"
#include "ktr_server_sync/build_secrets.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_status_service.h"
#include "ktr_server_sync/server/websocket_service.h"
#include "vane/engine.h"
#include "vane/platform_services.h"

namespace ktr {

namespace {

PreferenceHelper& prefs() { return PreferenceHelper::instance(); }

// Starts a preference write nobody waits for. The lambda captures nothing and takes the task as a
// parameter, because parameters are kept in the coroutine frame while captures would die with the
// temporary lambda.
void write(QCoro::Task<bool> task) {
  detach([](QCoro::Task<bool> pending) -> QCoro::Task<void> { co_await std::move(pending); }(std::move(task)));
}

// Built outside the coroutines: GCC 12 cannot keep an initializer list in a coroutine frame.
QVariantMap question(const QString& type, const QString& title, const QVariantList& choices = {}) {
  QVariantMap map{{QStringLiteral("type"), type}, {QStringLiteral("title"), title}};
  // The key is left out when there is nothing to choose from, as for the file and folder
  // questions.
  if (!choices.isEmpty()) map.insert(QStringLiteral("choices"), choices);
  return map;
}
// Where the operator is first offered to put a copy of a log: their documents, or their home
// folder where there are none; never the folder the program happened to be started in.
QUrl logCopyStartFolder() {
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The system can name a documents folder that does not exist on disk, so the path is checked as
  // well as tested for being empty.
  const bool hasDocuments = !documents.isEmpty() && QFileInfo(documents).isDir();
  return QUrl::fromLocalFile(hasDocuments ? documents : QDir::homePath());
}
QVariantMap choice(const QString& path, const QString& shown) {
  return {{QStringLiteral("path"), path}, {QStringLiteral("text"), shown}};
}
// editBox passes its Box as a number, so the cases here depend on the order of that enum. Changing
// the order would open the wrong kind of dialog.
DialogType boxKind(int box) {
  switch (box) {
    case 1:
      return DialogType::http;
    case 2:
      return DialogType::https;
    default:
      return DialogType::ip;
  }
}

SnackBarRequest snack(const QString& message, const QColor& color) {
  SnackBarRequest request;
  request.text = message;
  request.backgroundColor = color;
  return request;
}

// The same text serves as the error and as the message beside it, since these failures come
// without an exception.
void warn(const char* message) {
  ErrorReportingService::instance().warning(ReportedError(s(message)), std::nullopt, s("ui"), s(message));
}

// The board's settings: key, default, whether a flag.
struct BoardSetting {
  const char* key;
  bool flag;
};
// The one list that loading, saving and resetting the board settings walk through. An entry with
// the flag set is stored as a bool and the others as strings, numbers such as the port included. A
// setting added here needs an entry in boardDefault as well, or it starts out false or empty.
const std::vector<BoardSetting>& boardSettings() {
  static const std::vector<BoardSetting> settings = {
      {"ondrel_ip", false},
      {"ondrel_port", false},
      {"ondrel_key", false},
      {"ondrel_relay_sense", true},
      {"ondrel_success_value", false},
      {"ondrel_connect_timeout", false},
      {"ondrel_timeout", false},
      {"ondrel_debug", true},
      {"ondrel_hide_badge_number", true},
      {"ondrel_default_facility_code", false},
      {"ondrel_default_wiegand_format", false},
      {"ondrel_biometric_match_quality", false},
      {"ondrel_enable_fingerprint", true},
  };
  return settings;
}

// A key without an entry gives an invalid QVariant, which the caller's toBool or toString turns
// into false or an empty string. The board address is kept out of the static map, so it is read
// from BuildSecrets at each call and not frozen at the first.
QVariant boardDefault(const QString& key) {
  static const QVariantMap defaults = {
      {s("ondrel_port"), s("80")},
      {s("ondrel_key"), QString()},
      {s("ondrel_relay_sense"), true},
      {s("ondrel_success_value"), s("2")},
      {s("ondrel_connect_timeout"), s("5000")},
      {s("ondrel_timeout"), s("8000")},
      {s("ondrel_debug"), false},
      {s("ondrel_hide_badge_number"), false},
      {s("ondrel_default_facility_code"), s("1")},
      {s("ondrel_default_wiegand_format"), s("Wiegand26")},
      {s("ondrel_biometric_match_quality"), s("5")},
      {s("ondrel_enable_fingerprint"), true},
  };
  // The board link's own default address, so both read the same when nothing is stored.
  if (key == QLatin1String("ondrel_ip")) return BuildSecrets::current().defaultBoardAddress;
  return defaults.value(key);
}

// One check box, "require_password", stands for these three preferences. They are written together
// with the same value, while loading reads just "need_pass_settings".
const QStringList& passwordFlagKeys() {
  static const QStringList keys = {s("need_pass_settings"), s("need_pass_exit_app"), s("need_pass_lock_mode")};
  return keys;
}

// A value row of the board settings: its title key, dialog kind and dialog title key.
struct BoardValueRow {
  // The id the view sends with a tap. It can differ from the preference key: the row
  // "default_facility_code" edits "ondrel_default_facility_code".
  const char* id;
  const char* key;
  DialogType kind;
  const char* dialogTitle;
};
// The timeouts, the facility code and the match quality borrow the http kind for its digits-only
// field. That is why each row brings its own dialog title: the kind's own would read as the HTTP
// port. The Wiegand format has no entry, as tapping it only shows a notice.
const std::vector<BoardValueRow>& boardValueRows() {
  static const std::vector<BoardValueRow> rows = {
      {"ondrel_ip", "ondrel_ip", DialogType::ip, "ondrel_ip_address"},
      {"ondrel_port", "ondrel_port", DialogType::http, "ondrel_port"},
      {"ondrel_key", "ondrel_key", DialogType::password, "ondrel_encryption_key"},
      {"ondrel_connect_timeout", "ondrel_connect_timeout", DialogType::http, "ondrel_connect_timeout"},
      {"ondrel_timeout", "ondrel_timeout", DialogType::http, "ondrel_timeout"},
      {"default_facility_code", "ondrel_default_facility_code", DialogType::http, "default_facility_code"},
      {"biometric_match_quality", "ondrel_biometric_match_quality", DialogType::http, "biometric_match_quality"},
      {"standalone_password", "setup_password", DialogType::password, "standalone_password"},
  };
  return rows;
}

struct LogTexts {
  // A pointer to the FileLogger method that lists this kind of file. Together with the translation
  // keys below, it lets shareLogs and clearLogs serve both kinds of log with one body each.
  QStringList (FileLogger::*list)();
  const char* label;
  const char* pickerTitle;
  const char* noFile;
  const char* shareFailed;
  const char* confirmTitle;
  const char* confirmText;
  const char* deleted;
  const char* deleteFailed;
};
// Returns a reference to a static table, so the coroutines may keep it across their waits.
const LogTexts& logTexts(SettingsPageState::LogKind kind) {
  static const LogTexts crash{&FileLogger::listCrashLogFiles,
                              "crash",
                              "select_crash_log",
                              "no_crash_report_files_found",
                              "error_sharing_crash_file",
                              "confirm_clear_crash_log",
                              "confirm_clear_crash_log_message",
                              "all_crash_report_files_deleted_successfully",
                              "error_deleting_crash_report_files"};
  static const LogTexts verbose{&FileLogger::listVerboseLogFiles,
                                "verbose",
                                "select_verbose_log",
                                "no_verbose_log_files_found",
                                "error_sharing_verbose_log_file",
                                "confirm_clear_verbose_log",
                                "confirm_clear_verbose_log_message",
                                "all_verbose_log_files_deleted_successfully",
                                "error_deleting_verbose_log_files"};
  return kind == SettingsPageState::LogKind::crash ? crash : verbose;
}

// The id is more than a label: tapRow compares it to find the action, so renaming one here without
// changing tapRow leaves the row dead.
QVariantMap row(const QString& id, const QString& title, const QString& subtitle = {}) {
  return {{s("id"), id}, {s("kind"), s("row")}, {s("title"), title}, {s("subtitle"), subtitle}};
}
// The check boxes report back through setChecked with this id.
QVariantMap check(const QString& id, const QString& title, bool checked) {
  return {{s("id"), id}, {s("kind"), s("check")}, {s("title"), title}, {s("checked"), checked}};
}
QVariantMap info(const QString& id, const QString& label, const QString& value) {
  return SettingsPageState::informationLine(id, label, value);
}
QVariantMap informationLineOf(const QString& id, const QString& label, const QString& value) {
  // A long value goes under its label.
  return {{s("id"), id},
          {s("kind"), s("info")},
          {s("label"), label},
          {s("value"), value},
          {s("stacked"), value.size() > 14}};
}
// Every divider has the same id, so ids are not unique within a list of rows.
QVariantMap divider() { return {{s("id"), s("divider")}, {s("kind"), s("divider")}}; }

// "TESSEL  ondrel" becomes "Tessel Ondrel": the rest of each word is lowered, and runs of spaces
// shrink to one because empty parts are skipped.
QString titleCase(const QString& text) {
  QStringList words = text.split(u' ', Qt::SkipEmptyParts);
  for (QString& word : words) {
    word = word.left(1).toUpper() + word.mid(1).toLower();
  }
  return words.join(u' ');
}

// Answers one question, whether the server replies at all. saveSetupParams decides about the
// certificate later, through the probe and the pin. The address is taken by value, so it stays
// alive in the coroutine frame.
QCoro::Task<bool> realReachable(QString baseUrl) {
  HttpRequest request;
  request.url = QUrl(baseUrl + s("/utc_time"));
  // Connecting, sending and the answer together; the certificate is judged afterwards, not here.
  request.timeoutMs = 13000;
  request.certificateCheck = [](const QSslCertificate&, const QString&, int) { return true; };
  const HttpResult result = co_await sendHttpRequest(std::move(request));
  co_return result.replied();
}

// Gives null when no engine is running; restartApplication then tells the operator that the
// feature is not supported.
std::shared_ptr<vane::AppRestart> engineRestart() {
  vane::Engine* engine = vane::Engine::running();
  return engine ? engine->plugin<vane::AppRestart>() : nullptr;
}

// checkServerWithDialog starts out empty, which is why checkServer tests it before the call. The
// other three have working defaults.
SettingsPageState::Collaborators defaultCollaborators() {
  return {.reachable = &realReachable,
          .probe = [](QString baseUrl) { return CertPinningHelper::probe(std::move(baseUrl)); },
          .appRestart = &engineRestart,
          .checkServerWithDialog = {}};
}

}  // namespace

// One set for the whole program, built at first use and shared by every settings page.
SettingsPageState::Collaborators& SettingsPageState::collaborators() {
  static Collaborators current = defaultCollaborators();
  return current;
}

// Members left empty keep the current function, so a caller can replace one and leave the others.
// It follows that a member cannot be cleared this way; resetCollaborators restores the defaults.
void SettingsPageState::setCollaborators(Collaborators replacement) {
  Collaborators& current = collaborators();
  if (replacement.reachable) current.reachable = std::move(replacement.reachable);
  if (replacement.probe) current.probe = std::move(replacement.probe);
  if (replacement.appRestart) current.appRestart = std::move(replacement.appRestart);
  if (replacement.checkServerWithDialog) current.checkServerWithDialog = std::move(replacement.checkServerWithDialog);
}

void SettingsPageState::resetCollaborators() { collaborators() = defaultCollaborators(); }

SettingsPageState::SettingsPageState(QObject* parent) : PageState(Mode::settings, parent) {
  // The general rows depend on the reader profile, for instance whether quitting is allowed, so a
  // new profile has to make the view fetch the rows again.
  connect(this, &PageState::readerProfileChanged, this, &PageState::changed);
}

SettingsPageState::~SettingsPageState() {
  // Leaving the screen gives the reader its mode back, unless the board screen is the mode.
  if (initialized_ && !fromOndrelMode_) Model::instance().currentMode = previousMode_;
  // Finishes a question still open, so that the coroutine waiting in ask gets an empty answer
  // instead of hanging. This is possible because ask touches no member once it has resumed, and
  // its callers check their QPointer before going on.
  if (pending_) {
    pending_->addResult(std::nullopt);
    pending_->finish();
  }
}

void SettingsPageState::classBegin() {}

// The order matters. loadInitialValues notes the former mode, so it must run before the mode is
// overwritten, and the route argument must be known before deciding whether to overwrite it.
void SettingsPageState::componentComplete() {
  loadInitialValues();
  extractRouteArguments(Navigator::instance().currentArgument());
  // While shown the reader is in the settings, unless the board screen stays the mode.
  if (!fromOndrelMode_) Model::instance().currentMode = Mode::settings;
  initState();
}

// Runs once per page. A second run would read previousMode_ again after the page had already made
// settings the current mode.
void SettingsPageState::loadInitialValues() {
  if (initialized_) return;
  initialized_ = true;
  // In place of a list that had taken the reader out of its mode, the mode under the list.
  previousMode_ = PageState::readerModeOfStack();
  DeviceHelper& device = DeviceHelper::instance();
  // A failing device load is reported and the screen opens all the same; the version then stays
  // empty.
  if (!device.isLoaded()) {
    try {
      device.load();
    } catch (const std::exception& error) {
      ErrorReportingService::instance().warning(ReportedError(error), std::nullopt, s("ui"), std::nullopt);
    }
  }
  deviceGuid_ = device.guid();
  address_.value = prefs().getString(s("ip_address"));
  httpPort_.value = prefs().getString(s("http_port"));
  useSsl_ = prefs().getBool(s("use_ssl"));
  httpsPort_.value = prefs().getString(s("https_port"));
  appVersion_ = device.isLoaded() ? device.fullAppVersion() : QString();
  buildNumber_ = device.appBuildNumber();
  serverVersion_ = prefs().getString(s("server_version"));
  deviceModel_ = device.deviceModel();
  ipV4_ = device.ipV4();
  if (ipV4_.isEmpty()) warn("Failed to get IPv4 address");
  ipV6_ = device.ipV6();
  if (ipV6_.isEmpty()) warn("Failed to get IPv6 address");
  // Copies of the stored switches. The change methods compare against them, so a check box
  // reporting the value already held starts nothing.
  lockScreen_ = settings_utils::isScreenLocked();
  verbose_ = FileLogger::instance().isVerboseLogEnabled();
  standalone_ = prefs().getBool(s("ondrel_standalone_enabled"));
  loadOndrelSettings();
  // The name comes from the database and is fetched apart, so the rest of the screen does not wait
  // for it.
  detach(loadReaderName());
}

QCoro::Task<void> SettingsPageState::loadReaderName() {
  QPointer<SettingsPageState> self(this);
  // After the first build: the name reads "N/A" until then.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  // The page may have been closed during the wait, so no member is touched before this test.
  if (!self) co_return;
  // Without a stored device id the lookup runs with -1.
  const qint64 readerId = prefs().contains(s("server_device_id")) ? prefs().getInt(s("server_device_id")) : -1;
  readerName_ = database_helper::findReaderByID(readerId);
  Q_EMIT changed();
}

// An argument that is no map, or lacks the entry, reads as false, which is the ordinary way into
// the screen.
void SettingsPageState::extractRouteArguments(const QVariant& argument) {
  const bool fromBoard = argument.toMap().value(s("fromOndrelMode")).toBool();
  if (fromBoard == fromOndrelMode_) return;
  fromOndrelMode_ = fromBoard;
  Q_EMIT changed();
}

// The forced section does not overwrite section_, so the stored choice survives as long as the
// board flag is set.
int SettingsPageState::section() const {
  // Opened from the board mode, the connection section whatever was chosen.
  if (fromOndrelMode_) return int(Section::connection);
  return int(section_);
}

// Numbers outside the enum are ignored before the cast. The comparison is with the stored choice,
// not with the section that section() may force.
void SettingsPageState::setSection(int section) {
  if (section < 0 || section > int(Section::general) || Section(section) == section_) return;
  section_ = Section(section);
  Q_EMIT changed();
}

bool SettingsPageState::sectionBarShown() const { return !OndrelConfigService::isStandaloneEnabled(); }

QString SettingsPageState::sectionTitle() const {
  switch (Section(section())) {
    case Section::connection:
      return AppLocalizations::translate("connection").toUpper();
    case Section::reader:
      return AppLocalizations::translate("reader").toUpper();
    case Section::general:
      return AppLocalizations::translate("application_function").toUpper();
  }
  return {};
}

// The connection section has two faces. The stored standalone flag picks between the board's rows
// and the server's, so after a reset of the board the same section shows the server settings.
QVariantList SettingsPageState::rows() const {
  switch (Section(section())) {
    case Section::connection:
      return prefs().getBool(s("ondrel_standalone_enabled")) ? boardRows() : connectionRows();
    case Section::reader:
      return readerRows();
    case Section::general:
      return generalRows();
  }
  return {};
}

// box() exists only in a non-const form. The cast is confined to reading the value, so the page is
// not changed.
QString SettingsPageState::boxValue(Box which) const { return const_cast<SettingsPageState*>(this)->box(which).value; }

// Hands out a reference, which lets editing, saving and reverting work alike on the address and
// both ports.
ValueWrapper<QString>& SettingsPageState::box(Box which) {
  switch (which) {
    case Box::address:
      return address_;
    case Box::httpPort:
      return httpPort_;
    case Box::httpsPort:
      return httpsPort_;
  }
  return address_;
}

// --- Rows --------------------------------------------------------------------------------------

QVariantList SettingsPageState::connectionRows() const {
  // Titles are translated while the rows are built, so they follow the language in force at that
  // moment.
  QVariantList rows{row(s("ip_address"), AppLocalizations::translate("ip_address"), address_.value),
                    row(s("http_port"), AppLocalizations::translate("http_port"), httpPort_.value),
                    check(s("use_https"), AppLocalizations::translate("use_https"), useSsl_), divider()};
  // The HTTPS port is shown only while HTTPS is ticked. Its value is kept in httpsPort_ either
  // way, so it returns when the box is ticked again.
  if (useSsl_) rows << row(s("https_port"), AppLocalizations::translate("https_port"), httpsPort_.value);
  rows << row(s("check_server"), AppLocalizations::translate("check_server"))
       << row(s("update_lists"), AppLocalizations::translate("update_lists"))
       << row(s("reset_data"), AppLocalizations::translate("reset_data"));
  return rows;
}

QVariantList SettingsPageState::boardRows() const {
  // An empty setting is shown as "not set". The text is for display only: editBoardValue fills its
  // dialog from board_, so the placeholder does not end up in the field.
  const auto value = [this](const char* key) {
    const QString text = board_.value(s(key)).toString();
    return text.isEmpty() ? AppLocalizations::translate("not_set") : text;
  };
  const auto flag = [this](const char* key) { return board_.value(s(key)).toBool(); };
  // The count of formats is shown as the subtitle of the loading row; with none loaded the
  // subtitle stays empty.
  const qsizetype formats = qsizetype(WiegandFormatFactory::wiegandFormatsEnabled()->size());
  // The map for the encryption key carries a fixed run of dots or the default-key text, so neither
  // the key nor its length reaches the view through the rows.
  QVariantList rows{
      row(s("ondrel_ip"), AppLocalizations::translate("ondrel_ip"), value("ondrel_ip")),
      row(s("ondrel_port"), AppLocalizations::translate("ondrel_port"), value("ondrel_port")),
      row(s("ondrel_key"), AppLocalizations::translate("ondrel_key"),
          board_.value(s("ondrel_key")).toString().isEmpty() ? AppLocalizations::translate("default_key")
                                                             : s("••••••••")),
      row(s("ondrel_connect_timeout"), AppLocalizations::translate("ondrel_connect_timeout"),
          value("ondrel_connect_timeout")),
      row(s("ondrel_timeout"), AppLocalizations::translate("ondrel_timeout"), value("ondrel_timeout")),
      check(s("ondrel_debug"), AppLocalizations::translate("ondrel_debug"), flag("ondrel_debug")),
      divider(),
      check(s("hide_badge_no"), AppLocalizations::translate("hide_badge_no"), flag("ondrel_hide_badge_number")),
      divider(),
      row(s("check_board_status"), AppLocalizations::translate("check_board_status")),
      row(s("default_facility_code"), AppLocalizations::translate("default_facility_code"),
          value("ondrel_default_facility_code")),
      row(s("default_wiegand_format"), AppLocalizations::translate("default_wiegand_format"),
          value("ondrel_default_wiegand_format")),
      row(s("load_wiegand_formats"), AppLocalizations::translate("load_wiegand_formats"),
          formats > 0 ? QString::number(formats) + AppLocalizations::translate("wiegand_formats_count_suffix")
                      : QString()),
      check(s("tessel_ondrel_standalone"), titleCase(AppLocalizations::translate("tessel_ondrel_standalone")),
            standalone_),
      divider(),
      row(s("biometric_match_quality"), AppLocalizations::translate("biometric_match_quality"),
          value("ondrel_biometric_match_quality")),
      check(s("enable_fingerprint"), AppLocalizations::translate("enable_fingerprint"),
            flag("ondrel_enable_fingerprint")),
      divider(),
      check(s("require_password"), AppLocalizations::translate("require_password"), requirePassword_),
      divider(),
  };
  // The password row exists only while a password is required. Unticking hides the row but leaves
  // standalonePassword_ as it is.
  if (requirePassword_) {
    rows << row(s("standalone_password"), AppLocalizations::translate("standalone_password"),
                standalonePassword_.value.isEmpty() ? AppLocalizations::translate("not_set") : s("••••••••"))
         << divider();
  }
  return rows;
}

QVariantList SettingsPageState::readerRows() const {
  // The name and the model follow their labels on the line, however long they are.
  const auto followingLabel = [](const QString& id, const QString& value) {
    QVariantMap line = info(id, AppLocalizations::translate(id), value);
    // Overrides the length rule of the information line: a name of 20 characters would otherwise
    // be stacked under its label.
    line.insert(s("stacked"), false);
    return line;
  };
  QVariantList rows{followingLabel(s("reader_name_"), readerName_),
                    followingLabel(s("device_model_"), deviceModel_),
                    info(s("reader_build_number_"), AppLocalizations::translate("reader_build_number_"), buildNumber_),
                    info(s("device_guid_"), AppLocalizations::translate("device_guid_"), deviceGuid_)};
  // A missing address drops its line altogether instead of showing an empty one.
  if (!ipV4_.isEmpty()) rows << info(s("ipv4"), s("IPv4: "), ipV4_);
  if (!ipV6_.isEmpty()) rows << info(s("ipv6"), s("IPv6: "), ipV6_);
  rows << divider() << row(s("version_code"), AppLocalizations::translate("version_code"), appVersion_)
       << row(s("server_version"), AppLocalizations::translate("server_version"), serverVersion_);
  // No subtitle text is set for the door and the zone. The row names a subtitleKind instead and
  // leaves the text to the view.
  QVariantMap door = row(s("door_settings"), AppLocalizations::translate("door_settings"));
  door.insert(s("subtitleKind"), s("door"));
  QVariantMap zone = row(s("verification_zone_settings"), AppLocalizations::translate("verification_zone_settings"));
  zone.insert(s("subtitleKind"), s("zone"));
  rows << door << zone << row(s("update_credentials"), AppLocalizations::translate("update_credentials"))
       << row(s("adjust_volume"), AppLocalizations::translate("adjust_volume"));
  return rows;
}

QVariantList SettingsPageState::generalRows() const {
  const ReaderProfileModel& profile = readerProfile();
  QVariantList rows{row(s("update_app_version"), AppLocalizations::translate("update_app_version")),
                    row(s("choose_language"), AppLocalizations::translate("choose_language")),
                    check(s("lock_screen"), AppLocalizations::translate("lock_screen"), lockScreen_),
                    divider(),
                    check(s("enable_verbose_logging"), AppLocalizations::translate("enable_verbose_logging"), verbose_),
                    divider()};
  // Export and deletion of the verbose log are offered only while verbose logging is on. The crash
  // log rows below do not depend on it.
  if (verbose_) {
    rows << row(s("export_verbose_log"), AppLocalizations::translate("export_verbose_log"))
         << row(s("clear_verbose_log"), AppLocalizations::translate("clear_verbose_log"));
  }
  rows << row(s("export_crash_log"), AppLocalizations::translate("export_crash_log"))
       << row(s("clear_crash_log"), AppLocalizations::translate("clear_crash_log"));
  // The error log can be opened only if the reporting service has it enabled.
  if (ErrorReportingService::instance().settings().enabled)
    rows << row(s("view_error_log"), AppLocalizations::translate("view_error_log"));
  rows << row(s("ble_reader_tool"), AppLocalizations::translate("ble_reader_tool"));
  rows << row(s("restart_application"), AppLocalizations::translate("restart_application"));
  if (base_utils::checkGrabbaStatus(profile.enableGrabba()))
    rows << row(s("grabba_settings"), AppLocalizations::translate("grabba_settings"));
  if (profile.enableQuitting()) rows << row(s("close_keltrin"), AppLocalizations::translate("close_keltrin"));
  return rows;
}

// --- Taps --------------------------------------------------------------------------------------

void SettingsPageState::tapRow(const QString& id) {
  // Finds the action by row id; an id without an action falls through to the end and does nothing,
  // as with the "version_code" row. Actions that wait are detached, so the tap returns to the view
  // at once.
  Navigator& navigator = Navigator::instance();
  if (id == QLatin1String("update_app_version")) return checkAppUpdate();
  if (id == QLatin1String("choose_language")) return void(navigator.pushNamed(routes::kChooseLanguage));
  if (id == QLatin1String("export_verbose_log")) return detach(shareLogs(LogKind::verbose));
  if (id == QLatin1String("clear_verbose_log")) return detach(clearLogs(LogKind::verbose));
  if (id == QLatin1String("export_crash_log")) return detach(shareLogs(LogKind::crash));
  if (id == QLatin1String("clear_crash_log")) return detach(clearLogs(LogKind::crash));
  if (id == QLatin1String("view_error_log")) return void(navigator.pushNamed(routes::kErrorLog));
  // The badge-reader tool's page, under the program's one reader link; not a route of its own.
  if (id == QLatin1String("ble_reader_tool")) return void(navigator.push(ScreenRequest{s("DashboardScreen"), {}, {}}));
  if (id == QLatin1String("restart_application")) return detach(restartApplication());
  if (id == QLatin1String("grabba_settings")) return void(navigator.pushNamed(routes::kGrabbaSettings));
  if (id == QLatin1String("close_keltrin")) return detach(base_utils::exitKeltrin());
  // Connection.
  if (id == QLatin1String("ip_address")) return detach(editBox(Box::address));
  if (id == QLatin1String("http_port")) return detach(editBox(Box::httpPort));
  if (id == QLatin1String("https_port")) return detach(editBox(Box::httpsPort));
  if (id == QLatin1String("check_server")) return detach(checkServer());
  if (id == QLatin1String("update_lists")) return detach(SyncManager::instance().updateData());
  if (id == QLatin1String("reset_data")) return detach(resetData());
  // Reader.
  if (id == QLatin1String("door_settings")) return detach(changeDoorOrZone(true));
  if (id == QLatin1String("verification_zone_settings")) return detach(changeDoorOrZone(false));
  if (id == QLatin1String("update_credentials")) return void(navigator.pushNamed(routes::kCredentialValidation, true));
  if (id == QLatin1String("adjust_volume")) return detach(adjustVolume());
  // Board.
  if (id == QLatin1String("check_board_status")) return detach(checkOndrelBoardStatus());
  if (id == QLatin1String("default_wiegand_format")) {
    UiServices::current().openSnackBar(
        snack(AppLocalizations::translate("only_wiegand26_is_supported_for_now"), QColor(0xFF, 0x98, 0x00)));
    return;
  }
  if (id == QLatin1String("load_wiegand_formats")) return detach(pickAndLoadWiegandFormats());
  // Board values come last and share one method. Only the ids in the table match, so a new value
  // row needs an entry there and no new branch here.
  for (const BoardValueRow& valueRow : boardValueRows()) {
    if (id == QLatin1String(valueRow.id)) return detach(editBoardValue(id));
  }
}

// The first four boxes have an action of their own, three of them behind a question or a save. Any
// other id goes to setBoardFlag, which ignores those it does not know.
void SettingsPageState::setChecked(const QString& id, bool checked) {
  if (id == QLatin1String("lock_screen")) return detach(changeLockScreen(checked));
  if (id == QLatin1String("enable_verbose_logging")) return changeVerboseLogging(checked);
  if (id == QLatin1String("use_https")) return detach(changeSecureConnection(checked));
  if (id == QLatin1String("tessel_ondrel_standalone")) return detach(changeStandalone(checked));
  setBoardFlag(id, checked);
}

void SettingsPageState::onBackPressed() {
  // While the operator has to sign in again, going back leads to the credential page and not to
  // whatever lies beneath. This case comes first, so it also wins over the board screen.
  if (ServerDetails::instance().isCredentialReAuth()) {
    Navigator::instance().resetTo(routes::kCredentialValidation);
    return;
  }
  if (fromOndrelMode_) {
    navigation::navigateToOndrelMainScreen();
    return;
  }
  // The mode is given back before the pop and not left to the destructor, so code run by the pop
  // already sees the former mode.
  Model::instance().currentMode = previousMode_;
  // In the place of the page it was opened from (the login screen's drawer replaces it), Settings
  // has nothing beneath: the reader goes back to reading, on the login screen while it asks for an
  // operator.
  navigation::popBack(Mode::settings);
}

// --- Questions to the operator -------------------------------------------------------------------

QCoro::Task<std::optional<QVariant>> SettingsPageState::ask(QVariantMap question) {
  // An empty result therefore means either that the operator cancelled or that another question
  // was open; callers treat both as no answer.
  if (pending_) co_return std::nullopt;  // one question at a time
  // Shared between this frame and pending_. The answering methods take pending_ out before they
  // finish the promise, so it must not depend on the member alone.
  auto promise = std::make_shared<QPromise<std::optional<QVariant>>>();
  promise->start();
  QFuture<std::optional<QVariant>> future = promise->future();
  pending_ = promise;
  request_ = std::move(question);
  // Emitted only after promise, future and request are in place. A listener may answer from inside
  // the signal, and the wait below then finds the future already finished.
  Q_EMIT requestChanged();
  const std::optional<QVariant> answer = co_await future;
  co_return answer;
}

void SettingsPageState::answerRequest(const QVariant& answer) {
  if (!pending_) return;
  // Taken out and cleared before the promise is finished, so the code that resumes can ask its
  // next question straight away. shareLogs does this when the folder question follows the choice
  // of file.
  const auto promise = std::exchange(pending_, nullptr);
  request_.clear();
  Q_EMIT requestChanged();
  // An empty text still counts as an answer here; cancelRequest is the way to give none.
  promise->addResult(std::optional<QVariant>(answer));
  promise->finish();
}

// Follows the same order as answerRequest but finishes with an empty optional, which the callers
// read as "leave everything as it was".
void SettingsPageState::cancelRequest() {
  if (!pending_) return;
  const auto promise = std::exchange(pending_, nullptr);
  request_.clear();
  Q_EMIT requestChanged();
  promise->addResult(std::nullopt);
  promise->finish();
}

// An empty title leaves the naming to the dialog, which falls back to the title of its kind. The
// answer comes back as text whatever the kind, and an empty optional is passed on as it is.
QCoro::Task<std::optional<QString>> SettingsPageState::askValue(DialogType kind, QString value, QString title) {
  QVariantMap question;
  question.insert(s("type"), s("value"));
  question.insert(s("kind"), int(kind));
  question.insert(s("value"), value);
  question.insert(s("title"), title);
  const std::optional<QVariant> answer = co_await ask(std::move(question));
  if (!answer) co_return std::nullopt;
  co_return answer->toString();
}

void SettingsPageState::setSaving(bool saving) {
  if (saving == saving_) return;
  saving_ = saving;
  Q_EMIT savingChanged();
}

// --- General ---------------------------------------------------------------------------------------

QCoro::Task<void> SettingsPageState::changeLockScreen(bool value) {
  // The view can report the value already held, for example after being set back; without this
  // test the password would be asked for again.
  if (value == lockScreen_) co_return;
  QPointer<SettingsPageState> self(this);
  const bool passed = co_await PasswordValidator::validatePassword(PasswordValidationType::LOCKSCREEN);
  if (!self) co_return;
  if (!passed) {
    // The box stays as it was; the stored value is written again.
    settings_utils::setScreenLocked(lockScreen_);
    // Nothing has changed here, yet the signal is needed: the box on the screen already shows the
    // operator's tap and has to read the old value again.
    Q_EMIT changed();
    co_return;
  }
  lockScreen_ = value;
  settings_utils::setScreenLocked(value);
  Q_EMIT changed();
  // Locking leaves for the lock screen; unlocking stays on this page.
  if (value) navigateWhenReturned([] { Navigator::instance().resetTo(routes::kLockScreen); });
}

// Unlike the screen lock, this takes effect without a password. The signal also makes the rows for
// the verbose log appear or vanish.
void SettingsPageState::changeVerboseLogging(bool value) {
  if (value == verbose_) return;
  verbose_ = value;
  settings_utils::setVerboseLogEnabled(value);
  Q_EMIT changed();
}

QCoro::Task<void> SettingsPageState::restartApplication() {
  QPointer<SettingsPageState> self(this);
  bool confirmed = false;
  const QString title = AppLocalizations::translate("confirm_restart");
  const QString message = AppLocalizations::translate("confirm_restart_message");
  co_await CustomAlertDialog::instance().showConfirmationDialog(title, message, [&confirmed] { confirmed = true; });
  if (!confirmed || !self) co_return;
  // The lookup may be unset or find no engine. Both end in the same message as a restart that
  // reports failure.
  const std::shared_ptr<vane::AppRestart> restart = collaborators().appRestart ? collaborators().appRestart() : nullptr;
  if (!restart || !restart->restart())
    ToastHelper::showToast(AppLocalizations::translate("feature_not_supported_on_desktop"));
}

// --- Connection ------------------------------------------------------------------------------------

QCoro::Task<void> SettingsPageState::editBox(Box which) {
  QPointer<SettingsPageState> self(this);
  // The dialog is filled with the current value, so confirming it unchanged ends in
  // setChangedValue without a save.
  const std::optional<QString> answer = co_await askValue(boxKind(int(which)), box(which).value);
  if (!self) co_return;
  co_await setChangedValue(answer, which);
}

// Shows the new value first and takes it back if the save fails. The box must be changed before
// the save, because saveSetupParams reads the address and the ports from the boxes and gets no
// arguments.
QCoro::Task<void> SettingsPageState::setChangedValue(std::optional<QString> answer, Box which) {
  // No answer or the same text ends here, which spares stopping the services and probing the
  // server for nothing.
  if (!answer || *answer == box(which).value) co_return;
  QPointer<SettingsPageState> self(this);
  const QString old = box(which).value;
  box(which).value = *answer;
  Q_EMIT changed();
  const bool saved = co_await saveWithLoading();
  if (!self) co_return;
  if (!saved) {
    qDebug().noquote() << "[Settings] saveSetupParams failed - reverting value";
    box(which).value = old;
    Q_EMIT changed();
  }
}

// Works like setChangedValue, but for the HTTPS box. useSsl_ is set beforehand because it decides
// the scheme, the port and whether a certificate is looked at during the save.
QCoro::Task<void> SettingsPageState::changeSecureConnection(bool value) {
  if (value == useSsl_) co_return;
  QPointer<SettingsPageState> self(this);
  const bool old = useSsl_;
  useSsl_ = value;
  Q_EMIT changed();
  const bool saved = co_await saveWithLoading();
  if (!self) co_return;
  if (!saved) {
    useSsl_ = old;
    Q_EMIT changed();
  }
}

// Frames the save with the saving flag. An exception is logged and counted as a failed save, so
// the flag is lowered again and the caller can revert the value.
QCoro::Task<bool> SettingsPageState::saveWithLoading() {
  QPointer<SettingsPageState> self(this);
  setSaving(true);
  bool result = false;
  try {
    result = co_await saveSetupParams();
  } catch (const std::exception& error) {
    qDebug().noquote() << s("[Settings] saveSetupParams threw: ") + QString::fromUtf8(error.what());
    result = false;
  }
  if (self) self->setSaving(false);
  co_return result;
}

// Tries the server in the boxes and stores it only if the trial or the operator allows. HTTP needs
// a reply; HTTPS also needs a certificate that is pinned already, known from the present server or
// confirmed by the operator. A server that gives no reply, or no probe result, is stored only
// after a question. False means that nothing was stored, and the caller puts the old value back.
QCoro::Task<bool> SettingsPageState::saveSetupParams() {
  QPointer<SettingsPageState> self(this);
  const QString host = address_.value.trimmed();
  const bool secure = useSsl_;
  const QString scheme = secure ? s("https") : s("http");
  bool parsed = false;
  qint64 port = (secure ? httpsPort_.value : httpPort_.value).toLongLong(&parsed);
  // A port that is no number, an empty one included, falls back to 30001 for HTTPS or 30000 for
  // HTTP.
  if (!parsed) port = secure ? 30001 : 30000;
  // Without a host there is nothing to try. Returning here, before the services are stopped,
  // leaves them running.
  if (host.isEmpty()) co_return false;

  ServerDetails& details = ServerDetails::instance();
  // The server in use up to now, read before anything is written. Its pin is what the new
  // address's certificate is compared with further down.
  const QString presentHost = prefs().getString(s("server_ip_address"));
  const qint64 presentPort = details.getPort();

  co_await WebSocketService::instance().stopWebSocket();
  ServerStatusService::instance().stop();
  // From here the services run again however the save ends, an exception included.
  bool restartOnExit = true;
  // A destructor cannot wait, so the restart is a detached coroutine. It captures nothing, so it
  // does not depend on the frame that is being torn down.
  struct RestartGuard {
    bool* armed;
    ~RestartGuard() {
      if (*armed)
        detach([]() -> QCoro::Task<void> {
          ServerStatusService::instance().clearCertificateMismatch();
          ServerStatusService::instance().restart();
          co_await WebSocketService::instance().resetWebSocket();
        }());
    }
  } guard{&restartOnExit};

  const QString baseUrl = scheme + s("://") + host + u':' + QString::number(port);
  const bool reachable = co_await collaborators().reachable(baseUrl);
  std::optional<CertProbeResult> probe;
  // The probe is skipped for HTTP, which has no certificate, and for a server that did not reply.
  if (reachable && secure) probe = co_await collaborators().probe(baseUrl);

  bool commit = false;
  if (reachable && !secure) {
    commit = true;
  } else if (reachable && probe) {
    const std::optional<QString> presentPin =
        presentHost.isEmpty() ? std::nullopt : CertPinningHelper::pinnedSha1(presentHost, int(presentPort));
    const std::optional<QString> presented = cert_utils::normalizeSha1(probe->presentedSha1);
    // The new address already has this certificate pinned, so there is nothing to ask.
    if (probe->matchesPinned) {
      commit = true;
    } else if (presentPin && !presentPin->isEmpty() && presented && !presented->isEmpty() &&
               *presentPin == *presented) {
      qDebug().noquote() << s("[Settings] Same cert from new IP ") + host + s(" — auto-pinning");
      // The server kept its certificate and only its address changed: the fingerprint presented
      // equals the one pinned for the old address. It is pinned for the new address without a
      // question. Both values must be present and non-empty, or two missing fingerprints would
      // count as equal.
      co_await CertPinningHelper::pin(baseUrl, *presented);
      commit = true;
    } else {
      // A certificate that matches no pin is put before the operator with its fingerprint, issuer
      // and subject. Refusing it ends the save, and the guard starts the services again with the
      // settings stored before.
      CertConfirmationRequest request{host + u':' + QString::number(port), probe->presentedSha1, probe->issuerDn,
                                      probe->subjectDn};
      const bool accepted = co_await CertPinningHelper::confirmAndPinFromAlert(std::move(request));
      if (!accepted) {
        ToastHelper::showToast(AppLocalizations::translate("server_certificate_not_trusted_settings_not_saved"));
        co_return false;
      }
      commit = true;
    }
  } else {
    // Reached without a reply, or with HTTPS when the server replied but the probe gave no result.
    // The operator may still store the address, for instance for a server that is not running yet.
    commit = co_await showServerUnreachableDialog();
    if (!commit) co_return false;
  }
  // Disarmed because commitConnectionSettings restarts the services itself; otherwise they would
  // be restarted twice.
  restartOnExit = false;
  co_return co_await commitConnectionSettings(host, port, scheme);
}

QCoro::Task<bool> SettingsPageState::commitConnectionSettings(QString host, qint64 port, QString scheme) {
  // Written together; each awaited.
  std::vector<QCoro::Task<bool>> writes;
  // The port boxes are stored as typed, while the number handed to setServerData has the default
  // filled in. An empty HTTP box stays empty on the screen, and the server details get 30000.
  writes.push_back(prefs().setString(s("ip_address"), host));
  writes.push_back(prefs().setString(s("http_port"), httpPort_.value));
  writes.push_back(prefs().setString(s("https_port"), httpsPort_.value));
  writes.push_back(prefs().setBool(s("use_ssl"), useSsl_));
  // All four writes were created before the first wait. Moving each task into its co_await leaves
  // the vector holding empty tasks, so it must not be used afterwards.
  for (QCoro::Task<bool>& written : writes) co_await std::move(written);
  try {
    ServerDetails& details = ServerDetails::instance();
    co_await details.init();
    // Into locals first: GCC 12 may destroy a temporary of a conditional inside co_await twice.
    DeviceHelper& device = DeviceHelper::instance();
    QString version;
    if (device.isLoaded()) version = device.fullAppVersion();
    const QString guid = device.guid();
    const bool stored = co_await details.setServerData(version, guid, host, port, scheme, true);
    // Turned into an exception so that a refused write and a thrown error end in the same log
    // line.
    if (!stored) throw std::runtime_error("the server details were not written");
  } catch (const std::exception& error) {
    // A failure here is logged and the method still returns true. The values of the boxes are
    // already in the preferences by then, so the caller must not revert what the screen shows.
    qDebug().noquote() << s("[Settings] Failed to sync ServerDetails: ") + QString::fromUtf8(error.what());
  }
  // A mismatch noted for the former server says nothing about the new one. It is cleared here for
  // the socket, and in restartServices for the status service.
  WebSocketService::instance().clearCertificateMismatch();
  co_await restartServices();
  co_return true;
}

QCoro::Task<void> SettingsPageState::restartServices() {
  ServerStatusService::instance().clearCertificateMismatch();
  ServerStatusService::instance().restart();
  co_await WebSocketService::instance().resetWebSocket();
}

// Only the positive button counts as consent; any other way out of the dialog leaves the settings
// unsaved.
QCoro::Task<bool> SettingsPageState::showServerUnreachableDialog() {
  AlertDialogContent content{AppLocalizations::translate("server_unreachable_title"),
                             AppLocalizations::translate("server_unreachable_save_anyway"),
                             AppLocalizations::translate("save_anyway"), AppLocalizations::translate("cancel")};
  const DialogChoice choice = co_await UiServices::current().showDialog(std::move(content), false);
  co_return choice == DialogChoice::positive;
}

// Checks the server that is stored, not the text in the boxes, so a change whose save failed plays
// no part. Without a stored port, -1 is passed on.
QCoro::Task<void> SettingsPageState::checkServer() {
  ServerDetails& details = ServerDetails::instance();
  const QString host = prefs().getString(s("server_ip_address"));
  const qint64 port = prefs().contains(s("server_port")) ? details.getPort() : -1;
  const bool secure = prefs().getString(s("server_url_extension")).toLower() == QLatin1String("https");
  try {
    // A false result ends the check without opening the server dialog.
    if (!co_await CertPinningHelper::ensurePinnedAndOverride(host, int(port), secure, true, true)) co_return;
  } catch (const std::exception& error) {
    ErrorReportingService::instance().error(
        ReportedError(error), std::nullopt, s("cert_pinning"),
        s("Cert verification before server check failed — server check proceeds without cert verification"));
  }
  if (const auto& show = collaborators().checkServerWithDialog) show();
}

// No QPointer is needed here: once the dialog has been answered, no member of the page is touched.
QCoro::Task<void> SettingsPageState::resetData() {
  bool confirmed = false;
  const QString title = AppLocalizations::translate("confirm_reset");
  const QString message = AppLocalizations::translate("confirm_reset_message");
  co_await CustomAlertDialog::instance().showConfirmationDialog(title, message, [&confirmed] { confirmed = true; });
  if (!confirmed) co_return;
  // The reset makes reader setup the only page.
  co_await base_utils::resetData();
}

// --- Standalone board --------------------------------------------------------------------------------

void SettingsPageState::loadOndrelSettings() {
  // Reads each setting by its type, with the default standing in for a key not stored. Afterwards
  // board_ holds a value for every key in the list, which saveOndrelSettings depends on when it
  // writes them all back.
  for (const BoardSetting& setting : boardSettings()) {
    const QString key = s(setting.key);
    board_.insert(key, setting.flag ? QVariant(prefs().getBoolWithDefault(key, boardDefault(key).toBool()))
                                    : QVariant(prefs().getStringWithDefault(key, boardDefault(key).toString())));
  }
  standalonePassword_.value = prefs().getString(s("setup_password"));
  // Only this one of the three password flags is read; saving writes the same value to all three.
  requirePassword_ = prefs().getBool(s("need_pass_settings"));
}

void SettingsPageState::saveOndrelSettings() {
  // Every setting, in this order, the ones without a row included; the key and the password go to
  // the secure store through the preference helper and never reach the preference file.
  for (const BoardSetting& setting : boardSettings()) {
    const QString key = s(setting.key);
    // The type must match the one used when loading, so both places go by the same flag in the
    // table.
    if (setting.flag) {
      write(prefs().setBool(key, board_.value(key).toBool()));
    } else {
      write(prefs().setString(key, board_.value(key).toString()));
    }
  }
  write(prefs().setString(s("setup_password"), standalonePassword_.value));
  for (const QString& key : passwordFlagKeys()) write(prefs().setBool(key, requirePassword_));
}

// The id is read only before the first wait, so the reference need not outlive the call; what is
// used afterwards is local or lies in the static table.
QCoro::Task<void> SettingsPageState::editBoardValue(const QString& id) {
  for (const BoardValueRow& valueRow : boardValueRows()) {
    if (id != QLatin1String(valueRow.id)) continue;
    const bool password = id == QLatin1String("standalone_password");
    const QString key = s(valueRow.key);
    const QString current = password ? standalonePassword_.value : board_.value(key).toString();
    QPointer<SettingsPageState> self(this);
    // With the password kind, an empty answer is accepted and clears the key or password, since
    // only a cancelled dialog leaves the value alone.
    const std::optional<QString> answer = co_await askValue(valueRow.kind, current, s(valueRow.dialogTitle));
    if (!answer || !self) co_return;
    if (password) {
      standalonePassword_.value = *answer;
    } else {
      board_.insert(key, *answer);
    }
    // Saves the whole set, not just the value edited; the others are written back unchanged from
    // board_.
    saveOndrelSettings();
    Q_EMIT changed();
    co_return;
  }
}

void SettingsPageState::setBoardFlag(const QString& id, bool value) {
  // Maps row ids to preference keys, as two of the three differ. A new check box on the board page
  // needs an entry here, or its taps are ignored.
  static const QHash<QString, QString> keys = {{s("ondrel_debug"), s("ondrel_debug")},
                                               {s("hide_badge_no"), s("ondrel_hide_badge_number")},
                                               {s("enable_fingerprint"), s("ondrel_enable_fingerprint")}};
  if (id == QLatin1String("require_password")) {
    requirePassword_ = value;
  } else if (keys.contains(id)) {
    board_.insert(keys.value(id), value);
  } else {
    // Returns before the save, so an unknown id neither writes preferences nor emits a signal.
    return;
  }
  saveOndrelSettings();
  Q_EMIT changed();
}

QCoro::Task<void> SettingsPageState::checkOndrelBoardStatus() {
  try {
    // The service is a local of the coroutine, so it stays alive in the frame until the check has
    // finished.
    const OndrelBoardService service(true);
    // The outcome is shown through the callback; only a thrown error reaches the message below.
    co_await service.checkBoardStatusWithToast([](const QString& message) { ToastHelper::showToast(message); });
  } catch (const std::exception& error) {
    ToastHelper::showToast(s("Ondrel Board: Connection Error - ") + QString::fromUtf8(error.what()));
  }
}

QCoro::Task<void> SettingsPageState::changeStandalone(bool value) {
  // Also ends a report of the state already held, so the question comes up only when a ticked box
  // is cleared.
  if (value || !standalone_) co_return;  // ticking does nothing
  QPointer<SettingsPageState> self(this);
  AlertDialogContent content{AppLocalizations::translate("disable_ondrel_standalone"),
                             AppLocalizations::translate("disable_ondrel_standalone_message"),
                             AppLocalizations::translate("confirm").toUpper(), AppLocalizations::translate("cancel")};
  const DialogChoice choice = co_await UiServices::current().showDialog(std::move(content), true);
  if (!self) co_return;
  if (choice != DialogChoice::positive) {
    Q_EMIT changed();  // the box shows ticked again
    co_return;
  }
  co_await resetOndrelMode();
}

// Takes the reader out of standalone use: the stored board settings, the format file, the password
// and its flags are removed, the database is reset and setup opens.
QCoro::Task<void> SettingsPageState::resetOndrelMode() {
  QPointer<SettingsPageState> self(this);
  write(prefs().setBool(s("ondrel_standalone_enabled"), false));
  QStringList keys;
  for (const BoardSetting& setting : boardSettings()) keys << s(setting.key);
  keys << s("wiegand_file_b64") << s("setup_password") << passwordFlagKeys();
  for (const QString& key : keys) write(prefs().remove(key));
  WiegandFormatFactory::clearWiegandFormatsEnabled();
  for (const BoardSetting& setting : boardSettings()) {
    // The values held in memory are blanked and not set to their defaults; the defaults come back
    // when a new settings page loads and finds the keys gone.
    board_.insert(s(setting.key), setting.flag ? QVariant(false) : QVariant(QString()));
  }
  standalone_ = false;
  standalonePassword_.value.clear();
  requirePassword_ = false;
  Q_EMIT changed();
  // Skipped when no database has been opened yet, as there is nothing to reset.
  if (database_helper::isDatabaseInitialized()) co_await database_helper::resetDatabase();
  // Comes last, because it replaces this page along with the rest of the stack.
  Navigator::instance().resetTo(routes::kSetup);
  Q_UNUSED(self);
}

QCoro::Task<void> SettingsPageState::pickAndLoadWiegandFormats() {
  QPointer<SettingsPageState> self(this);
  const QColor red(0xF4, 0x43, 0x36);
  try {
    const std::optional<QVariant> picked =
        co_await ask(question(s("file"), AppLocalizations::translate("load_wiegand_formats")));
    // Cancelling or giving an empty path is no error, so it ends without a message.
    if (!self || !picked || picked->toString().isEmpty()) co_return;
    // The answer may be a file URL, as file dialogs give, or a plain path. Only a local URL is
    // converted; other text is used as it stands.
    const QString path = picked->toUrl().isLocalFile() ? picked->toUrl().toLocalFile() : picked->toString();
    QFile file(path);
    // Thrown so that an unreadable file, a failed parse and any other error share the handler
    // below, which shows the reason in red.
    if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty()) {
      UiServices::current().openSnackBar(snack(AppLocalizations::translate("wiegand_file_empty"), red));
      co_return;
    }
    // The file's bytes may be of any kind, so they are stored as Base64 text in a string
    // preference. The same text is then given to the factory.
    const QString base64 = QString::fromLatin1(bytes.toBase64());
    co_await prefs().setString(s("wiegand_file_b64"), base64);
    QString error;
    if (!WiegandFormatFactory::loadFromBase64(base64, &error)) throw std::runtime_error(error.toStdString());
    if (!self) co_return;
    const qsizetype count = qsizetype(WiegandFormatFactory::wiegandFormatsEnabled()->size());
    // The file was read without error but enabled no format. That is shown in orange as a warning,
    // apart from the red of a failure and the green of success.
    if (count == 0) {
      UiServices::current().openSnackBar(
          snack(AppLocalizations::translate("wiegand_no_enabled_formats"), QColor(0xFF, 0x98, 0x00)));
    } else {
      UiServices::current().openSnackBar(snack(AppLocalizations::translate("wiegand_formats_loaded") +
                                                   QString::number(count) +
                                                   AppLocalizations::translate("wiegand_formats_loaded_suffix"),
                                               QColor(0x4C, 0xAF, 0x50)));
    }
    // The loading row shows the number of formats, so the rows must be fetched again.
    Q_EMIT changed();
  } catch (const std::exception& error) {
    const QString text = QString::fromUtf8(error.what());
    qDebug().noquote() << s("Error loading Wiegand formats from file: ") + text;
    if (self) UiServices::current().openSnackBar(snack(AppLocalizations::translate("wiegand_load_failed") + text, red));
  }
}

// --- Reader --------------------------------------------------------------------------------------------

QCoro::Task<void> SettingsPageState::changeDoorOrZone(bool door) {
  QPointer<SettingsPageState> self(this);
  const bool passed = co_await PasswordValidator::validatePassword(door ? PasswordValidationType::DOOR_CHANGE
                                                                        : PasswordValidationType::ZONE_CHANGE);
  // A wrong password ends here, before the door or zone page is opened.
  if (!passed || !self) co_return;
  const std::shared_ptr<PageResult> result = Navigator::instance().pushNamed(door ? routes::kDoor : routes::kZone);
  if (!result) co_return;
  // Waits until the opened page is done, then has the rows fetched again, because the door or zone
  // shown may have changed there.
  co_await result->wait();
  if (self) Q_EMIT self->changed();
}

QCoro::Task<void> SettingsPageState::adjustVolume() {
  // The answer is dropped on purpose, and the wait only keeps the question open until the dialog
  // closes.
  co_await askValue(DialogType::volume, QString());  // the volume is set as the slider moves
}

// --- Log files -------------------------------------------------------------------------------------------

QVariantMap SettingsPageState::informationLine(const QString& id, const QString& label, const QString& value) {
  return informationLineOf(id, label, value);
}

// Steps are 1024 and 1048576 bytes, with one decimal above plain bytes: 1023 gives "1023 B", 1536
// gives "1.5 KB" and 1572864 gives "1.5 MB".
QString SettingsPageState::sizeLabel(qint64 bytes) {
  if (bytes < 1024) return QString::number(bytes) + s(" B");
  if (bytes < 1048576) return QString::number(double(bytes) / 1024.0, 'f', 1) + s(" KB");
  return QString::number(double(bytes) / 1048576.0, 'f', 1) + s(" MB");
}

// A path that is no file gives an empty label and a warning; shareLogs then offers the file by its
// name alone.
QString SettingsPageState::getFileSizeLabel(const QString& file) {
  const QFileInfo info(file);
  if (!info.isFile()) {
    warn("Failed to get file size label");
    return {};
  }
  return sizeLabel(info.size());
}

// Offers the logs of one kind, then asks for a folder and copies the chosen file there. The two
// questions run one after the other through ask, so cancelling either ends the whole action
// without a message.
QCoro::Task<void> SettingsPageState::shareLogs(LogKind kind) {
  const LogTexts& texts = logTexts(kind);
  QPointer<SettingsPageState> self(this);
  const QStringList files = (FileLogger::instance().*texts.list)();
  if (!self) co_return;
  QVariantList offered;
  for (const QString& file : files) {
    const QFileInfo info(file);
    // A file can vanish between the listing and this look at it. It is skipped with a warning, and
    // the rest are still offered.
    if (!info.isFile()) {
      warn("Failed to stat log file");
      continue;
    }
    // Empty logs are left out. If nothing else remains, the operator is told that there are no
    // files.
    if (info.size() <= 0) continue;
    const QString size = getFileSizeLabel(file);
    const QString name = file.section(u'/', -1);
    // The full path travels with the choice as its value, while the operator sees the name and
    // size, such as "a.log (1.5 KB)".
    offered << choice(file, size.isEmpty() ? name : QString(name + s(" (") + size + u')'));
  }
  if (offered.isEmpty()) {
    ToastHelper::showToast(AppLocalizations::translate(texts.noFile));
    co_return;
  }
  const std::optional<QVariant> chosen =
      co_await ask(question(s("choice"), AppLocalizations::translate(texts.pickerTitle), offered));
  if (!self || !chosen || chosen->toString().isEmpty()) co_return;
  // No share sheet here: the copy goes into a folder the operator picks.
  QVariantMap where = question(s("folder"), AppLocalizations::translate("choose_folder_for_log_copy"));
  where.insert(s("startFolder"), logCopyStartFolder());
  const std::optional<QVariant> folder = co_await ask(std::move(where));
  if (!self || !folder || folder->toString().isEmpty()) co_return;
  const QString target = folder->toUrl().isLocalFile() ? folder->toUrl().toLocalFile() : folder->toString();
  // The result carries the path of the copy, which the success message shows with the platform's
  // own separators.
  const std::optional<QString> copy = FileLogger::instance().shareTo(s(texts.label), chosen->toString(), target);
  if (!copy) {
    ToastHelper::showToast(AppLocalizations::translate(texts.shareFailed));
    co_return;
  }
  UiServices::current().openSnackBar(
      snack(AppLocalizations::translate("log_copied_to").arg(QDir::toNativeSeparators(*copy)), QColor(0x4C, 0xAF, 0x50)));
}

QCoro::Task<void> SettingsPageState::clearLogs(LogKind kind) {
  const LogTexts& texts = logTexts(kind);
  QPointer<SettingsPageState> self(this);
  // Listed before the question, and the same list is deleted after it, so a log file first created
  // while the dialog is open is kept.
  const QStringList files = (FileLogger::instance().*texts.list)();
  if (files.isEmpty()) {
    ToastHelper::showToast(AppLocalizations::translate(texts.noFile));
    co_return;
  }
  bool confirmed = false;
  const QString title = AppLocalizations::translate(texts.confirmTitle);
  const QString message = AppLocalizations::translate(texts.confirmText);
  const QString clear = AppLocalizations::translate("clear").toUpper();
  co_await CustomAlertDialog::instance().showConfirmationDialog(
      title, message, [&confirmed] { confirmed = true; }, clear);
  if (!confirmed) co_return;
  for (const QString& file : files) {
    QFile entry(file);
    // Stops at the first file that cannot be removed. The files before it are already gone, those
    // after it stay, and the success message is not shown.
    if (!entry.remove()) {
      qDebug().noquote() << s("Logs File Delete error: ") + entry.errorString() + u'\n';
      ToastHelper::showToast(AppLocalizations::translate(texts.deleteFailed));
      co_return;
    }
  }
  ToastHelper::showToast(AppLocalizations::translate(texts.deleted));
  Q_UNUSED(self);
}

}  // namespace ktr
