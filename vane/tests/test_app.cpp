// A minimal application for the engine and host tests: it answers on a channel with what it saw
// of the engine, so a test can tell that its entry point ran and with which arguments.
//
// Inside the real program a test has no channel to it: with VANE_TEST_APP_REPORT naming a file,
// it also writes what it sees there, one JSON object per line. First, once the view has shown a
// frame, {"event": "shown", "arguments": [...], "qtArguments": [...], "title": "...", "frame":
// [x, y, width, height]} (the main window's, as Qt sees it); then {"event": "key", "text": "..."}
// for every key the focused item receives. With
// VANE_TEST_APP_QUIT set, the program is asked to end after "shown".

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlContext>
#include <QQuickView>
#include <QUrl>
#include <QVariantList>

#include "vane/engine.h"

namespace {

class Report : public QObject {
  Q_OBJECT
 public:
  explicit Report(QObject* parent) : QObject(parent), path_(qEnvironmentVariable("VANE_TEST_APP_REPORT")) {}

  Q_INVOKABLE void key(const QString& text) {
    write({{QStringLiteral("event"), QStringLiteral("key")}, {QStringLiteral("text"), text}});
  }

  void shown(const QStringList& arguments, const QWindow* view) {
    const QWindow* main = view->parent() ? view->parent() : view;
    const QRect frame = main->frameGeometry();
    write({{QStringLiteral("event"), QStringLiteral("shown")},
           {QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)},
           {QStringLiteral("qtArguments"), QJsonArray::fromStringList(QCoreApplication::arguments())},
           {QStringLiteral("title"), main->title()},
           {QStringLiteral("frame"), QJsonArray{frame.x(), frame.y(), frame.width(), frame.height()}}});
    if (qEnvironmentVariableIsSet("VANE_TEST_APP_QUIT")) QCoreApplication::quit();
  }

 private:
  void write(const QJsonObject& entry) const {
    if (path_.isEmpty()) return;
    QFile file(path_);
    if (file.open(QIODevice::Append)) file.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
  }

  QString path_;
};

}  // namespace

extern "C" Q_DECL_EXPORT void vane_main() {
  vane::Engine* engine = vane::Engine::running();
  if (!engine) return;
  QStringList arguments;
  for (const auto& argument : engine->arguments()) arguments.append(QString::fromStdString(argument));
  auto* report = new Report(&engine->qmlEngine());
  engine->qmlEngine().rootContext()->setContextProperty(QStringLiteral("testReport"), report);
  const bool shown = vane::runApp(QUrl(QStringLiteral("qrc:/vane_test_app/Root.qml")));
  if (QQuickView* view = engine->view()) {
    QObject::connect(
        view, &QQuickWindow::frameSwapped, report, [report, arguments, view] { report->shown(arguments, view); },
        Qt::SingleShotConnection);
  }
  vane::MethodChannel(engine->messenger(), QStringLiteral("test/app"), vane::ChannelEnd::Application)
      .setMethodCallHandler([arguments, shown](const vane::MethodCall& call, auto result) {
        if (call.method == QStringLiteral("arguments")) {
          result->success(arguments);
        } else if (call.method == QStringLiteral("rootShown")) {
          result->success(shown);
        } else {
          result->notImplemented();
        }
      });
}

// A second entry point, selected by name in the project.
extern "C" Q_DECL_EXPORT void vane_alternative_main() {
  if (vane::Engine* engine = vane::Engine::running()) {
    vane::MethodChannel(engine->messenger(), QStringLiteral("test/app"), vane::ChannelEnd::Application)
        .setMethodCallHandler([](const vane::MethodCall&, auto result) { result->success(QStringLiteral("alternative")); });
  }
}

#include "test_app.moc"
