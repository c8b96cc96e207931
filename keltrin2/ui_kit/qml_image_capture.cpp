/*
 * Turns each request for a picture or files into a signal with an id, and the reply to that signal
 * into the coroutine's result. A request stores a promise under its id, emits its signal and
 * awaits the promise's future. The matching invokable takes the promise out of the table and
 * finishes it. When the host is destroyed, or this object is, whatever still waits is finished
 * with an empty result, so no caller hangs. A host must be registered through showIn() before a
 * request, or the request ends at once.
 */
#include "keltrin2/ui_kit/qml_image_capture.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariantMap>

#include <utility>

#include <qcoro/qcorofuture.h>

#include "keltrin2/localization/app_localizations.h"

namespace ktr {

namespace {

void settle(QPromise<std::optional<QString>>& promise, std::optional<QString> value) {
  if (promise.future().isFinished()) return;
  promise.addResult(std::move(value));
  promise.finish();
}

// QPromise can only be moved, so a shared pointer lets the table and the requesting coroutine both
// hold it.
std::shared_ptr<QPromise<std::optional<QString>>> newPromise() {
  auto promise = std::make_shared<QPromise<std::optional<QString>>>();
  promise->start();
  return promise;
}

}  // namespace

std::shared_ptr<QmlImageCapture> QmlImageCapture::shared() {
  // The constructor is private, which std::make_shared could not call, hence the plain new.
  static const std::shared_ptr<QmlImageCapture> capture(new QmlImageCapture);
  return capture;
}

QmlImageCapture& QmlImageCapture::instance() { return *shared(); }

QmlImageCapture::~QmlImageCapture() { endAll(); }

QString QmlImageCapture::outputFolder() {
  if (!outputFolder_.isEmpty()) return outputFolder_;
  // Made on first use and removed with the process: the forms delete their cuts sooner.
  if (!runFolder_)
    runFolder_ = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("keltrin-XXXXXX")));
  // An empty string means that the temporary folder could not be created.
  return runFolder_->isValid() ? runFolder_->path() : QString();
}

void QmlImageCapture::showIn(QObject* host) {
  if (host_ == host) return;
  // The former host is let go first, or its later destruction would end requests that the new host
  // is showing. Requests already open stay open across a change of host.
  disconnect(hostGone_);
  host_ = host;
  if (host) hostGone_ = connect(host, &QObject::destroyed, this, &QmlImageCapture::endAll);
}

void QmlImageCapture::endAll() {
  // The tables are emptied before anything is settled, so a late answer from QML finds no entry
  // and is ignored.
  const auto captures = std::exchange(captures_, {});
  const auto crops = std::exchange(crops_, {});
  const auto picks = std::exchange(picks_, {});
  for (const auto& capture : captures) settle(*capture, std::nullopt);
  for (const PendingCrop& crop : crops) settle(*crop.answer, std::nullopt);
  for (const auto& pick : picks) {
    if (pick->future().isFinished()) continue;
    pick->addResult(QStringList());
    pick->finish();
  }
}

QCoro::Task<std::optional<QString>> QmlImageCapture::capture() {
  if (!isShown()) co_return std::nullopt;
  const int id = nextId_++;
  const auto promise = newPromise();
  QFuture<std::optional<QString>> answer = promise->future();
  // The promise is stored before the signal goes out, because the host may answer while the signal
  // is still being emitted.
  captures_.insert(id, promise);
  Q_EMIT captureRequested(id, QUrl::fromLocalFile(pickStartFolder()));
  co_return co_await answer;
}

void QmlImageCapture::answerCapture(int id, const QUrl& file) {
  // take() gives a null pointer for an id that is unknown or already answered, so a second answer
  // does nothing.
  const auto promise = captures_.take(id);
  if (!promise) return;
  settle(*promise, file.isLocalFile() ? std::optional<QString>(file.toLocalFile()) : std::nullopt);
}

QCoro::Task<std::optional<QString>> QmlImageCapture::crop(QString file, QString title) {
  // A QCoro task starts running when it is called, so the crop signal has gone out before the
  // await below.
  QCoro::Task<std::optional<QString>> cropping = cropWith(file, title, cropPresets(pictureSize(file)), outputFolder());
  co_return co_await std::move(cropping);
}

QCoro::Task<std::optional<QString>> QmlImageCapture::cropWith(QString file, QString title, QList<CropPreset> choices,
                                                              QString folder) {
  const QSize size = pictureSize(file);
  if (!isShown() || size.isEmpty()) co_return std::nullopt;
  QVariantList presets;
  for (const CropPreset& preset : std::as_const(choices)) {
    presets << QVariantMap{{QStringLiteral("label"), AppLocalizations::translate(preset.labelKey)},
                           {QStringLiteral("width"), preset.width},
                           {QStringLiteral("height"), preset.height}};
  }
  const int id = nextId_++;
  const auto promise = newPromise();
  QFuture<std::optional<QString>> answer = promise->future();
  // The file and folder are kept with the promise because QML answers with only the id and the
  // fraction.
  crops_.insert(id, {file, folder, promise});
  Q_EMIT cropRequested(id, QUrl::fromLocalFile(file), title, size, presets);
  co_return co_await answer;
}

void QmlImageCapture::answerCrop(int id, const QRectF& fraction) {
  const PendingCrop pending = crops_.take(id);
  if (!pending.answer) return;
  // The cut is made here, before the waiting caller resumes, and a failed cut reaches it as no
  // picture. For a 300 by 200 picture, the fraction (0.5, 0.25, 0.25, 0.5) gives 75 by 100 pixels
  // from (150, 50).
  settle(*pending.answer, cropPictureFile(pending.file, fraction, pending.folder));
}

QCoro::Task<QStringList> QmlImageCapture::pickFiles(QString title, QStringList nameFilters) {
  if (!isShown()) co_return QStringList();
  const int id = nextId_++;
  auto promise = std::make_shared<QPromise<QStringList>>();
  promise->start();
  QFuture<QStringList> answer = promise->future();
  picks_.insert(id, promise);
  Q_EMIT pickRequested(id, title, nameFilters, QUrl::fromLocalFile(pickStartFolder()));
  co_return co_await answer;
}

QString QmlImageCapture::pickStartFolder() {
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  // The platform may name a pictures folder that does not exist, so the name alone is not enough.
  return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
}

void QmlImageCapture::answerPick(int id, const QList<QUrl>& files) {
  const auto promise = picks_.take(id);
  if (!promise) return;
  QStringList paths;
  for (const QUrl& file : files) {
    // URLs that are not local are dropped and the others keep their order.
    if (file.isLocalFile()) paths << file.toLocalFile();
  }
  promise->addResult(paths);
  promise->finish();
}

void QmlImageCapture::cancelCrop(int id) {
  const PendingCrop pending = crops_.take(id);
  if (pending.answer) settle(*pending.answer, std::nullopt);
}

QRectF QmlImageCapture::presetRect(const QSize& size, double width, double height) const {
  return initialCropRect(size, width, height);
}

}  // namespace ktr
