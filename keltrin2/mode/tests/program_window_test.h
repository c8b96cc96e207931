#pragma once

// The program's own window for the end-to-end tests of the modes: the application started as the
// program starts it (runStartup, the program's QML), in a window kept hidden, as the kit's QML
// tests keep theirs (drawn offscreen, Qt's software renderer leaks a texture of each framed
// picture; items, keys and taps work the same), on the fresh world of StartupWorldTest. Sounds
// are recorded, not played; the assets are those the build put beside the program.

#include <QCoreApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickView>

#include <memory>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/mode/mode_qml.h"
#include "keltrin2/settings/settings_qml.h"
#include "keltrin2/sounds/media_player.h"
#include "keltrin2/sounds/validation_sounds.h"
#include "keltrin2/startup/app_startup.h"
#include "keltrin2/test_support/recording_player.h"
#include "keltrin2/test_support/startup_test_support.h"
#include "keltrin2/tests/qml_test_support.h"
#include "keltrin2/validation/screen/validation_screen_qml.h"
#include "ktr_server_sync/logging/file_logger.h"
#include "tools/testing/key_input.h"
#include "tools/testing/window_picture.h"
#include "vane/platform_services.h"

namespace ktr::app_testing {

class ProgramWindowTest : public StartupWorldTest {
 protected:
  ProgramWindowTest() { loadDatabaseOnSetUp_ = false; }

  void SetUp() override {
    StartupWorldTest::SetUp();
    keltrin::testing::useApplicationStyle();
    registerApplicationQmlTypes();
    // The pages again: the state tests of this binary stand stubs in for them and remove them.
    registerModeScreens();
    registerValidationScreen();
    registerSettingsScreens();
    PlatformPlugins::replace<vane::AudioPlayer>(player_);
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
    FileLogger::instance().setCollaborators(
        {folder_.filePath(QStringLiteral("documents")), folder_.filePath(QStringLiteral("data")), {}, nullptr});

    view_ = std::make_unique<QQuickView>();
    view_->setResizeMode(QQuickView::SizeRootObjectToView);
    view_->resize(1280, 720);
    environment_.preferencesFile = folder_.filePath(QStringLiteral("prefs.json"));
    environment_.assetsFolder = QStringLiteral(KELTRIN_DATA_DIR "/vane_assets");
    AppAssets::setFolder(environment_.assetsFolder);
    environment_.secureStore = secureStore_;
    environment_.qmlEngine = view_->engine();
    environment_.showRoot = [this] {
      view_->setSource(QUrl(QStringLiteral("qrc:/keltrin/Main.qml")));
      return view_->status() == QQuickView::Ready;
    };
  }

  void TearDown() override {
    removePlatformErrorHook();
    // The pages go, and are deleted, while their window and its textures are still there.
    Navigator::instance().clear();
    processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PlatformPlugins::replace<vane::AudioPlayer>(nullptr);
    MediaPlayer::instance().reset();
    ValidationSounds::instance().reset();
    AppAssets::setFolder(QString());
    FileLogger::instance().reset();
    StartupWorldTest::TearDown();
  }

  // A visible item of that name, on the pages or in the window's overlay (drawers, dialogs).
  QQuickItem* item(const char* name) const {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(view_->contentItem(), items);
    for (QQuickItem* found : items) {
      if (found->objectName() == QLatin1String(name) && found->isVisible()) return found;
    }
    return nullptr;
  }
  bool showing(const char* name) const { return item(name) != nullptr; }
  QString text(const char* name) const {
    QQuickItem* found = item(name);
    return found ? found->property("text").toString() : QString();
  }
  // A tap on a button or row of that name; false when there is none.
  bool tap(const char* name) const {
    QQuickItem* found = item(name);
    return found && QMetaObject::invokeMethod(found, "clicked");
  }
  // A badge typed into the keyboard wedge, then Enter.
  void type(const QString& badge) { keltrin::testing::typeBadge(*view_, badge); }
  // A PIN or a password typed by the operator, key by key, then Enter.
  void typeAsPerson(const QString& text) { keltrin::testing::typeAsPerson(*view_, text); }
  // A press and release of the left button at `point` of the window.
  void tapAt(const QPointF& point) {
    QMouseEvent press(QEvent::MouseButtonPress, point, view_->mapToGlobal(point), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, point, view_->mapToGlobal(point), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(view_.get(), &release);
  }

  // The window turned to `size` once the program runs: a hidden view gets no resize event, so
  // its root follows by hand, as a shown one's does.
  void resizeRunning(const QSize& size) {
    view_->resize(size);
    if (QQuickItem* root = view_->rootObject()) root->setSize(QSizeF(size));
  }

  // The picture a wide app bar shows after the title: its file ("" when none shows), whether it
  // has loaded, and the widths of the title's box and the picture's.
  struct AppBarPicture {
    QString file;
    bool loaded = false;
    qreal titleWidth = 0;
    qreal pictureWidth = 0;
  };
  AppBarPicture appBarPicture() const {
    AppBarPicture shown;
    if (QQuickItem* title = item("pageTitle")) shown.titleWidth = title->width();
    if (QQuickItem* picture = item("appBarPicture")) {
      shown.file = picture->property("source").toUrl().fileName();
      shown.loaded = picture->property("status").toInt() == 1;  // Image.Ready
      shown.pictureWidth = picture->width();
    }
    return shown;
  }

  // Review pictures (only when KELTRIN_REVIEW_SHOTS names a folder): the window's picture, once
  // its animations have had `settleMs`, as "<folder>/<name>[_<language>]_<orientation>.png", the
  // language being KELTRIN_REVIEW_LANGUAGE.
  void saveReviewShot(const QString& folder, const QString& name, int settleMs) {
    keltrin::testing::spinFor(settleMs);
    const QString orientation =
        view_->width() > view_->height() ? QStringLiteral("landscape") : QStringLiteral("portrait");
    const QString language = qEnvironmentVariable("KELTRIN_REVIEW_LANGUAGE");
    keltrin::testing::settledWindowPicture(*view_).save(folder + u'/' + name +
                                                        (language.isEmpty() ? QString() : u'_' + language) + u'_' +
                                                        orientation + QStringLiteral(".png"));
  }

  std::unique_ptr<QQuickView> view_;
  AppEnvironment environment_;
  std::shared_ptr<RecordingPlayer> player_ = std::make_shared<RecordingPlayer>();
};

}  // namespace ktr::app_testing
