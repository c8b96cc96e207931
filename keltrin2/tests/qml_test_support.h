#pragma once

// Helpers of the tests that load one QML component of the application at a time.

#include <QByteArray>
#include <QList>
#include <QQuickItem>
#include <QQuickStyle>
#include <QTemporaryDir>

#include <functional>
#include <utility>
#include <vector>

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

// The first item at or below `root` whose objectName is `name`, depth first; null when none is.
inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
  QList<QQuickItem*> items;
  collectItems(root, items);
  for (QQuickItem* item : items) {
    if (item->objectName() == name) return item;
  }
  return nullptr;
}

// The application's style and the kit's types, which the dialogs import as the window's pages do.
// The style can only be chosen before the controls first load, so whichever test of the binary
// runs first sets it.
inline void useApplicationStyle() {
  if (QQuickStyle::name() != QStringLiteral("Material")) QQuickStyle::setStyle(QStringLiteral("Material"));
  ktr::registerUiKitQmlTypes();
}

// The variables that place the application's files, pointed at a folder of the test's own for
// the test's life, so the real start-up writes nothing into the account's folders.
class ThrowAwayWorld {
 public:
  ThrowAwayWorld() {
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "ProgramData"}) {
      saved_.emplace_back(name, qgetenv(name));
      qputenv(name, folder_.filePath(QString::fromLatin1(name)).toUtf8());
    }
  }
  ~ThrowAwayWorld() {
    for (const auto& [name, value] : saved_) {
      if (value.isNull()) {
        qunsetenv(name);
      } else {
        qputenv(name, value);
      }
    }
  }
  ThrowAwayWorld(const ThrowAwayWorld&) = delete;
  ThrowAwayWorld& operator=(const ThrowAwayWorld&) = delete;
  bool isValid() const { return folder_.isValid(); }

 private:
  QTemporaryDir folder_;
  std::vector<std::pair<const char*, QByteArray>> saved_;
};

}  // namespace keltrin::testing
