/*
 * Makes the mode screens known to QML and to the navigator, and wires the app bar's enrolment
 * action. The state classes become types of the QML module Keltrin 1.0, and the page names are
 * mapped to QML files under qrc:/keltrin/mode/. registerModeScreens() has to run before one of
 * these pages is opened by name or a QML file using these types is loaded; connectModeHooks() does
 * not depend on it.
 */
#include "keltrin2/mode/mode_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/base/open_forms.h"
#include "keltrin2/base/page_hooks.h"
#include "keltrin2/mode/door/set_door_page_state.h"
#include "keltrin2/mode/enrollment/enrollment_page_state.h"
#include "keltrin2/mode/entry_exit/deferred_door_selector_page_state.h"
#include "keltrin2/mode/entry_exit/entry_exit_page_state.h"
#include "keltrin2/mode/events/events_page_state.h"
#include "keltrin2/mode/events/events_selection_page_state.h"
#include "keltrin2/mode/guard_tour/guard_tour_qml.h"
#include "keltrin2/mode/live_validation/live_validation_page_state.h"
#include "keltrin2/mode/live_validation/live_validation_result_page_state.h"
#include "keltrin2/mode/multi_user/multi_user_entry_exit_page_state.h"
#include "keltrin2/mode/multi_user/multi_users_history_page_state.h"
#include "keltrin2/mode/ondrel/ondrel_page_state.h"
#include "keltrin2/mode/vehicle_entry_exit/vehicle_entry_exit_page_state.h"
#include "keltrin2/mode/verification/verification_page_state.h"
#include "keltrin2/mode/visitor/visitor_enroll_page_state.h"
#include "keltrin2/mode/zone/set_zone_page_state.h"
#include "keltrin2/navigation/navigator.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initModeResources() { Q_INIT_RESOURCE(mode); }

namespace ktr {

// The static's initialiser runs on the first call only, so the resources and types are set up once
// however often this is called. A new screen needs both its type here and its name below.
void registerModeScreens() {
  static const bool registered = [] {
    initModeResources();
    qmlRegisterType<EntryExitPageState>("Keltrin", 1, 0, "EntryExitPageState");
    qmlRegisterType<SetDoorPageState>("Keltrin", 1, 0, "SetDoorPageState");
    qmlRegisterType<VerificationPageState>("Keltrin", 1, 0, "VerificationPageState");
    qmlRegisterType<SetZonePageState>("Keltrin", 1, 0, "SetZonePageState");
    qmlRegisterType<EventsSelectionPageState>("Keltrin", 1, 0, "EventsSelectionPageState");
    qmlRegisterType<EventsPageState>("Keltrin", 1, 0, "EventsPageState");
    qmlRegisterType<EnrollmentPageState>("Keltrin", 1, 0, "EnrollmentPageState");
    qmlRegisterType<VisitorEnrollPageState>("Keltrin", 1, 0, "VisitorEnrollPageState");
    qmlRegisterType<OndrelPageState>("Keltrin", 1, 0, "OndrelPageState");
    qmlRegisterType<DeferredDoorSelectorPageState>("Keltrin", 1, 0, "DeferredDoorSelectorPageState");
    qmlRegisterType<VehicleEntryExitPageState>("Keltrin", 1, 0, "VehicleEntryExitPageState");
    qmlRegisterType<LiveValidationPageState>("Keltrin", 1, 0, "LiveValidationPageState");
    qmlRegisterType<LiveValidationResultPageState>("Keltrin", 1, 0, "LiveValidationResultPageState");
    qmlRegisterType<MultiUserEntryExitPageState>("Keltrin", 1, 0, "MultiUserEntryExitPageState");
    qmlRegisterType<MultiUsersHistoryPageState>("Keltrin", 1, 0, "MultiUsersHistoryPageState");
    return true;
  }();
  Q_UNUSED(registered);
  // Again on every call: a test may have replaced a page by a stand-in of its own.
  Navigator::registerScreen(QStringLiteral("EntryExitPage"), QUrl(QStringLiteral("qrc:/keltrin/mode/EntryExitPage.qml")));
  Navigator::registerScreen(QStringLiteral("SetDoorPage"), QUrl(QStringLiteral("qrc:/keltrin/mode/SetDoorPage.qml")));
  // The name serves both as the navigator's key and as the file name, so EventsPage leads to
  // qrc:/keltrin/mode/EventsPage.qml. A name added here must match its file exactly, as resource
  // paths are case-sensitive.
  for (const char* screen : {"VerificationPage", "SetZonePage", "EventsSelectionPage", "EventsPage", "EnrollmentPage",
                             "VisitorEnrollPage", "OndrelPage", "DeferredDoorSelectorPage",
                             "VehicleEntryExitPage", "LiveValidationPage", "LiveValidationResultPage",
                             "MultiUserEntryExitPage", "MultiUsersHistoryPage"}) {
    const QString name = QString::fromLatin1(screen);
    Navigator::registerScreen(name, QUrl(QStringLiteral("qrc:/keltrin/mode/") + name + QStringLiteral(".qml")));
  }
  registerGuardTourScreens();
}

// Installs a callback and submits nothing yet; a second call just assigns the same callback again.
void connectModeHooks() {
  // The app bar's "enroll" submits whichever enrolment form is open.
  PageHooks::instance().submitEnrollment = [] {
    // The form is looked up when the action is triggered, so the hook keeps no pointer to a form
    // that has since closed. With a null result nothing is submitted.
    if (EnrollmentForm* form = OpenForms::enrollmentPageKey().currentState()) form->submitEnrollment();
  };
}

}  // namespace ktr
