// The forms' pictures on the desktop: the cropper's presets and first frame, the cut into the
// run's folder (the picture's format, nothing scaled), and the window's host answering the
// capture with the file dialog, a pick of several files with the kit's picker, and the crop with
// the crop dialog, whose 2:3 preset gives a 2:3 picture.

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "keltrin2/common/app_assets.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/localization/localization_qml.h"
#include "keltrin2/tests/qml_test_support.h"
#include "keltrin2/ui_kit/image_capture.h"
#include "keltrin2/ui_kit/qml_image_capture.h"
#include "keltrin2/ui_kit/ui_kit_qml.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "tools/testing/coro_wait.h"
#include "tools/testing/event_loop.h"

namespace ktr {
namespace {

using keltrin::testing::spinUntil;

using ktr::s;

// A picture of `size` whose columns and rows each have a colour of their own, so a cut shows
// where it was taken from.
QString writePicture(const QTemporaryDir& folder, const char* name, QSize size, const char* format) {
  QImage picture(size, QImage::Format_RGB32);
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) picture.setPixel(x, y, qRgb(x % 256, y % 256, (x / 256) * 64));
  }
  const QString path = folder.filePath(s(name));
  EXPECT_TRUE(picture.save(path, format));
  return path;
}

TEST(CropPresetsTest, ThePicturesOwnRatioSquareAndTwoByThreeInThisOrder) {
  const QList<CropPreset> presets = cropPresets(QSize(640, 480));
  ASSERT_EQ(presets.size(), 3);
  EXPECT_EQ(presets[0], (CropPreset{s("crop_original"), 640, 480}));
  EXPECT_EQ(presets[1], (CropPreset{s("crop_square"), 1, 1}));
  EXPECT_EQ(presets[2], cropAspectRatioPresetCustom());
  EXPECT_EQ(cropAspectRatioPresetCustom(), (CropPreset{s("crop_2x3_customized"), 2, 3}));
  EXPECT_EQ(AppLocalizations::translate("crop_2x3_customized"), s("2x3 (customized)"));
}

TEST(CropPresetsTest, TheFirstFrameIsTheLargestOfItsRatioCentred) {
  struct Case {
    QSize picture;
    double width, height;
    QRectF expected;
  };
  const Case cases[] = {
      {{300, 200}, 2, 3, {(1 - 4.0 / 9) / 2, 0, 4.0 / 9, 1}},  // a wide picture: full height
      {{200, 600}, 2, 3, {0, 0.25, 1, 0.5}},                   // a tall one: full width
      {{300, 200}, 1, 1, {1.0 / 6, 0, 2.0 / 3, 1}},
      {{300, 200}, 300, 200, {0, 0, 1, 1}},  // its own ratio: all of it
  };
  for (const Case& c : cases) {
    const QRectF rect = initialCropRect(c.picture, c.width, c.height);
    EXPECT_NEAR(rect.x(), c.expected.x(), 1e-9);
    EXPECT_NEAR(rect.y(), c.expected.y(), 1e-9);
    EXPECT_NEAR(rect.width(), c.expected.width(), 1e-9);
    EXPECT_NEAR(rect.height(), c.expected.height(), 1e-9);
  }
}

TEST(CropPictureFileTest, CutsThePartAskedInTheSourcesFormatWithoutScaling) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString source = writePicture(folder, "photo.png", {300, 200}, "PNG");
  const QString out = folder.filePath(s("cuts"));

  const std::optional<QString> cut = cropPictureFile(source, {0.5, 0.25, 0.25, 0.5}, out);
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->startsWith(out));
  EXPECT_NE(*cut, source);
  QImageReader reader(*cut);
  EXPECT_EQ(reader.format(), QByteArray("png"));
  const QImage picture = reader.read();
  ASSERT_EQ(picture.size(), QSize(75, 100));
  // Pixel for pixel the source's, from (150, 50) on.
  EXPECT_EQ(picture.pixel(0, 0), qRgb(150, 50, 0));
  EXPECT_EQ(picture.pixel(74, 99), qRgb(224, 149, 0));
  EXPECT_EQ(QImage(source).size(), QSize(300, 200)) << "the source stays as it was";

  // A cut beyond the picture is kept to it; one of nothing, or of no picture, gives none.
  const std::optional<QString> clamped = cropPictureFile(source, {0.9, 0.9, 0.5, 0.5}, out);
  ASSERT_TRUE(clamped.has_value());
  EXPECT_EQ(QImage(*clamped).size(), QSize(30, 20));
  EXPECT_FALSE(cropPictureFile(source, {0.5, 0.5, 0, 0}, out).has_value());
  EXPECT_FALSE(cropPictureFile(folder.filePath(s("missing.png")), {0, 0, 1, 1}, out).has_value());
}

// A cut written as PNG is compressed as PNG files are, and keeps every pixel; one written as JPEG
// stays close to its source. The picture is smooth as a photo's light is, with edges across it.
TEST(CropPictureFileTest, TheCutIsWrittenCompressedInItsFormat) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QImage scene(300, 300, QImage::Format_RGB32);
  for (int y = 0; y < scene.height(); ++y) {
    for (int x = 0; x < scene.width(); ++x) {
      const double distance = std::hypot(x - 120.0, y - 140.0);
      const int light = int(std::clamp(230.0 - distance * 0.9, 20.0, 230.0));
      const bool coat = x > 90 && x < 210 && y > 170;
      scene.setPixel(x, y, coat ? qRgb(light / 4, light / 3, light / 2) : qRgb(light, light * 9 / 10, light * 3 / 4));
    }
  }
  constexpr qint64 raw = 300 * 300 * 3;
  struct Case {
    const char* format;
    const char* name;
    int largestDifference;  // per channel, against the source
  };
  const Case cases[] = {{"PNG", "photo.png", 0}, {"JPEG", "photo.jpg", 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    const QString source = folder.filePath(s(c.name));
    ASSERT_TRUE(scene.save(source, c.format, 100));
    const QImage original = QImage(source).convertToFormat(QImage::Format_RGB32);
    const std::optional<QString> cut = cropPictureFile(source, {0, 0, 1, 1}, folder.filePath(s("cuts")));
    ASSERT_TRUE(cut.has_value());
    EXPECT_LT(QFileInfo(*cut).size(), raw / 4) << "bytes written for " << raw << " bytes of pixels";
    const QImage written = QImage(*cut).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(written.size(), original.size());
    int largest = 0;
    for (int y = 0; y < written.height(); ++y) {
      for (int x = 0; x < written.width(); ++x) {
        const QRgb a = written.pixel(x, y);
        const QRgb b = original.pixel(x, y);
        largest = std::max({largest, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                            std::abs(qBlue(a) - qBlue(b))});
      }
    }
    EXPECT_LE(largest, c.largestDifference);
  }
}

// The window's host, as the application's root holds it, with the one QmlImageCapture.
class ImageCaptureHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.isValid());
    keltrin::testing::useApplicationStyle();
    registerLocalizationQmlTypes();
    registerUiKitQmlTypes();
    AppLocalizations::instance().reset();
    AppAssets::setFolder(s(KELTRIN_ASSETS_SOURCE));
    addUiKitImageProviders(engine_);
    QObject::connect(&engine_, &QQmlEngine::warnings, [this](const QList<QQmlError>& w) { warnings_ << w; });
    capture().setOutputFolder(folder_.filePath(s("cuts")));
    QQmlComponent component(&engine_);
    component.setData(
        "import QtQuick\nimport QtQuick.Controls\nimport \"qrc:/keltrin/ui_kit\"\n"
        "ApplicationWindow { width: 800; height: 800; visible: false\n"
        "  ImageCaptureHost { objectName: 'host' } }\n",
        QUrl(s("qrc:/keltrin/ui_kit/tests/Host.qml")));
    window_.reset(qobject_cast<QQuickWindow*>(component.create()));
    ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
    ASSERT_TRUE(capture().isShown());
  }
  void TearDown() override {
    window_.reset();
    capture().setOutputFolder({});
    for (const QQmlError& warning : warnings_) ADD_FAILURE() << warning.toString().toStdString();
    AppAssets::setFolder(QString());
  }

  static QmlImageCapture& capture() { return QmlImageCapture::instance(); }
  // An item of the picker made last, by its object name: one that answered stays a moment, on
  // its way out.
  QQuickItem* shown(const QString& name) const {
    QObject* picker = dialog("pickDialog");
    if (!picker) return nullptr;
    QList<QQuickItem*> items;
    for (const char* part : {"header", "contentItem", "footer"}) {
      if (auto* item = picker->property(part).value<QQuickItem*>()) keltrin::testing::collectItems(item, items);
    }
    for (QQuickItem* item : items) {
      if (item->objectName() == name) return item;
    }
    return nullptr;
  }
  // The folder model of the picker made last.
  QAbstractItemModel* pickerFolder() const {
    QQuickItem* list = shown(s("filePickerList"));
    return list ? qobject_cast<QAbstractItemModel*>(list->property("model").value<QObject*>()) : nullptr;
  }
  // Whether that model reports its listing finished (FolderListModel.Ready).
  bool pickerListed() const {
    QAbstractItemModel* folder = pickerFolder();
    return folder && folder->property("status").toInt() == 1;
  }
  // Every name the picker made last has listed from now on, as a person may glimpse it.
  std::shared_ptr<QSet<QString>> everListed() const {
    auto names = std::make_shared<QSet<QString>>();
    QAbstractItemModel* folder = pickerFolder();
    if (!folder) return names;
    const int role = folder->roleNames().key("fileName");
    const auto note = [folder, names, role] {
      for (int row = 0; row < folder->rowCount(); ++row) names->insert(folder->index(row, 0).data(role).toString());
    };
    QObject::connect(folder, &QAbstractItemModel::modelReset, folder, note);
    QObject::connect(folder, &QAbstractItemModel::rowsInserted, folder, note);
    QObject::connect(folder, &QAbstractItemModel::dataChanged, folder, note);
    note();
    return names;
  }
  // A row of the file picker's list, by the file's name. A hidden window lays nothing out by
  // itself: the list is laid out first, as the shown one's frame would.
  QQuickItem* entry(const char* fileName) const {
    if (QQuickItem* list = shown(s("filePickerList"))) QMetaObject::invokeMethod(list, "forceLayout");
    return shown(s("filePickerEntry_") + s(fileName));
  }
  // The dialog the host made last for a request, by its object name's start.
  QObject* dialog(const char* prefix) const {
    QObject* found = nullptr;
    for (QObject* object : window_->findChildren<QObject*>()) {
      if (object->objectName().startsWith(s(prefix))) found = object;
    }
    return found;
  }
  // An item of a dialog, by its object name: the dialogs' items live in the window's overlay.
  QObject* child(QObject*, const char* name) const {
    QList<QQuickItem*> items;
    keltrin::testing::collectItems(window_->contentItem(), items);
    for (QQuickItem* item : items) {
      if (item->objectName() == s(name)) return item;
    }
    return nullptr;
  }

  QTemporaryDir folder_;
  QQmlEngine engine_;
  QList<QQmlError> warnings_;
  std::unique_ptr<QQuickWindow> window_;
};

TEST_F(ImageCaptureHostTest, TheTwoByThreePresetGivesATwoByThreePicture) {
  const QString source = writePicture(folder_, "visitor.jpg", {640, 480}, "JPEG");
  QCoro::Task<std::optional<QString>> cropping = capture().crop(source, s("Crop user image"));
  QObject* crop = dialog("cropDialog");
  ASSERT_NE(crop, nullptr);
  ASSERT_TRUE(spinUntil([crop] { return crop->property("opened").toBool(); }, 10000));
  EXPECT_EQ(crop->property("title").toString(), s("Crop user image"));
  QObject* twoByThree = child(crop, "cropPreset_2");
  ASSERT_NE(twoByThree, nullptr);
  EXPECT_EQ(twoByThree->property("text").toString(), s("2x3 (customized)"));
  EXPECT_EQ(child(crop, "cropPreset_0")->property("text").toString(), s("Original"));

  QMetaObject::invokeMethod(twoByThree, "clicked");
  QMetaObject::invokeMethod(child(crop, "cropAcceptButton"), "clicked");
  const std::optional<QString> cut = keltrin::testing::waitFor(std::move(cropping));
  ASSERT_TRUE(cut.has_value());
  EXPECT_TRUE(cut->startsWith(folder_.filePath(s("cuts"))));
  QImageReader reader(*cut);
  EXPECT_EQ(reader.format(), QByteArray("jpeg"));
  const QSize size = reader.size();
  // The whole height of the picture, two thirds of it wide.
  EXPECT_EQ(size.height(), 480);
  EXPECT_EQ(size.width(), 320);
}

TEST_F(ImageCaptureHostTest, CancellingEitherDialogGivesNoPicture) {
  const QString source = writePicture(folder_, "card.png", {400, 300}, "PNG");
  QCoro::Task<std::optional<QString>> cropping = capture().crop(source, s("Crop ID card image"));
  QObject* crop = dialog("cropDialog");
  ASSERT_NE(crop, nullptr);
  QMetaObject::invokeMethod(child(crop, "cropCancelButton"), "clicked");
  EXPECT_FALSE(keltrin::testing::waitFor(std::move(cropping)).has_value());
  EXPECT_FALSE(QDir(folder_.filePath(s("cuts"))).exists()) << "nothing was cut";

  QCoro::Task<std::optional<QString>> capturing = capture().capture();
  QObject* files = dialog("captureDialog");
  ASSERT_NE(files, nullptr);
  QMetaObject::invokeMethod(files, "reject");
  EXPECT_FALSE(keltrin::testing::waitFor(std::move(capturing)).has_value());
}

TEST_F(ImageCaptureHostTest, WhenTheHostGoesWhatWaitsEndsWithoutAPictureAndNothingMoreIsAsked) {
  const QString source = writePicture(folder_, "late.png", {100, 100}, "PNG");
  QCoro::Task<std::optional<QString>> cropping = capture().crop(source, s("Crop user image"));
  window_.reset();
  EXPECT_FALSE(keltrin::testing::waitFor(std::move(cropping)).has_value());
  EXPECT_FALSE(capture().isShown());
  EXPECT_FALSE(keltrin::testing::waitFor(capture().capture()).has_value());
}

// The user's folders for a test: HOME in a temporary folder, without the desktop's own list of
// folders, as long as it lives.
class HomeFolder {
 public:
  HomeFolder() : home_(qgetenv("HOME")), config_(qgetenv("XDG_CONFIG_HOME")), hadConfig_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
    qputenv("HOME", folder_.path().toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
  }
  ~HomeFolder() {
    qputenv("HOME", home_);
    if (hadConfig_) qputenv("XDG_CONFIG_HOME", config_);
  }
  QString path(const char* name = "") const { return folder_.filePath(s(name)); }

 private:
  QTemporaryDir folder_;
  QByteArray home_;
  QByteArray config_;
  bool hadConfig_;
};

void writeFile(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write("x");
}

// A pick of several files: the kit's picker with the caller's title and filters, in the user's
// pictures folder, listing from the first only what the first filter lets through; the files
// ticked in it come back in the order listed, whatever their case, and a cancel or a host that
// goes gives none.
TEST_F(ImageCaptureHostTest, APickOfSeveralFilesAnswersWithEveryFileTicked) {
  HomeFolder home;
  ASSERT_TRUE(QDir(home.path()).mkpath(s("Pictures/older")));
  for (const char* name : {"Pictures/yard.jpg", "Pictures/gate.JPG", "Pictures/note.m4a", "Pictures/notes.txt",
                           "Pictures/older/last_year.jpg"}) {
    writeFile(home.path(name));
  }
  const QStringList filters{s("Media (*.jpg *.m4a)"), s("All files (*)")};
  const QSet<QString> media{s("older"), s("yard.jpg"), s("gate.JPG"), s("note.m4a")};
  QCoro::Task<QStringList> picking = capture().pickFiles(s("Choose media"), filters);
  QObject* picker = dialog("pickDialog");
  ASSERT_NE(picker, nullptr);
  const std::shared_ptr<QSet<QString>> listed = everListed();
  EXPECT_EQ(picker->property("title").toString(), s("Choose media"));
  EXPECT_EQ(picker->property("currentFolder").toUrl(), QUrl::fromLocalFile(home.path("Pictures")));
  ASSERT_TRUE(spinUntil([this] { return pickerListed(); }, 10000)) << "the pictures folder is not listed";
  EXPECT_EQ(*listed, media) << "the list showed what the filter leaves out: "
                            << QStringList(listed->values()).join(u' ').toStdString();
  EXPECT_NE(entry("yard.jpg"), nullptr);
  EXPECT_NE(entry("gate.JPG"), nullptr);
  EXPECT_NE(entry("older"), nullptr);
  EXPECT_EQ(entry("notes.txt"), nullptr) << "a file the filter leaves out";
  QQuickItem* open = shown(s("filePickerOpen"));
  ASSERT_NE(open, nullptr);
  EXPECT_FALSE(open->property("enabled").toBool()) << "nothing ticked yet";

  for (const char* name : {"yard.jpg", "gate.JPG", "note.m4a", "gate.JPG"}) {
    ASSERT_TRUE(QMetaObject::invokeMethod(entry(name), "clicked")) << name;
  }
  EXPECT_TRUE(open->property("enabled").toBool());
  ASSERT_TRUE(QMetaObject::invokeMethod(open, "clicked"));
  EXPECT_EQ(keltrin::testing::waitFor(std::move(picking)),
            (QStringList{home.path("Pictures/note.m4a"), home.path("Pictures/yard.jpg")}));

  // A folder opens with a tap; cancelled, the pick gives nothing.
  QCoro::Task<QStringList> cancelled = capture().pickFiles(s("Choose media"), filters);
  const std::shared_ptr<QSet<QString>> listedAgain = everListed();
  ASSERT_TRUE(spinUntil([this] { return pickerListed(); }, 10000));
  EXPECT_EQ(*listedAgain, media) << "the list showed what the filter leaves out: "
                                 << QStringList(listedAgain->values()).join(u' ').toStdString();
  ASSERT_TRUE(QMetaObject::invokeMethod(entry("older"), "clicked"));
  ASSERT_TRUE(spinUntil([this] { return entry("last_year.jpg") != nullptr; }, 10000));
  ASSERT_TRUE(QMetaObject::invokeMethod(entry("last_year.jpg"), "clicked"));
  ASSERT_TRUE(QMetaObject::invokeMethod(shown(s("filePickerCancel")), "clicked"));
  EXPECT_EQ(keltrin::testing::waitFor(std::move(cancelled)), QStringList());

  QCoro::Task<QStringList> orphaned = capture().pickFiles(s("Choose media"), filters);
  window_.reset();
  EXPECT_EQ(keltrin::testing::waitFor(std::move(orphaned)), QStringList());
}

// The dialog for one picture opens where the pick of several does: the user's pictures folder,
// or home where there is none.
TEST_F(ImageCaptureHostTest, TheOnePictureDialogOpensInThePicturesFolderOrHome) {
  HomeFolder home;
  for (const bool withPictures : {false, true}) {
    SCOPED_TRACE(withPictures);
    if (withPictures) {
      ASSERT_TRUE(QDir(home.path()).mkdir(s("Pictures")));
    }
    QCoro::Task<std::optional<QString>> capturing = capture().capture();
    QObject* files = dialog("captureDialog");
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->property("currentFolder").toUrl(),
              QUrl::fromLocalFile(withPictures ? home.path("Pictures") : home.path()))
        << files->property("currentFolder").toUrl().toString().toStdString();
    QMetaObject::invokeMethod(files, "reject");
    EXPECT_FALSE(keltrin::testing::waitFor(std::move(capturing)).has_value());
  }
}

// Without a pictures folder the pick starts in the home folder.
TEST(PickStartFolderTest, ThePicturesFolderOrElseHome) {
  HomeFolder home;
  EXPECT_EQ(QmlImageCapture::pickStartFolder(), home.path());
  ASSERT_TRUE(QDir(home.path()).mkdir(s("Pictures")));
  EXPECT_EQ(QmlImageCapture::pickStartFolder(), home.path("Pictures"));
}

}  // namespace
}  // namespace ktr
