/*
 * Connects the embedding status screen and its worker holders to the rest of the application. The
 * state types and the page are registered for QML, and the hooks forward embedding changes and
 * worker shutdown to the process-wide holders.
 */
#include "keltrin2/embedding_status/embedding_status_qml.h"

#include <QQmlEngine>
#include <QUrl>

#include "keltrin2/embedding_status/embedding_status.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "keltrin2/navigation/navigator.h"

// Q_INIT_RESOURCE must be used outside any namespace, hence this wrapper at global scope.
static void initEmbeddingStatusResources() { Q_INIT_RESOURCE(embedding_status); }

namespace ktr {

void installEmbeddingStatusArea() {
  // The static initialiser runs once per process; the registrations and hooks below are set again
  // on each call.
  static const bool registered = [] {
    initEmbeddingStatusResources();
    qmlRegisterType<EmbeddingStatusState>("Keltrin", 1, 0, "EmbeddingStatusState");
    qmlRegisterType<EmbeddingStatusPageState>("Keltrin", 1, 0, "EmbeddingStatusPageState");
    return true;
  }();
  Q_UNUSED(registered);
  Navigator::registerScreen(QStringLiteral("EmbeddingStatusPage"),
                            QUrl(QStringLiteral("qrc:/keltrin/embedding_status/EmbeddingStatusPage.qml")));
  NavigationHooks::instance().updateEmbeddings = [](const QList<qint64>& updated, const QList<qint64>& inserted,
                                                    const QList<qint64>& deleted) {
    // The helper takes the lists in the reverse order of the hook; all three share one type, so
    // the compiler would accept a swap.
    RecognitionIsolateHelper::instance().updateEmbeddingsForUserChanges(deleted, inserted, updated);
  };
  Model::instance().setWorkerHooks({.stopRecognitionWorker = [] { RecognitionIsolateHelper::instance().stop(); },
                                    .disposeConversionWorker = [] { ConversionWorker::instance().dispose(); }});
}

}  // namespace ktr
