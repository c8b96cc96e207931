#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <vector>

class QQuickItem;
class QQuickWindow;

namespace ktr {

// Watches a window for the moments when its keys must not be taken for a badge reader's: while
// the item with the keyboard focus takes a secret, or while a modal popup is open.
//
// A secret input is one that tells input methods not to keep what is typed: a text field whose
// echo mode hides it (a password), or any input that declares its text sensitive
// (Qt.ImhSensitiveData or Qt.ImhHiddenText among its input-method hints, as a PIN field does). A
// modal popup is any Popup, Dialog or Drawer of Qt Quick Controls that is visible with `modal`
// set, unless it is fading out after it was closed. The guard re-checks whenever the focus moves
// and whenever the window's popup layer changes, and when asked (update()).
class WindowInputGuard : public QObject {
  Q_OBJECT

 public:
  explicit WindowInputGuard(QObject* parent = nullptr);

  // The window to watch; null watches none.
  void setWindow(QQuickWindow* window);

  bool isBlocked() const { return blocked_; }
  // Which of the two blocks the window: the focus takes a secret, a modal popup is open.
  bool secretFocused() const { return secret_; }
  bool modalPopupOpen() const { return modal_; }
  // The item with the window's focus takes typed text (a field, a secret or not).
  bool textFocused() const;
  static bool takesSecret(const QQuickItem* item);
  static bool takesText(const QQuickItem* item);
  static bool hasOpenModalPopup(const QQuickWindow& window);
  // The modal popups of `window` that are open and not fading out, in no particular order.
  static QList<QObject*> openModalPopups(const QQuickWindow& window);
  // Every popup of `window` that is open and not fading out, modal or not (drawers, toasts).
  static QList<QObject*> openPopups(const QQuickWindow& window);

 Q_SIGNALS:
  void blockedChanged(bool blocked);
  // secretFocused or modalPopupOpen changed.
  void stateChanged();

 public Q_SLOTS:
  // Checks the window again; called on every change the guard follows.
  void update();

 private:
  void followPopupLayer();

  QPointer<QQuickWindow> window_;
  QPointer<QQuickItem> popupLayer_;
  std::vector<QMetaObject::Connection> windowConnections_;
  std::vector<QMetaObject::Connection> popupLayerConnections_;
  bool blocked_ = false;
  bool secret_ = false;
  bool modal_ = false;
};

}  // namespace ktr
