#pragma once

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace ktr {

// A picture a form holds (a photo, an identity card's picture). It only ever holds the file a
// crop made for the form, which is the form's own: the file is deleted when the picture is
// dropped or replaced, and when the form goes. The picture the operator chose to crop is never
// touched. UI thread only.
class FormPicture {
 public:
  FormPicture() = default;
  FormPicture(const FormPicture&) = delete;
  FormPicture& operator=(const FormPicture&) = delete;
  ~FormPicture() { clear(); }

  const std::optional<QString>& file() const { return file_; }
  // Holds `croppedFile` from now on.
  void take(QString croppedFile) {
    if (file_ == croppedFile) return;
    clear();
    file_ = std::move(croppedFile);
  }
  void clear() {
    if (file_) QFile::remove(*std::exchange(file_, std::nullopt));
  }

  // The form's picture flows. `picture` belongs to `form`, which is checked once the operator has
  // answered: when the form went meanwhile, the crop is deleted and `picture` never touched.
  // True when the picture changed.
  // A new picture taken and cropped under `title`, in place of the one held.
  static QCoro::Task<bool> pick(QPointer<QObject> form, FormPicture* picture, QString title);
  // The held picture cropped again under `title`.
  static QCoro::Task<bool> recrop(QPointer<QObject> form, FormPicture* picture, QString title);

 private:
  std::optional<QString> file_;
};

}  // namespace ktr
