#pragma once

// QR codes drawn at test time with zxing-cpp's writer, as a camera would see them: dark modules
// on a white sheet with a quiet zone around each code.

#include <QImage>
#include <QPainter>
#include <QStringList>

#include <ZXing/BitMatrix.h>
#include <ZXing/CharacterSet.h>
#include <ZXing/MultiFormatWriter.h>

namespace ktr::testing {

// One code of `text`, `side` pixels square.
inline QImage qrCode(const QString& text, int side = 240) {
  ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
  writer.setMargin(4);
  writer.setEncoding(ZXing::CharacterSet::UTF8);
  const ZXing::BitMatrix matrix = writer.encode(text.toStdWString(), side, side);
  QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
  for (int y = 0; y < matrix.height(); ++y) {
    uchar* line = image.scanLine(y);
    for (int x = 0; x < matrix.width(); ++x) line[x] = matrix.get(x, y) ? 0 : 255;
  }
  return image;
}

// The codes side by side on one white picture, as several codes in one camera frame.
inline QImage qrCodes(const QStringList& texts, int side = 240) {
  QImage picture(side * int(texts.size()) + 40, side + 40, QImage::Format_RGB32);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  for (int i = 0; i < texts.size(); ++i) painter.drawImage(20 + i * side, 20, qrCode(texts[i], side));
  return picture;
}

}  // namespace ktr::testing
