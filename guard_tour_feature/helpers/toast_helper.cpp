/*
 * Relays toast texts as a signal from one helper, created on first use.
 */
#include "guard_tour_feature/helpers/toast_helper.h"

namespace gt {

ToastHelper& ToastHelper::instance() {
  static ToastHelper helper;
  return helper;
}

void ToastHelper::showToast(const QString& message) { Q_EMIT toastRequested(message); }

}  // namespace gt
