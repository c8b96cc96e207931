// Renders every element of the shared UI kit in its states into PNG files, one sheet of
// elements per file, so a reviewer sees the kit without navigating the program:
//   keltrin-kit-gallery --out FOLDER [--assets FOLDER]
// Run it on a display (tools/kit_gallery.sh starts a virtual one): the Material style draws
// its shadows only there.

#include <QBuffer>
#include <QCommandLineParser>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/helpers/platform_plugins.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/localization_qml.h"
#include "keltrin2/ui_kit/qml_ui_services.h"
#include "keltrin2/ui_kit/ui_kit_qml.h"
#include "keltrin2/ui_kit/user_photo.h"
#include "tools/testing/event_loop.h"
#include "tools/testing/window_picture.h"
#include "vane/system_volume.h"

namespace {

// A made-up portrait for the photo elements: a face of circles on a coloured ground.
QByteArray samplePortrait(QColor ground) {
  QImage image(240, 300, QImage::Format_ARGB32);
  image.fill(ground);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x3E, 0x2C, 0x23));
  painter.drawEllipse(QRectF(60, 40, 120, 130));
  painter.setBrush(QColor(0xF1, 0xC2, 0x9B));
  painter.drawEllipse(QRectF(72, 62, 96, 116));
  painter.setBrush(QColor(0x2F, 0x4F, 0x8F));
  painter.drawRoundedRect(QRectF(30, 190, 180, 140), 60, 60);
  painter.setBrush(QColor(0x33, 0x33, 0x33));
  painter.drawEllipse(QRectF(98, 108, 10, 10));
  painter.drawEllipse(QRectF(132, 108, 10, 10));
  painter.end();
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QGuiApplication app(argc, argv);
  QCommandLineParser options;
  options.addHelpOption();
  options.addOption({QStringLiteral("out"), QStringLiteral("Folder of the PNG files."), QStringLiteral("folder")});
  options.addOption({QStringLiteral("assets"), QStringLiteral("The application's assets folder."), QStringLiteral("folder"),
                     QStringLiteral(KELTRIN_ASSETS_SOURCE)});
  options.process(app);
  const QString out = options.value(QStringLiteral("out"));
  if (out.isEmpty() || !QDir().mkpath(out)) {
    std::fprintf(stderr, "keltrin-kit-gallery: --out FOLDER is needed\n");
    return 2;
  }

  ktr::AppAssets::setFolder(options.value(QStringLiteral("assets")));
  ktr::PlatformPlugins::replace<vane::SystemVolume>(std::make_shared<vane::MemorySystemVolume>(0.65));
  // An operator of gender 1 is logged in, for the gender filter's sample.
  ktr::PhotoViewer::setSource([] { return std::optional<ktr::PhotoViewer>(ktr::PhotoViewer{1, false}); });
  ktr::registerLocalizationQmlTypes();
  ktr::registerUiKitQmlTypes();

  QQmlApplicationEngine engine;
  ktr::addUiKitImageProviders(engine);
  ktr::keepMaterialLookInSoftware(engine);
  ktr::QmlUiServices services;
  engine.rootContext()->setContextProperty(QStringLiteral("galleryServices"), &services);
  engine.rootContext()->setContextProperty(QStringLiteral("samplePortrait"), samplePortrait(QColor(0x9C, 0xC2, 0xE5)));
  engine.rootContext()->setContextProperty(QStringLiteral("otherPortrait"), samplePortrait(QColor(0xF5, 0xEA, 0xD5)));
  // The picture frames show files.
  QTemporaryDir pictures;
  const QString portraitFile = pictures.filePath(QStringLiteral("portrait.png"));
  QImage::fromData(samplePortrait(QColor(0xAD, 0xD8, 0xE6))).save(portraitFile);
  engine.rootContext()->setContextProperty(QStringLiteral("galleryPortraitFile"), portraitFile);
  engine.load(QUrl(QStringLiteral("qrc:/keltrin/kit_gallery/Gallery.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  if (!window) return 1;

  const QStringList sheets = window->property("sheets").toStringList();
  int failures = 0;
  for (int index = 0; index < sheets.size(); ++index) {
    const QString& sheet = sheets[index];
    const QString language = sheet.endsWith(QStringLiteral("_ar")) ? QStringLiteral("ar") : QStringLiteral("en");
    ktr::AppLocalizations::instance().load(language);
    window->setProperty("sheet", index);
    // Let the sheet's pictures decode and its dialogs and animations settle.
    keltrin::testing::spinFor(900);
    QMetaObject::invokeMethod(window, "prepare");
    keltrin::testing::spinFor(700);
    const QImage shot = keltrin::testing::settledWindowPicture(*window);
    const QString file = QDir(out).filePath(sheet + QStringLiteral(".png"));
    if (shot.isNull() || !shot.save(file)) {
      std::fprintf(stderr, "keltrin-kit-gallery: could not save %s\n", qPrintable(file));
      ++failures;
      continue;
    }
    std::printf("%s\n", qPrintable(file));
    QMetaObject::invokeMethod(window, "tidy");
    keltrin::testing::spinFor(300);
  }
  return failures == 0 ? 0 : 1;
}
