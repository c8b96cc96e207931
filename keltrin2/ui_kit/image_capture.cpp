/*
 * Holds the installed capture provider and does the arithmetic and file work of cropping.
 * initialCropRect turns a ratio, such as one from cropPresets, into a centred rectangle in
 * fractions of the picture, and cropPictureFile turns fractions into pixels and writes the cut to
 * a new file. pictureSize and cropPictureFile both apply the orientation mark, so fractions worked
 * out on the size from one fit the picture cut by the other.
 */
#include "keltrin2/ui_kit/image_capture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <utility>

namespace ktr {

Q_LOGGING_CATEGORY(lcImageCapture, "keltrin.ui_kit.image_capture")

namespace {

// Takes nothing: no platform facility is installedCapture.
class NoImageCapture final : public ImageCaptureProvider {
 public:
  QCoro::Task<std::optional<QString>> capture() override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> crop(QString, QString) override { co_return std::nullopt; }
};

// Starts with a provider that takes nothing, and install() puts the same in place of a null, so
// current() can dereference the pointer unchecked. It returns a reference so that install() can
// replace what is held.
std::shared_ptr<ImageCaptureProvider>& installedCapture() {
  static std::shared_ptr<ImageCaptureProvider> provider = std::make_shared<NoImageCapture>();
  return provider;
}

// The format a cut is written in: the source's when Qt can write it, else PNG (which keeps every
// pixel).
QByteArray outputFormat(const QByteArray& sourceFormat) {
  const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
  return writable.contains(sourceFormat) ? sourceFormat : QByteArray("png");
}

// Whether `format` gives up detail for size, which its writer's quality weighs.
bool isLossy(const QByteArray& format) {
  const QByteArray name = format.toLower();
  return name == "jpeg" || name == "jpg" || name == "webp";
}

}  // namespace

ImageCaptureProvider& ImageCaptureProvider::current() { return *installedCapture(); }

void ImageCaptureProvider::install(std::shared_ptr<ImageCaptureProvider> provider) {
  // The provider held before is let go here, so a reference from current() is not to be kept
  // across an install.
  installedCapture() = provider ? std::move(provider) : std::make_shared<NoImageCapture>();
}

CropPreset cropAspectRatioPresetCustom() { return {QStringLiteral("crop_2x3_customized"), 2, 3}; }

QList<CropPreset> cropPresets(QSize size) {
  // A side of zero or less counts as 1, so the original preset's ratio can be divided by.
  const double width = size.width() > 0 ? size.width() : 1;
  const double height = size.height() > 0 ? size.height() : 1;
  return {{QStringLiteral("crop_original"), width, height},
          {QStringLiteral("crop_square"), 1, 1},
          cropAspectRatioPresetCustom()};
}

QRectF initialCropRect(QSize size, double width, double height) {
  if (size.isEmpty() || width <= 0 || height <= 0) return {0, 0, 1, 1};
  // Tries the full width first and falls back to the full height. For 2:3 in a 1200 by 900 picture
  // the full width would need a height of 1800, so the cut becomes 600 by 900 and the result is x
  // 0.25, y 0, width 0.5, height 1.
  const double ratio = width / height;
  double cutWidth = size.width();
  double cutHeight = cutWidth / ratio;
  if (cutHeight > size.height()) {
    cutHeight = size.height();
    cutWidth = cutHeight * ratio;
  }
  const double fractionWidth = cutWidth / size.width();
  const double fractionHeight = cutHeight / size.height();
  return {(1 - fractionWidth) / 2, (1 - fractionHeight) / 2, fractionWidth, fractionHeight};
}

QSize pictureSize(const QString& file) {
  QImageReader reader(file);
  reader.setAutoTransform(true);
  // This is the size as stored, even with auto transform on, so the turn is applied by hand below.
  // The Rotate90 bit is also set for a turn of 270 degrees and for mirrored quarter turns.
  QSize size = reader.size();
  if (!size.isValid()) return {};
  // A quarter turn swaps the sides the operator sees.
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
  return size;
}

std::optional<QString> cropPictureFile(const QString& file, const QRectF& fraction, const QString& folder) {
  QImageReader reader(file);
  reader.setAutoTransform(true);
  const QByteArray sourceFormat = reader.format();
  const QImage picture = reader.read();
  if (picture.isNull()) {
    qCWarning(lcImageCapture).noquote() << "The picture to crop cannot be read:" << reader.errorString();
    return std::nullopt;
  }
  // Rounds each edge, not the width. In a picture 1001 wide, 0.25 and 0.75 give edges 250 and 751;
  // QRect counts its last pixel in, hence the -1 below, and columns 250 to 750 are cut.
  const auto edge = [](double value, int extent) { return int(std::lround(std::clamp(value, 0.0, 1.0) * extent)); };
  const int left = edge(fraction.left(), picture.width());
  const int top = edge(fraction.top(), picture.height());
  const QRect cut = QRect(QPoint(left, top), QPoint(edge(fraction.right(), picture.width()) - 1,
                                                    edge(fraction.bottom(), picture.height()) - 1))
                        .intersected(picture.rect());
  // Two edges that round to the same pixel leave nothing to cut.
  if (cut.isEmpty()) return std::nullopt;

  const QByteArray format = outputFormat(sourceFormat);
  if (!QDir().mkpath(folder)) return std::nullopt;
  QTemporaryFile output(QDir(folder).filePath(QStringLiteral("crop-XXXXXX.") + QString::fromLatin1(format)));
  // The file has to outlive this object, since the caller gets its path. A failed write therefore
  // removes it explicitly.
  output.setAutoRemove(false);
  if (!output.open()) {
    qCWarning(lcImageCapture).noquote() << "The cropped picture cannot be written:" << output.errorString();
    return std::nullopt;
  }
  QImageWriter writer(&output, format);
  // The cropper's own quality for a lossy format. Qt's PNG writer reads a quality as the inverse
  // of its compression level (90 would store the pixels uncompressed), so a lossless format keeps
  // its writer's default.
  if (isLossy(format)) writer.setQuality(90);
  if (!writer.write(picture.copy(cut))) {
    qCWarning(lcImageCapture).noquote() << "The cropped picture cannot be written:" << writer.errorString();
    output.remove();
    return std::nullopt;
  }
  // Closed before the path is returned, so the caller finds the whole picture on disk.
  output.close();
  return QFileInfo(output.fileName()).absoluteFilePath();
}

}  // namespace ktr
