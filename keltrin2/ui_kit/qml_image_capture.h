#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <memory>
#include <optional>

#include "keltrin2/ui_kit/image_capture.h"

class QTemporaryDir;

namespace ktr {

// The desktop's pictures: the toolkit's file dialog stands in for the camera, and the crop
// dialog of the kit cuts the picture (QImage::copy) into a folder of this run's own, removed with
// it. Each request becomes a signal that the window's ImageCaptureHost.qml answers through the
// invokables, as QmlUiServices does for the dialogs: without a host registered with showIn(),
// nothing is taken or cropped, and when the host goes, every request still open ends with none.
//
// One instance for the process, which QML knows as the singleton ImageCapture. UI thread only.
class QmlImageCapture : public QObject, public ImageCaptureProvider {
  Q_OBJECT

 public:
  static QmlImageCapture& instance();
  static std::shared_ptr<QmlImageCapture> shared();
  ~QmlImageCapture() override;

  QCoro::Task<std::optional<QString>> capture() override;
  QCoro::Task<std::optional<QString>> crop(QString file, QString title) override;
  // A crop offered with `presets` (the first chosen at start), cut into `folder` (created when
  // missing) instead of the output folder.
  QCoro::Task<std::optional<QString>> cropWith(QString file, QString title, QList<CropPreset> presets, QString folder);
  // Several files picked at once in the kit's file picker, under `title`, offered through
  // `nameFilters` ("Label (*.a *.b)"), starting in pickStartFolder(); empty when none was picked
  // or no host shows the picker.
  QCoro::Task<QStringList> pickFiles(QString title, QStringList nameFilters);
  // Where a capture or a pick starts: the user's pictures folder, or the home folder where there
  // is none.
  static QString pickStartFolder();

  // The folder the cuts go to; by default a new temporary folder of this run.
  void setOutputFolder(const QString& folder) { outputFolder_ = folder; }
  QString outputFolder();

  // From QML: the window's ImageCaptureHost shows the requests from now on, while it lives.
  Q_INVOKABLE void showIn(QObject* host);
  bool isShown() const { return !host_.isNull(); }

  // From QML: the picture chosen for the capture `id` (a local file URL; an empty one: none).
  Q_INVOKABLE void answerCapture(int id, const QUrl& file);
  // From QML: the crop `id` cut to `fraction` (fractions of the picture's width and height).
  Q_INVOKABLE void answerCrop(int id, const QRectF& fraction);
  Q_INVOKABLE void cancelCrop(int id);
  // From QML: the files picked for the request `id` (local file URLs; none: nothing picked).
  Q_INVOKABLE void answerPick(int id, const QList<QUrl>& files);
  // From QML: the rectangle a preset starts with (initialCropRect).
  Q_INVOKABLE QRectF presetRect(const QSize& size, double width, double height) const;

 Q_SIGNALS:
  // `folder`: where the dialog opens, pickStartFolder() as for a pick.
  void captureRequested(int id, const QUrl& folder);
  // `presets`: one map a preset, {"label": translated text, "width", "height"}.
  void cropRequested(int id, const QUrl& file, const QString& title, const QSize& size, const QVariantList& presets);
  void pickRequested(int id, const QString& title, const QStringList& nameFilters, const QUrl& folder);

 private:
  struct PendingCrop {
    QString file;
    QString folder;
    std::shared_ptr<QPromise<std::optional<QString>>> answer;
  };

  QmlImageCapture() = default;
  void endAll();

  QPointer<QObject> host_;
  QMetaObject::Connection hostGone_;
  int nextId_ = 1;
  QHash<int, std::shared_ptr<QPromise<std::optional<QString>>>> captures_;
  QHash<int, PendingCrop> crops_;
  QHash<int, std::shared_ptr<QPromise<QStringList>>> picks_;
  QString outputFolder_;
  std::unique_ptr<QTemporaryDir> runFolder_;
};

}  // namespace ktr
