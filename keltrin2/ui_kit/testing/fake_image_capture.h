#pragma once

#include <QFile>
#include <QStringList>

#include <deque>
#include <optional>
#include <utility>

#include "keltrin2/ui_kit/image_capture.h"

namespace ktr::ui_testing {

// ImageCaptureProvider for tests of the forms: each capture gives the next of `captures` (none
// once they run out, as when the operator cancels), each crop the next of `crops`, and both
// record what they were asked. A crop answered with a file copies the picture to that file, so
// the form gets a file of its own as from the real cropper.
class FakeImageCapture : public ImageCaptureProvider {
 public:
  QCoro::Task<std::optional<QString>> capture() override {
    ++captureCount;
    if (captures.empty()) co_return std::nullopt;
    std::optional<QString> file = std::move(captures.front());
    captures.pop_front();
    co_return file;
  }

  QCoro::Task<std::optional<QString>> crop(QString file, QString title) override {
    cropped << file;
    cropTitles << title;
    if (crops.empty()) co_return std::nullopt;
    std::optional<QString> output = std::move(crops.front());
    crops.pop_front();
    if (output) {
      QFile::remove(*output);
      if (!QFile::copy(file, *output)) co_return std::nullopt;
    }
    co_return output;
  }

  std::deque<std::optional<QString>> captures;
  std::deque<std::optional<QString>> crops;
  int captureCount = 0;
  QStringList cropped;     // the files asked to be cropped
  QStringList cropTitles;  // their titles
};

}  // namespace ktr::ui_testing
