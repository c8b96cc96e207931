#include "keltrin2/ui_kit/user_photo.h"

#include <QTimer>

#include "keltrin2/database/database_helper.h"
#include "keltrin2/streams/app_streams.h"

namespace ktr {

// --- the picture cache ------------------------------------------------------------------------

namespace {

vane::EventStream<QList<UpdateDBResult>>::Subscription& tableUpdates() {
  static vane::EventStream<QList<UpdateDBResult>>::Subscription subscription;
  return subscription;
}

std::function<std::optional<PhotoViewer>()>& viewerSource() {
  static std::function<std::optional<PhotoViewer>()> source;
  return source;
}

}  // namespace

QHash<qint64, QByteArray>& ImageCacheManager::pictures() {
  static QHash<qint64, QByteArray> cache;
  return cache;
}

void ImageCacheManager::watchTableUpdates() {
  if (tableUpdates().active()) return;
  tableUpdates() = TablesUpdatedStream::instance().tablesUpdatedStream().listen([](const QList<UpdateDBResult>& results) {
    for (const UpdateDBResult& result : results) {
      if (result.tableName == QStringLiteral("pictures") || result.tableName == QStringLiteral("users")) {
        pictures().clear();
        return;
      }
    }
  });
}

std::optional<QByteArray> ImageCacheManager::get(qint64 userId) {
  watchTableUpdates();
  const auto found = pictures().constFind(userId);
  if (found == pictures().constEnd()) return std::nullopt;
  return *found;
}

void ImageCacheManager::set(qint64 userId, const QByteArray& picture) {
  watchTableUpdates();
  pictures().insert(userId, picture);
}

void ImageCacheManager::clear() { pictures().clear(); }

void ImageCacheManager::reset() {
  pictures().clear();
  tableUpdates().cancel();
  watchTableUpdates();
}

// --- who looks --------------------------------------------------------------------------------

std::optional<PhotoViewer> PhotoViewer::current() { return viewerSource() ? viewerSource()() : std::nullopt; }

void PhotoViewer::setSource(std::function<std::optional<PhotoViewer>()> source) { viewerSource() = std::move(source); }

bool photoShowsPlaceholder(const QByteArray& picture, bool genderFilter, const std::optional<PhotoViewer>& viewer,
                           qint64 userGender) {
  if (picture.isEmpty()) return true;
  return genderFilter && viewer && !viewer->isHandHeldAdmin && viewer->gender >= 0 && viewer->gender != userGender;
}

// --- the photo element's state ----------------------------------------------------------------

UserPhotoState::UserPhotoState(QObject* parent) : QObject(parent) {
  connect(this, &UserPhotoState::lookChanged, this, &UserPhotoState::refreshSource);
  refreshSource();
}

void UserPhotoState::setPicture(const QByteArray& picture) {
  // Compared by content: QML hands over a copy of the same bytes at every rebuild.
  if (picture == picture_) return;
  picture_ = picture;
  restart();
}

void UserPhotoState::setUserId(qint64 userId) {
  if (userId == userId_) return;
  userId_ = userId;
  restart();
}

void UserPhotoState::setLookUpPicture(bool lookUp) {
  if (lookUp == lookUpPicture_) return;
  lookUpPicture_ = lookUp;
  restart();
}

void UserPhotoState::restart() {
  loadedBytes_.reset();
  setLoading(false);
  Q_EMIT inputsChanged();
  refreshSource();
  // Inputs arrive one by one while QML builds the element: load once they have all arrived. An
  // element gone before then reads nothing and caches nothing.
  if (lookUpPicture_ && userId_ != -1 && !loadQueued_) {
    loadQueued_ = true;
    QTimer::singleShot(0, this, &UserPhotoState::load);
  }
}

void UserPhotoState::load() {
  loadQueued_ = false;
  if (!lookUpPicture_ || userId_ == -1) return;
  if (const auto cached = ImageCacheManager::get(userId_)) {
    loadedBytes_ = *cached;
    refreshSource();
    // Reported as a read's bytes are: a row made anew after a refresh or a scroll back keeps its
    // photo from the cache only through this report.
    Q_EMIT loaded(*cached);
    return;
  }
  // `loading` holds for the read; the element shows its ring meanwhile.
  setLoading(true);
  const std::optional<QByteArray> found = database_helper::getUserImage(userId_);
  setLoading(false);
  if (!found) return;
  ImageCacheManager::set(userId_, *found);
  loadedBytes_ = *found;
  refreshSource();
  Q_EMIT loaded(*found);
}

void UserPhotoState::setLoading(bool loading) {
  if (loading == loading_) return;
  loading_ = loading;
  Q_EMIT loadingChanged();
}

QByteArray UserPhotoState::shownBytes() const {
  if (lookUpPicture_) return loadedBytes_.value_or(QByteArray());
  return picture_;
}

void UserPhotoState::refreshSource() {
  const QByteArray bytes = shownBytes();
  if (bytes.isEmpty() == hasPicture_) {
    hasPicture_ = !bytes.isEmpty();
    Q_EMIT hasPictureChanged();
  }
  const bool placeholder = photoShowsPlaceholder(bytes, genderFilter_, PhotoViewer::current(), gender_);
  // The new registration first: the old one may hold the same bytes.
  PhotoRegistration registration = placeholder ? PhotoRegistration() : PhotoRegistration(bytes);
  registration_ = std::move(registration);
  const QUrl source = PhotoImageProvider::sourceFor(PhotoShape(shape_), edge_, placeholder_, registration_.key());
  if (source == source_) return;
  source_ = source;
  Q_EMIT sourceChanged();
}

}  // namespace ktr
