#pragma once

// Helpers of the tests that load one QML component of the application at a time.

#include <QList>
#include <QQuickItem>
#include <QQuickStyle>

#include <functional>

#include "keltrin2/ui_kit/ui_kit_qml.h"
#include "tools/testing/event_loop.h"

namespace keltrin::testing {

// Runs the event loop until `condition` holds or `timeoutMs` has passed; whether it holds.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 3000) {
  return spinUntil(condition, timeoutMs);
}

// `item` and everything below it, depth first.
inline void collectItems(QQuickItem* item, QList<QQuickItem*>& items) {
  items << item;
  for (QQuickItem* child : item->childItems()) collectItems(child, items);
}

// The application's style and the kit's types, which the dialogs import as the window's pages do.
// The style can only be chosen before the controls first load, so whichever test of the binary
// runs first sets it.
inline void useApplicationStyle() {
  if (QQuickStyle::name() != QStringLiteral("Material")) QQuickStyle::setStyle(QStringLiteral("Material"));
  ktr::registerUiKitQmlTypes();
}

}  // namespace keltrin::testing
