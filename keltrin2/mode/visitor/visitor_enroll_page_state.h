#pragma once

#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "keltrin2/base/open_forms.h"
#include "keltrin2/mode/enrollment/person_form_state.h"
#include "keltrin2/mode/visitor/visitor_utils.h"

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
class VisitorEnrollPageState : public PersonFormState, public VisitorEnrollForm {
  Q_OBJECT
  // The identity document's fields the page opens with (the route's page property "initialData");
  // set before the state starts.
  Q_PROPERTY(QVariantMap initialData READ initialData WRITE setInitialData)
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QString licenseNumber READ licenseNumber WRITE setLicenseNumber NOTIFY formChanged)
  Q_PROPERTY(QString newCompany READ newCompany WRITE setNewCompany NOTIFY formChanged)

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
  const QString& licenseNumber() const { return licenseNumber_; }
  const QString& newCompany() const { return newCompany_; }
  void setLicenseNumber(const QString& text) { setField(licenseNumber_, text); }
  void setNewCompany(const QString& text) { setField(newCompany_, text); }

  // "take_photo", and the photo frame's crop and clear icons.
  Q_INVOKABLE void takePicture();
  Q_INVOKABLE void cropPicture();
  Q_INVOKABLE void clearPicture() { PersonFormState::clearPicture(photo_); }
  // "done".
  Q_INVOKABLE void submitVisitor();
  // The same flows, to be waited for.
  QCoro::Task<void> pickImage();
  QCoro::Task<void> recrop();
  QCoro::Task<void> submit();

 Q_SIGNALS:
  // The badge field takes the focus and the page scrolls to its end: the badge is next.
  void focusBadgeRequested();

 private:
  // The document's fields into the form (initial data, or a read that carries them).
  void applyDocument(const QVariantMap& fields);
  void loadDataFromDatabase();
  QCoro::Task<void> performSubmission();
  // A stored visitor's passage that could not be decided: refused, as the server hears of it.
  UserActivityObject undecidedPassage(const VisitorModel& model, Mode direction, qint64 userId) const;

  QVariantMap initialData_;
  QString licenseNumber_;
  QString newCompany_;
};

}  // namespace ktr
