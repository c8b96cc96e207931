/*
 * Builds a configurable sample page for tests and makes it known to QML and the Navigator, so that
 * a screen request for "FrameSamplePage" can find it.
 */
#include "keltrin2/base/testing/sample_page_state.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/base/page_qml.h"
#include "keltrin2/navigation/navigator.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initPageTestingResources() { Q_INIT_RESOURCE(page_testing); }

namespace ktr::page_testing {

// The cast picks the mixin's PageState constructor; a plain *this is also an EntryExitMixin and
// could mean a copy.
SamplePageState::SamplePageState(QObject* parent)
    : PageState(Mode::entry, parent), EntryExitMixin(static_cast<PageState&>(*this)) {}

SamplePageState::SamplePageState(Mode mode, BadgeScanHandlingMode handling, std::optional<Mode> recordMode)
    : PageState(mode), EntryExitMixin(static_cast<PageState&>(*this)), handling_(handling), recordMode_(recordMode) {}

void registerFrameSampleScreen() {
  static const bool registered = [] {
    registerPageQmlTypes();
    initPageTestingResources();
    qmlRegisterType<SamplePageState>("Keltrin.Testing", 1, 0, "SamplePageState");
    return true;
  }();
  Q_UNUSED(registered);
  // Runs on every call, unlike the block above.
  Navigator::registerScreen(QStringLiteral("FrameSamplePage"),
                            QUrl(QStringLiteral("qrc:/keltrin/base/testing/FrameSamplePage.qml")));
}

}  // namespace ktr::page_testing
