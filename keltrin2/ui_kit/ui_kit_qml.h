#pragma once

class QQmlEngine;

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

}  // namespace ktr
