/*
 * Makes the two capture pages openable by name: it loads the resource sets they use, gives QML
 * their state types under Keltrin 1.0, and maps each page name to the QML file of the same name.
 */
#include "keltrin2/incident_capture/incident_capture_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "guard_tour_feature/presentation/guard_tour_qml.h"
#include "keltrin2/incident_capture/capture_screens.h"
#include "keltrin2/navigation/navigator.h"

// Q_INIT_RESOURCE cannot be expanded inside a namespace, so it has a function of its own out here.
static void initIncidentCaptureResources() { Q_INIT_RESOURCE(incident_capture); }

namespace ktr {

void registerIncidentCaptureScreens() {
  static const bool registered = [] {
    initIncidentCaptureResources();
    // The package's icons.
    gt::initGuardTourQmlResources();
    qmlRegisterType<PhotoCaptureScreenState>("Keltrin", 1, 0, "PhotoCaptureScreenState");
    qmlRegisterType<VideoRecordingScreenState>("Keltrin", 1, 0, "VideoRecordingScreenState");
    return true;
  }();
  Q_UNUSED(registered);
  for (const char* screen : {"PhotoCaptureScreen", "VideoRecordingScreen"}) {
    const QString name = QString::fromLatin1(screen);
    Navigator::registerScreen(name, QUrl(QStringLiteral("qrc:/keltrin/incident_capture/") + name + QStringLiteral(".qml")));
  }
}

}  // namespace ktr
