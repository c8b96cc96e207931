#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>

class QQuickItem;
class QQuickWindow;

namespace ktr {

class KtrRawKeyboardListenerItem;

// Watches the window until the first page the start-up decided is on screen, then says once, in
// the logging category "keltrin.startup.ready" (info, off unless enabled), whether that screen
// takes reads: it is the page stack's current page, the keyboard wedge watches the window and
// takes reads (a scanning mode, nothing suspends it), and a frame showing all that has been
// swapped to the screen. This is the moment a badge presented at the door is read, which the
// start-up's speed is measured against; the spinner's earlier frames are not.
//
// It lives as a child of its window; made on the UI thread before the root shows.
class ReadyToReadReport final : public QObject {
  Q_OBJECT

 public:
  static ReadyToReadReport* watch(QQuickWindow* window);

  // Whether the first decided screen has been seen on screen, and whether it took reads then.
  bool reported() const { return reported_; }
  bool takesReads() const { return takesReads_; }

 Q_SIGNALS:
  void firstScreenShown(bool takesReads);

 private:
  explicit ReadyToReadReport(QQuickWindow* window);

  // On the UI thread, as each frame's scene is prepared: what that frame shows.
  void frameAnimated();
  // The decided first page as the page stack shows it, when it is the current page; else null.
  QQuickItem* decidedPage();
  void report(bool takesReads);

  QQuickWindow* window_;
  QPointer<QQuickItem> pageStack_;
  QPointer<KtrRawKeyboardListenerItem> wedge_;
  // The frame being prepared shows the first screen (and whether it takes reads); set on the UI
  // thread before the scene is synchronised, read where the frame is synchronised and swapped.
  std::atomic<int> preparedShows_{0};
  std::atomic<int> syncedShows_{0};
  std::atomic<bool> swapSeen_{false};
  bool reported_ = false;
  bool takesReads_ = false;
};

}  // namespace ktr
