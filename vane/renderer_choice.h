#pragma once

#include <QString>

class QQuickWindow;

namespace vane {

// How Qt Quick draws the engine's window.
enum class SceneGraphRenderer {
  Default,   // Qt's own choice: the GPU through OpenGL/Vulkan (Mesa's llvmpipe where no GPU)
  Software,  // Qt Quick's software renderer (QPainter into the window's backing store)
  Environment,  // QT_QUICK_BACKEND or QSG_RHI_BACKEND names one: Qt reads it, nothing is chosen
};

// What the machine asks for. Without a GPU render node (no `renderD*` in `driFolder`), Qt's
// default path runs OpenGL in software through llvmpipe, which costs tens of MiB (its JIT, its
// render thread's heap) and several milliseconds a frame more than Qt Quick's own software
// renderer; with one, the GPU path stays. A backend named in the environment (`quickBackend`,
// `rhiBackend`: the values of QT_QUICK_BACKEND and QSG_RHI_BACKEND) always wins.
SceneGraphRenderer chooseSceneGraphRenderer(const QString& driFolder, const QString& quickBackend,
                                            const QString& rhiBackend);

// Applies the choice for this machine (/dev/dri and the process's environment) to every Qt Quick
// window made from now on; returns it. Call before the first window exists: Qt fixes its scene
// graph backend when the first one is made.
SceneGraphRenderer applySceneGraphRendererChoice(const QString& driFolder = QStringLiteral("/dev/dri"));

// Whether `window` draws with Qt Quick's software renderer, however that was chosen (this
// choice, the environment, or Qt falling back to it on a platform without OpenGL); without a
// window, whether windows made from now on will, as far as was asked for.
bool softwareSceneGraphInUse(const QQuickWindow* window = nullptr);

}  // namespace vane
