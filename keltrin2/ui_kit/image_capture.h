#pragma once

#include <QList>
#include <QRectF>
#include <QSize>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace ktr {

// Where the forms' pictures come from: the platform's capture and its cropper. The application
// installs its provider at start-up (on the desktop the window's file dialog and crop dialog,
// QmlImageCapture); tests install a fake. UI thread only.
class ImageCaptureProvider {
 public:
  virtual ~ImageCaptureProvider() = default;

  // A picture the operator took: its file; none when nothing was taken.
  virtual QCoro::Task<std::optional<QString>> capture() = 0;
  // The operator's crop of the picture `file`, under `title`, offered with the presets of
  // cropPresets(): a new file (the caller's to delete); none when the operator cancelled or the
  // picture cannot be read or written.
  virtual QCoro::Task<std::optional<QString>> crop(QString file, QString title) = 0;

  // The installed provider; without one nothing is ever taken or cropped.
  static ImageCaptureProvider& current();
  static void install(std::shared_ptr<ImageCaptureProvider> provider);
};

// One aspect ratio the cropper offers: its label's localization key, its width and height.
struct CropPreset {
  QString labelKey;
  double width = 1;
  double height = 1;

  friend bool operator==(const CropPreset&, const CropPreset&) = default;
};

// The enrolment's own preset: 2 wide by 3 high, "2x3 (customized)".
CropPreset cropAspectRatioPresetCustom();
// What the cropper offers for a picture of `size`, in this order: the picture's own ratio,
// square, and cropAspectRatioPresetCustom().
QList<CropPreset> cropPresets(QSize size);
// The largest rectangle of the ratio `width`:`height` centred in a picture of `size`, as
// fractions of the picture's width and height.
QRectF initialCropRect(QSize size, double width, double height);
// The picture of `file` as it is meant to be seen (its orientation mark applied) cut to
// `fraction` (fractions of its width and height, clamped to the picture), written into `folder`
// in the source's format: a new file. Nothing is scaled. None when the picture cannot be read,
// the cut is empty or the file cannot be written.
std::optional<QString> cropPictureFile(const QString& file, const QRectF& fraction, const QString& folder);
// The size of the picture of `file` as it is meant to be seen; empty when it cannot be read.
QSize pictureSize(const QString& file);

}  // namespace ktr
