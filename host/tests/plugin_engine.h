#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "host/linux/native_plugins.h"
#include "vane/engine.h"

namespace host::test_support {

// An engine over the test application laid out in `data`, with the desktop's native plugins
// registered and their state kept in data/state. Null when the engine cannot be made.
inline std::unique_ptr<vane::Engine> engineWithNativePlugins(const QTemporaryDir& data) {
  QDir(data.path()).mkpath(QStringLiteral("assets"));
  QFile::copy(QStringLiteral(VANE_TEST_APP_PATH), data.filePath(QStringLiteral("app.so")));
  vane::EngineProject project;
  project.assetsPath = data.filePath(QStringLiteral("assets")).toStdString();
  project.aotLibraryPath = data.filePath(QStringLiteral("app.so")).toStdString();
  auto engine = vane::Engine::create(project);
  if (engine) registerNativePlugins(*engine, data.filePath(QStringLiteral("state")));
  return engine;
}

}  // namespace host::test_support
