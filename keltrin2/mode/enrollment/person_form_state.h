#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/base/page_state.h"
#include "keltrin2/mode/enrollment/form_picture.h"
#include "keltrin2/model/base_model.h"

namespace ktr {

// What the forms that register a person at the reader share (the enrolment and the visitor
// registration): the names, the badge, the address, the expiry date and its dialog, the company
// and access-group choices, the photo, and the lock that holds the form while it is submitted.
// The form's texts live here, not in the fields: the page shows them and hands back every change.
// UI thread only.
class PersonFormState : public PageState {
  Q_OBJECT
  Q_PROPERTY(QString firstName READ firstName WRITE setFirstName NOTIFY formChanged)
  Q_PROPERTY(QString lastName READ lastName WRITE setLastName NOTIFY formChanged)
  Q_PROPERTY(QString badgeNo READ badgeNo WRITE setBadgeNo NOTIFY formChanged)
  Q_PROPERTY(QString address1 READ address1 WRITE setAddress1 NOTIFY formChanged)
  Q_PROPERTY(QString address2 READ address2 WRITE setAddress2 NOTIFY formChanged)
  Q_PROPERTY(QString city READ city WRITE setCity NOTIFY formChanged)
  Q_PROPERTY(QString state READ state WRITE setState NOTIFY formChanged)
  Q_PROPERTY(QString zip READ zip WRITE setZip NOTIFY formChanged)
  // "select_date" while no expiry date is set, else the date as "MM/dd/yyyy".
  Q_PROPERTY(QString expirationDateText READ expirationDateText NOTIFY formChanged)
  // The day the date dialog starts on, "yyyy-MM-dd": the expiry date, else today.
  Q_PROPERTY(QString dialogDate READ dialogDate NOTIFY formChanged)
  // The choices ([{id, name}, ...]) and the id of each chosen one.
  Q_PROPERTY(QVariantList companies READ companies NOTIFY listsChanged)
  Q_PROPERTY(QVariantList accessGroups READ accessGroups NOTIFY listsChanged)
  Q_PROPERTY(QString companyId READ companyId NOTIFY formChanged)
  Q_PROPERTY(QString accessGroupId READ accessGroupId NOTIFY formChanged)
  // The photo's file; empty: none. `pictureRevision` changes with every new picture.
  Q_PROPERTY(QString photoFile READ photoFile NOTIFY picturesChanged)
  Q_PROPERTY(int pictureRevision READ pictureRevision NOTIFY picturesChanged)
  // The profile asks for the address (and, on the enrolment, the expiry date).
  Q_PROPERTY(bool extendedFields READ extendedFields NOTIFY changed)
  Q_PROPERTY(bool submitting READ submitting NOTIFY submittingChanged)

 public:
  PersonFormState(Mode mode, QObject* parent);

  const QString& firstName() const { return firstName_; }
  const QString& lastName() const { return lastName_; }
  const QString& badgeNo() const { return badgeNo_; }
  const QString& address1() const { return address1_; }
  const QString& address2() const { return address2_; }
  const QString& city() const { return city_; }
  const QString& state() const { return state_; }
  const QString& zip() const { return zip_; }
  void setFirstName(const QString& text) { setField(firstName_, text); }
  void setLastName(const QString& text) { setField(lastName_, text); }
  void setBadgeNo(const QString& text) { setField(badgeNo_, text); }
  void setAddress1(const QString& text) { setField(address1_, text); }
  void setAddress2(const QString& text) { setField(address2_, text); }
  void setCity(const QString& text) { setField(city_, text); }
  void setState(const QString& text) { setField(state_, text); }
  void setZip(const QString& text) { setField(zip_, text); }
  QString expirationDateText() const;
  const std::optional<QDate>& expirationDate() const { return expirationDate_; }
  QString dialogDate() const;

  QVariantList companies() const { return toVariant(companies_); }
  QVariantList accessGroups() const { return toVariant(accessGroups_); }
  QString companyId() const { return company_.id; }
  QString accessGroupId() const { return accessGroup_.id; }
  QString photoFile() const { return photo_.file().value_or(QString()); }
  int pictureRevision() const { return pictureRevision_; }
  bool extendedFields() const { return readerProfile().extendedVisitorFields(); }
  bool submitting() const { return submitting_; }

  // A day picked in the date dialog; one that differs from the expiry date becomes it.
  void pickDate(const QDate& date);
  Q_INVOKABLE void pickDay(int year, int month, int day) { pickDate(QDate(year, month, day)); }
  // The operator's choice in a list ("company", "accessGroup" and what a form adds), by the
  // item's id.
  Q_INVOKABLE virtual void choose(const QString& list, const QString& id);

 Q_SIGNALS:
  void formChanged();
  void listsChanged();
  void picturesChanged();
  void submittingChanged();
  // The page takes the keyboard focus from its fields.
  void focusReleased();

 protected:
  void setField(QString& field, const QString& text);
  // An identity document's expiry, however it was written; a text no pattern reads changes
  // nothing.
  void tryParseExpirationDate(const QString& text);
  void setSubmitting(bool submitting);
  // A new picture taken and cropped under `title` into `picture`, or the held one cropped again.
  QCoro::Task<void> pickPicture(FormPicture& picture, QString title);
  QCoro::Task<void> recropPicture(FormPicture& picture, QString title);
  void clearPicture(FormPicture& picture);

  static QVariantList toVariant(const QList<BaseModel>& items);
  // The first item of `items` with `id`, else the first item, else an empty one.
  static BaseModel itemWithId(const QList<BaseModel>& items, const QString& id);

  QString firstName_;
  QString lastName_;
  QString badgeNo_;
  QString address1_;
  QString address2_;
  QString city_;
  QString state_;
  QString zip_;
  std::optional<QDate> expirationDate_;
  QList<BaseModel> companies_;
  QList<BaseModel> accessGroups_;
  BaseModel company_;
  BaseModel accessGroup_;
  FormPicture photo_;

 private:
  int pictureRevision_ = 0;
  bool submitting_ = false;
};

}  // namespace ktr
