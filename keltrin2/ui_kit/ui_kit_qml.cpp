#include "keltrin2/ui_kit/ui_kit_qml.h"

#include <QGuiApplication>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QStyleHints>
#include <QUrl>

#include "keltrin2/common/qml_singleton.h"
#include "keltrin2/ui_kit/camera_preview_item.h"
#include "keltrin2/ui_kit/custom_logo.h"
#include "keltrin2/ui_kit/kit_rules.h"
#include "keltrin2/ui_kit/location_lines.h"
#include "keltrin2/ui_kit/photo_image_provider.h"
#include "keltrin2/ui_kit/qml_image_capture.h"
#include "keltrin2/ui_kit/qml_ui_services.h"
#include "keltrin2/ui_kit/theme.h"
#include "keltrin2/ui_kit/user_photo.h"
#include "keltrin2/ui_kit/volume_controller.h"
#include "vane/renderer_choice.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initUiKitResources() { Q_INIT_RESOURCE(ui_kit); }

namespace ktr {

void registerUiKitQmlTypes() {
  static const bool registered = [] {
    initUiKitResources();
    qmlRegisterSingletonType<Theme>("Keltrin", 1, 0, "Theme",
                                    [](QQmlEngine*, QJSEngine*) -> QObject* { return new Theme; });
    qmlRegisterSingletonType<KitRules>("Keltrin", 1, 0, "KitRules",
                                       [](QQmlEngine*, QJSEngine*) -> QObject* { return new KitRules; });
    qmlRegisterType<UserPhotoState>("Keltrin", 1, 0, "UserPhotoState");
    qmlRegisterType<CameraPreviewItem>("Keltrin", 1, 0, "CameraPreview");
    qmlRegisterType<CustomLogoState>("Keltrin", 1, 0, "CustomLogoState");
    qmlRegisterType<VolumeControllerState>("Keltrin", 1, 0, "VolumeControllerState");
    qmlRegisterType<CurrentDoorLineState>("Keltrin", 1, 0, "CurrentDoorLineState");
    qmlRegisterType<CurrentZoneLineState>("Keltrin", 1, 0, "CurrentZoneLineState");
    qmlRegisterUncreatableType<QmlUiServices>("Keltrin", 1, 0, "QmlUiServices",
                                              QStringLiteral("the window makes the one instance"));
    registerProcessSingleton<QmlImageCapture>("Keltrin", "ImageCapture");
    return true;
  }();
  Q_UNUSED(registered);
}

void addUiKitImageProviders(QQmlEngine& engine) {
  // The engine owns and deletes them.
  engine.addImageProvider(QStringLiteral("photo"), new PhotoImageProvider);
  engine.addImageProvider(QStringLiteral("logo"), new LogoImageProvider);
  engine.addImageProvider(QStringLiteral("tinted"), new TintedIconProvider);
}

namespace {

class SoftwareRendererInterceptor : public QQmlAbstractUrlInterceptor {
 public:
  QUrl intercept(const QUrl& url, DataType type) override {
    return type == QmlFile ? softwareRendererQmlUrl(url) : url;
  }
};

}  // namespace

QUrl softwareRendererQmlUrl(const QUrl& url) {
  // Material's module is built into its plugin (qrc:/qt-project.org/...) or read from Qt's QML
  // folder (file:); either way its path ends the same.
  static const QString materialEffect = QStringLiteral("/QtQuick/Controls/Material/impl/ElevationEffect.qml");
  if (!url.path().endsWith(materialEffect)) return url;
  return QUrl(QStringLiteral("qrc:/keltrin/ui_kit/SoftwareElevation.qml"));
}

namespace {

// The software renderer draws a layer (a raised control's picture) from the frame before the one
// it draws: after the last frame of a change (a tab's ripple fading, its indicator sliding) the
// control would show the change unfinished until something else is drawn. One more frame after
// each frame the window draws brings the layers up to date; an idle window draws none.
class LayerCatchUp : public QObject {
 public:
  explicit LayerCatchUp(QQuickWindow* window) : QObject(window) {
    setObjectName(kName);
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this, window] {
          followingUp_ = !followingUp_;
          if (followingUp_) window->update();
        },
        Qt::QueuedConnection);
  }

  static constexpr QLatin1String kName{"keltrinLayerCatchUp"};

 private:
  bool followingUp_ = false;
};

}  // namespace

bool keepMaterialLookInSoftware(QQmlEngine& engine, QQuickWindow* window) {
  if (!vane::softwareSceneGraphInUse(window)) return false;
  // Stateless: one for every engine, for the life of the process (an engine does not own it).
  static SoftwareRendererInterceptor interceptor;
  if (!engine.urlInterceptors().contains(&interceptor)) engine.addUrlInterceptor(&interceptor);
  // Material's hover highlight is drawn by its ripple, which this renderer puts in the wrong place
  // (a circle the size of the control at the window's corner) and never fades out; a pressed
  // control still shows that it is pressed.
  QGuiApplication::styleHints()->setUseHoverEffects(false);
  if (window && !window->findChild<QObject*>(LayerCatchUp::kName, Qt::FindDirectChildrenOnly)) {
    new LayerCatchUp(window);
  }
  return true;
}

}  // namespace ktr
