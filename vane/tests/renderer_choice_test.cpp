#include "vane/renderer_choice.h"

#include <QDir>
#include <QFile>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vane {
namespace {

struct RendererCase {
  const char* name;
  QStringList driEntries;  // files in the folder standing in for /dev/dri; "-" : no folder at all
  QString quickBackend;
  QString rhiBackend;
  SceneGraphRenderer expected;
};

class RendererChoiceTest : public testing::TestWithParam<RendererCase> {};

TEST_P(RendererChoiceTest, FollowsRenderNodesAndTheEnvironment) {
  const RendererCase& c = GetParam();
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString dri = root.filePath(QStringLiteral("dri"));
  if (c.driEntries != QStringList{QStringLiteral("-")}) {
    ASSERT_TRUE(QDir().mkpath(dri));
    for (const QString& entry : c.driEntries) {
      if (entry.endsWith(QLatin1Char('/'))) {
        ASSERT_TRUE(QDir(dri).mkpath(entry));
        continue;
      }
      QFile file(QDir(dri).filePath(entry));
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
  }
  EXPECT_EQ(chooseSceneGraphRenderer(dri, c.quickBackend, c.rhiBackend), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, RendererChoiceTest,
    testing::Values(
        RendererCase{"NoDriFolder", {QStringLiteral("-")}, {}, {}, SceneGraphRenderer::Software},
        RendererCase{"EmptyDriFolder", {}, {}, {}, SceneGraphRenderer::Software},
        // A display controller without a render node draws nothing for Qt Quick.
        RendererCase{"CardOnly", {QStringLiteral("card0"), QStringLiteral("by-path/")}, {}, {},
                     SceneGraphRenderer::Software},
        RendererCase{"RenderNode", {QStringLiteral("card0"), QStringLiteral("renderD128")}, {}, {},
                     SceneGraphRenderer::Default},
        RendererCase{"SecondGpuOnly", {QStringLiteral("renderD129")}, {}, {}, SceneGraphRenderer::Default},
        RendererCase{"QuickBackendWinsWithoutGpu", {}, QStringLiteral("rhi"), {}, SceneGraphRenderer::Environment},
        RendererCase{"QuickBackendWinsWithGpu", {QStringLiteral("renderD128")}, QStringLiteral("software"), {},
                     SceneGraphRenderer::Environment},
        RendererCase{"RhiBackendWinsWithoutGpu", {}, {}, QStringLiteral("opengl"), SceneGraphRenderer::Environment}),
    [](const testing::TestParamInfo<RendererCase>& param) { return std::string(param.param.name); });

// The test process asks for Qt Quick in software through the environment (offscreen): that is
// reported before any window exists, and by a window once made.
TEST(RendererChoice, ReportsTheSoftwareRendererTheProcessUses) {
  ASSERT_EQ(qgetenv("QT_QUICK_BACKEND"), QByteArray("software"));
  EXPECT_TRUE(softwareSceneGraphInUse());
  QQuickWindow window;
  EXPECT_TRUE(softwareSceneGraphInUse(&window));
}

}  // namespace
}  // namespace vane
