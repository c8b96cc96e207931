#pragma once

namespace ktr {

// Makes the page base known to QML under `Keltrin` 1.0: PageState (made by each page's own state
// class), PageFrameState and the singleton GPSLocationAwayNotifier. The frame itself is imported
// as a folder:
//   import Keltrin
//   import "qrc:/keltrin/base"
// The start-up calls it before the root loads; a test or tool that loads a page calls it first.
// Idempotent.
void registerPageQmlTypes();

}  // namespace ktr
