// The baseline of the idle-memory measurement: the barest Qt Quick program, one empty window of
// the main window's size, on the same Qt, display and renderer as the reader.

#include <QByteArray>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QUrl>

int main(int argc, char** argv) {
  QGuiApplication application(argc, argv);
  QQmlApplicationEngine engine;
  engine.loadData(QByteArrayLiteral("import QtQuick\nWindow { x: 10; y: 10; width: 1280; height: 720; visible: true }\n"),
                  QUrl(QStringLiteral("bare_window.qml")));
  if (engine.rootObjects().isEmpty()) return 1;
  return QGuiApplication::exec();
}
