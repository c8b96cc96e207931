#pragma once

#include <QDate>
#include <QString>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "keltrin2/base/open_forms.h"
#include "keltrin2/base/page_state.h"
#include "keltrin2/mode/enrollment/enrollment_utils.h"
#include "keltrin2/mode/enrollment/form_picture.h"
#include "keltrin2/model/base_model.h"
#include "keltrin2/model/user_info.h"

namespace ktr {

// The enrolment screen's state ("/mode/enrollment"): the form an operator enrols new users
// with, one after the other (names, badge, company, role, access group, the address and expiry
// when the profile asks for them, a photo and an identity card's picture), its checks and its
// submission through the app bar's "enroll", and the users enrolled here during the last day.
//
// The form lives as long as the page; only the last choices and badge number survive it, in the
// preferences, so the next enrolment starts on the same choices and the next badge number. While
// it is open it is the one the enrolment key reaches (OpenForms). Demo mode enrols nobody. A
// submission locks the form until it has ended. UI thread only.
class EnrollmentPageState : public PageState, public EnrollmentForm {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  // The form's fields.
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
  Q_PROPERTY(QVariantList roles READ roles NOTIFY listsChanged)
  Q_PROPERTY(QVariantList accessGroups READ accessGroups NOTIFY listsChanged)
  Q_PROPERTY(QString companyId READ companyId NOTIFY formChanged)
  Q_PROPERTY(QString roleId READ roleId NOTIFY formChanged)
  Q_PROPERTY(QString accessGroupId READ accessGroupId NOTIFY formChanged)
  // The pictures' files; empty: none. `pictureRevision` changes with every new picture.
  Q_PROPERTY(QString photoFile READ photoFile NOTIFY picturesChanged)
  Q_PROPERTY(QString idCardFile READ idCardFile NOTIFY picturesChanged)
  Q_PROPERTY(int pictureRevision READ pictureRevision NOTIFY picturesChanged)
  // What the profile shows.
  Q_PROPERTY(bool extendedFields READ extendedFields NOTIFY changed)
  Q_PROPERTY(bool showOcr READ showOcr NOTIFY changed)
  Q_PROPERTY(bool showBarcode READ showBarcode NOTIFY changed)
  Q_PROPERTY(bool displayImages READ displayImages NOTIFY changed)
  Q_PROPERTY(bool genderFilter READ genderFilter NOTIFY changed)
  // The users enrolled here during the last day, newest first: [{name, badge, time, picture,
  // gender}, ...] (the name as the profile orders it, the badge line translated).
  Q_PROPERTY(QVariantList recentUsers READ recentUsers NOTIFY recentChanged)
  Q_PROPERTY(bool submitting READ submitting NOTIFY submittingChanged)

 public:
  explicit EnrollmentPageState(QObject* parent = nullptr);
  ~EnrollmentPageState() override;

  BadgeScanHandlingMode badgeScanHandlingMode() const override { return BadgeScanHandlingMode::handleInChild; }
  Mode getRecordMode() const override { return Mode::enrollment; }
  // A read of the badge-scan stream (the keyboard wedge): its decoded badge number.
  void onBadgeScan(const BadgeScanData& scan) override { setBadgeData(scan, false); }

  // Starts the page base, then the form (the last choices, the lists, the recent enrolments).
  void start();
  void componentComplete() override { start(); }

  // EnrollmentForm, for the flows outside the page; each runs on without being waited for.
  void setBadgeData(const BadgeScanData& read, bool takeRawData) override;
  void submitEnrollment() override;
  // The same, to be waited for.
  QCoro::Task<void> putBadgeData(BadgeScanData read, bool takeRawData);
  QCoro::Task<void> submit();

  QString title() const;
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

  QVariantList companies() const;
  QVariantList roles() const;
  QVariantList accessGroups() const;
  QString companyId() const { return company_.id; }
  QString roleId() const { return role_.id; }
  QString accessGroupId() const { return accessGroup_.id; }

  QString photoFile() const { return photo_.file().value_or(QString()); }
  QString idCardFile() const { return idCard_.file().value_or(QString()); }
  int pictureRevision() const { return pictureRevision_; }

  bool extendedFields() const { return readerProfile().extendedVisitorFields(); }
  bool showOcr() const { return readerProfile().useOcrScan(); }
  bool showBarcode() const { return readerProfile().useBarcode(); }
  bool displayImages() const { return readerProfile().displayImages(); }
  bool genderFilter() const { return readerProfile().enableGenderFilter(); }
  QVariantList recentUsers() const;
  const QList<UserInfo>& recentlyEnrolledUsers() const { return recent_; }
  bool submitting() const { return submitting_; }

  // The operator's choice in a list: "company", "role" or "accessGroup", by the item's id.
  Q_INVOKABLE void choose(const QString& list, const QString& id);
  // A day picked in the date dialog (month 1 to 12).
  void pickDate(const QDate& date);
  Q_INVOKABLE void pickDay(int year, int month, int day) { pickDate(QDate(year, month, day)); }
  // The picture buttons and the frames' icons: the user's photo, else the identity card's.
  Q_INVOKABLE void takePicture(bool userPhoto);
  Q_INVOKABLE void cropPicture(bool userPhoto);
  Q_INVOKABLE void clearPicture(bool userPhoto);
  // The badge row's text recognition and barcode buttons.
  Q_INVOKABLE void scanText();
  Q_INVOKABLE void scanBarcode();
  // The same picture flows, to be waited for.
  QCoro::Task<void> pickImage(bool userPhoto);
  QCoro::Task<void> recrop(bool userPhoto);

  // Empties the form for the next user: the names, the pictures and (with the extended fields)
  // the address but its state and the expiry; the badge number goes up by one. The choices stay.
  void clearFields();
  // The badge field after a submission (enrollment_utils::incrementBadgeNumber).
  void incrementBadgeNumber();
  // Reads the users enrolled here during the last day again.
  void reloadRecentlyEnrolledUsers();

 Q_SIGNALS:
  void formChanged();
  void listsChanged();
  void picturesChanged();
  void recentChanged();
  void submittingChanged();
  // The page takes the keyboard focus from its fields.
  void focusReleased();
  // The page scrolls to its top or to its end.
  void scrollRequested(bool toEnd);

 private:
  void setField(QString& field, const QString& text);
  void tryParseExpirationDate(const QString& text);
  void loadLastEnrollmentData();
  void loadDataFromDatabase();
  QCoro::Task<void> saveLastEnrollmentData();
  void showErrorMessage(const QString& message);
  FormPicture& picture(bool userPhoto) { return userPhoto ? photo_ : idCard_; }
  static QString pictureTitle(bool userPhoto);
  void pictureChanged();
  void setSubmitting(bool submitting);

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
  QList<BaseModel> roles_;
  QList<BaseModel> accessGroups_;
  BaseModel company_{QStringLiteral("-1"), {}};
  BaseModel role_;
  BaseModel accessGroup_;
  FormPicture photo_;
  FormPicture idCard_;
  int pictureRevision_ = 0;
  QList<UserInfo> recent_;
  bool submitting_ = false;
  std::shared_ptr<void> serverStatus_;
};

}  // namespace ktr
