/*
 * Keeps the one process-wide state object, puts it back to its start-up values and stops
 * background workers through hooks handed in from outside. The hooks are empty until
 * setWorkerHooks is called and empty again after reset(), and closing then has nothing to run.
 */
#include "keltrin2/model/app_model.h"

#include <QLoggingCategory>

#include <exception>
#include <utility>

namespace ktr {
namespace {
Q_LOGGING_CATEGORY(lcModel, "keltrin.model")
}  // namespace

Model& Model::instance() {
  static Model model;
  return model;
}

void Model::reset() {
  currentMode = Mode::none;
  readerDirectionIsEntry = true;
  readerDirectionLocked = false;
  drawerMode = DrawerMode::main;
  musterListType = MusterListType::missing;
  currentEventsInfo = EventsInfo();
  workerHooks_ = {};
}

void Model::initializeIsolates() {
  qCInfo(lcModel).noquote() << QStringLiteral("[Main] Skipping isolate initialization on desktop");
}

void Model::closeIsolates() {
  try {
    // Calling an empty std::function throws std::bad_function_call, so each hook is tested before
    // it is called.
    if (workerHooks_.stopRecognitionWorker) workerHooks_.stopRecognitionWorker();
    if (workerHooks_.disposeConversionWorker) workerHooks_.disposeConversionWorker();
  } catch (const std::exception& error) {
    qCWarning(lcModel).noquote() << QStringLiteral("[Main] Error closing isolates: ") + QString::fromUtf8(error.what());
  }
}

void Model::setWorkerHooks(WorkerHooks hooks) { workerHooks_ = std::move(hooks); }

}  // namespace ktr
