#pragma once

#include <QObject>
#include <QPointer>

#include "keltrin2/model/badge_scan_data.h"

namespace ktr {

// What the flows outside the enrolment form do with it while it is open: the app bar's "enroll"
// submits it, and the camera barcode and document scans of the enrolment mode put their reads
// into it as they came (takeRawData true).
class EnrollmentForm {
 public:
  virtual ~EnrollmentForm() = default;
  virtual void setBadgeData(const BadgeScanData& read, bool takeRawData) = 0;
  virtual void submitEnrollment() = 0;
};

// What the flows outside the visitor registration do with it while it is open: the camera
// barcode and document scans of the visitor mode hand it their reads.
class VisitorEnrollForm {
 public:
  virtual ~VisitorEnrollForm() = default;
  virtual void onBadgeScan(const BadgeScanData& read) = 0;
};

// A process-wide key of a form's state: the form's page attaches its state when it starts and
// detaches it when it goes, and whoever holds the key reaches the form that is open, if any. A
// state that goes without detaching is forgotten all the same (the key watches its QObject).
// When two pages of a form live at once (one taking the other's place), the last one attached
// holds the key, and the other's detach leaves it be. UI thread only.
template <class Form>
class GlobalFormKey {
 public:
  // The open form; null while none is open.
  Form* currentState() const { return owner_ ? form_ : nullptr; }
  void attach(QObject* owner, Form* form) {
    owner_ = owner;
    form_ = form;
  }
  void detach(const QObject* owner) {
    if (owner_ == owner) {
      owner_ = nullptr;
      form_ = nullptr;
    }
  }

 private:
  QPointer<QObject> owner_;
  Form* form_ = nullptr;
};

// The keys of the forms that other flows reach while they are open.
struct OpenForms {
  // The enrolment form ("/mode/enrollment").
  static GlobalFormKey<EnrollmentForm>& enrollmentPageKey();
  // The visitor registration ("/mode/visitor").
  static GlobalFormKey<VisitorEnrollForm>& visitorEnrollPageKey();
};

}  // namespace ktr
