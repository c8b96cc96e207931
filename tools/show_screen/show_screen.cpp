// keltrin-show-screen: the application's root in a window of its own, started as the program
// starts it but in a throw-away world (a temporary program-data folder, preference file and
// secret store), then showing one route. For looking at a screen, and picturing it with
// tools/screenshot.sh, without setting a reader up:
//
//   keltrin-show-screen --route /choose_language [--language ar] [--culture fr-FR] [--no-demo]
//       [--tap language_de ...] [--type 1001] [--scan KTRSETUP=...] [--width 1280 --height 720]
//   keltrin-show-screen --screen FrameSamplePage --mode 1 [--pref use_ocr_scan=true ...]
//   keltrin-show-screen --route /choose_language --language ar --dialog alert
//   keltrin-show-screen --route /mode/enrollment --capture --set firstNameField=Ada --tap capturePhotoButton
//   keltrin-show-screen --screen VisitorEnrollPage --initial-data '{"firstName": "Jane", ...}'
//
// Without --no-demo the world is a fresh installation, in demo mode on the built demo database.
// --folder keeps the world in a folder of one's own instead of a temporary one, so that a second
// run on it starts where the first ended (its preferences, secrets and database).
// --screen opens a page by its screen name instead of a route (the page base's sample page is one),
// with --mode as its "mode"; each --pref stores a preference first (true/false, a whole number or
// a text), such as a reader-profile setting, and again once the first page is decided, over what
// the demo profile set. --dialog opens one of the window's overlay elements over the page once it
// shows, after the typed badges, scans and taps: alert, password, date, trust, trust-update,
// check, toast, snackbar, sync (the manual synchronisation, which finds no network here unless
// --online), wiped (the notice of a reader wiped after too long without a synchronisation) or
// period (the debug activity generator's question). --grab saves a PNG of the (then hidden)
// window's own picture --after seconds after the page opens, once its pictures have decoded as a
// shown window draws them, and ends; for where grabbing the display does not work. --type
// presses the keys of a text and Enter, as a keyboard-wedge badge reader does, once the page shows;
// --tap taps an item by its object name; --scan hands a text over as a scanner's barcode read (a
// setup code for "/setup", which takes codes from scanners only); --write name=text gives the
// keyboard to a form's field by its object name and types the text into it key by key at a
// person's pace (a key every 150 ms, no Enter); typed badges, scans, taps and written texts run in
// their command-line order.
// --set types a text into a form's field by its object name once the page shows; --capture makes
// every picture the forms take a sample picture drawn here (cropped in the window's crop dialog);
// --initial-data gives the page its "initialData" property (an identity document's fields).
// --group-history opens the history of the last group passage recorded, once the typed badges
// and taps are done (submit a group on "/mode/multi-user_entry_exit" first).

#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPair>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include <qcoro/qcorotask.h>

#include "host/linux/file_secure_store.h"
#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/send_debug_activities_helper.h"
#include "keltrin2/base/testing/sample_page_state.h"
#include "keltrin2/common/app_assets.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/credential_input/name_lookup_flow.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/locale_helper.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/server_link/sync_manager.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/startup/keltrin_app_state.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/ui_kit/qml_image_capture.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/reader_profile/preference_helper.h"
#include "ktr_server_sync/reader_profile/reader_profile_change_stream.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/key_input.h"
#include "tools/testing/window_picture.h"
#include "vane/platform_services.h"
#include "vane/renderer_choice.h"
#include "vane/secure_store.h"

namespace {

QCoro::Task<void> askDialog(QString kind) {
  const auto t = [](const char* key) { return ktr::AppLocalizations::translate(key); };
  if (kind == QStringLiteral("alert")) {
    QCoro::Task<ktr::DialogChoice> asked =
        ktr::CustomAlertDialog::instance().showConfirmationDialog(t("exiting_keltrin"), t("exiting_keltrin_message"), {});
    co_await std::move(asked);
  } else if (kind == QStringLiteral("password")) {
    QCoro::Task<bool> asked = ktr::UiServices::current().askPassword({{}, t("enter_password_to_exit"), {}, {}});
    co_await std::move(asked);
  } else if (kind == QStringLiteral("trust") || kind == QStringLiteral("trust-update")) {
    // A certificate met for the first time, or one that replaces the certificate pinned before.
    const ktr::CertConfirmationTexts texts = ktr::CertPinningHelper::confirmationTexts(
        {QStringLiteral("reader.example:30001"), QStringLiteral("aa:bb:cc:dd"), QStringLiteral("CN=Example CA"),
         QStringLiteral("CN=reader.example")},
        kind == QStringLiteral("trust-update"));
    QCoro::Task<bool> asked =
        ktr::KeltrinAppState::instance().confirmCertificate(ktr::LocaleHelper::localizedCertificateConfirmation(texts));
    co_await std::move(asked);
  } else if (kind == QStringLiteral("wiped")) {
    QCoro::Task<ktr::DialogChoice> shown = ktr::base_utils::showDeviceWipedDialog();
    co_await std::move(shown);
  } else if (kind == QStringLiteral("period")) {
    QCoro::Task<void> asked = ktr::SendDebugActivitiesHelper::instance().start();
    co_await std::move(asked);
  }
}

// The forms' pictures for looking at them: every capture is the sample picture at `file`, and
// the crop is the window's own crop dialog.
class SampleCapture final : public ktr::ImageCaptureProvider {
 public:
  explicit SampleCapture(QString file) : file_(std::move(file)) {}
  QCoro::Task<std::optional<QString>> capture() override { co_return file_; }
  QCoro::Task<std::optional<QString>> crop(QString file, QString title) override {
    QCoro::Task<std::optional<QString>> cropping = ktr::QmlImageCapture::instance().crop(std::move(file), std::move(title));
    co_return co_await std::move(cropping);
  }

 private:
  QString file_;
};

// A head and shoulders on a soft background, drawn here: a stand-in for a camera's picture.
QString drawSamplePicture(const QString& folder) {
  QImage picture(480, 640, QImage::Format_RGB32);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient background(0, 0, 0, 640);
  background.setColorAt(0, QColor(0x9C, 0xC9, 0xE8));
  background.setColorAt(1, QColor(0xE8, 0xF1, 0xF8));
  painter.fillRect(picture.rect(), background);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x37, 0x47, 0x4F));
  QPainterPath shoulders;
  shoulders.addRoundedRect(QRectF(70, 420, 340, 300), 150, 150);
  painter.drawPath(shoulders);
  painter.setBrush(QColor(0xE0, 0xAC, 0x8A));
  painter.drawEllipse(QRectF(150, 150, 180, 230));
  painter.setBrush(QColor(0x5D, 0x40, 0x37));
  painter.drawChord(QRectF(145, 130, 190, 150), 0, 180 * 16);
  painter.end();
  const QString path = QDir(folder).filePath(QStringLiteral("sample-picture.png"));
  picture.save(path, "PNG");
  return path;
}

// A network that is always up: the manual synchronisation then goes on to the server the
// preferences name (--online).
class AlwaysOnline final : public vane::Connectivity {
 public:
  bool isOnline() const override { return true; }
};

// One of the window's overlay elements over the page: what the state classes and the server
// link open there.
void openOverlayElement(QQuickView& view, const QString& kind) {
  if (kind == QStringLiteral("check")) {
    ktr::KeltrinAppState::instance().checkServerWithDialog();
  } else if (kind == QStringLiteral("toast")) {
    ktr::UiServices::current().showToast(ktr::AppLocalizations::translate("invalid_credentials"));
  } else if (kind == QStringLiteral("sync")) {
    // The manual synchronisation as the drawer asks for it; this world has no network.
    ktr::detach(ktr::SyncManager::instance().updateData());
  } else if (kind == QStringLiteral("snackbar")) {
    ktr::UiServices::current().showSnackBar(ktr::AppLocalizations::translate("please_set_zone_first"));
  } else if (kind == QStringLiteral("date")) {
    // Pages open it from their date fields; here it opens over the root.
    auto* component = new QQmlComponent(view.engine(), &view);
    component->setData("import QtQuick\nimport \"qrc:/keltrin/ui_kit\"\nDateDialog { }", QUrl());
    QObject* dialog = component->create(view.engine()->rootContext());
    if (!dialog) {
      std::cerr << component->errorString().toStdString() << '\n';
      return;
    }
    dialog->setParent(view.rootObject());
    dialog->setProperty("parent", QVariant::fromValue(view.rootObject()));
    QMetaObject::invokeMethod(dialog, "open");
  } else {
    ktr::detach(askDialog(kind));
  }
}

// The history of the last group passage recorded, as the activity history opens it.
void openLastGroupHistory() {
  const ktr::DbRows last = ktr::database_helper::performRawQuery(
      QStringLiteral("SELECT enter_exit, timestamp FROM activity_log WHERE enter_exit IN (22, 23, 43, 44) "
                     "ORDER BY id DESC LIMIT 1"));
  if (last.isEmpty()) {
    std::cerr << "No group passage recorded\n";
    return;
  }
  const qint64 code = last.first().value(QStringLiteral("enter_exit")).toLongLong();
  const QString timestamp = last.first().value(QStringLiteral("timestamp")).toString();
  QList<ktr::UserInfo> users;
  std::optional<ktr::VehicleModel> vehicle;
  for (const ktr::DbRow& row : ktr::database_helper::readActivityLogUsersByTime(code, timestamp)) {
    ktr::UserInfo user;
    user.setUser(row);
    if (user.vehicleId > 0 && !vehicle) {
      vehicle = ktr::database_helper::getVehicleDetailsByField(QStringLiteral("id"), user.vehicleId);
    }
    users << user;
  }
  const ktr::Mode mode = code == 22   ? ktr::Mode::multiEntry
                         : code == 23 ? ktr::Mode::multiExit
                         : code == 43 ? ktr::Mode::vehicleEntry
                                      : ktr::Mode::vehicleExit;
  const bool valid = !users.isEmpty() && users.first().hasValidAccess();
  ktr::navigation::navigateToMultiUsersHistory(users, mode, users.isEmpty() ? QString() : users.first().timestampFormatted,
                                               valid ? ktr::ValidationStatus::ACCESS_GRANTED
                                                     : ktr::ValidationStatus::ACCESS_DENIED,
                                               vehicle);
}

// The folder --folder names (as "--folder DIR" or "--folder=DIR"), read before the application
// object exists: the world's places are set in the environment first.
QString keptFolder(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const QString argument = QString::fromLocal8Bit(argv[i]);
    if (argument == QStringLiteral("--folder") && i + 1 < argc) return QString::fromLocal8Bit(argv[i + 1]);
    if (argument.startsWith(QStringLiteral("--folder="))) return argument.mid(9);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir temporary;
  const QString kept = keptFolder(argc, argv);
  if (kept.isEmpty() && !temporary.isValid()) return 1;
  if (!kept.isEmpty() && !QDir().mkpath(kept)) {
    std::cerr << "Cannot make the folder " << kept.toStdString() << "\n";
    return 1;
  }
  const QDir world(kept.isEmpty() ? temporary.path() : QDir(kept).absolutePath());
  // Nothing of this run reaches the account's own folders.
  qputenv("ProgramData", world.filePath(QStringLiteral("programdata")).toUtf8());
  qputenv("HOME", world.path().toUtf8());
  qputenv("XDG_DATA_HOME", world.filePath(QStringLiteral("data")).toUtf8());

  QGuiApplication application(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Shows one route of the application in a throw-away world."));
  parser.addHelpOption();
  parser.addOption({QStringLiteral("route"), QStringLiteral("The route to show."), QStringLiteral("route"),
                    QStringLiteral("/choose_language")});
  parser.addOption({QStringLiteral("language"), QStringLiteral("The language chosen on the reader."),
                    QStringLiteral("code")});
  parser.addOption({QStringLiteral("culture"), QStringLiteral("The server's culture code in the reader profile."),
                    QStringLiteral("code")});
  parser.addOption({QStringLiteral("no-demo"), QStringLiteral("Out of demo mode, as a reader that was set up.")});
  parser.addOption({QStringLiteral("folder"),
                    QStringLiteral("Keep the world (preferences, secrets, database) in this folder, so that the next run "
                                   "with it starts where this one ended; a new folder is a fresh installation."),
                    QStringLiteral("folder")});
  parser.addOption({QStringLiteral("scan"),
                    QStringLiteral("A text a scanner read as a barcode (a setup code on /setup), once the route shows."),
                    QStringLiteral("text")});
  parser.addOption({QStringLiteral("tap"), QStringLiteral("The object name of an item to tap once the route shows."),
                    QStringLiteral("name")});
  parser.addOption({QStringLiteral("screen"), QStringLiteral("A screen to open by its name instead of a route."),
                    QStringLiteral("name")});
  parser.addOption({QStringLiteral("mode"), QStringLiteral("The screen's mode (a Mode number)."), QStringLiteral("mode")});
  parser.addOption({QStringLiteral("pref"), QStringLiteral("A preference to store first, as key=value."),
                    QStringLiteral("key=value")});
  parser.addOption({QStringLiteral("dialog"),
                    QStringLiteral("An overlay element to open over the page: alert, password, date, trust, trust-update, "
                                   "check, toast, snackbar, sync, wiped or period."),
                    QStringLiteral("kind")});
  parser.addOption({QStringLiteral("type"), QStringLiteral("A badge to type with Enter once the route shows."),
                    QStringLiteral("text")});
  parser.addOption({QStringLiteral("set"), QStringLiteral("A form field's text, as name=text, once the route shows."),
                    QStringLiteral("name=text")});
  parser.addOption({QStringLiteral("write"),
                    QStringLiteral("Types a text into a form field as a person does, as name=text, in its turn."),
                    QStringLiteral("name=text")});
  parser.addOption({QStringLiteral("capture"), QStringLiteral("Pictures the forms take are a sample picture.")});
  parser.addOption({QStringLiteral("initial-data"), QStringLiteral("The page's initialData, a JSON object."),
                    QStringLiteral("json")});
  parser.addOption({QStringLiteral("look-up"),
                    QStringLiteral("Looks a document holder up by name once the route shows, as first,last."),
                    QStringLiteral("first,last")});
  parser.addOption({QStringLiteral("group-history"),
                    QStringLiteral("Opens the history of the last group passage once the badges and taps are done.")});
  parser.addOption({QStringLiteral("online"),
                    QStringLiteral("The network counts as up (without it the manual synchronisation finds none).")});
  parser.addOption({QStringLiteral("grab"), QStringLiteral("Save a PNG of the window to this file, then end."),
                    QStringLiteral("file")});
  parser.addOption({QStringLiteral("after"), QStringLiteral("Seconds before --grab."), QStringLiteral("seconds"),
                    QStringLiteral("5")});
  parser.addOption({QStringLiteral("width"), QStringLiteral("Window width."), QStringLiteral("pixels"), QStringLiteral("1280")});
  parser.addOption({QStringLiteral("height"), QStringLiteral("Window height."), QStringLiteral("pixels"), QStringLiteral("720")});
  parser.process(application);

  // Prepared as the program's entry point prepares it.
  QQuickStyle::setStyle(QStringLiteral("Material"));
  ktr::prepareWindowDrawing();
  ktr::registerApplicationQmlTypes();
  ktr::page_testing::registerFrameSampleScreen();

  // A kept world keeps its secrets too: the database is enciphered with one of them.
  std::shared_ptr<vane::SecureStore> secureStore;
  if (kept.isEmpty()) {
    secureStore = std::make_shared<vane::MemorySecureStore>();
  } else {
    secureStore = std::make_shared<host::FileSecureStore>(world.filePath(QStringLiteral("secure")));
  }
  const QString preferencesFile = world.filePath(QStringLiteral("prefs.json"));
  ktr::PreferenceHelper& preferences = ktr::PreferenceHelper::instance();
  preferences.setCollaborators({preferencesFile, secureStore});
  keltrin::testing::waitFor(preferences.init());
  if (parser.isSet(QStringLiteral("language"))) {
    keltrin::testing::waitFor(preferences.setString(QStringLiteral("selected_language"), parser.value(QStringLiteral("language"))));
  }
  if (parser.isSet(QStringLiteral("no-demo"))) {
    keltrin::testing::waitFor(preferences.setBool(QStringLiteral("is_demo_mode"), false));
  }
  const QStringList prefs = parser.values(QStringLiteral("pref"));
  const auto storePrefs = [&preferences, &prefs] {
    for (const QString& pref : prefs) {
      const QString key = pref.section(u'=', 0, 0);
      const QString value = pref.section(u'=', 1);
      bool isNumber = false;
      const qint64 number = value.toLongLong(&isNumber);
      if (value == QStringLiteral("true") || value == QStringLiteral("false")) {
        keltrin::testing::waitFor(preferences.setBool(key, value == QStringLiteral("true")));
      } else if (isNumber) {
        keltrin::testing::waitFor(preferences.setInt(key, number));
      } else {
        keltrin::testing::waitFor(preferences.setString(key, value));
      }
    }
  };
  storePrefs();
  if (parser.isSet(QStringLiteral("culture"))) {
    keltrin::testing::waitFor(preferences.setString(QStringLiteral("culture_code"), parser.value(QStringLiteral("culture"))));
  }

  // Drawn as the program draws on this machine.
  vane::applySceneGraphRendererChoice();
  QQuickView view;
  view.setTitle(QStringLiteral("Keltrin"));
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.resize(parser.value(QStringLiteral("width")).toInt(), parser.value(QStringLiteral("height")).toInt());
  view.setPosition(10, 10);
  // A window that is grabbed stays hidden, as the kit gallery's does: hidden, it renders each
  // picture when asked and its animations run on the event loop, where a virtual display's
  // render loop can stall them half-way.
  if (!parser.isSet(QStringLiteral("grab"))) view.show();

  ktr::AppEnvironment environment;
  environment.preferencesFile = preferencesFile;
  environment.assetsFolder = QStringLiteral(KELTRIN_DATA_DIR "/vane_assets");
  // No engine runs here to tell where the pictures are.
  ktr::AppAssets::setFolder(environment.assetsFolder);
  environment.secureStore = secureStore;
  if (parser.isSet(QStringLiteral("online"))) environment.connectivity = std::make_shared<AlwaysOnline>();
  environment.qmlEngine = view.engine();
  // Drawn as the program's window is drawn (the software renderer's catch-up frames among it).
  environment.window = &view;
  // The root preloads and then shows as the program's engine does it: the start-up starts the
  // preload once the engine is prepared for the renderer.
  const QUrl rootQml(QStringLiteral("qrc:/keltrin/Main.qml"));
  std::unique_ptr<QQmlComponent> preloaded;
  environment.preloadRoot = [&view, &preloaded, rootQml] {
    preloaded = std::make_unique<QQmlComponent>(view.engine(), rootQml, QQmlComponent::Asynchronous);
  };
  environment.showRoot = [&view, &preloaded, rootQml] {
    view.setSource(rootQml);
    preloaded.reset();
    return view.status() == QQuickView::Ready;
  };
  keltrin::testing::waitFor(ktr::runStartup(environment));
  if (parser.isSet(QStringLiteral("capture"))) {
    ktr::ImageCaptureProvider::install(std::make_shared<SampleCapture>(drawSamplePicture(world.path())));
  }

  const QString route = parser.value(QStringLiteral("route"));
  const QString screen = parser.value(QStringLiteral("screen"));
  QVariantMap properties;
  if (parser.isSet(QStringLiteral("mode"))) properties.insert(QStringLiteral("mode"), parser.value(QStringLiteral("mode")).toInt());
  if (parser.isSet(QStringLiteral("initial-data"))) {
    properties.insert(QStringLiteral("initialData"),
                      QJsonDocument::fromJson(parser.value(QStringLiteral("initial-data")).toUtf8()).object().toVariantMap());
  }
  ktr::KeltrinAppState& root = ktr::KeltrinAppState::instance();
  // {"--type", "--tap", "--scan" or "--write"; the text, object name or name=text}
  QList<QPair<QString, QString>> steps;
  const QStringList arguments = application.arguments();
  for (qsizetype index = 1; index < arguments.size(); ++index) {
    const QString& argument = arguments.at(index);
    for (const QString& name :
         {QStringLiteral("--type"), QStringLiteral("--tap"), QStringLiteral("--scan"), QStringLiteral("--write")}) {
      if (argument == name && index + 1 < arguments.size()) {
        steps.append({name, arguments.at(++index)});
      } else if (argument.startsWith(name + u'=')) {
        steps.append({name, argument.mid(name.size() + 1)});
      }
    }
  }
  const auto tapItem = [&view](const QString& tap) {
    QQuickItem* item = view.rootObject() ? view.rootObject()->findChild<QQuickItem*>(tap) : nullptr;
    std::function<QQuickItem*(QQuickItem*)> visual = [&](QQuickItem* parent) -> QQuickItem* {
      if (parent->objectName() == tap) return parent;
      for (QQuickItem* child : parent->childItems()) {
        if (QQuickItem* found = visual(child)) return found;
      }
      return nullptr;
    };
    // From the window's content: the drawers and dialogs live in its overlay.
    if (!item) item = visual(view.contentItem());
    const bool tapped =
        item && (QMetaObject::invokeMethod(item, "clicked") || QMetaObject::invokeMethod(item, "tapped"));
    if (!tapped) std::cerr << "Nothing to tap named " << tap.toStdString() << '\n';
  };
  // The field of that name, or the text field inside it, given the keyboard; its text typed key by
  // key from `startMs` on, as a person types.
  constexpr int kPersonKeyMs = 150;
  const auto writeInto = [&view, &application](const QString& write, int startMs) {
    const QString name = write.section(u'=', 0, 0);
    const QString text = write.section(u'=', 1);
    QTimer::singleShot(startMs, &application, [&view, &application, name, text] {
      QQuickItem* field = nullptr;
      std::function<void(QQuickItem*)> visit = [&](QQuickItem* parent) {
        if (field) return;
        if (parent->objectName() == name) {
          field = parent;
          // A box around its field (the lists' search box): the field inside.
          std::function<QQuickItem*(QQuickItem*)> input = [&](QQuickItem* item) -> QQuickItem* {
            if (item->flags() & QQuickItem::ItemAcceptsInputMethod) return item;
            for (QQuickItem* child : item->childItems()) {
              if (QQuickItem* found = input(child)) return found;
            }
            return nullptr;
          };
          if (QQuickItem* inner = input(parent)) field = inner;
          return;
        }
        for (QQuickItem* child : parent->childItems()) visit(child);
      };
      visit(view.contentItem());
      if (!field) {
        std::cerr << "No field named " << name.toStdString() << '\n';
        return;
      }
      field->forceActiveFocus();
      for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar character = text.at(at);
        QTimer::singleShot(int(at + 1) * kPersonKeyMs, &application, [&view, character] {
          keltrin::testing::pressKey(view, character.toUpper().unicode(), QString(character));
        });
      }
    });
  };
  // What the page is asked to do, timed from the moment it opens: the start-up may take a while.
  const auto scheduleActions = [&] {
    // The typed badges and taps in the order the command line gives them, 1.2 seconds apart (a tap
    // after a badge finds the page the badge opened), and a written text's keys in the meantime.
    int startMs = 1500;
    for (qsizetype index = 0; index < steps.size(); ++index) {
      const auto [kind, text] = steps.at(index);
      if (kind == QStringLiteral("--write")) {
        writeInto(text, startMs);
        startMs += 1200 + int(text.section(u'=', 1).size()) * kPersonKeyMs;
        continue;
      }
      QTimer::singleShot(startMs, &application, [&view, &tapItem, kind, text] {
        if (kind == QStringLiteral("--type")) {
          keltrin::testing::typeBadge(view, text);
        } else if (kind == QStringLiteral("--scan")) {
          // What a scanner sled hands over for a barcode it read (this desktop has none).
          ktr::BadgeScanData scan;
          scan.badgeType = QStringLiteral("BARCODE");
          scan.badgeData = text;
          ktr::BadgeScanStream::instance().setBadgeData(scan);
        } else {
          tapItem(text);
        }
      });
      startMs += 1200;
    }
    // The fields are typed into before any tap.
    const QStringList sets = parser.values(QStringLiteral("set"));
    if (!sets.isEmpty()) {
      QTimer::singleShot(1200, &application, [&view, sets] {
        for (const QString& set : sets) {
          const QString name = set.section(u'=', 0, 0);
          QQuickItem* item = nullptr;
          std::function<void(QQuickItem*)> visit = [&](QQuickItem* parent) {
            if (!item && parent->objectName() == name) item = parent;
            for (QQuickItem* child : parent->childItems()) visit(child);
          };
          visit(view.contentItem());
          QObject* field = item ? item->property("field").value<QObject*>() : nullptr;
          if (!item) {
            std::cerr << "No field named " << name.toStdString() << '\n';
          } else {
            (field ? field : item)->setProperty("text", set.section(u'=', 1));
            if (!field) QMetaObject::invokeMethod(item, "textEdited");
          }
        }
      });
    }
    // After the typed badges and taps: they can first bring the page where the element is asked.
    const QString dialog = parser.value(QStringLiteral("dialog"));
    if (!dialog.isEmpty()) {
      QTimer::singleShot(startMs, &application, [&view, dialog] { openOverlayElement(view, dialog); });
    }
    if (parser.isSet(QStringLiteral("look-up"))) {
      const QString names = parser.value(QStringLiteral("look-up"));
      QTimer::singleShot(1200, &application, [names] {
        ktr::detach(ktr::name_lookup::handleNameBasedLookup(names.section(u',', 0, 0), names.section(u',', 1),
                                                             ktr::Mode::entry));
      });
    }
    if (parser.isSet(QStringLiteral("group-history"))) {
      QTimer::singleShot(startMs + 500, &application, [] { openLastGroupHistory(); });
    }
    if (parser.isSet(QStringLiteral("grab"))) {
      const QString file = parser.value(QStringLiteral("grab"));
      QTimer::singleShot(int(parser.value(QStringLiteral("after")).toDouble() * 1000), &application, [&view, file] {
        if (!keltrin::testing::settledWindowPicture(view).save(file, "PNG")) {
          std::cerr << "Cannot write " << file.toStdString() << '\n';
        }
        QGuiApplication::quit();
      });
    }
  };
  // Once the first page is decided, the route or screen asked for takes its place.
  bool shown = false;
  const QString screenRoute = parser.isSet(QStringLiteral("route")) ? route : QString();
  auto show = [&root, &route, &screen, &screenRoute, &properties, &shown, &storePrefs, &prefs, &scheduleActions] {
    if (shown || root.deciding() || root.decidedRoute().isEmpty()) return;
    shown = true;
    // Demo mode copied its reader's profile over them while deciding: they hold again from here.
    if (!prefs.isEmpty()) {
      storePrefs();
      ktr::ReaderProfileChangeStream::instance().setStatus();
    }
    ktr::Navigator& navigator = ktr::Navigator::instance();
    const bool opened = screen.isEmpty() ? navigator.resetTo(route) != nullptr
                                         : navigator.reset({screen, properties, {}}, screenRoute) != nullptr;
    if (!opened) std::cerr << "No page for " << (screen.isEmpty() ? route : screen).toStdString() << '\n';
    scheduleActions();
  };
  QObject::connect(&root, &ktr::KeltrinAppState::changed, &application, show);
  show();
  return QGuiApplication::exec();
}
