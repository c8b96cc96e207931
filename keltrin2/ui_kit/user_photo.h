#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QUrl>

#include <functional>
#include <optional>

#include "keltrin2/ui_kit/photo_image_provider.h"

namespace ktr {

// The pictures read from the `pictures` table, by user id, for the life of the process: a list
// that shows a user in many rows reads the picture once. A synchronisation that changes the
// "pictures" or "users" table empties it, so a new photo is never hidden behind the old one;
// so does the user search screen. UI thread only.
class ImageCacheManager {
 public:
  ImageCacheManager() = delete;

  static std::optional<QByteArray> get(qint64 userId);
  static void set(qint64 userId, const QByteArray& picture);
  static void clear();
  // Empty, and listening to the tables-updated stream anew (after the streams were reset): for
  // tests.
  static void reset();

 private:
  static QHash<qint64, QByteArray>& pictures();
  static void watchTableUpdates();
};

// Who is looking at the photos: the operator logged in at the reader, if any.
struct PhotoViewer {
  qint64 gender = -1;
  bool isHandHeldAdmin = false;

  // The operator logged in now (the login area installs the source); nobody by default.
  static std::optional<PhotoViewer> current();
  static void setSource(std::function<std::optional<PhotoViewer>()> source);
};

// Whether a user's photo gives way to the placeholder: no picture, or the gender filter is on
// and a logged-in operator who is no hand-held administrator, of a known gender, looks at a user
// of another gender (a user without a gender counts as another).
bool photoShowsPlaceholder(const QByteArray& picture, bool genderFilter, const std::optional<PhotoViewer>& viewer,
                           qint64 userGender);

// The state behind UserPhoto.qml: which picture to show, and the picture's look-up in the
// database when the row does not carry it. A look-up reads the cache first; a miss reads the
// database once and caches what it found (empty bytes too); either way the bytes are reported
// through `loaded` so the row can keep them. A changed user id, picture or look-up switch starts
// over. The look-up runs once the element's inputs have all arrived; an element gone before then
// reads and caches nothing.
class UserPhotoState : public QObject {
  Q_OBJECT
  Q_PROPERTY(QByteArray picture READ picture WRITE setPicture NOTIFY inputsChanged)
  Q_PROPERTY(qint64 userId READ userId WRITE setUserId NOTIFY inputsChanged)  // -1: none
  Q_PROPERTY(bool lookUpPicture READ lookUpPicture WRITE setLookUpPicture NOTIFY inputsChanged)
  Q_PROPERTY(bool genderFilter MEMBER genderFilter_ NOTIFY lookChanged)
  Q_PROPERTY(qint64 gender MEMBER gender_ NOTIFY lookChanged)
  // "assets/images/unknown_user.png" or "assets/images/car.png".
  Q_PROPERTY(QString placeholder MEMBER placeholder_ NOTIFY lookChanged)
  // PhotoShape: round avatar, rounded square or circle.
  Q_PROPERTY(int shape MEMBER shape_ NOTIFY lookChanged)
  // The frame's edge in logical pixels, which the corner radius is measured against.
  Q_PROPERTY(int edge MEMBER edge_ NOTIFY lookChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
  // What the Image shows.
  Q_PROPERTY(QUrl source READ source NOTIFY sourceChanged)
  // Whether there are picture bytes to show (given, or found by the look-up); an empty picture
  // counts as none.
  Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY hasPictureChanged)

 public:
  explicit UserPhotoState(QObject* parent = nullptr);

  QByteArray picture() const { return picture_; }
  void setPicture(const QByteArray& picture);
  qint64 userId() const { return userId_; }
  void setUserId(qint64 userId);
  bool lookUpPicture() const { return lookUpPicture_; }
  void setLookUpPicture(bool lookUp);
  bool loading() const { return loading_; }
  QUrl source() const { return source_; }
  bool hasPicture() const { return hasPicture_; }

 Q_SIGNALS:
  void inputsChanged();
  void lookChanged();
  void sourceChanged();
  void loadingChanged();
  void hasPictureChanged();
  // The bytes a look-up found, in the cache or the database.
  void loaded(const QByteArray& picture);

 private:
  void restart();
  void load();
  void setLoading(bool loading);
  void refreshSource();
  // The bytes to show: the looked-up ones when the look-up is on, else the given ones.
  QByteArray shownBytes() const;

  QByteArray picture_;
  qint64 userId_ = -1;
  bool lookUpPicture_ = false;
  bool genderFilter_ = false;
  qint64 gender_ = -1;
  QString placeholder_ = QStringLiteral("assets/images/unknown_user.png");
  int shape_ = int(PhotoShape::roundedSquare);
  int edge_ = 120;

  std::optional<QByteArray> loadedBytes_;
  bool loading_ = false;
  bool loadQueued_ = false;
  PhotoRegistration registration_;  // the bytes shown, for the image provider
  QUrl source_;
  bool hasPicture_ = false;
};

}  // namespace ktr
