#include "keltrin2/startup/ready_to_read_report.h"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QQuickItem>
#include <QQuickWindow>

#include "keltrin2/keyboard_wedge/ktr_raw_keyboard_listener_item.h"
#include "keltrin2/startup/keltrin_app_state.h"

namespace ktr {

namespace {

// Quiet unless asked for (QT_LOGGING_RULES="keltrin.startup.ready.info=true"): the start-up
// bench reads it.
Q_LOGGING_CATEGORY(lcReadyToRead, "keltrin.startup.ready", QtWarningMsg)

// What a frame shows of the first screen.
enum ShownFirstScreen : int { firstScreenNotShown = 0, firstScreenWithoutReads = 1, firstScreenTakingReads = 2 };

QQuickItem* findItemNamed(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  const QList<QQuickItem*> children = root->childItems();
  for (QQuickItem* child : children) {
    if (QQuickItem* found = findItemNamed(child, name)) return found;
  }
  return nullptr;
}

}  // namespace

ReadyToReadReport* ReadyToReadReport::watch(QQuickWindow* window) {
  if (auto* existing = window->findChild<ReadyToReadReport*>(QString(), Qt::FindDirectChildrenOnly)) return existing;
  return new ReadyToReadReport(window);
}

ReadyToReadReport::ReadyToReadReport(QQuickWindow* window) : QObject(window), window_(window) {
  // The three steps of one frame, in their order on every render loop: prepared on the UI
  // thread, synchronised while the UI thread waits, swapped by the thread that renders. What a
  // frame shows is carried from one step to the next, so the report names the frame that showed
  // the screen and not an earlier one still on its way.
  connect(window, &QQuickWindow::afterAnimating, this, &ReadyToReadReport::frameAnimated, Qt::DirectConnection);
  connect(
      window, &QQuickWindow::afterSynchronizing, this, [this] { syncedShows_ = preparedShows_.load(); },
      Qt::DirectConnection);
  connect(
      window, &QQuickWindow::frameSwapped, this,
      [this] {
        const int shows = syncedShows_.load();
        if (shows == firstScreenNotShown || swapSeen_.exchange(true)) return;
        QMetaObject::invokeMethod(this, [this, shows] { report(shows == firstScreenTakingReads); }, Qt::QueuedConnection);
      },
      Qt::DirectConnection);
}

void ReadyToReadReport::frameAnimated() {
  if (preparedShows_ != firstScreenNotShown || !decidedPage()) return;
  if (!wedge_) wedge_ = qobject_cast<KtrRawKeyboardListenerItem*>(findItemNamed(window_->contentItem(), QStringLiteral("keyboardWedge")));
  preparedShows_ = wedge_ && wedge_->takesReads() ? firstScreenTakingReads : firstScreenWithoutReads;
}

QQuickItem* ReadyToReadReport::decidedPage() {
  const KeltrinAppState& state = KeltrinAppState::instance();
  if (state.deciding() || state.startupFailed() || state.decidedRoute().isEmpty()) return nullptr;
  if (!pageStack_) pageStack_ = findItemNamed(window_->contentItem(), QStringLiteral("pageStack"));
  if (!pageStack_) return nullptr;
  auto* page = pageStack_->property("currentItem").value<QQuickItem*>();
  return page && page->isVisible() ? page : nullptr;
}

void ReadyToReadReport::report(bool takesReads) {
  reported_ = true;
  takesReads_ = takesReads;
  disconnect(window_, nullptr, this, nullptr);
  if (takesReads) {
    qCInfo(lcReadyToRead).noquote() << "The first screen is shown and takes reads";
  } else {
    qCInfo(lcReadyToRead).noquote() << "The first screen is shown; it takes no reads";
  }
  Q_EMIT firstScreenShown(takesReads);
}

}  // namespace ktr
