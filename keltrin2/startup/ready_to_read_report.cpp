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

// What a frame shows of the first screen, as bits.
enum FirstScreenFacts : int { firstScreenOnScreen = 1, firstScreenTakingReads = 2 };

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
      window, &QQuickWindow::afterSynchronizing, this, [this] { synced_ = prepared_.load(); }, Qt::DirectConnection);
  connect(
      window, &QQuickWindow::frameSwapped, this,
      [this] {
        const int facts = synced_.load();
        const int news = facts & ~swapped_.fetch_or(facts);
        if (news != 0) QMetaObject::invokeMethod(this, [this, news] { report(news); }, Qt::QueuedConnection);
      },
      Qt::DirectConnection);
}

void ReadyToReadReport::frameAnimated() {
  if (!watching_) return;
  QQuickItem* page = decidedPage();
  if (!page) {
    prepared_ = 0;
    return;
  }
  if (!firstPage_) firstPage_ = page;
  if (page != firstPage_) {
    // Another page replaced the first before it took reads: the start is over.
    stopWatching();
    return;
  }
  if (!wedge_) wedge_ = qobject_cast<KtrRawKeyboardListenerItem*>(findItemNamed(window_->contentItem(), QStringLiteral("keyboardWedge")));
  prepared_ = firstScreenOnScreen | (wedge_ && wedge_->takesReads() ? firstScreenTakingReads : 0);
}

QQuickItem* ReadyToReadReport::decidedPage() {
  const KeltrinAppState& state = KeltrinAppState::instance();
  if (state.deciding() || state.startupFailed() || state.decidedRoute().isEmpty()) return nullptr;
  if (!pageStack_) pageStack_ = findItemNamed(window_->contentItem(), QStringLiteral("pageStack"));
  if (!pageStack_) return nullptr;
  auto* page = pageStack_->property("currentItem").value<QQuickItem*>();
  return page && page->isVisible() ? page : nullptr;
}

void ReadyToReadReport::report(int facts) {
  if ((facts & firstScreenOnScreen) && !shown_) {
    shown_ = true;
    qCInfo(lcReadyToRead).noquote() << "The first screen is shown";
    Q_EMIT firstScreenShown();
  }
  if ((facts & firstScreenTakingReads) && !takesReads_) {
    takesReads_ = true;
    qCInfo(lcReadyToRead).noquote() << "The first screen takes reads";
    stopWatching();
    Q_EMIT firstScreenTakesReads();
  }
}

void ReadyToReadReport::stopWatching() {
  watching_ = false;
  prepared_ = 0;
  // Nothing more is looked at in the frames of the program's life.
  disconnect(window_, nullptr, this, nullptr);
}

}  // namespace ktr
