#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace keltrin::testing {

// The picture of a window that was never shown. Qt's scene graph keeps the textures it makes for
// such a picture (a photo's, a raised control's layer) in its render context, which a window that
// never showed does not clean up as it goes: that memory is Qt's to keep, not a leak of the
// program, so the leak check leaves what the grab allocates alone.
inline QImage hiddenWindowPicture(QQuickWindow& window) {
#if defined(__SANITIZE_ADDRESS__)
  const __lsan::ScopedDisabler keptByQtsSceneGraph;
#endif
  return window.grabWindow();
}

// Whether a picture under `item` is still being decoded: an Image with asynchronous loading
// (status Image.Loading) leaves its frame empty until its picture arrives.
inline bool picturesLoading(QQuickItem* item) {
  if (!item) return false;
  if (item->isVisible() && item->inherits("QQuickImageBase") && item->property("status").toInt() == 2) return true;
  for (QQuickItem* child : item->childItems()) {
    if (picturesLoading(child)) return true;
  }
  return false;
}

// The picture of a window kept hidden, as the same window would show once shown. A hidden window
// lays its items out only when it is asked for a picture: a picture whose size the layout changes
// then starts decoding again at its new size, and a window that is shown draws it a moment later,
// while the picture taken at once would show its empty frame. So pictures are taken until one
// is taken with nothing left to decode (at most `limitMs`), and never fewer than two: Qt Quick's
// software renderer draws a layer (a raised Material control's picture) from the frame before.
inline QImage settledWindowPicture(QQuickWindow& window, int limitMs = 5000) {
  QElapsedTimer clock;
  clock.start();
  QImage picture = hiddenWindowPicture(window);
  for (;;) {
    while (picturesLoading(window.contentItem()) && clock.elapsed() < limitMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    picture = hiddenWindowPicture(window);
    if (!picturesLoading(window.contentItem()) || clock.elapsed() >= limitMs) return picture;
  }
}

}  // namespace keltrin::testing
