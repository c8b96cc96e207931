#pragma once

#include <QString>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "keltrin2/base/open_forms.h"
#include "keltrin2/mode/enrollment/enrollment_utils.h"
#include "keltrin2/mode/enrollment/person_form_state.h"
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
class EnrollmentPageState : public PersonFormState, public EnrollmentForm {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  // The roles to choose from ([{id, name}, ...]) and the chosen one's id.
  Q_PROPERTY(QVariantList roles READ roles NOTIFY listsChanged)
  Q_PROPERTY(QString roleId READ roleId NOTIFY formChanged)
  // The identity card's picture; empty: none.
  Q_PROPERTY(QString idCardFile READ idCardFile NOTIFY picturesChanged)
  // What the profile shows.
  Q_PROPERTY(bool showOcr READ showOcr NOTIFY changed)
  Q_PROPERTY(bool showBarcode READ showBarcode NOTIFY changed)
  Q_PROPERTY(bool displayImages READ displayImages NOTIFY changed)
  Q_PROPERTY(bool genderFilter READ genderFilter NOTIFY changed)
  // The users enrolled here during the last day, newest first: [{name, badge, time, picture,
  // gender}, ...] (the name as the profile orders it, the badge line translated).
  Q_PROPERTY(QVariantList recentUsers READ recentUsers NOTIFY recentChanged)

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
  QVariantList roles() const { return toVariant(roles_); }
  QString roleId() const { return role_.id; }
  QString idCardFile() const { return idCard_.file().value_or(QString()); }
  bool showOcr() const { return readerProfile().useOcrScan(); }
  bool showBarcode() const { return readerProfile().useBarcode(); }
  bool displayImages() const { return readerProfile().displayImages(); }
  bool genderFilter() const { return readerProfile().enableGenderFilter(); }
  QVariantList recentUsers() const;
  const QList<UserInfo>& recentlyEnrolledUsers() const { return recent_; }

  // Also "role".
  void choose(const QString& list, const QString& id) override;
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
  // Reads the companies, roles and access groups again, keeping the choices they still hold.
  void reloadLists();

 Q_SIGNALS:
  void recentChanged();
  // The page scrolls to its top or to its end.
  void scrollRequested(bool toEnd);

 private:
  void loadLastEnrollmentData();
  void loadDataFromDatabase();
  QCoro::Task<void> saveLastEnrollmentData();
  void showErrorMessage(const QString& message);
  FormPicture& picture(bool userPhoto) { return userPhoto ? photo_ : idCard_; }
  static QString pictureTitle(bool userPhoto);

  QList<BaseModel> roles_;
  BaseModel role_;
  FormPicture idCard_;
  QList<UserInfo> recent_;
  std::shared_ptr<void> serverStatus_;
};

}  // namespace ktr
