/*
 * Holds the values behind a person form and tells the page when they change. Texts, the picked
 * date and the submit lock are compared first and signalled only on a difference, so a page
 * handing back the text it was just shown causes no further round. List choices are resolved by id
 * against the loaded items, and picture work runs in coroutines that the form may not outlive.
 */
#include "keltrin2/mode/enrollment/person_form_state.h"

#include <QDateTime>
#include <QPointer>
#include <QVariantMap>

#include <utility>

#include "keltrin2/common/clock.h"
#include "keltrin2/localization/app_localizations.h"
#include "ktr_server_sync/helpers/conversion_helpers.h"

namespace ktr {

namespace {

const QString kPersonDateFormat = QStringLiteral("MM/dd/yyyy");

}  // namespace

PersonFormState::PersonFormState(Mode mode, QObject* parent) : PageState(mode, parent) {}

void PersonFormState::setField(QString& field, const QString& text) {
  if (field == text) return;
  field = text;
  Q_EMIT formChanged();
}

QString PersonFormState::expirationDateText() const {
  return expirationDate_ ? expirationDate_->toString(kPersonDateFormat) : AppLocalizations::translate("select_date");
}

QString PersonFormState::dialogDate() const {
  return expirationDate_.value_or(Clock::now().date()).toString(Qt::ISODate);
}

// An impossible day is dropped and the held date stays: pickDay with month 2 and day 30 builds an
// invalid QDate.
void PersonFormState::pickDate(const QDate& date) {
  if (!date.isValid() || expirationDate_ == date) return;
  expirationDate_ = date;
  Q_EMIT formChanged();
}

// Sends no signal, unlike pickDate: a caller that wants the page to show the new date emits
// formChanged itself.
void PersonFormState::tryParseExpirationDate(const QString& text) {
  if (const std::optional<QDateTime> date = Conversion::tryParseFlexibleDate(text)) expirationDate_ = date->date();
}

void PersonFormState::choose(const QString& list, const QString& id) {
  if (list == QLatin1String("company")) {
    company_ = itemWithId(companies_, id);
  } else if (list == QLatin1String("accessGroup")) {
    accessGroup_ = itemWithId(accessGroups_, id);
  } else {
    return;
  }
  Q_EMIT formChanged();
}

void PersonFormState::setSubmitting(bool submitting) {
  if (submitting_ == submitting) return;
  submitting_ = submitting;
  Q_EMIT submittingChanged();
}

QCoro::Task<void> PersonFormState::pickPicture(FormPicture& picture, QString title) {
  const QPointer<PersonFormState> self(this);
  QCoro::Task<bool> picking = FormPicture::pick(self.get(), &picture, std::move(title));
  // The wait stands first in the condition, so `self` is tested after the operator has answered,
  // when the form may be gone.
  if (co_await std::move(picking) && self) {
    ++self->pictureRevision_;
    Q_EMIT self->picturesChanged();
  }
}

QCoro::Task<void> PersonFormState::recropPicture(FormPicture& picture, QString title) {
  const QPointer<PersonFormState> self(this);
  QCoro::Task<bool> cropping = FormPicture::recrop(self.get(), &picture, std::move(title));
  if (co_await std::move(cropping) && self) {
    ++self->pictureRevision_;
    Q_EMIT self->picturesChanged();
  }
}

void PersonFormState::clearPicture(FormPicture& picture) {
  picture.clear();
  Q_EMIT picturesChanged();
}

QVariantList PersonFormState::toVariant(const QList<BaseModel>& items) {
  QVariantList list;
  for (const BaseModel& item : items) {
    list << QVariantMap{{QStringLiteral("id"), item.id}, {QStringLiteral("name"), item.name}};
  }
  return list;
}

// With ids "3" and "5" in the list, "5" gives the second item and an unknown "9" gives the first.
BaseModel PersonFormState::itemWithId(const QList<BaseModel>& items, const QString& id) {
  for (const BaseModel& item : items) {
    if (item.id == id) return item;
  }
  return items.isEmpty() ? BaseModel{} : items.first();
}

}  // namespace ktr
