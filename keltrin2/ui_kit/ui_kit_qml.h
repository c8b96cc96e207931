#pragma once

class QQmlEngine;
class QUrl;
class QQuickWindow;

namespace ktr {

// Makes the kit's C++ side known to QML under `Keltrin` 1.0: the singletons `Theme` and
// `KitRules`, and the element states UserPhotoState, CustomLogoState, VolumeControllerState.
// The kit's QML elements themselves are imported as a folder:
//   import Keltrin
//   import "qrc:/keltrin/ui_kit"
// The start-up calls it before the root loads; a test or tool that loads the kit calls it first.
// Idempotent.
void registerUiKitQmlTypes();

// The image providers the kit's elements draw with ("photo", "logo", "tinted"), on `engine`.
void addUiKitImageProviders(QQmlEngine& engine);

// Where Qt Quick draws in software (no shaders), Material's raised controls load the kit's own
// elevation effect (SoftwareElevation.qml) on `engine` instead of Material's shader one, which
// that renderer leaves undrawn; controls show no hover highlight (Material's is misdrawn there);
// and `window`, when given (the one the engine's screens show in), draws one more frame after
// each so that raised controls show their last state. Nothing changes under a GPU renderer.
// Returns whether it was installed. Idempotent per engine and window.
bool keepMaterialLookInSoftware(QQmlEngine& engine, QQuickWindow* window = nullptr);

// The address `url` is loaded from under the software renderer: Material's elevation effect is
// the kit's; every other address is itself.
QUrl softwareRendererQmlUrl(const QUrl& url);

}  // namespace ktr
