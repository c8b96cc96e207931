#pragma once

#include <QQmlEngine>

namespace ktr {

// Makes the process's one `T` (T::instance()) a QML singleton of `uri` 1.0 named `name`, shared
// by every engine and never deleted by one.
template <class T>
void registerProcessSingleton(const char* uri, const char* name) {
  qmlRegisterSingletonType<T>(uri, 1, 0, name, [](QQmlEngine*, QJSEngine*) -> QObject* {
    T* object = &T::instance();
    QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
    return object;
  });
}

}  // namespace ktr
