// The application's start-up and root screen in a window, on real preferences and a real
// database: the spinner, the decided page, a language change, a start-up that fails, the server
// link's dialogs in the window's overlay (the synchronisation's among them) and the error hooks.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLockFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QProcessEnvironment>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "guard_tour_feature/helpers/toast_helper.h"
#include "keltrin2/base/base_utils.h"
#include "keltrin2/common/app_assets.h"
#include "keltrin2/demo_mode/demo_mode.h"
#include "keltrin2/demo_mode/demo_mode_utils.h"
#include "keltrin2/helpers/device/device_helper.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/route_manager.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/startup/ready_to_read_report.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/test_support/recording_player.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/tests/qml_test_support.h"
#include "tools/testing/child_process.h"
#include "tools/testing/text_faces.h"
#include "tools/testing/window_picture.h"
#include "keltrin2/ui_kit/ui_services.h"
#include "ktr_server_sync/database/database_utils.h"
#include "ktr_server_sync/database/instance_lock.h"
#include "ktr_server_sync/helpers/screen_awake.h"
#include "ktr_server_sync/helpers/testing/counting_screen_awake.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "ktr_server_sync/server/server_utils.h"
#include "ktr_server_sync/sync/sync_tables.h"
#include "ktr_server_sync/sync/sync_view_model.h"
#include "vane/engine.h"
#include "vane/platform_services.h"

namespace ktr {
namespace {

using app_testing::run;
using ktr::testing::CountingScreenAwake;
using keltrin::testing::waitUntil;

// A stand-in page that shows one translated text, so a test sees the page and its language.
constexpr char kStubPage[] = R"(
import QtQuick
import QtQuick.Controls
import Keltrin

Page {
    objectName: "%1"
    // What the route table gives the pages that stand in here.
    property bool automaticMode
    property bool inDrawer
    property int mode
    Label {
        objectName: "stubText"
        text: Tr.t("cancel")
    }
    Row {
        y: 40
        Button {
            objectName: "stubButton"
            text: Tr.t("cancel")
        }
        ToolButton {
            objectName: "stubToolButton"
            text: Tr.t("ok")
        }
    }
    Text {
        objectName: "stubPlainText"
        y: 100
        text: Tr.t("cancel")
    }
}
)";

class RootScreenTest : public app_testing::StartupWorldTest {
 protected:
  RootScreenTest() { loadDatabaseOnSetUp_ = false; }

  void SetUp() override {
    StartupWorldTest::SetUp();
    keltrin::testing::useApplicationStyle();
    registerApplicationQmlTypes();
    // The file log of the start-up goes to the test's folder.
    FileLogger::instance().setCollaborators(
        {folder_.filePath(QStringLiteral("documents")), folder_.filePath(QStringLiteral("data")), {}, nullptr});
    view_ = std::make_unique<QQuickView>();
    QObject::connect(view_->engine(), &QQmlEngine::warnings, view_.get(),
                     [this](const QList<QQmlError>& warnings) { warnings_ << warnings; });
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->resize(800, 600);
    view_->show();
    environment_.preferencesFile = folder_.filePath(QStringLiteral("prefs.json"));
    // A fresh installation starts in demo mode, on the demo database of this asset.
    app_testing::makeEmptyDemoAsset(QDir(assetsFolder()).filePath(demo_mode_utils::assetName()), kTestDemoKey);
    environment_.assetsFolder = assetsFolder();
    environment_.secureStore = secureStore_;
    environment_.qmlEngine = view_->engine();
    environment_.showRoot = [this] {
      view_->setSource(QUrl(QStringLiteral("qrc:/keltrin/Main.qml")));
      return view_->status() == QQuickView::Ready;
    };
    for (const char* screen : {"ReaderSetupPage", "EntryExitPage", "SettingsPage"}) stubScreen(QString::fromLatin1(screen));
  }

  void TearDown() override {
    for (const QQmlError& warning : warnings_) ADD_FAILURE() << warning.toString().toStdString();
    removePlatformErrorHook();
    view_.reset();
    for (const char* screen : {"ReaderSetupPage", "EntryExitPage", "SettingsPage"}) {
      Navigator::unregisterScreen(QString::fromLatin1(screen));
    }
    FileLogger::instance().reset();
    StartupWorldTest::TearDown();
  }

  void stubScreen(const QString& screen) {
    const QString path = folder_.filePath(screen + QStringLiteral(".qml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString::fromLatin1(kStubPage).arg(screen).toUtf8());
    file.close();
    Navigator::registerScreen(screen, QUrl::fromLocalFile(path));
  }

  // The start-up to its first page.
  void start() {
    run(runStartup(environment_));
    ASSERT_TRUE(waitUntil([] { return !KeltrinAppState::instance().deciding(); }, 5000));
  }

  QQuickItem* item(const QString& name) const {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(view_->rootObject(), items);
    for (QQuickItem* found : items) {
      if (found->objectName() == name) return found;
    }
    return nullptr;
  }
  QQuickItem* stack() const { return item(QStringLiteral("pageStack")); }
  QQuickItem* currentPage() const { return stack()->property("currentItem").value<QQuickItem*>(); }
  QString pageText() const {
    for (QQuickItem* child : currentPage()->childItems()) {
      if (QQuickItem* label = findIn(child, QStringLiteral("stubText"))) return label->property("text").toString();
    }
    return {};
  }
  static QQuickItem* findIn(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(root, items);
    for (QQuickItem* found : items) {
      if (found->objectName() == name) return found;
    }
    return nullptr;
  }
  QObject* overlayChild(const QString& name) const { return view_->rootObject()->findChild<QObject*>(name); }
  // The operator is asked to trust reader.example:30001's certificate: the question, under way
  // until the dialog is answered.
  static QCoro::Task<bool> askToTrustExampleServer() {
    return CertPinningHelper::confirmAndPinFromAlert({QStringLiteral("reader.example:30001"), QStringLiteral("aa:bb:cc"),
                                                      QStringLiteral("CN=Example CA"),
                                                      QStringLiteral("CN=reader.example")});
  }
  // The trust dialog, once it is open; null when none opens.
  QObject* openedTrustDialog() const {
    QObject* dialog = overlayChild(QStringLiteral("trustCertificateDialog"));
    if (dialog == nullptr || !waitUntil([dialog] { return dialog->property("opened").toBool(); })) return nullptr;
    return dialog;
  }
  // The server check's dialog, opened and waited for until it shows its outcome: no server is
  // set up, so the check fails. Its title, message and button, in that order.
  struct CheckServerDialog {
    QQuickItem* title = nullptr;
    QQuickItem* message = nullptr;
    QQuickItem* button = nullptr;
  };
  CheckServerDialog checkServerFailing() {
    KeltrinAppState::instance().checkServerWithDialog();
    CheckServerDialog dialog;
    const auto find = [this](const char* name) {
      return view_->rootObject()->findChild<QQuickItem*>(QString::fromLatin1(name));
    };
    if (!waitUntil([&] {
          dialog.title = find("checkServerTitle");
          return dialog.title != nullptr && dialog.title->isVisible();
        })) {
      return {};
    }
    dialog.message = find("checkServerMessage");
    dialog.button = find("checkServerButton");
    if (!waitUntil([&dialog] { return dialog.message->isVisible(); }, 8000)) return {};
    return dialog;
  }
  // Closes it with its button; true once it has gone.
  bool closeCheckServer(QQuickItem* button) {
    return QMetaObject::invokeMethod(button, "clicked") && waitUntil([this] {
             return view_->rootObject()->findChild<QQuickItem*>(QStringLiteral("checkServerTitle")) == nullptr;
           });
  }
  void expectFirstScreenReport(const QString& page, std::optional<Mode> scanningMode);
  void expectWipeReturnsToTheFirstLanguage(const std::function<QCoro::Task<void>()>& wipe);

  std::unique_ptr<QQuickView> view_;
  AppEnvironment environment_;
  QList<QQmlError> warnings_;
};

// A first-route decision that waits until the test lets it answer.
struct HeldDecision {
  bool released = false;
  QString route = QString(routes::kEntryExit);
  int started = 0;

  KeltrinAppState::Decision decision() {
    return [this]() -> QCoro::Task<QString> {
      ++started;
      while (!released) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
      co_return route;
    };
  }
};

TEST_F(RootScreenTest, TheSpinnerShowsUntilTheFirstPageIsDecided) {
  HeldDecision held;
  KeltrinAppState::instance().setDecision(held.decision());
  run(runStartup(environment_));
  ASSERT_NE(view_->rootObject(), nullptr);
  EXPECT_EQ(view_->rootObject()->objectName(), QStringLiteral("keltrinRoot"));
  EXPECT_TRUE(item(QStringLiteral("startupSpinner"))->isVisible());
  EXPECT_FALSE(stack()->isVisible());
  EXPECT_FALSE(item(QStringLiteral("rootNotice"))->isVisible());

  held.released = true;
  ASSERT_TRUE(waitUntil([] { return !KeltrinAppState::instance().deciding(); }));
  EXPECT_FALSE(item(QStringLiteral("startupSpinner"))->isVisible());
  EXPECT_TRUE(stack()->isVisible());
  EXPECT_EQ(currentPage()->objectName(), QStringLiteral("EntryExitPage"));
}

TEST_F(RootScreenTest, AFreshInstallationStartsInDemoModeOnTheEntryExitPage) {
  start();
  EXPECT_TRUE(DemoMode::instance().isEnabled());
  EXPECT_EQ(currentPage()->objectName(), QStringLiteral("EntryExitPage"));
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList({routes::kEntryExit}));
  // No server link in demo mode.
  EXPECT_EQ(stream_->starts, 0);
}

// The database's read-only handle waits for the window's first frame; reads go to the main
// handle until then.
TEST_F(RootScreenTest, TheDatabasesReadOnlyHandleOpensOnceTheWindowHasDrawn) {
  environment_.window = view_.get();
  setUpReader(QStringLiteral("ENTRY"));
  start();
  ASSERT_TRUE(DatabaseUtils::instance().isDatabaseInitialized());
  ASSERT_TRUE(waitUntil([] { return &DatabaseUtils::instance().readServer() != &DatabaseUtils::instance().server(); }, 10000));
  EXPECT_EQ(DatabaseUtils::instance().readServer().rawQuery(QStringLiteral("SELECT 1 FROM versions LIMIT 1")).size(),
            DatabaseUtils::instance().server().rawQuery(QStringLiteral("SELECT 1 FROM versions LIMIT 1")).size());
}

// In demo mode the first screen reads only the demo database: the main one opens once the window
// has drawn, ready for the reader to leave demo mode.
TEST_F(RootScreenTest, InDemoModeTheMainDatabaseOpensOnceTheWindowHasDrawn) {
  environment_.window = view_.get();
  start();
  EXPECT_TRUE(DemoMode::instance().isEnabled());
  EXPECT_EQ(currentPage()->objectName(), QStringLiteral("EntryExitPage"));
  ASSERT_TRUE(waitUntil([] { return DatabaseUtils::instance().isDatabaseInitialized(); }, 10000));
  EXPECT_TRUE(QFileInfo::exists(DatabaseUtils::getSafeDbPath(QStringLiteral("keltrin_db.db3"))));
  EXPECT_FALSE(KeltrinAppState::instance().startupFailed());
}

// A main database that cannot be opened ends the start-up with the notice, as it did when it
// opened before the root: the reader does not go on in demo mode over a broken installation.
TEST_F(RootScreenTest, AMainDatabaseThatFailsAfterTheFirstFrameStillEndsTheStartupWithTheNotice) {
  QDir().mkpath(DatabaseUtils::dataFolder());
  QFile damaged(DatabaseUtils::getSafeDbPath(QStringLiteral("keltrin_db.db3")));
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  damaged.write(QByteArray(8192, 'x'));
  damaged.close();
  expectQueryFailures();
  environment_.window = view_.get();
  run(runStartup(environment_));
  ASSERT_TRUE(waitUntil([] { return KeltrinAppState::instance().startupFailed(); }, 10000));
  EXPECT_FALSE(DatabaseUtils::instance().isDatabaseInitialized());
  ASSERT_TRUE(waitUntil([this] { return item(QStringLiteral("rootNotice"))->isVisible(); }, 10000));
  EXPECT_FALSE(stack()->isVisible());
  EXPECT_EQ(item(QStringLiteral("rootNotice"))->property("text").toString(), AppLocalizations::translate("startup_failed"));
  EXPECT_EQ(ErrorReportingService::instance().recentReports().last().context, QStringLiteral("uncaught"));
}

// Types 42 and Enter into the window as a keyboard-wedge reader does; the reads it made.
QList<BadgeScanData> typeBadgeIntoWindow(QQuickWindow& window) {
  QList<BadgeScanData> reads;
  auto listening = BadgeScanStream::instance().badgeScanStream().listen([&reads](const BadgeScanData& read) { reads << read; });
  for (const Qt::Key key : {Qt::Key_4, Qt::Key_2, Qt::Key_Return}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Return ? QStringLiteral("\r") : QString(QChar(key)));
    QCoreApplication::sendEvent(&window, &press);
  }
  QCoreApplication::processEvents();
  return reads;
}

// The start-up says when its first screen is on screen and when a badge presented then is read;
// the spinner's frames while the decision runs do not count, and each is said once. The screens
// stand in for the real ones, whose state puts the reader in its scanning mode once it has read
// the profile: `scanningMode` does it here, after the screen has shown.
void RootScreenTest::expectFirstScreenReport(const QString& page, std::optional<Mode> scanningMode) {
  QQuickView& view = *view_;
  bool released = false;
  KeltrinAppState::instance().setDecision([&released]() -> QCoro::Task<QString> {
    while (!released) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    co_return co_await RouteManager::determineInitialRouteName();
  });
  environment_.window = &view;
  int frames = 0;
  const QMetaObject::Connection counting = QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&frames] { ++frames; });
  const auto disconnectCounting = qScopeGuard([&counting] { QObject::disconnect(counting); });
  const auto drawAFrame = [&view, &frames] {
    const int drawn = frames;
    view.update();
    return waitUntil([&frames, drawn] { return frames > drawn; }, 10000);
  };
  run(runStartup(environment_));
  auto* report = view.findChild<ReadyToReadReport*>();
  ASSERT_NE(report, nullptr);
  int shown = 0;
  int reading = 0;
  QObject::connect(report, &ReadyToReadReport::firstScreenShown, report, [&shown] { ++shown; });
  QObject::connect(report, &ReadyToReadReport::firstScreenTakesReads, report, [&reading] { ++reading; });
  ASSERT_TRUE(drawAFrame());
  ASSERT_TRUE(drawAFrame());
  EXPECT_FALSE(report->shown());

  released = true;
  ASSERT_TRUE(waitUntil([report] { return report->shown(); }, 10000));
  EXPECT_EQ(currentPage()->objectName(), page);
  EXPECT_FALSE(report->takesReads());
  EXPECT_TRUE(typeBadgeIntoWindow(view).isEmpty());

  if (scanningMode) {
    Model::instance().currentMode = *scanningMode;
    ASSERT_TRUE(drawAFrame());
    ASSERT_TRUE(waitUntil([report] { return report->takesReads(); }, 10000));
    const QList<BadgeScanData> reads = typeBadgeIntoWindow(view);
    ASSERT_EQ(reads.size(), 1);
    EXPECT_EQ(reads.first().badgeData, QStringLiteral("42"));
  }
  // A rebuild of the shell and its frames say nothing more.
  KeltrinAppState::instance().build();
  ASSERT_TRUE(waitUntil([] { return !KeltrinAppState::instance().deciding(); }));
  ASSERT_TRUE(drawAFrame());
  QCoreApplication::processEvents();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(reading, scanningMode ? 1 : 0);
}

TEST_F(RootScreenTest, AFreshInstallationReportsItsEntryExitScreenShownThenTakingReads) {
  expectFirstScreenReport(QStringLiteral("EntryExitPage"), Mode::entry);
}

TEST_F(RootScreenTest, AReaderNotSetUpReportsItsSetupScreenShownAndNeverTakingReads) {
  run(prefs().setBool(QStringLiteral("is_demo_mode"), false));
  expectFirstScreenReport(QStringLiteral("ReaderSetupPage"), std::nullopt);
}

// The result sounds' player is made ready by the start-up once the first screen is drawn: not
// before, where it would delay that screen, nor at the first read, which would wait for the sound
// system.
TEST_F(RootScreenTest, TheSoundPlayerIsMadeReadyOnceTheFirstScreenIsDrawnAndBeforeAnyRead) {
  struct Player : app_testing::RecordingPlayer {
    std::function<bool()> screenShown;
    bool preparedBeforeTheScreen = false;
    vane::MediaStart prepare() override {
      if (!screenShown()) preparedBeforeTheScreen = true;
      return RecordingPlayer::prepare();
    }
  };
  auto player = std::make_shared<Player>();
  player->screenShown = [this] { return ReadyToReadReport::watch(view_.get())->shown(); };
  PlatformPlugins::replace<vane::AudioPlayer>(player);
  MediaPlayer::instance().reset();
  const auto forget = qScopeGuard([] { MediaPlayer::instance().reset(); });
  environment_.window = view_.get();
  start();
  ASSERT_TRUE(waitUntil([this] { return ReadyToReadReport::watch(view_.get())->shown(); }, 10000));
  ASSERT_TRUE(waitUntil([&player] { return player->prepared > 0; }, 10000)) << "the player is left for the first read";
  EXPECT_EQ(player->prepared, 1);
  EXPECT_FALSE(player->preparedBeforeTheScreen);
  EXPECT_TRUE(player->played.isEmpty());
}

TEST_F(RootScreenTest, WorkAfterTheFirstFrameRunsOnceAfterAFrameOrTheFallback) {
  QQuickWindow hidden;
  hidden.resize(100, 100);
  int afterFrame = 0;
  int afterFallback = 0;
  int withoutWindow = 0;
  runAfterFirstFrame(&hidden, [&afterFrame] { ++afterFrame; }, 60000);
  runAfterFirstFrame(&hidden, [&afterFallback] { ++afterFallback; }, 50);
  runAfterFirstFrame(nullptr, [&withoutWindow] { ++withoutWindow; });
  // Never within the call itself.
  EXPECT_EQ(withoutWindow, 0);
  ASSERT_TRUE(waitUntil([&] { return withoutWindow == 1 && afterFallback == 1; }, 10000));
  // A window that has drawn nothing holds its work.
  EXPECT_EQ(afterFrame, 0);

  hidden.show();
  ASSERT_TRUE(waitUntil([&] { return afterFrame == 1; }, 10000));
  hidden.update();  // another frame
  keltrin::testing::spinFor(100);
  EXPECT_EQ(afterFrame, 1);
  // Once the window has drawn, later work waits for no further frame.
  int afterDrawn = 0;
  runAfterFirstFrame(&hidden, [&afterDrawn] { ++afterDrawn; }, 60000);
  EXPECT_EQ(afterDrawn, 0);
  ASSERT_TRUE(waitUntil([&] { return afterDrawn == 1; }, 10000));
  EXPECT_EQ(afterFallback, 1);
  EXPECT_EQ(withoutWindow, 1);
}

TEST_F(RootScreenTest, AReaderNotSetUpShowsTheSetupAndANoticeWhenItsScreenIsMissing) {
  run(prefs().setBool(QStringLiteral("is_demo_mode"), false));
  start();
  EXPECT_EQ(currentPage()->objectName(), QStringLiteral("ReaderSetupPage"));
  EXPECT_FALSE(item(QStringLiteral("rootNotice"))->isVisible());

  Navigator::unregisterScreen(QStringLiteral("ReaderSetupPage"));
  KeltrinAppState::instance().build();
  ASSERT_TRUE(waitUntil([] { return !KeltrinAppState::instance().deciding(); }));
  EXPECT_EQ(stack()->property("depth").toInt(), 0);
  QQuickItem* notice = item(QStringLiteral("rootNotice"));
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->property("text").toString(), QStringLiteral("This screen is not part of this version of the reader."));
}

TEST_F(RootScreenTest, ALanguageChangeRebuildsTheTextsAndStartsNoSecondStream) {
  setUpReader(QStringLiteral("ENTRY"));
  start();
  ASSERT_TRUE(waitUntil([] { return !navigation::isServerLinkStarting(); }));
  EXPECT_EQ(pageText(), QStringLiteral("Cancel"));
  EXPECT_EQ(stream_->starts, 1);
  EXPECT_TRUE(ServerStatusService::instance().isRunning());
  Navigator::instance().pushNamed(routes::kSettings);
  ASSERT_EQ(stack()->property("depth").toInt(), 2);

  run(LocaleHelper::updateLanguage(QStringLiteral("de"), false));
  ASSERT_TRUE(waitUntil([] { return !KeltrinAppState::instance().deciding(); }));
  ASSERT_TRUE(waitUntil([] { return !navigation::isServerLinkStarting(); }));
  // The decided page again, alone, in German.
  EXPECT_EQ(stack()->property("depth").toInt(), 1);
  EXPECT_EQ(currentPage()->objectName(), QStringLiteral("EntryExitPage"));
  EXPECT_EQ(pageText(), QStringLiteral("Abbrechen"));
  // The decision ran again, but the stream runs already: no second socket.
  EXPECT_EQ(stream_->starts, 1);
  EXPECT_EQ(stream_->configures, 2);
  EXPECT_TRUE(ServerStatusService::instance().isRunning());
}

// A wipe of the reader's data (leaving demo mode, the settings' reset, a wipe ordered from afar)
// takes the language chosen with the preferences: the window follows at once, in the language a
// reader without a chosen one runs in, on the setup screen, as it would after a restart.
void RootScreenTest::expectWipeReturnsToTheFirstLanguage(const std::function<QCoro::Task<void>()>& wipe) {
  start();
  ASSERT_EQ(pageText(), QStringLiteral("Cancel"));
  run(LocaleHelper::updateLanguage(QStringLiteral("de"), false));
  ASSERT_TRUE(waitUntil([this] { return !KeltrinAppState::instance().deciding() && pageText() == QStringLiteral("Abbrechen"); }));

  run(wipe());
  ASSERT_TRUE(waitUntil([this] {
    return !KeltrinAppState::instance().deciding() && currentPage() != nullptr &&
           currentPage()->objectName() == QStringLiteral("ReaderSetupPage");
  }, 10000)) << Navigator::instance().routeStack().join(u',').toStdString();
  EXPECT_TRUE(prefs().getString(LocaleHelper::kSelectedLanguageKey).isEmpty());
  EXPECT_EQ(AppLocalizations::instance().languageCode(), QStringLiteral("en"));
  EXPECT_EQ(pageText(), QStringLiteral("Cancel"));
  EXPECT_EQ(Navigator::instance().routeStack(), QStringList({routes::kSetup}));
}

TEST_F(RootScreenTest, LeavingDemoModeTakesTheWindowBackToTheFirstLanguage) {
  expectWipeReturnsToTheFirstLanguage([] { return demo_mode_utils::exitDemoMode(); });
}

TEST_F(RootScreenTest, AResetOfTheReadersDataTakesTheWindowBackToTheFirstLanguage) {
  setUpReader(QStringLiteral("ENTRY"));
  expectWipeReturnsToTheFirstLanguage([] { return base_utils::resetData(); });
}

TEST_F(RootScreenTest, ABurstOfLanguageChangesShowsOnlyTheLastDecision) {
  start();
  // Decisions that overlap: the first is still running when the next language arrives.
  HeldDecision held;
  KeltrinAppState::instance().setDecision(held.decision());
  int resets = 0;
  QObject counting;
  QObject::connect(&Navigator::instance(), &Navigator::resetRequested, &counting, [&resets] { ++resets; });
  LanguageProvider::instance().changeLanguage(QStringLiteral("fr"));
  LanguageProvider::instance().changeLanguage(QStringLiteral("es"));
  EXPECT_EQ(held.started, 2);
  keltrin::testing::spinFor(30);
  EXPECT_TRUE(KeltrinAppState::instance().deciding());
  held.released = true;
  ASSERT_TRUE(waitUntil([] { return !KeltrinAppState::instance().deciding(); }));
  keltrin::testing::spinFor(50);
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(pageText(), QStringLiteral("Cancelar"));
  EXPECT_EQ(stack()->property("depth").toInt(), 1);
}

TEST_F(RootScreenTest, AFailedStartupShowsOneLocalizedNoticeInsteadOfABlankWindow) {
  run(prefs().setString(QStringLiteral("selected_language"), QStringLiteral("fr")));
  StartupHooks::instance().initSoundPlayer = []() -> QCoro::Task<void> {
    throw std::runtime_error("no audio device");
    co_return;
  };
  run(runStartup(environment_));
  ASSERT_NE(view_->rootObject(), nullptr);
  EXPECT_TRUE(KeltrinAppState::instance().startupFailed());
  EXPECT_FALSE(item(QStringLiteral("startupSpinner"))->isVisible());
  EXPECT_FALSE(stack()->isVisible());
  QQuickItem* notice = item(QStringLiteral("rootNotice"));
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->property("text").toString(),
            QStringLiteral("Le lecteur n'a pas pu démarrer. Redémarrez-le et, si le problème persiste, contactez votre "
                           "administrateur."));
  const ErrorReport report = ErrorReportingService::instance().recentReports().last();
  EXPECT_EQ(report.severity, ErrorSeverity::critical);
  EXPECT_EQ(report.context, QStringLiteral("uncaught"));
  EXPECT_EQ(report.message, QStringLiteral("Uncaught error: no audio device"));
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A secure store that counts what it is asked.
class CountingSecureStore final : public vane::MemorySecureStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    ++calls;
    return MemorySecureStore::read(std::move(key));
  }
  QCoro::Task<void> write(QString key, QString value) override {
    ++calls;
    return MemorySecureStore::write(std::move(key), std::move(value));
  }
  QCoro::Task<void> remove(QString key) override {
    ++calls;
    return MemorySecureStore::remove(std::move(key));
  }
  int calls = 0;
};

TEST_F(RootScreenTest, ASecondCopySaysTheReaderRunsInTheOperatorsLanguageAndTouchesNothing) {
  run(prefs().setString(QStringLiteral("selected_language"), QStringLiteral("de")));
  ASSERT_TRUE(run(prefs().flush()));
  const QByteArray preferences = fileBytes(environment_.preferencesFile);
  // The first copy holds the data folder.
  QLockFile firstCopy(QDir(DatabaseUtils::dataFolder()).filePath(QString::fromLatin1(InstanceLock::kFileName)));
  ASSERT_TRUE(firstCopy.tryLock(0));
  const auto store = std::make_shared<CountingSecureStore>();
  environment_.secureStore = store;
  const auto clearStatus = qScopeGuard([] { vane::setExitStatus(std::nullopt); });

  run(runStartup(environment_));
  ASSERT_NE(view_->rootObject(), nullptr);
  EXPECT_TRUE(KeltrinAppState::instance().alreadyRunning());
  EXPECT_EQ(vane::exitStatus(), std::optional<int>(1));
  EXPECT_FALSE(stack()->isVisible());
  QQuickItem* notice = item(QStringLiteral("rootNotice"));
  ASSERT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->property("text").toString(),
            QStringLiteral("Das Lesegerät läuft bereits auf diesem Computer. Verwenden Sie das bereits geöffnete Fenster."));
  QQuickItem* close = item(QStringLiteral("closeProgramButton"));
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(close->isVisible());
  EXPECT_EQ(close->property("text").toString(), QStringLiteral("OK"));
  // Drawn as a raised Material button under the software renderer too, its white label on its
  // own colour rather than on the page's.
  ASSERT_EQ(view_->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
  QQuickItem* closeGround = close->property("background").value<QQuickItem*>();
  ASSERT_NE(closeGround, nullptr);
  const QColor buttonColour = closeGround->property("color").value<QColor>();
  const QImage picture = keltrin::testing::settledWindowPicture(*view_);
  for (const qreal x : {4.0, closeGround->width() - 4}) {
    const QColor seen = picture.pixelColor(closeGround->mapToScene(QPointF(x, closeGround->height() / 2)).toPoint());
    EXPECT_LE(std::abs(seen.red() - buttonColour.red()) + std::abs(seen.green() - buttonColour.green()) +
                  std::abs(seen.blue() - buttonColour.blue()),
              12)
        << seen.name().toStdString() << " for " << buttonColour.name().toStdString();
  }
  // Nothing of the installation was read or written.
  EXPECT_EQ(store->calls, 0);
  EXPECT_FALSE(DatabaseUtils::instance().isDatabaseInitialized());
  EXPECT_FALSE(QFileInfo::exists(DatabaseUtils::getSafeDbPath(QStringLiteral("keltrin_db.db3"))));
  EXPECT_EQ(QDir(DatabaseUtils::dataFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QString::fromLatin1(InstanceLock::kFileName)});
  EXPECT_EQ(fileBytes(environment_.preferencesFile), preferences);

  // Once the first copy has ended, the next start runs.
  firstCopy.unlock();
  vane::setExitStatus(std::nullopt);
  KeltrinAppState::instance().reset();
  environment_.secureStore = secureStore_;
  start();
  EXPECT_FALSE(KeltrinAppState::instance().alreadyRunning());
  EXPECT_TRUE(DatabaseUtils::instance().isDatabaseInitialized());
  EXPECT_FALSE(item(QStringLiteral("closeProgramButton"))->isVisible());
}

// A restart starts the new copy while the copy it replaces still ends, the data folder still
// held. The new copy waits for that copy and for no other: a folder held by any other copy means
// a reader runs beside it, and the restarted copy is refused at once, not once that copy happens
// to let go. The holder here lets go at the first turn of the event loop after the restarted
// copy's start-up has looked at the folder (the root is preloaded just before it does): a copy
// that waits takes the folder then, one that decided at once has decided already.
class RestartedCopyTest : public RootScreenTest {
 protected:
  void SetUp() override {
    RootScreenTest::SetUp();
    holder_ = std::make_shared<QLockFile>(
        QDir(DatabaseUtils::dataFolder()).filePath(QString::fromLatin1(InstanceLock::kFileName)));
    ASSERT_TRUE(holder_->tryLock(0));
    environment_.preloadRoot = [holder = holder_] { QTimer::singleShot(0, [holder] { holder->unlock(); }); };
  }
  void TearDown() override {
    qunsetenv(vane::AppRestart::kRestartedFromVariable);
    vane::setExitStatus(std::nullopt);
    RootScreenTest::TearDown();
  }
  static void restartedFrom(qint64 pid) {
    qputenv(vane::AppRestart::kRestartedFromVariable, QByteArray::number(pid));
  }

  // Held by this process, whose id the lock file names.
  std::shared_ptr<QLockFile> holder_;
};

TEST_F(RestartedCopyTest, ItWaitsForTheCopyItReplacesAndRunsOnceThatCopyHasLetGo) {
  restartedFrom(QCoreApplication::applicationPid());
  start();
  EXPECT_FALSE(KeltrinAppState::instance().alreadyRunning());
  EXPECT_EQ(vane::exitStatus(), std::nullopt);
  EXPECT_TRUE(DatabaseUtils::instance().isDatabaseInitialized());
}

TEST_F(RestartedCopyTest, ItIsRefusedAtOnceWhenAnotherCopyThanTheOneItReplacesHoldsTheFolder) {
  // The copy being replaced: still running, but not the one that holds the folder.
  QProcess replaced;
  replaced.start(QStringLiteral("sleep"), {QStringLiteral("60")});
  ASSERT_TRUE(replaced.waitForStarted());
  const auto stopReplaced = qScopeGuard([&replaced] {
    replaced.kill();
    replaced.waitForFinished();
  });
  ASSERT_NE(replaced.processId(), QCoreApplication::applicationPid());
  restartedFrom(replaced.processId());

  run(runStartup(environment_));
  EXPECT_TRUE(KeltrinAppState::instance().alreadyRunning());
  EXPECT_EQ(vane::exitStatus(), std::optional<int>(1));
  ASSERT_NE(view_->rootObject(), nullptr);
  EXPECT_TRUE(item(QStringLiteral("rootNotice"))->isVisible());
  EXPECT_FALSE(DatabaseUtils::instance().isDatabaseInitialized());
  EXPECT_FALSE(QFileInfo::exists(DatabaseUtils::getSafeDbPath(QStringLiteral("keltrin_db.db3"))));
}

TEST_F(RootScreenTest, TheStartupRemovesTheWorkingFolderAKilledSynchronisationLeft) {
  const QDir outZip(folder_.filePath(QStringLiteral("outzip")));
  const QString killed = outZip.filePath(QStringLiteral("sync_1700000000000_42"));
  ASSERT_TRUE(QDir().mkpath(killed));
  QFile users(killed + QStringLiteral("/users.csv"));
  ASSERT_TRUE(users.open(QIODevice::WriteOnly));
  users.write("id,first_name\n1,Ava\n");
  users.close();
  ASSERT_TRUE(QDir().mkpath(outZip.filePath(QStringLiteral("keep_me"))));

  start();
  EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(killed) && !QFileInfo::exists(killed + QStringLiteral(".removing")); }, 5000));
  EXPECT_TRUE(QFileInfo(outZip.filePath(QStringLiteral("keep_me"))).isDir());
}

TEST_F(RootScreenTest, ACorruptStoredWiegandFileStillShowsTheRoot) {
  // Out of demo mode, where Model.static loads the stored formats.
  run(prefs().setBool(QStringLiteral("is_demo_mode"), false));
  run(prefs().setString(QStringLiteral("wiegand_file_b64"), QStringLiteral("W2NvcnJ1cHQ=!!not base64")));
  start();
  EXPECT_FALSE(KeltrinAppState::instance().startupFailed());
  EXPECT_EQ(currentPage()->objectName(), QStringLiteral("ReaderSetupPage"));
}

TEST_F(RootScreenTest, TheCertificateConfirmationOpensInTheOverlayAndPinsWhenTrusted) {
  start();
  QCoro::Task<bool> confirmation = askToTrustExampleServer();
  QObject* dialog = openedTrustDialog();
  ASSERT_NE(dialog, nullptr) << "the trust dialog did not open";
  EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Trust server certificate"));
  EXPECT_TRUE(dialog->property("body").toString().contains(QStringLiteral("Thumbprint: AA:BB:CC")));
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept"));
  // A stray second answer changes nothing.
  KeltrinAppState::instance().answerCertificate(false);
  EXPECT_TRUE(run(std::move(confirmation)));
  EXPECT_EQ(prefs().getString(cert_utils::certStateKey(QStringLiteral("reader.example"), 30001,
                                                       QStringLiteral("pinned_sha1"))),
            QStringLiteral("aabbcc"));
}

TEST_F(RootScreenTest, CheckingForServerShowsItsResultAndCloses) {
  start();
  const CheckServerDialog dialog = checkServerFailing();
  ASSERT_NE(dialog.title, nullptr) << "the dialog did not show its outcome";
  EXPECT_EQ(dialog.title->property("text").toString(), QStringLiteral("Checking for Server"));
  // No server is set up: the check fails and says so.
  EXPECT_EQ(dialog.message->property("text").toString(), QStringLiteral("Server not Available"));
  EXPECT_TRUE(closeCheckServer(dialog.button));
  // The dialog's state went with it.
  EXPECT_TRUE(waitUntil([] { return KeltrinAppState::instance().findChildren<QObject*>().isEmpty(); }));
}

TEST_F(RootScreenTest, TheServerLinksDialogsSpeakTheOperatorsLanguage) {
  run(prefs().setString(QStringLiteral("selected_language"), QStringLiteral("es")));
  start();
  QCoro::Task<bool> confirmation = askToTrustExampleServer();
  QObject* dialog = openedTrustDialog();
  ASSERT_NE(dialog, nullptr) << "the trust dialog did not open";
  EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("Confiar en el certificado del servidor"));
  EXPECT_TRUE(dialog->property("body").toString().startsWith(QStringLiteral("Huella digital: AA:BB:CC")));
  EXPECT_EQ(dialog->property("cancelLabel").toString(), QStringLiteral("Cancelar"));
  EXPECT_EQ(dialog->property("acceptLabel").toString(), QStringLiteral("Confiar y guardar"));
  ASSERT_TRUE(QMetaObject::invokeMethod(dialog, "accept"));
  EXPECT_TRUE(run(std::move(confirmation)));

  const CheckServerDialog checking = checkServerFailing();
  ASSERT_NE(checking.title, nullptr) << "the dialog did not show its outcome";
  EXPECT_EQ(checking.title->property("text").toString(), QStringLiteral("Comprobando el servidor"));
  EXPECT_EQ(checking.message->property("text").toString(), QStringLiteral("Servidor no disponible"));
  EXPECT_EQ(checking.button->property("text").toString(), QStringLiteral("Aceptar"));
  EXPECT_TRUE(closeCheckServer(checking.button));
}

// A label reads as written, in the operator's language, not in the capitals Material gives
// buttons: on a page (a button, a tool button) and in the dialogs of the window's overlay (the
// alert's buttons in their button box, the server check's button).
TEST_F(RootScreenTest, ButtonsShowTheirLabelsAsWrittenOnThePagesAndInTheDialogs) {
  run(prefs().setString(QStringLiteral("selected_language"), QStringLiteral("es")));
  start();
  QCoro::Task<DialogChoice> alert = CustomAlertDialog::instance().showConfirmationDialog(
      QStringLiteral("exiting_keltrin"), QStringLiteral("exiting_keltrin_message"), {});
  const CheckServerDialog checking = checkServerFailing();
  ASSERT_NE(checking.button, nullptr) << "the server check did not show its outcome";

  struct Expected {
    QQuickItem* button;
    const char* name;
    QString text;
  };
  const QList<Expected> buttons = {
      {item(QStringLiteral("stubButton")), "page button", QStringLiteral("Cancelar")},
      {item(QStringLiteral("stubToolButton")), "page tool button", QStringLiteral("Aceptar")},
      {qobject_cast<QQuickItem*>(overlayChild(QStringLiteral("negativeButton"))), "alert's negative button",
       QStringLiteral("Cancelar")},
      {qobject_cast<QQuickItem*>(overlayChild(QStringLiteral("positiveButton"))), "alert's positive button",
       QStringLiteral("Aceptar")},
      {checking.button, "server check's button", QStringLiteral("Aceptar")},
  };
  for (const Expected& expected : buttons) {
    SCOPED_TRACE(expected.name);
    ASSERT_NE(expected.button, nullptr);
    EXPECT_TRUE(waitUntil([&expected] { return expected.button->isVisible(); }));
    EXPECT_EQ(expected.button->property("text").toString(), expected.text);
    EXPECT_EQ(expected.button->property("font").value<QFont>().capitalization(), QFont::MixedCase);
  }
  ASSERT_TRUE(QMetaObject::invokeMethod(overlayChild(QStringLiteral("positiveButton")), "clicked"));
  EXPECT_EQ(run(std::move(alert)), DialogChoice::positive);
  EXPECT_TRUE(closeCheckServer(checking.button));
}

TEST_F(RootScreenTest, TheWindowHoldsOneToastAndOneSnackBarThatEveryCallerShares) {
  start();
  EXPECT_EQ(view_->rootObject()->findChildren<QObject*>(QStringLiteral("toastHost")).size(), 1);
  EXPECT_EQ(view_->rootObject()->findChildren<QObject*>(QStringLiteral("snackBarHost")).size(), 1);
  QObject* toast = overlayChild(QStringLiteral("toastHost"));
  QObject* toastText = overlayChild(QStringLiteral("toastText"));
  ASSERT_NE(toastText, nullptr);

  // The server link's toasts (by key) and the state classes' (by text) show in the same place.
  KeltrinAppState::instance().showToast(QStringLiteral("invalid_credentials"));
  ASSERT_TRUE(waitUntil([toast] { return toast->property("visible").toBool(); }, 10000));
  EXPECT_EQ(toastText->property("text").toString(), QStringLiteral("The device credentials are no longer valid"));
  UiServices::current().showToast(QStringLiteral("Saved"));
  EXPECT_EQ(toastText->property("text").toString(), QStringLiteral("Saved"));

  // A snack bar replaces the one showing.
  QObject* snackBar = overlayChild(QStringLiteral("snackBarHost"));
  UiServices::current().showSnackBar(QStringLiteral("first"));
  UiServices::current().showSnackBar(QStringLiteral("second"));
  ASSERT_TRUE(waitUntil([snackBar] { return snackBar->property("visible").toBool(); }, 10000));
  EXPECT_EQ(overlayChild(QStringLiteral("snackBarText"))->property("text").toString(), QStringLiteral("second"));
}

// The face `font` draws `text` in, as a text item lays it out; empty when the text takes more
// than one face.
std::string faceDrawing(const QFont& font, const QString& text) {
  const QStringList faces = keltrin::testing::facesDrawing(font, text);
  return faces.size() == 1 ? faces.first().toStdString() : std::string();
}

// Chinese and Japanese write many of the same characters with glyphs of their own (骨, 直, 令).
// Every text of the window draws them in the forms of the language on screen, through every
// change of language, whatever the machine prefers: a control's label and a button on a page, a
// plain text, a dialog of the window's overlay that stays open across the changes and the
// guard tour's toast, which the window made before any language. Latin letters keep the face
// they have in the other languages, and those languages draw as the machine has them.
TEST_F(RootScreenTest, HanCharactersTakeTheFormsOfTheWindowsLanguageAndLatinLettersKeepTheirFace) {
  const QString han = QStringLiteral("骨直令");
  const QString latin = QStringLiteral("Keltrin");
  start();
  QCoro::Task<DialogChoice> alert = CustomAlertDialog::instance().showConfirmationDialog(
      QStringLiteral("exiting_keltrin"), QStringLiteral("exiting_keltrin_message"), {});
  const auto texts = [this] {
    return QList<std::pair<const char*, QQuickItem*>>{
        {"page label", item(QStringLiteral("stubText"))},
        {"page button", item(QStringLiteral("stubButton"))},
        {"plain text", item(QStringLiteral("stubPlainText"))},
        {"dialog", qobject_cast<QQuickItem*>(overlayChild(QStringLiteral("dialogMessage")))},
        {"guard tour toast", qobject_cast<QQuickItem*>(overlayChild(QStringLiteral("guardTourToastText")))},
    };
  };
  // As the machine draws them in English.
  QQuickItem* english = item(QStringLiteral("stubText"));
  ASSERT_NE(english, nullptr);
  const std::string latinFace = faceDrawing(english->property("font").value<QFont>(), latin);
  const std::string machinesHan = faceDrawing(english->property("font").value<QFont>(), han);
  ASSERT_FALSE(latinFace.empty());
  ASSERT_FALSE(machinesHan.empty());

  struct Step {
    const char* language;
    std::string hanFace;
  };
  const std::string chinese = "Noto Sans CJK SC";
  const std::string japanese = "Noto Sans CJK JP";
  ASSERT_TRUE(QFontDatabase::hasFamily(QString::fromStdString(chinese)) &&
              QFontDatabase::hasFamily(QString::fromStdString(japanese)))
      << "the install puts both faces of Noto Sans CJK on the machine";
  for (const Step& step : {Step{"zh", chinese}, Step{"ja", japanese}, Step{"zh", chinese}, Step{"en", machinesHan}}) {
    SCOPED_TRACE(step.language);
    run(LocaleHelper::updateLanguage(QString::fromLatin1(step.language), false));
    ASSERT_TRUE(waitUntil([] { return !KeltrinAppState::instance().deciding(); }, 10000));
    gt::ToastHelper::instance().showToast(QStringLiteral("x"));
    QObject* toast = overlayChild(QStringLiteral("guardTourToastHost"));
    ASSERT_NE(toast, nullptr);
    ASSERT_TRUE(waitUntil([toast] { return toast->property("opened").toBool(); }, 10000));
    for (const auto& [name, text] : texts()) {
      SCOPED_TRACE(name);
      ASSERT_NE(text, nullptr);
      const QFont font = text->property("font").value<QFont>();
      EXPECT_EQ(faceDrawing(font, han), step.hanFace);
      EXPECT_EQ(faceDrawing(font, latin), latinFace);
    }
  }
  ASSERT_TRUE(QMetaObject::invokeMethod(overlayChild(QStringLiteral("positiveButton")), "clicked"));
  EXPECT_EQ(run(std::move(alert)), DialogChoice::positive);
}

// The layout direction an item of the window actually has, its own or inherited.
bool isMirrored(QObject* item) {
  QQmlExpression expression(qmlContext(item), item, QStringLiteral("LayoutMirroring.enabled"));
  const QVariant mirrored = expression.evaluate();
  EXPECT_FALSE(expression.hasError()) << expression.error().toString().toStdString();
  return mirrored.toBool();
}

TEST_F(RootScreenTest, TheOverlaysDialogsReadRightToLeftInAnArabicWindow) {
  // The dialogs' icons; the window is not drawn (offscreen, Qt's software renderer keeps the
  // textures of pictures after their window went). The layout is the same either way.
  view_->hide();
  AppAssets::setFolder(QStringLiteral(KELTRIN_ASSETS_SOURCE));
  const auto noIcons = qScopeGuard([] { AppAssets::setFolder(QString()); });
  run(prefs().setString(QStringLiteral("selected_language"), QStringLiteral("ar")));
  start();
  // Every kind of dialog the window's overlay shows, each opened as its callers open it.
  QCoro::Task<DialogChoice> alert = CustomAlertDialog::instance().showConfirmationDialog(
      QStringLiteral("exiting_keltrin"), QStringLiteral("exiting_keltrin_message"), {});
  QCoro::Task<bool> password = UiServices::current().askPassword({{}, QStringLiteral("enter_password_to_exit"), {}, {}});
  QCoro::Task<bool> trust = KeltrinAppState::instance().confirmCertificate(
      {QStringLiteral("title"), QStringLiteral("body"), QStringLiteral("cancel"), QStringLiteral("ok")});
  KeltrinAppState::instance().checkServerWithDialog();
  QQmlComponent dateComponent(view_->engine());
  dateComponent.setData("import QtQuick\nimport \"qrc:/keltrin/ui_kit\"\nDateDialog { objectName: 'dateDialog' }", QUrl());
  std::unique_ptr<QObject> date(dateComponent.create(view_->engine()->rootContext()));
  ASSERT_NE(date, nullptr) << dateComponent.errorString().toStdString();
  date->setProperty("parent", QVariant::fromValue(view_->rootObject()));
  QMetaObject::invokeMethod(date.get(), "open");

  // A part of each, by name: the alert's and password's buttons, the certificate's text, the
  // server check's title and the date dialog's month.
  const QStringList parts = {QStringLiteral("positiveButton"), QStringLiteral("okButton"), QStringLiteral("bodyScroll"),
                             QStringLiteral("checkServerTitle"), QStringLiteral("monthGrid")};
  const auto part = [this, &date](const QString& name) -> QQuickItem* {
    if (QQuickItem* found = date->findChild<QQuickItem*>(name)) return found;
    return view_->rootObject()->findChild<QQuickItem*>(name);
  };
  for (const QString& name : parts) {
    SCOPED_TRACE(name.toStdString());
    QQuickItem* item = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (item = part(name)) != nullptr && item->isVisible(); }, 10000));
    EXPECT_TRUE(isMirrored(item));
  }
  // The alert's buttons change sides: the positive one leads from the right.
  QQuickItem* positive = part(QStringLiteral("positiveButton"));
  QQuickItem* negative = part(QStringLiteral("negativeButton"));
  positive->parentItem()->ensurePolished();
  EXPECT_LT(positive->mapToScene({0, 0}).x(), negative->mapToScene({0, 0}).x());

  // In a left-to-right language the same overlay is not mirrored.
  run(LocaleHelper::updateLanguage(QStringLiteral("en"), false));
  ASSERT_TRUE(waitUntil([] { return !KeltrinAppState::instance().deciding(); }, 10000));
  for (const QString& name : parts) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(isMirrored(part(name)));
  }
  EXPECT_GT(positive->mapToScene({0, 0}).x(), negative->mapToScene({0, 0}).x());

  // Each answers as it would unmirrored.
  const auto press = [this](const char* dialog, const char* button) {
    QObject* found = nullptr;
    for (QObject* candidate : view_->rootObject()->findChildren<QObject*>()) {
      if (candidate->objectName().startsWith(QLatin1String(dialog))) found = candidate->findChild<QObject*>(QLatin1String(button));
      if (found) break;
    }
    ASSERT_NE(found, nullptr) << dialog << ' ' << button;
    QMetaObject::invokeMethod(found, "clicked");
  };
  press("alertDialog", "positiveButton");
  press("passwordDialog", "cancelButton");
  press("trustCertificateDialog", "cancelButton");
  QMetaObject::invokeMethod(part(QStringLiteral("checkServerButton")), "clicked");
  QMetaObject::invokeMethod(date.get(), "close");
  ASSERT_TRUE(waitUntil([&] { return alert.isReady() && password.isReady() && trust.isReady(); }, 10000));
  EXPECT_EQ(run(std::move(alert)), DialogChoice::positive);
  EXPECT_FALSE(run(std::move(password)));
  EXPECT_FALSE(run(std::move(trust)));
  // The answered dialogs go.
  EXPECT_TRUE(waitUntil([this, &part] {
    return !overlayChild(QStringLiteral("checkServerTitle")) && !part(QStringLiteral("positiveButton"));
  }, 10000));
}

TEST_F(RootScreenTest, WhenTheWindowGoesItsQuestionsEndInsteadOfWaitingForever) {
  start();
  QCoro::Task<bool> trust = KeltrinAppState::instance().confirmCertificate(
      {QStringLiteral("title"), QStringLiteral("body"), QStringLiteral("cancel"), QStringLiteral("ok")});
  QCoro::Task<DialogChoice> alert = CustomAlertDialog::instance().showConfirmationDialog(
      QStringLiteral("exiting_keltrin"), QStringLiteral("exiting_keltrin_message"), {});
  KeltrinAppState::instance().checkServerWithDialog();
  ASSERT_TRUE(waitUntil([this] {
    QObject* dialog = overlayChild(QStringLiteral("trustCertificateDialog"));
    return dialog && dialog->property("opened").toBool();
  }, 10000));
  ASSERT_TRUE(waitUntil([this] { return overlayChild(QStringLiteral("checkServerTitle")) != nullptr; }, 10000));

  // The window goes while the operator is being asked: the certificate is not trusted, the
  // alert counts as dismissed and the server check's state goes with its dialog.
  view_.reset();
  ASSERT_TRUE(waitUntil([&] { return trust.isReady() && alert.isReady(); }, 10000));
  EXPECT_FALSE(run(std::move(trust)));
  EXPECT_EQ(run(std::move(alert)), DialogChoice::dismissed);
  EXPECT_TRUE(waitUntil([] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return KeltrinAppState::instance().findChildren<QObject*>().isEmpty();
  }, 10000));

  // Later questions, with no window at all, end at once.
  QCoro::Task<bool> later = KeltrinAppState::instance().confirmCertificate(
      {QStringLiteral("title"), QStringLiteral("body"), QStringLiteral("cancel"), QStringLiteral("ok")});
  EXPECT_TRUE(later.isReady());
  EXPECT_FALSE(run(std::move(later)));
  QCoro::Task<bool> password = UiServices::current().askPassword({});
  EXPECT_TRUE(password.isReady());
  EXPECT_FALSE(run(std::move(password)));
  int checkDialogs = 0;
  QObject counting;
  QObject::connect(&KeltrinAppState::instance(), &KeltrinAppState::checkServerDialogRequested, &counting,
                   [&checkDialogs] { ++checkDialogs; });
  KeltrinAppState::instance().checkServerWithDialog();
  EXPECT_EQ(checkDialogs, 0);
  EXPECT_TRUE(KeltrinAppState::instance().findChildren<QObject*>().isEmpty());
}

TEST_F(RootScreenTest, QmlAndPlatformErrorsAreReported) {
  start();
  const qsizetype before = ErrorReportingService::instance().recentReports().size();
  Q_EMIT view_->engine()->warnings({[] {
    QQmlError error;
    error.setDescription(QStringLiteral("Cannot read property of null"));
    return error;
  }()});
  QLoggingCategory platform("qt.test.platform");
  qCCritical(platform) << "The display went away";
  const QList<ErrorReport> reports = ErrorReportingService::instance().recentReports();
  ASSERT_EQ(reports.size(), before + 2);
  EXPECT_EQ(reports.at(before).context, QStringLiteral("vane_framework"));
  EXPECT_TRUE(reports.at(before).message.startsWith(QStringLiteral("Vane error: ")));
  EXPECT_EQ(reports.at(before).severity, ErrorSeverity::critical);
  EXPECT_EQ(reports.at(before + 1).context, QStringLiteral("platform"));
  EXPECT_EQ(reports.at(before + 1).message, QStringLiteral("Platform error: The display went away"));
  warnings_.clear();  // the one made up above
}

// The program shows no debug messages unless they are asked for: a reader writes several for each
// read, all day. Information, warnings and errors still reach the console, and the crash log still
// takes the platform's warnings. Asked for, through the environment's rules or a rules file of the
// operator's, debug messages show as asked. Qt reads both once per process: each case runs in a
// child process of its own, whose configuration folder holds no rules file of the machine's.
TEST_F(RootScreenTest, DebugMessagesShowOnlyWhenAskedFor) {
  struct Case {
    const char* name;
    QString rules;      // QT_LOGGING_RULES; none when empty
    QString rulesFile;  // the text of the operator's rules file; none when empty
    // Where that file is: named by QT_LOGGING_CONF, or the one Qt looks for in the configuration
    // folders (read before the program sets its rules, where the other is read after them). The
    // test's main gives each process a user configuration folder of its own, so the file stands
    // in the other folder Qt looks in, the system's.
    bool inConfigFolder;
    bool wiegandDebug;
    bool otherDebug;
  };
  const Case cases[] = {
      {"nothing asked", {}, {}, false, false, false},
      {"one category asked in the environment", QStringLiteral("keltrin.wiegand.debug=true"), {}, false, true, false},
      {"everything asked in a rules file", {}, QStringLiteral("[Rules]\n*.debug=true\n"), false, true, true},
      {"everything asked in the configuration folder's rules file", {}, QStringLiteral("[Rules]\n*.debug=true\n"),
       true, true, true},
  };
  const QByteArray chosen = qgetenv("KELTRIN_TEST_LOG_RULES_CASE");
  if (chosen.isEmpty()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      QTemporaryDir config;
      ASSERT_TRUE(config.isValid());
      auto environment = QProcessEnvironment::systemEnvironment();
      environment.remove(QStringLiteral("QT_LOGGING_RULES"));
      environment.remove(QStringLiteral("QT_LOGGING_CONF"));
      environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
      environment.insert(QStringLiteral("XDG_CONFIG_DIRS"),
                         c.inConfigFolder ? config.path() : config.filePath(QStringLiteral("none")));
      environment.insert(QStringLiteral("KELTRIN_TEST_LOG_RULES_CASE"), QString::fromLatin1(c.name));
      if (!c.rules.isEmpty()) environment.insert(QStringLiteral("QT_LOGGING_RULES"), c.rules);
      if (!c.rulesFile.isEmpty()) {
        ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("QtProject")));
        QFile file(config.filePath(c.inConfigFolder ? QStringLiteral("QtProject/qtlogging.ini")
                                                    : QStringLiteral("rules.ini")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.rulesFile.toUtf8());
        file.close();
        if (!c.inConfigFolder) environment.insert(QStringLiteral("QT_LOGGING_CONF"), file.fileName());
      }
      keltrin::testing::runInChildProcess("KELTRIN_TEST_LOG_RULES_CHILD", environment);
    }
    return;
  }
  const Case* current = nullptr;
  for (const Case& c : cases) {
    if (chosen == c.name) current = &c;
  }
  ASSERT_NE(current, nullptr) << chosen.toStdString();

  static QStringList shown;
  static QtMessageHandler previous = nullptr;
  previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
    shown << QString::fromUtf8(context.category ? context.category : "") + u' ' + text;
    if (previous) previous(type, context, text);
  });
  const auto restore = qScopeGuard([] { qInstallMessageHandler(previous); });
  // Set up, so that the crash log is kept.
  setUpReader(QStringLiteral("ENTRY"));
  start();
  const QLoggingCategory wiegand("keltrin.wiegand");
  const QLoggingCategory platform("qt.test.platform");
  shown.clear();
  qCDebug(wiegand) << "wiegand debug";
  qCDebug(platform) << "platform debug";
  qDebug() << "plain debug";
  qCInfo(wiegand) << "wiegand info";
  qCWarning(wiegand) << "wiegand warning";
  qCCritical(wiegand) << "wiegand error";
  qCWarning(platform) << "platform warning";
  const auto showed = [](const char* line) { return shown.contains(QString::fromLatin1(line)); };
  EXPECT_EQ(showed("keltrin.wiegand wiegand debug"), current->wiegandDebug) << shown.join(u'\n').toStdString();
  EXPECT_EQ(showed("qt.test.platform platform debug"), current->otherDebug) << shown.join(u'\n').toStdString();
  EXPECT_EQ(showed("default plain debug"), current->otherDebug) << shown.join(u'\n').toStdString();
  for (const char* line : {"keltrin.wiegand wiegand info", "keltrin.wiegand wiegand warning",
                           "keltrin.wiegand wiegand error", "qt.test.platform platform warning"}) {
    EXPECT_TRUE(showed(line)) << line << "\n" << shown.join(u'\n').toStdString();
  }
  // The platform's warning is in the crash log as before.
  QFile crashLog(FileLogger::instance().crashLogFile());
  ASSERT_TRUE(crashLog.open(QIODevice::ReadOnly)) << crashLog.fileName().toStdString();
  EXPECT_TRUE(crashLog.readAll().contains("platform warning"));
  warnings_.clear();
}

// A report stored in the error log says which build of the reader made it: the version with its
// build number, as the device facts give it.
TEST_F(RootScreenTest, StoredReportsCarryTheApplicationsFullVersion) {
  setUpReader(QStringLiteral("ENTRY"));
  start();
  ASSERT_TRUE(DeviceHelper::instance().isLoaded());
  const QString version = DeviceHelper::instance().fullAppVersion();
  ASSERT_FALSE(version.isEmpty());
  ErrorReportingService::instance().warning(ReportedError(QStringLiteral("A made-up failure"), QStringLiteral("Test")),
                                            std::nullopt, QStringLiteral("version_check"), std::nullopt);
  const QList<ErrorReport> stored = ErrorReportingService::instance().queryErrors(QStringLiteral("version_check"),
                                                                                  std::nullopt, 10);
  ASSERT_EQ(stored.size(), 1);
  EXPECT_EQ(stored.first().tags.value(QStringLiteral("app_version")), version);
}

// A server that takes every request and never answers: a synchronisation asking it stays at its
// first step until the test drops the connections.
class SilentServer {
 public:
  SilentServer() {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost));
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { received_ += socket->readAll(); });
      }
    });
  }
  quint16 port() const { return server_.serverPort(); }
  // How many requests for `path` have arrived.
  qsizetype requests(const char* path) const { return received_.count(QByteArray("POST ").append(path)); }
  bool connected() const {
    for (const QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) {
      if (socket->state() == QAbstractSocket::ConnectedState) return true;
    }
    return false;
  }
  void dropAll() {
    for (QTcpSocket* socket : server_.findChildren<QTcpSocket*>()) socket->abort();
  }

 private:
  QByteArray received_;
  QTcpServer server_;
};

class OnlineConnectivity : public vane::Connectivity {
 public:
  bool isOnline() const override { return true; }
};

TEST_F(RootScreenTest, ASynchronisationsScreenCountsAsShownWhileItLivesAndTheRootShowsDialogs) {
  auto screen = std::make_unique<QObject>();
  const std::shared_ptr<SyncDialogHost> forScreen = KeltrinAppState::instance().syncDialogHost(screen.get());
  const std::shared_ptr<SyncDialogHost> forWindow = KeltrinAppState::instance().syncDialogHost();
  // No root yet: nothing is shown, and a loader closes as far as its callers can tell.
  EXPECT_FALSE(forWindow->isMounted());
  EXPECT_FALSE(forScreen->isMounted());
  bool loaderClosed = false;
  forWindow->openLoaderDialog(QStringLiteral("Connecting..."), [&loaderClosed] { loaderClosed = true; })();
  EXPECT_TRUE(loaderClosed);

  start();
  EXPECT_TRUE(forWindow->isMounted());
  EXPECT_TRUE(forScreen->isMounted());
  screen.reset();
  EXPECT_FALSE(forScreen->isMounted());
  EXPECT_TRUE(forWindow->isMounted());
  // The window goes, and its dialogs with it.
  view_.reset();
  EXPECT_TRUE(waitUntil([&forWindow] { return !forWindow->isMounted(); }));
}

TEST_F(RootScreenTest, TheSynchronisationsLoaderAndProgressDialogOpenInTheOverlayAndCancelAsAsked) {
  setUpReader(QStringLiteral("ENTRY"));
  environment_.connectivity = std::make_shared<OnlineConnectivity>();
  start();
  SilentServer server;
  ServerDetails& details = ServerDetails::instance();
  run(details.setServerData(QStringLiteral("1.0.0"), QStringLiteral("guid-test"), QStringLiteral("127.0.0.1"),
                            server.port(), QStringLiteral("http"), true));
  run(details.setDeviceCredential(QStringLiteral("device-credential")));
  // The start-up installed the window: a request that names no host of its own shows there.
  const std::shared_ptr<SyncDialogHost> window = SyncTables::instance().dialogHost();
  auto screen = std::make_shared<CountingScreenAwake>();
  SyncTables::instance().setCollaborators({[]() -> QCoro::Task<bool> { co_return true; }, screen, window});

  const auto opened = [this](const char* name) {
    QObject* popup = nullptr;
    const bool open = waitUntil([&] {
      popup = overlayChild(QString::fromLatin1(name));
      return popup && popup->property("opened").toBool();
    });
    return open ? popup : nullptr;
  };
  const auto gone = [this](const char* name) {
    return waitUntil([&] { return overlayChild(QString::fromLatin1(name)) == nullptr; });
  };

  qsizetype runs = 0;
  for (const bool allowBackground : {false, true}) {
    SCOPED_TRACE(allowBackground ? "background allowed" : "no background");
    // Enrolment's loader, in the operator's language; the synchronisation's start closes it.
    showLoaderDialog(*window);
    QObject* loader = opened("loaderDialog");
    ASSERT_NE(loader, nullptr);
    EXPECT_EQ(loader->property("text").toString(), QStringLiteral("Connecting..."));
    EXPECT_EQ(loader->property("closePolicy").toInt(), 0) << "a tap beside it closes nothing";

    QList<std::pair<bool, QString>> results;
    int cancels = 0;
    SyncCallbacks callbacks;
    callbacks.onResult = [&results](bool success, const QString& message) { results.append({success, message}); };
    SyncStartOptions options;
    options.allowBackground = allowBackground;
    options.onCancel = [&cancels] { ++cancels; };
    run(SyncTables::instance().startTableSync(nullptr, callbacks, QStringLiteral("versioned_tables"), options));
    EXPECT_TRUE(gone("loaderDialog"));
    EXPECT_FALSE(isLoaderShown());

    QObject* dialog = opened("syncProgressDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->property("closePolicy").toInt(), 0);
    EXPECT_EQ(dialog->property("titleText").toString(), QStringLiteral("Downloading from server"));
    EXPECT_EQ(dialog->property("cancelText").toString(), QStringLiteral("Cancel"));
    // Once open, the dialog ran the synchronisation: it is asking the server, and the screen stays awake.
    ++runs;
    ASSERT_TRUE(waitUntil([&] { return server.requests("/all_lists") == runs; }, 8000));
    EXPECT_TRUE(SyncCoordinator::instance().syncInProgress());
    EXPECT_FALSE(dialog->property("heading").toString().isEmpty());
    EXPECT_EQ(screen->holds - screen->releases, 1);

    QObject* cancel = dialog->findChild<QObject*>(QStringLiteral("syncCancelButton"));
    ASSERT_NE(cancel, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(cancel, "clicked"));
    // Pressed, and again once closed: the setup screen resets itself on the second.
    EXPECT_EQ(cancels, 2);
    EXPECT_FALSE(SyncTables::instance().isRunning());
    EXPECT_TRUE(gone("syncProgressDialog"));
    EXPECT_EQ(screen->holds, screen->releases);
    if (allowBackground) {
      // The run goes on without the dialog, until the server lets it fail.
      keltrin::testing::spinFor(300);
      EXPECT_TRUE(SyncCoordinator::instance().syncInProgress());
      EXPECT_TRUE(server.connected());
      server.dropAll();
    } else {
      // The run stopped and hung up.
      EXPECT_TRUE(waitUntil([&server] { return !server.connected(); }, 3000));
    }
    ASSERT_TRUE(waitUntil([] { return !SyncCoordinator::instance().syncInProgress(); }, 5000));
    keltrin::testing::spinFor(300);
    EXPECT_TRUE(results.isEmpty());
    EXPECT_EQ(cancels, 2);
  }
  // Nothing of the dialogs is left behind.
  EXPECT_TRUE(waitUntil([] { return KeltrinAppState::instance().findChildren<QObject*>().isEmpty(); }));
}

// Material draws its raised controls (app bar, dialogs, drawers, menus, panes, buttons) through a
// shader effect that Qt Quick's software renderer does not draw: through the engine the start-up
// prepared they show, in their own colour over what lies beneath, where an engine left as Qt
// makes it shows what lies beneath instead.
TEST_F(RootScreenTest, UnderTheSoftwareRendererRaisedMaterialControlsStayVisible) {
  start();
  ASSERT_EQ(view_->rendererInterface()->graphicsApi(), QSGRendererInterface::Software);
  const QString path = folder_.filePath(QStringLiteral("Raised.qml"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("import QtQuick\nimport QtQuick.Controls.Material\n"
             "Rectangle { width: 200; height: 120; color: \"#00ff00\"\n"
             "  Pane { x: 40; y: 30; width: 120; height: 60; Material.theme: Material.Light; Material.elevation: 6 }\n"
             "}\n");
  file.close();

  struct Case {
    const char* engine;
    QQmlEngine* qmlEngine;
    bool paneShows;
  };
  QQmlEngine plainEngine;
  for (const Case& c : {Case{"the start-up's", view_->engine(), true}, Case{"a plain one", &plainEngine, false}}) {
    SCOPED_TRACE(c.engine);
    QQuickView window(c.qmlEngine, nullptr);
    window.setSource(QUrl::fromLocalFile(path));
    ASSERT_EQ(window.status(), QQuickView::Ready);
    // The software renderer draws a layer from the frame before: the second picture is current.
    window.grabWindow();
    const QColor centre = window.grabWindow().pixelColor(100, 60);
    const bool paneShows = centre.green() > 200 && centre.red() > 200 && centre.blue() > 200;
    EXPECT_EQ(paneShows, c.paneShows) << centre.name().toStdString();
  }
}

// The synchronisation of these tests makes its folder under the program's data folder: in a test
// process that folder, and the settings folder, are the process's own temporary ones, never the
// user's.
TEST(TestProcessFoldersTest, TheDataAndSettingsFoldersAreTheTestProcesssOwn) {
  const QString temporary = QDir::tempPath() + QLatin1Char('/');
  for (const auto location : {QStandardPaths::AppDataLocation, QStandardPaths::GenericDataLocation,
                              QStandardPaths::ConfigLocation}) {
    const QString folder = QStandardPaths::writableLocation(location);
    EXPECT_TRUE(folder.startsWith(temporary)) << folder.toStdString();
  }
  EXPECT_TRUE(run(ServerUtils::getOutZipFolder()).startsWith(temporary));
}

}  // namespace
}  // namespace ktr
