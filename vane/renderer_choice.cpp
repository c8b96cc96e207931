/*
 * Picks Qt Quick's renderer from the environment and the GPU render nodes, applies it
 * process-wide, and reports whether software rendering is in use.
 */
#include "vane/renderer_choice.h"

#include <QDir>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace vane {

SceneGraphRenderer chooseSceneGraphRenderer(const QString& driFolder, const QString& quickBackend,
                                            const QString& rhiBackend) {
  if (!quickBackend.isEmpty() || !rhiBackend.isEmpty()) return SceneGraphRenderer::Environment;
  // Device nodes are not regular files, so QDir::System is needed to list them. A missing folder
  // gives an empty list and thus Software.
  const QStringList renderNodes = QDir(driFolder).entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files);
  return renderNodes.isEmpty() ? SceneGraphRenderer::Software : SceneGraphRenderer::Default;
}

SceneGraphRenderer applySceneGraphRendererChoice(const QString& driFolder) {
  const SceneGraphRenderer choice =
      chooseSceneGraphRenderer(driFolder, qEnvironmentVariable("QT_QUICK_BACKEND"), qEnvironmentVariable("QSG_RHI_BACKEND"));
  if (choice == SceneGraphRenderer::Software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return choice;
}

bool softwareSceneGraphInUse(const QQuickWindow* window) {
  // An existing window reports the API it really uses; the checks below can tell just what was
  // requested.
  if (window && window->rendererInterface()) {
    return window->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
  }
  if (QQuickWindow::graphicsApi() == QSGRendererInterface::Software) return true;
  // Qt names its software backend "softwarecontext" and accepts "software" for it.
  QString backend = QQuickWindow::sceneGraphBackend();
  // The environment counts only when no backend was set in code.
  if (backend.isEmpty()) backend = qEnvironmentVariable("QT_QUICK_BACKEND");
  return backend == QLatin1String("software") || backend == QLatin1String("softwarecontext");
}

}  // namespace vane
