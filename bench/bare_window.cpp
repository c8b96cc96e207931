// The baselines of the idle-memory measurement: the barest Qt Quick program, one empty window of
// the main window's size, on the same Qt and display as the reader. As it stands it draws with
// Qt's default renderer; with --reader-renderer it draws with the renderer the reader chooses on
// this machine (Qt Quick's software renderer where there is no GPU), so the two baselines tell
// what the reader itself costs apart from how it draws. With --material-page it draws, the
// reader's way, a page of a few Qt Quick Controls in the Material style the reader's screens are
// made of: what the toolkit alone costs before the reader shows anything of its own.

#include <QByteArray>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

#include <cstring>

#include "vane/renderer_choice.h"

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  const bool materialPage = argc > 1 && std::strcmp(argv[1], "--material-page") == 0;
  if (materialPage || (argc > 1 && std::strcmp(argv[1], "--reader-renderer") == 0)) vane::applySceneGraphRendererChoice();
  QQmlApplicationEngine engine;
  if (materialPage) {
    // As the reader chooses its style, without linking the controls' library into the baselines.
    qputenv("QT_QUICK_CONTROLS_STYLE", "Material");
    engine.loadData(QByteArrayLiteral("import QtQuick\nimport QtQuick.Controls\n"
                                      "ApplicationWindow { x: 10; y: 10; width: 1280; height: 720; visible: true\n"
                                      "  Page { anchors.fill: parent; title: \"Entry\"\n"
                                      "    Column { anchors.centerIn: parent; spacing: 16\n"
                                      "      Label { text: \"Present a badge\" }\n"
                                      "      Button { text: \"OK\"; highlighted: true }\n"
                                      "      CheckBox { text: \"Exit\" } } } }\n"),
                    QUrl(QStringLiteral("material_page.qml")));
  } else {
    engine.loadData(
        QByteArrayLiteral("import QtQuick\nWindow { x: 10; y: 10; width: 1280; height: 720; visible: true }\n"),
        QUrl(QStringLiteral("bare_window.qml")));
  }
  if (engine.rootObjects().isEmpty()) return 1;
  return QGuiApplication::exec();
}
