/*
 * Turns asset names into files below one root folder, where a chosen folder takes precedence over
 * the running engine's.
 */
#include "keltrin2/common/app_assets.h"

#include <QDir>

#include "vane/engine.h"

namespace ktr {

namespace {

QString& chosenFolder() {
  static QString folder;
  return folder;
}

}  // namespace

QString AppAssets::folder() {
  if (!chosenFolder().isEmpty()) return chosenFolder();
  const vane::Engine* engine = vane::Engine::running();
  return engine ? engine->assetsPath() : QString();
}

void AppAssets::setFolder(const QString& folder) { chosenFolder() = folder; }

QString AppAssets::path(const QString& assetName) {
  const QString root = folder();
  // An empty root would make QDir resolve the name against the working directory.
  if (root.isEmpty()) return {};
  QString relative = assetName;
  // Drops the 7 characters of the prefix: "assets/sounds/beep.ogg" becomes "sounds/beep.ogg".
  if (relative.startsWith(QStringLiteral("assets/"))) relative.remove(0, 7);
  return QDir(root).filePath(relative);
}

QUrl AppAssets::url(const QString& assetName) {
  const QString file = path(assetName);
  return file.isEmpty() ? QUrl() : QUrl::fromLocalFile(file);
}

}  // namespace ktr
