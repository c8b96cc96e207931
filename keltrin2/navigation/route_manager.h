#pragma once

#include <QLatin1String>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <optional>

#include "keltrin2/navigation/navigator.h"
#include "ktr_server_sync/helpers/mode.h"

namespace ktr {

// The routes of the application, as code names them.
namespace routes {
inline constexpr QLatin1String kSetup{"/setup"};
inline constexpr QLatin1String kApprovalWaiting{"/approval_waiting"};
inline constexpr QLatin1String kEntryExit{"/mode/entry_exit"};
inline constexpr QLatin1String kAutoEntryExit{"/mode/auto_entry_exit"};
inline constexpr QLatin1String kMuster{"/mode/muster"};
inline constexpr QLatin1String kEventsSelection{"/mode/events_selection"};
inline constexpr QLatin1String kEnrollment{"/mode/enrollment"};
inline constexpr QLatin1String kVerification{"/mode/verification"};
inline constexpr QLatin1String kVisitor{"/mode/visitor"};
inline constexpr QLatin1String kMultiUserEntryExit{"/mode/multi-user_entry_exit"};
inline constexpr QLatin1String kLiveValidation{"/mode/live_validation"};
inline constexpr QLatin1String kOndrel{"/mode/ondrel"};
inline constexpr QLatin1String kGuardTour{"/mode/guard_tour"};
inline constexpr QLatin1String kCheckpoint{"/mode/checkpoint"};
inline constexpr QLatin1String kSettings{"/settings"};
inline constexpr QLatin1String kErrorLog{"/error_log"};
inline constexpr QLatin1String kDoor{"/door"};
inline constexpr QLatin1String kZone{"/zone"};
inline constexpr QLatin1String kBarcode{"/barcode"};
inline constexpr QLatin1String kUserValidation{"/user_validation"};
inline constexpr QLatin1String kGrabbaSettings{"/grabba_settings"};
inline constexpr QLatin1String kLogin{"/login"};
inline constexpr QLatin1String kCredentialValidation{"/credential_validation"};
inline constexpr QLatin1String kLockScreen{"/lock_screen"};
inline constexpr QLatin1String kChooseLanguage{"/choose_language"};
// Pages the incident form pushes and waits on: each closes with the path of the file to attach
// (a QString), or nothing.
inline constexpr QLatin1String kIncidentPhotoCapture{"/incident/photo_capture"};
inline constexpr QLatin1String kIncidentVideoRecording{"/incident/video_recording"};
inline constexpr QLatin1String kIncidentVideoTrimmer{"/incident/video_trimmer"};
}  // namespace routes

// Entry of the side drawer's mode list: the translated mode name and the route it opens.
struct NavigatorRoute {
  QString title;
  QString routeName;
  friend bool operator==(const NavigatorRoute&, const NavigatorRoute&) = default;
};

// The route table and the rules that turn the reader profile, the current mode or the reader's
// state into a route. UI thread only.
class RouteManager {
 public:
  // The routes, in the order of the table: the 25 of the modes and settings, then the incident
  // form's pages.
  static const QStringList& routeNames();
  static bool isRoute(const QString& name);
  // The screen of a route with what it starts with; nothing for a name that is not a route.
  // `argument` is the route argument the page receives.
  static std::optional<ScreenRequest> getRouteFromName(const QString& name, const QVariant& argument = {});

  // The start-up modes of the reader profile and their routes, 17 in their order.
  static const QList<QPair<QString, QString>>& ktrInitialRoutes();
  // The route of a start-up mode; empty for a mode the map does not hold.
  static QString initialRouteOf(const QString& startupMode);

  // The route of the profile's start-up mode (or, without one, of the local "Default" profile's);
  // sets the reader's direction when the mode is a known one.
  static QCoro::Task<QString> getInitialRouteFromDb();
  static QString startupRoute();
  // The home route of a mode; a mode without one gives getInitialRouteFromDb.
  static QCoro::Task<QString> getRouteFromCurrentMode(Mode mode);
  static QString homeRouteOf(Mode mode);

  // What a reader shows that is about to read on `route` (its start-up route, or the screen of a
  // mode): outside demo mode the login screen while the profile asks for an operator and nobody
  // is logged in, and over it the lock screen while the lock is on and has not been swiped open
  // since it last showed. Held back, the route leaves its mode as the current mode: the login
  // leads there, and the operator's badge is read in it. Every way into a reading mode (start-up,
  // setup, credential re-entry, unlocking, a way back that finds no page) takes this decision.
  static QString readingRoute(const QString& route);
  // The lock screen showed, and was swiped open: the lock is due again only once it shows again
  // (its preference stays on, for the next start of the program).
  static void noteLockShown();
  static void noteUnlocked();
  // Forgets an unlocking, as in a new process: for tests.
  static void resetForTests();
  // Sets Model.currentMode from the first fragment of the route it knows; others leave it.
  static void setCurrentModeFromRoute(const QString& route);

  // Which page opens first, with what goes with it (the demo session, the server link).
  static QCoro::Task<QString> determineInitialRouteName();

  // The page that stands for a decided route the table lacks: the guard-tour start-up names open
  // the guard-tour screen, anything else (a failed decision's "/") the reader setup.
  static QString routeForDecidedName(const QString& name);
};

}  // namespace ktr
