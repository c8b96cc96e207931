#pragma once

#include <QDate>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/base/open_forms.h"
#include "keltrin2/base/page_state.h"
#include "keltrin2/mode/enrollment/form_picture.h"
#include "keltrin2/mode/visitor/visitor_utils.h"
#include "keltrin2/model/base_model.h"

namespace ktr {

// The visitor registration's state ("/mode/visitor", and the visitor button of the scanning
// pages): a visitor unknown to the reader, usually from an identity document's fields, completed
// with company, access group and badge, is stored as a local visitor; the first passage is then
// decided at once, in the direction of the page's route argument (a Mode; entry without one), and
// shown by the result screen in this page's place. The server learns the visitor and the passage
// from one "ACCESS" activity.
//
// While it is open it is the form the visitor key reaches (OpenForms). A submission locks the
// form until it has ended. UI thread only.
class VisitorEnrollPageState : public PageState, public VisitorEnrollForm {
  Q_OBJECT
  // The identity document's fields the page opens with (the route's page property "initialData");
  // set before the state starts.
  Q_PROPERTY(QVariantMap initialData READ initialData WRITE setInitialData)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString firstName READ firstName WRITE setFirstName NOTIFY formChanged)
  Q_PROPERTY(QString lastName READ lastName WRITE setLastName NOTIFY formChanged)
  Q_PROPERTY(QString licenseNumber READ licenseNumber WRITE setLicenseNumber NOTIFY formChanged)
  Q_PROPERTY(QString newCompany READ newCompany WRITE setNewCompany NOTIFY formChanged)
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
  Q_PROPERTY(QVariantList companies READ companies NOTIFY listsChanged)
  Q_PROPERTY(QVariantList accessGroups READ accessGroups NOTIFY listsChanged)
  Q_PROPERTY(QString companyId READ companyId NOTIFY formChanged)
  Q_PROPERTY(QString accessGroupId READ accessGroupId NOTIFY formChanged)
  Q_PROPERTY(QString photoFile READ photoFile NOTIFY picturesChanged)
  Q_PROPERTY(int pictureRevision READ pictureRevision NOTIFY picturesChanged)
  Q_PROPERTY(bool extendedFields READ extendedFields NOTIFY changed)
  Q_PROPERTY(bool submitting READ submitting NOTIFY submittingChanged)

 public:
  explicit VisitorEnrollPageState(QObject* parent = nullptr);
  ~VisitorEnrollPageState() override;

  BadgeScanHandlingMode badgeScanHandlingMode() const override;
  Mode getRecordMode() const override { return Mode::visitor; }
  // Every read the page takes; also the flows outside the page (VisitorEnrollForm). Runs on
  // without being waited for.
  void onBadgeScan(const BadgeScanData& read) override;
  // The same, to be waited for.
  QCoro::Task<void> takeBadgeScan(BadgeScanData read);

  // Starts the page base, then the form: the document's fields, the direction, the lists.
  void start();
  void componentComplete() override { start(); }

  const QVariantMap& initialData() const { return initialData_; }
  void setInitialData(const QVariantMap& data) { initialData_ = data; }
  // The direction the first passage is recorded in.
  Mode direction() const { return mode(); }

  QString title() const;
  const QString& firstName() const { return firstName_; }
  const QString& lastName() const { return lastName_; }
  const QString& licenseNumber() const { return licenseNumber_; }
  const QString& newCompany() const { return newCompany_; }
  const QString& badgeNo() const { return badgeNo_; }
  const QString& address1() const { return address1_; }
  const QString& address2() const { return address2_; }
  const QString& city() const { return city_; }
  const QString& state() const { return state_; }
  const QString& zip() const { return zip_; }
  void setFirstName(const QString& text) { setField(firstName_, text); }
  void setLastName(const QString& text) { setField(lastName_, text); }
  void setLicenseNumber(const QString& text) { setField(licenseNumber_, text); }
  void setNewCompany(const QString& text) { setField(newCompany_, text); }
  void setBadgeNo(const QString& text) { setField(badgeNo_, text); }
  void setAddress1(const QString& text) { setField(address1_, text); }
  void setAddress2(const QString& text) { setField(address2_, text); }
  void setCity(const QString& text) { setField(city_, text); }
  void setState(const QString& text) { setField(state_, text); }
  void setZip(const QString& text) { setField(zip_, text); }
  QString expirationDateText() const;
  const std::optional<QDate>& expirationDate() const { return expirationDate_; }
  QString dialogDate() const;

  QVariantList companies() const;
  QVariantList accessGroups() const;
  QString companyId() const { return company_.id; }
  QString accessGroupId() const { return accessGroup_.id; }
  QString photoFile() const { return photo_.file().value_or(QString()); }
  int pictureRevision() const { return pictureRevision_; }
  bool extendedFields() const { return readerProfile().extendedVisitorFields(); }
  bool submitting() const { return submitting_; }

  // The operator's choice in a list: "company" or "accessGroup", by the item's id.
  Q_INVOKABLE void choose(const QString& list, const QString& id);
  // A day picked in the date dialog (month 1 to 12).
  void pickDate(const QDate& date);
  Q_INVOKABLE void pickDay(int year, int month, int day) { pickDate(QDate(year, month, day)); }
  // "take_photo", and the photo frame's crop and clear icons.
  Q_INVOKABLE void takePicture();
  Q_INVOKABLE void cropPicture();
  Q_INVOKABLE void clearPicture();
  // "done".
  Q_INVOKABLE void submitVisitor();
  // The same flows, to be waited for.
  QCoro::Task<void> pickImage();
  QCoro::Task<void> recrop();
  QCoro::Task<void> submit();

 Q_SIGNALS:
  void formChanged();
  void listsChanged();
  void picturesChanged();
  void submittingChanged();
  // The page takes the keyboard focus from its fields.
  void focusReleased();
  // The badge field takes the focus and the page scrolls to its end: the badge is next.
  void focusBadgeRequested();

 private:
  void setField(QString& field, const QString& text);
  // The document's fields into the form (initial data, or a read that carries them).
  void applyDocument(const QVariantMap& fields);
  void tryParseExpirationDate(const QString& text);
  void loadDataFromDatabase();
  QCoro::Task<void> performSubmission();
  void setSubmitting(bool submitting);

  QVariantMap initialData_;
  QString firstName_;
  QString lastName_;
  QString licenseNumber_;
  QString newCompany_;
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
  int pictureRevision_ = 0;
  bool submitting_ = false;
};

}  // namespace ktr
