// A minimal application for the engine tests: it answers on a channel with what it saw of the
// engine, so a test can tell that its entry point ran and with which arguments.

#include <QUrl>
#include <QVariantList>

#include "vane/engine.h"

extern "C" Q_DECL_EXPORT void vane_main() {
  vane::Engine* engine = vane::Engine::running();
  if (!engine) return;
  QVariantList arguments;
  for (const auto& argument : engine->arguments()) arguments.append(QString::fromStdString(argument));
  const bool shown = vane::runApp(QUrl(QStringLiteral("qrc:/vane_test_app/Root.qml")));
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
