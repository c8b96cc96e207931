/*
 * Starts an application from a shared library and shows its QML root in a view. Engine::create
 * checks the project's paths and builds the engine; run then stores the view, loads the library,
 * publishes the engine as the running one and queues the entry point. That entry point takes no
 * arguments, so it reaches the engine through the process-wide pointer behind Engine::running,
 * usually by way of preloadApp and runApp. Both need the view that run stored, so neither has an
 * effect before it.
 */
#include "vane/engine.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QQmlComponent>
#include <QQuickView>
#include <QScreen>

#include <cstdio>
#include <iostream>

namespace vane {

Q_LOGGING_CATEGORY(lcEngine, "vane.engine")

namespace {

// Set by run once the library and its symbol are found; a later engine's run replaces it.
Engine* runningEngine = nullptr;
std::optional<int> requestedExitStatus;

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The constant false lets a bool caller report and return in one statement.
bool fail(QString* error, const QString& reason) {
  if (error) *error = reason;
  return false;
}

}  // namespace

Engine::Engine(EngineProject project) : project_(std::move(project)), qmlEngine_(std::make_unique<QQmlEngine>()) {}

std::unique_ptr<Engine> Engine::create(const EngineProject& project, QString* error) {
  const QString assets = fromUtf8(project.assetsPath);
  if (assets.isEmpty() || !QFileInfo(assets).isDir()) {
    fail(error, QStringLiteral("The assets folder \"%1\" does not exist.").arg(assets));
    return nullptr;
  }
  const QString unicodeData = fromUtf8(project.icuDataPath);
  if (!unicodeData.isEmpty() && !QFileInfo(unicodeData).isFile()) {
    fail(error, QStringLiteral("The Unicode data file \"%1\" does not exist.").arg(unicodeData));
    return nullptr;
  }
  const QString library = fromUtf8(project.aotLibraryPath);
  if (library.isEmpty() || !QFileInfo(library).isFile()) {
    fail(error, QStringLiteral("The application library \"%1\" does not exist.").arg(library));
    return nullptr;
  }
  // The constructor is private, which std::make_unique cannot reach. So far the library is only
  // known to be a file; whether it loads shows in run.
  return std::unique_ptr<Engine>(new Engine(project));
}

Engine::~Engine() {
  *alive_ = false;
  // An engine that another has since replaced as the running one must leave the newer pointer
  // alone.
  if (runningEngine == this) runningEngine = nullptr;
  // The application library stays loaded (PreventUnloadHint): QML types and resources it
  // registered may be referenced until the process ends.
}

Engine* Engine::running() { return runningEngine; }

QString Engine::assetsPath() const { return fromUtf8(project_.assetsPath); }

PluginRegistrar& Engine::registrarForPlugin(const QString& pluginName) {
  for (const auto& registrar : registrars_) {
    if (registrar->pluginName() == pluginName) return *registrar;
  }
  // The list owns registrars through pointers, so references handed out earlier stay valid when it
  // grows.
  registrars_.push_back(std::make_unique<PluginRegistrar>(pluginName, messenger_));
  return *registrars_.back();
}

QStringList Engine::pluginNames() const {
  QStringList names;
  for (const auto& registrar : registrars_) names.append(registrar->pluginName());
  return names;
}

MessageResult Engine::handleTopLevelWindowMessage(void* window, const WindowMessage& message) {
  // By index: a delegate may register another plugin, which grows the list while it is walked.
  // Registrars are never removed, so every index stays valid.
  for (std::size_t i = 0; i < registrars_.size(); ++i) {
    // The first plugin to give a result ends the walk, so earlier registered plugins take
    // precedence.
    if (auto result = registrars_[i]->offerWindowMessage(window, message)) return result;
  }
  return std::nullopt;
}

void Engine::reloadSystemFonts() {
  // Setting the application font re-lays out every item that inherits it.
  QGuiApplication::setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
}

void Engine::resyncOutputStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  // A stream that has failed a write drops all later output until its error state is cleared.
  std::cout.clear();
  std::cerr.clear();
  std::ios::sync_with_stdio(true);
}

int Engine::monitorDpi(const QScreen* screen) {
  if (!screen) return 96;
  // Qt reports logical DPI already divided by the scale it applies; the monitor's own DPI is
  // what a host scales its device-pixel geometry with.
  return qRound(screen->logicalDotsPerInch() * screen->devicePixelRatio());
}

bool Engine::setRootComponent(const QUrl& root) {
  if (!view_) {
    qCWarning(lcEngine) << "No view to show" << root << "in";
    return false;
  }
  view_->setSource(root);
  // The view's component holds what the preload loaded.
  preloaded_.reset();
  // Only an error counts as failure: a root still loading returns true.
  if (view_->status() == QQuickView::Error) {
    for (const auto& error : view_->errors()) qCCritical(lcEngine).noquote() << error.toString();
    return false;
  }
  return true;
}

void Engine::preloadRootComponent(const QUrl& root) {
  // While one preload is held, further calls are ignored, even for another root.
  if (!view_ || preloaded_) return;
  preloaded_ = std::make_unique<QQmlComponent>(view_->engine(), root, QQmlComponent::Asynchronous);
}

bool Engine::run(QQuickView* view, QString* error) {
  view_ = view;
  library_.setFileName(fromUtf8(project_.aotLibraryPath));
  library_.setLoadHints(QLibrary::PreventUnloadHint);
  if (!library_.load()) {
    return fail(error, QStringLiteral("The application library cannot be loaded: %1").arg(library_.errorString()));
  }
  const std::string symbol = project_.entrypoint.empty() ? kDefaultEntrypoint : project_.entrypoint;
  // Resolved here only to report a missing symbol to the caller; runEntrypoint, which looks it up
  // again, has no way to return an error.
  if (!library_.resolve(symbol.c_str())) {
    return fail(error, QStringLiteral("The application library has no entry point \"%1\".").arg(fromUtf8(symbol)));
  }
  runningEngine = this;
  // The queued call may come after the engine is destroyed. The weak pointer then no longer locks,
  // and `this` is not touched.
  std::weak_ptr<bool> alive = alive_;
  QMetaObject::invokeMethod(
      qApp,
      [this, alive] {
        if (auto isAlive = alive.lock(); isAlive && *isAlive) runEntrypoint();
      },
      Qt::QueuedConnection);
  return true;
}

void Engine::runEntrypoint() {
  const std::string symbol = project_.entrypoint.empty() ? kDefaultEntrypoint : project_.entrypoint;
  using Entrypoint = void (*)();
  // The lookup goes by name alone, so the cast relies on the library exporting a function of
  // exactly this signature.
  auto entry = reinterpret_cast<Entrypoint>(library_.resolve(symbol.c_str()));
  if (entry) entry();
}

bool runApp(const QUrl& root) {
  Engine* engine = Engine::running();
  if (!engine) {
    qCCritical(lcEngine) << "runApp called outside a running engine";
    return false;
  }
  return engine->setRootComponent(root);
}

void preloadApp(const QUrl& root) {
  // Without an engine this does nothing, which costs only the head start: setRootComponent loads
  // the root itself.
  if (Engine* engine = Engine::running()) engine->preloadRootComponent(root);
}

// Kept for the process rather than the engine, so it can still be read after the engine is gone;
// std::nullopt withdraws an earlier request.
void setExitStatus(std::optional<int> status) { requestedExitStatus = status; }

std::optional<int> exitStatus() { return requestedExitStatus; }

}  // namespace vane
