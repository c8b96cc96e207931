#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>

class QQuickItem;
class QQuickWindow;

namespace ktr {

class KtrRawKeyboardListenerItem;

// Watches the window until the first page the start-up decided is on screen and takes reads, and
// says so in the logging category "keltrin.startup.ready" (info, off unless enabled):
//  - "The first screen is shown": a frame showing the page stack's first page, the spinner gone,
//    has been swapped to the screen;
//  - "The first screen takes reads": a frame has been swapped while that page shows, the keyboard
//    wedge watches the window and takes reads (a scanning mode, nothing suspends it). A screen
//    whose state picks its mode a moment after it shows takes reads from then on.
// The second is the moment a badge presented at the door is read, which the start-up's speed is
// measured against; the spinner's earlier frames do not count. A page that never takes reads (the
// setup) is shown only; once another page replaces the first one, nothing more is said.
//
// It lives as a child of its window; made on the UI thread before the root shows.
class ReadyToReadReport final : public QObject {
  Q_OBJECT

 public:
  static ReadyToReadReport* watch(QQuickWindow* window);

  bool shown() const { return shown_; }
  bool takesReads() const { return takesReads_; }

 Q_SIGNALS:
  void firstScreenShown();
  void firstScreenTakesReads();

 private:
  explicit ReadyToReadReport(QQuickWindow* window);

  // On the UI thread, as each frame's scene is prepared: what that frame shows.
  void frameAnimated();
  // The page stack's current page once the decision has been shown; else null.
  QQuickItem* decidedPage();
  // What the frames swapped so far have shown for the first time (FirstScreenFacts).
  void report(int facts);
  void stopWatching();

  QQuickWindow* window_;
  QPointer<QQuickItem> pageStack_;
  QPointer<KtrRawKeyboardListenerItem> wedge_;
  QPointer<QQuickItem> firstPage_;
  bool watching_ = true;
  // What the frame being prepared shows; set on the UI thread before the scene is synchronised,
  // carried to the frame's swap, which may happen on the render thread.
  std::atomic<int> prepared_{0};
  std::atomic<int> synced_{0};
  std::atomic<int> swapped_{0};
  bool shown_ = false;
  bool takesReads_ = false;
};

}  // namespace ktr
