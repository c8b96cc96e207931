#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "keltrin2/base/page_state.h"

namespace ktr {

// The credential entry (route "/credential_validation"), shown once the server no longer accepts
// the reader's device credential: a login of the server and its password enrol the reader again
// under its GUID and name, and on success the reader returns to its start-up screen with its data
// as they are.
//
// One enrolment at a time: the submit counts as validating from the moment it is accepted, before
// the reader's identity is looked up, so a second press never sends a second enrolment. The
// password goes to the enrolment only: it is never logged, kept in a property or stored.
// Back leads to the settings behind the settings password while the re-entry is due, else it
// simply closes the screen. UI thread only.
class CredentialValidationPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(bool passwordHidden READ passwordHidden NOTIFY passwordHiddenChanged)
  Q_PROPERTY(bool validating READ isValidating NOTIFY validatingChanged)
  // The loader's text while the server is asked; empty when no loader shows.
  Q_PROPERTY(QString progressText READ progressText NOTIFY progressTextChanged)
  // The submit button's text key: "validating" while validating, else "submit".
  Q_PROPERTY(QString submitKey READ submitKey NOTIFY validatingChanged)

 public:
  explicit CredentialValidationPageState(QObject* parent = nullptr);
  ~CredentialValidationPageState() override;

  Mode getRecordMode() const override { return Mode::settings; }
  void componentComplete() override;

  bool passwordHidden() const { return passwordHidden_; }
  Q_INVOKABLE void togglePasswordHidden();
  bool isValidating() const { return validating_; }
  QString progressText() const { return progressText_; }
  QString submitKey() const;

  // The submit button: the fields as typed (not trimmed).
  Q_INVOKABLE void submit(const QString& login, const QString& password);
  // The back arrow.
  Q_INVOKABLE void back();
  QCoro::Task<void> backToSettings();

 Q_SIGNALS:
  void passwordHiddenChanged();
  void validatingChanged();
  void progressTextChanged();
  // The enrolment ended without success: the page takes the keyboard focus off its fields.
  void refused();

 private:
  static QCoro::Task<void> connectDevice(QPointer<CredentialValidationPageState> self, QString login, QString password);
  void setValidating(bool validating);
  void setProgressText(const QString& text);

  bool passwordHidden_ = true;
  bool validating_ = false;
  QString progressText_;
};

}  // namespace ktr
