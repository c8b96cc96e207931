// The baseline of the idle-memory measurement: the barest Qt Quick program, one empty window of
// the main window's size, on the same Qt and display as the reader. As it stands it draws with
// Qt's default renderer; with --reader-renderer it draws with the renderer the reader chooses on
// this machine (Qt Quick's software renderer where there is no GPU), so the two baselines tell
// what the reader itself costs apart from how it draws.

#include <QByteArray>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

#include <cstring>

#include "vane/renderer_choice.h"

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "--reader-renderer") == 0) vane::applySceneGraphRendererChoice();
  QQmlApplicationEngine engine;
  engine.loadData(QByteArrayLiteral("import QtQuick\nWindow { x: 10; y: 10; width: 1280; height: 720; visible: true }\n"),
                  QUrl(QStringLiteral("bare_window.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  return QGuiApplication::exec();
}
