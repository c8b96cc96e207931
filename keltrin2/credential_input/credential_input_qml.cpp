/*
 * Wires the credential inputs into the rest of the program: page types and page files for QML and
 * the Navigator, and function hooks through which the page base and the navigation reach the
 * scanners, the licence parser and the name look-up. The hooks are plain assignments, so
 * connecting again replaces the earlier ones with the same functions.
 */
#include "keltrin2/credential_input/credential_input_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/base/page_hooks.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/credential_input/camera_pages.h"
#include "keltrin2/credential_input/grabba_listener.h"
#include "keltrin2/credential_input/grabba_settings_page_state.h"
#include "keltrin2/credential_input/handheld_bridges.h"
#include "keltrin2/credential_input/identity_document_service.h"
#include "keltrin2/credential_input/name_disambiguation_page_state.h"
#include "keltrin2/credential_input/name_lookup_flow.h"
#include "keltrin2/credential_input/scan_options.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "keltrin2/navigation/navigator.h"

// Outside any namespace: the resource initialiser is declared where it is called.
static void initCredentialInputResources() { Q_INIT_RESOURCE(credential_input); }

namespace ktr {

namespace {

// Drops the bool answer, so the call can be detached as a void task; a failed call has already
// been reported by invoke.
QCoro::Task<void> triggerSledProxcard() {
  QCoro::Task<bool> calling = GrabbaListener::invoke(grabba_channel::kTriggerProxcard);
  co_await std::move(calling);
}

}  // namespace

void registerCredentialInputScreens() {
  // The static's initialiser runs once per process, so the resources and QML types are registered
  // on the first call and skipped afterwards. The page URLs below point into those resources.
  static const bool registered = [] {
    initCredentialInputResources();
    qRegisterMetaType<NameDisambiguationArguments>();
    qmlRegisterType<BarcodeScannerPageState>("Keltrin", 1, 0, "BarcodeScannerPageState");
    qmlRegisterType<OcrScanPageState>("Keltrin", 1, 0, "OcrScanPageState");
    qmlRegisterType<GrabbaSettingsPageState>("Keltrin", 1, 0, "GrabbaSettingsPageState");
    qmlRegisterType<NameDisambiguationPageState>("Keltrin", 1, 0, "NameDisambiguationPageState");
    return true;
  }();
  Q_UNUSED(registered);
  // Again on every call: a test may have replaced a page by a stand-in of its own.
  const auto page = [](const char* screen, const char* file) {
    Navigator::registerScreen(QString::fromLatin1(screen),
                              QUrl(QStringLiteral("qrc:/keltrin/credential_input/") + QString::fromLatin1(file)));
  };
  page("BarcodeScannerPage", "BarcodeScannerPage.qml");
  page("OCRScanPage", "OCRScanPage.qml");
  page("GrabbaSettings", "GrabbaSettings.qml");
  page("NameDisambiguationPage", "NameDisambiguationPage.qml");
}

void connectCredentialInputHooks() {
  // The camera is looked up when the hook runs, not when it is set, so one installed later is the
  // one asked.
  NavigationHooks::instance().isCameraAvailable = []() -> QCoro::Task<bool> {
    return CameraDevice::current().isAvailable();
  };
  PageHooks& hooks = PageHooks::instance();
  hooks.doBarcodeScan = &scan_options::doBarcodeScan;
  hooks.doMultiScan = &scan_options::doMultiScan;
  hooks.parseIdentityDocument = &IdentityDocumentService::parseForPage;
  hooks.handleNameBasedLookup = &name_lookup::handleNameBasedLookup;
  hooks.triggerSledRead = [] { detach(triggerSledProxcard()); };
}

}  // namespace ktr
