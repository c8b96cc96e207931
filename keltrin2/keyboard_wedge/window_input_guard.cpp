#include "keltrin2/keyboard_wedge/window_input_guard.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace ktr {
namespace {

void disconnectAll(std::vector<QMetaObject::Connection>& connections) {
  for (const QMetaObject::Connection& connection : connections) QObject::disconnect(connection);
  connections.clear();
}

}  // namespace

WindowInputGuard::WindowInputGuard(QObject* parent) : QObject(parent) {}

bool WindowInputGuard::takesSecret(const QQuickItem* item) {
  if (item == nullptr) return false;
  // Text inputs add these hints themselves when their echo mode hides the text.
  const auto hints = static_cast<Qt::InputMethodHints>(item->inputMethodQuery(Qt::ImHints).toInt());
  return hints & (Qt::ImhHiddenText | Qt::ImhSensitiveData);
}

bool WindowInputGuard::takesText(const QQuickItem* item) {
  return item != nullptr && (item->flags() & QQuickItem::ItemAcceptsInputMethod);
}

bool WindowInputGuard::textFocused() const { return window_ != nullptr && takesText(window_->activeFocusItem()); }

namespace {

// Walks the object tree by hand rather than with findChildren: the guard also runs while a
// page is being deleted (a popup that was still closing leaves the popup layer from its
// destructor), and the children list of an object that is deleting its children then holds
// empty places, which findChildren does not expect.
// A popup that was answered stays visible while it fades out; it no longer holds the screen.
bool isClosing(const QObject& popup) {
  const auto* exit = popup.property("exit").value<QObject*>();
  return exit != nullptr && exit->property("running").toBool();
}

bool isOpenPopup(const QObject& object) {
  return object.inherits("QQuickPopup") && object.property("visible").toBool() && !isClosing(object);
}

bool isOpenModalPopup(const QObject& object) { return isOpenPopup(object) && object.property("modal").toBool(); }

// Hands `found` each popup below `parent` that `counts` until it answers true; true when it did.
template <class Counts, class Found>
bool findPopupsBelow(const QObject& parent, const Counts& counts, const Found& found) {
  for (QObject* object : parent.children()) {
    if (object == nullptr) continue;
    if (counts(*object) && found(object)) return true;
    if (findPopupsBelow(*object, counts, found)) return true;
  }
  return false;
}

template <class Found>
bool findOpenModalPopupsBelow(const QObject& parent, const Found& found) {
  return findPopupsBelow(parent, isOpenModalPopup, found);
}

}  // namespace

bool WindowInputGuard::hasOpenModalPopup(const QQuickWindow& window) {
  // Popups are QObjects, not items: they hang in the object tree below the window, wherever they
  // were declared or created.
  return findOpenModalPopupsBelow(window, [](QObject*) { return true; });
}

QList<QObject*> WindowInputGuard::openModalPopups(const QQuickWindow& window) {
  QList<QObject*> popups;
  findOpenModalPopupsBelow(window, [&popups](QObject* popup) {
    popups << popup;
    return false;
  });
  return popups;
}

QList<QObject*> WindowInputGuard::openPopups(const QQuickWindow& window) {
  QList<QObject*> popups;
  findPopupsBelow(window, isOpenPopup, [&popups](QObject* popup) {
    popups << popup;
    return false;
  });
  return popups;
}

void WindowInputGuard::setWindow(QQuickWindow* window) {
  if (window == window_) return;
  disconnectAll(windowConnections_);
  disconnectAll(popupLayerConnections_);
  popupLayer_ = nullptr;
  window_ = window;
  if (window != nullptr) {
    windowConnections_.push_back(
        connect(window, &QQuickWindow::activeFocusItemChanged, this, &WindowInputGuard::update));
    // The popup layer is made with the first popup; it is a child of the content item. It joins
    // the content item while it is still being made, before it is a popup layer: it is looked
    // for once it is whole, or the popups it shows would go unseen until the focus next moves.
    windowConnections_.push_back(connect(window->contentItem(), &QQuickItem::childrenChanged, this,
                                         &WindowInputGuard::update, Qt::QueuedConnection));
  }
  update();
}

void WindowInputGuard::followPopupLayer() {
  QQuickItem* layer = nullptr;
  if (window_ != nullptr) {
    for (QQuickItem* child : window_->contentItem()->childItems()) {
      if (child->inherits("QQuickOverlay")) layer = child;
    }
  }
  if (layer == popupLayer_) return;
  disconnectAll(popupLayerConnections_);
  popupLayer_ = layer;
  if (layer != nullptr) {
    // A popup's item joins the layer when it opens and is hidden or leaves when it closes; a
    // modal popup adds its dimming item too.
    popupLayerConnections_.push_back(connect(layer, &QQuickItem::childrenChanged, this, &WindowInputGuard::update));
    popupLayerConnections_.push_back(connect(layer, &QQuickItem::visibleChildrenChanged, this, &WindowInputGuard::update));
  }
}

void WindowInputGuard::update() {
  followPopupLayer();
  const bool secret = window_ != nullptr && takesSecret(window_->activeFocusItem());
  const bool modal = window_ != nullptr && hasOpenModalPopup(*window_);
  const bool changed = secret != secret_ || modal != modal_;
  secret_ = secret;
  modal_ = modal;
  const bool blocked = secret || modal;
  const bool blockChanged = blocked != blocked_;
  blocked_ = blocked;
  if (changed) Q_EMIT stateChanged();
  if (blockChanged) Q_EMIT blockedChanged(blocked);
}

}  // namespace ktr
