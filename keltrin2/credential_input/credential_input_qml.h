#pragma once

namespace ktr {

// The credential inputs' screens made known to QML and the Navigator: the camera barcode
// scanner, the camera text recognition, the scanner sled's settings and the name chooser.
// Idempotent.
void registerCredentialInputScreens();
// Points the page base's and the navigation's hooks at the credential inputs: the camera check,
// the barcode and document scans, the licence parser, the name look-up and the sled's trigger.
// The start-up calls it.
void connectCredentialInputHooks();

}  // namespace ktr
