/*
 * Runs a form's picture flows and hands the cropped file over if the form still exists. `picture`
 * is a raw pointer that must belong to `form`: after a wait it is used only once the QPointer has
 * shown the form alive.
 */
#include "keltrin2/mode/enrollment/form_picture.h"

#include <QLoggingCategory>

#include "keltrin2/mode/enrollment/enrollment_utils.h"

namespace ktr {

Q_DECLARE_LOGGING_CATEGORY(lcEnrollment)

namespace {

bool keep(const QPointer<QObject>& form, FormPicture* picture, const std::optional<QString>& cropped) {
  if (!cropped) return false;
  if (!form) {
    // The copy has no form left to go to.
    QFile::remove(*cropped);
    return false;
  }
  picture->take(*cropped);
  return true;
}

}  // namespace

QCoro::Task<bool> FormPicture::pick(QPointer<QObject> form, FormPicture* picture, QString title) {
  QCoro::Task<std::optional<QString>> taking = enrollment_utils::takeCroppedPicture(std::move(title));
  const std::optional<QString> cropped = co_await std::move(taking);
  co_return keep(form, picture, cropped);
}

QCoro::Task<bool> FormPicture::recrop(QPointer<QObject> form, FormPicture* picture, QString title) {
  // Copied before the wait. With no picture there is nothing to crop, and false tells the caller
  // that nothing changed.
  const std::optional<QString> current = picture->file();
  if (!current) co_return false;
  QCoro::Task<std::optional<QString>> cropping = enrollment_utils::cropImageFile(*current, std::move(title));
  const std::optional<QString> cropped = co_await std::move(cropping);
  if (!cropped) qCInfo(lcEnrollment).noquote() << "Image cropping canceled.";
  co_return keep(form, picture, cropped);
}

}  // namespace ktr
