#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "guard_tour_feature/helpers/guard_tour_map_projection_helper.h"

namespace gt {

class GuardTourRepository;

// What one load of the tour's map view found: the diagnosis line and the map view always; the
// image and the pins' places only when the map can be shown.
struct GuardTourMapLoad {
  bool loaded = false;
  QString debugText;
  std::optional<qint64> selectedMapViewId;
  QList<MapReferencePoint> referencePoints;
  QByteArray imageBytes;
  QImage image;
  QHash<qint64, QPointF> checkpointOffsets;
};

// The map fields of the active tour: the map view shown, its reference points and image, the
// checkpoints' stored places on it and the user's own place. A failed load keeps the image and
// places of an earlier one. UI thread only.
class GuardTourMapData {
 public:
  // Reads the tour route's map view, its image and its pins (the map screen's data). The image
  // is decoded on a worker thread. Database failures other than a missing row propagate.
  static QCoro::Task<GuardTourMapLoad> loadImageMapData(std::shared_ptr<const GuardTourRepository> repository,
                                                        qint64 tourId, QList<QVariantMap> points);
  // Takes a load over as the fields' rules say.
  void apply(const GuardTourMapLoad& load);
  // The places of `points` on the map view of the last load, read again: points that arrive
  // after the map was loaded (a tour whose points load while its map is shown) find their stored
  // pins. Nothing while the last load showed no map.
  void rereadCheckpointOffsets(const GuardTourRepository& repository, const QList<QVariantMap>& points);

  static std::optional<qint64> parseMapViewId(const QVariant& value);
  // A point record's `id` when it is an integer (a text of digits is not).
  static std::optional<qint64> integerId(const QVariant& id);
  // The image file of a `ba_image` value: bytes, a list of byte values, or Base64 text (after a
  // data URL's prefix), itself possibly Base64 of Base64.
  static std::optional<QByteArray> extractImageBytes(const QVariant& value);
  static std::optional<QByteArray> tryDecodeNestedBase64(const QByteArray& bytes);
  static bool looksLikeBase64(const QString& text);
  // The first frame, decoded under the image reader's own allocation limit; null when unreadable.
  static QImage decodeImage(const QByteArray& bytes);
  static std::optional<QSizeF> decodeImageSize(const QByteArray& bytes);

  // The GPS places of the map view's checkpoints that are not excluded.
  QHash<qint64, QPointF> buildGpsOffsetsForMapView(std::optional<qint64> mapViewId, const QSet<qint64>& excluded,
                                                   const QList<QVariantMap>& points) const;
  // Projects the user's position; whether the user's place changed.
  bool updateUserMapOffset(double latitude, double longitude, bool isMapView);
  void clearUserMapOffset() { userMapOffset_.reset(); }

  std::optional<qint64> selectedMapViewId() const { return selectedMapViewId_; }
  const QList<MapReferencePoint>& referencePoints() const { return referencePoints_; }
  const QByteArray& imageBytes() const { return imageBytes_; }
  const QImage& image() const { return image_; }
  // Of the shown image; none before a successful load.
  std::optional<double> imageWidth() const { return imageWidth_; }
  std::optional<double> imageHeight() const { return imageHeight_; }
  const QHash<qint64, QPointF>& checkpointMapOffsets() const { return checkpointMapOffsets_; }
  std::optional<QPointF> userMapOffset() const { return userMapOffset_; }
  const QString& mapDebugText() const { return mapDebugText_; }

 private:
  // The stored places of `points` on `mapViewId`; when none of them has one, their GPS places on
  // it. `pinRows`: how many pin rows were read.
  QHash<qint64, QPointF> readCheckpointOffsets(const GuardTourRepository& repository, qint64 mapViewId,
                                               const QList<QVariantMap>& points, qsizetype* pinRows = nullptr) const;

  std::optional<qint64> selectedMapViewId_;
  // The map view whose image the last load showed; none when it showed none.
  std::optional<qint64> shownMapViewId_;
  QList<MapReferencePoint> referencePoints_;
  QByteArray imageBytes_;
  QImage image_;
  std::optional<double> imageWidth_;
  std::optional<double> imageHeight_;
  QHash<qint64, QPointF> checkpointMapOffsets_;
  std::optional<QPointF> userMapOffset_;
  QString mapDebugText_;
};

// When each checkpoint of the tour is expected, counted from the opening of the tour's screen,
// and the texts that say so in the package's language.
class GuardTourArrivalTimes {
 public:
  static std::optional<qint64> parseSecondsToNext(const QVariantMap& point);
  static std::optional<qint64> parseAlertFrequencyMinutes(const std::optional<QString>& text);
  static std::optional<QDateTime> expectedArrivalForCheckpoint(const QList<QVariantMap>& points, qsizetype index,
                                                               const QDateTime& tourStartedAt);
  // "<1 min", "45 min", "2 hr", "1 hr 5 min" of a non-negative duration.
  static QString formatDuration(qint64 milliseconds, const QString& languageCode);
  static std::optional<QString> timeToCheckpointLabel(const QList<QVariantMap>& points,
                                                      std::optional<qint64> checkpointId, qsizetype index,
                                                      const QDateTime& tourStartedAt, const QDateTime& now,
                                                      const QString& languageCode);
  static std::optional<QString> timeToNextLabel(const QList<QVariantMap>& points, qint64 nextId,
                                                const QDateTime& tourStartedAt, const QDateTime& now,
                                                const QString& languageCode);
  static QString checkpointNameById(const QList<QVariantMap>& points, qint64 id);
};

}  // namespace gt
