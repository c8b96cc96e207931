/*
 * Holds one static key per form type, built on first use and shared by callers.
 */
#include "keltrin2/base/open_forms.h"

namespace ktr {

GlobalFormKey<EnrollmentForm>& OpenForms::enrollmentPageKey() {
  static GlobalFormKey<EnrollmentForm> key;
  return key;
}

GlobalFormKey<VisitorEnrollForm>& OpenForms::visitorEnrollPageKey() {
  static GlobalFormKey<VisitorEnrollForm> key;
  return key;
}

}  // namespace ktr
