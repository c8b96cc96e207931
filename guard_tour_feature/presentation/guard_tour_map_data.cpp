/*
 * Loads a tour's map image, places the checkpoints and the user on it, and works out when each
 * checkpoint is expected. loadImageMapData collects route, image row and pins, decodes the image
 * on a worker thread and returns one result, which apply copies into the members. Stored pins give
 * the places; projecting GPS positions through the map's reference points stands in when no pin is
 * usable. The arrival functions are independent of the map: they add up the seconds of the
 * checkpoints from the tour's start and phrase the distance to now.
 */
#include "guard_tour_feature/presentation/guard_tour_map_data.h"

#include <QBuffer>
#include <QImageReader>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "guard_tour_feature/core/config/guard_tour_strings.h"
#include "guard_tour_feature/helpers/text_literal.h"
#include "guard_tour_feature/repository/guard_tour_repository.h"

namespace gt {
namespace {

using gt::s;

// Judges by the stored type, not by the content: the text "12" and the double 12.0 are not
// integers here. Lookups by id rely on this and skip such records.
bool isInteger(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      return true;
    default:
      return false;
  }
}

// An integer directly; any other value by its text, trimmed.
std::optional<qint64> toInteger(const QVariant& value) {
  if (isInteger(value)) return value.toLongLong();
  const QString text = value.isNull() ? QString() : value.toString().trimmed();
  if (text.isEmpty()) return std::nullopt;
  bool ok = false;
  const qint64 number = text.toLongLong(&ok);
  // The text has to be a whole number within 64 bits; "12.5" gives none and isn't cut to 12.
  if (!ok) return std::nullopt;
  return number;
}

QString idsText(const QList<qint64>& ids) {
  if (ids.isEmpty()) return s("none");
  QStringList texts;
  for (const qint64 id : ids) texts << QString::number(id);
  return texts.join(u',');
}

QString nullable(const QVariant& value) { return value.isNull() ? s("null") : value.toString(); }

}  // namespace

// --- loading ----------------------------------------------------------------------------------

QCoro::Task<GuardTourMapLoad> GuardTourMapData::loadImageMapData(std::shared_ptr<const GuardTourRepository> repository,
                                                                 qint64 tourId, QList<QVariantMap> points) {
  // The coroutine takes the repository pointer and the points by value, so its frame owns them
  // across the suspension below, whatever the caller does meanwhile.
  GuardTourMapLoad load;
  const std::optional<GuardTourRouteModel> route = repository->guardTourRouteDao().getGuardTourRouteById(tourId);
  // A missing route and a route without a map view end the same way, with no map selected.
  const std::optional<qint64> mapViewId = route ? route->primaryMapViewId : std::nullopt;
  QList<qint64> pointMapViewIds;
  for (const QVariantMap& point : points) {
    const std::optional<qint64> id = parseMapViewId(point.value(s("primary_map_view_id")));
    // These ids serve the debug text alone. Zero, negative and repeated ones are left out.
    if (id && *id > 0 && !pointMapViewIds.contains(*id)) pointMapViewIds.append(*id);
  }
  load.selectedMapViewId = mapViewId;
  if (!mapViewId) {
    load.debugText = s("Map debug: routeMapViewId=null, checkpointMapViewIds=") + idsText(pointMapViewIds);
    co_return load;
  }
  const QString viewText = QString::number(*mapViewId);
  const std::optional<GuardTourRow> row = repository->checkpointDao().getMapViewImageData(*mapViewId);
  if (!row) {
    load.debugText = s("Map debug: selectedMapViewId=") + viewText + s(", routeMapViewId=") + viewText +
                     s(", checkpointMapViewIds=") + idsText(pointMapViewIds) + s(", mapRow=missing");
    co_return load;
  }
  // Read before the image is checked, so a map with no usable image still hands over its reference
  // points; apply takes them in that case too.
  load.referencePoints = GuardTourMapProjectionHelper::parseReferencePoints(row->value(s("reference_points")));
  const std::optional<QByteArray> bytes = extractImageBytes(row->value(s("ba_image")));
  if (!bytes || bytes->isEmpty()) {
    load.debugText = s("Map debug: selectedMapViewId=") + viewText + s(", mapRow=found, ba_image=empty, mapWidth=") +
                     nullable(row->value(s("map_width"))) + s(", mapHeight=") + nullable(row->value(s("map_height")));
    co_return load;
  }

  // A scratch object that carries the new reference points, because the GPS fallback reads them
  // from a member. The object on display isn't touched until apply.
  GuardTourMapData projection;
  projection.referencePoints_ = load.referencePoints;
  qsizetype pinRows = 0;
  // The repository is read to the end before the suspension, so the worker thread is left with
  // nothing but the decoding.
  const QHash<qint64, QPointF> offsets = projection.readCheckpointOffsets(*repository, *mapViewId, points, &pinRows);

  // A large plan takes long to decode: the UI thread goes on meanwhile.
  // Named, not a temporary of the co_await: GCC frees such temporaries too early.
  QFuture<QImage> decoding = QtConcurrent::run([data = *bytes] { return decodeImage(data); });
  QImage image = co_await decoding;
  if (image.isNull()) {
    load.debugText = s("Map debug: selectedMapViewId=") + viewText + s(", decode_failed=true, imageBytes=") +
                     QString::number(bytes->size());
    co_return load;
  }
  // Reached only with a decoded image. The early returns above leave the reason in debugText
  // instead.
  load.loaded = true;
  load.imageBytes = *bytes;
  load.image = std::move(image);
  load.checkpointOffsets = offsets;
  load.debugText = s("Map debug: selectedMapViewId=") + viewText + s(", imageBytes=") + QString::number(bytes->size()) +
                   s(", mapObjects=") + QString::number(pinRows) + s(", checkpointOffsets=") +
                   QString::number(offsets.size());
  co_return load;
}

QHash<qint64, QPointF> GuardTourMapData::readCheckpointOffsets(const GuardTourRepository& repository, qint64 mapViewId,
                                                               const QList<QVariantMap>& points, qsizetype* pinRows) const {
  QList<qint64> checkpointIds;
  for (const QVariantMap& point : points) {
    const QVariant id = point.value(s("id"));
    if (isInteger(id)) checkpointIds.append(id.toLongLong());
  }
  const GuardTourRows pins = repository.checkpointDao().getMapViewCheckpointObjects(mapViewId, checkpointIds);
  // Counts the rows as read, including those skipped below, so the debug text can show more map
  // objects than offsets.
  if (pinRows) *pinRows = pins.size();
  QHash<qint64, QPointF> offsets;
  for (const GuardTourRow& pin : pins) {
    const std::optional<qint64> id = toInteger(pin.value(s("record_id")));
    const std::optional<double> x = GuardTourMapProjectionHelper::toReal(pin.value(s("map_loc_x")));
    const std::optional<double> y = GuardTourMapProjectionHelper::toReal(pin.value(s("map_loc_y")));
    // A pin needs its id and both coordinates; with one unreadable, the whole pin is skipped.
    if (!id || !x || !y) continue;
    // If a checkpoint has several pins, the last one read replaces the earlier ones.
    offsets.insert(*id, QPointF(*x, *y));
  }
  // The fallback is all or nothing: a single usable pin turns it off, and checkpoints without a
  // pin then have no place. Nothing needs excluding here, since no offset has been found.
  if (offsets.isEmpty() && !checkpointIds.isEmpty()) offsets = buildGpsOffsetsForMapView(mapViewId, {}, points);
  return offsets;
}

void GuardTourMapData::rereadCheckpointOffsets(const GuardTourRepository& repository, const QList<QVariantMap>& points) {
  // The shown id is set only while a loaded image is applied, so without one the offsets stay as
  // they are.
  if (!shownMapViewId_) return;
  checkpointMapOffsets_ = readCheckpointOffsets(repository, *shownMapViewId_, points);
}

void GuardTourMapData::apply(const GuardTourMapLoad& load) {
  mapDebugText_ = load.debugText;
  selectedMapViewId_ = load.selectedMapViewId;
  referencePoints_ = load.referencePoints;
  // The texts, the selected id and the reference points above are replaced in either case. A load
  // without an image then clears just the shown id; image, size and offsets keep their earlier
  // values.
  if (!load.loaded) {
    shownMapViewId_.reset();
    return;
  }
  shownMapViewId_ = load.selectedMapViewId;
  imageBytes_ = load.imageBytes;
  image_ = load.image;
  imageWidth_ = load.image.width();
  imageHeight_ = load.image.height();
  checkpointMapOffsets_ = load.checkpointOffsets;
}

std::optional<qint64> GuardTourMapData::parseMapViewId(const QVariant& value) { return toInteger(value); }

// Stricter than parseMapViewId, which also reads a number from text.
std::optional<qint64> GuardTourMapData::integerId(const QVariant& id) {
  if (!isInteger(id)) return std::nullopt;
  return id.toLongLong();
}

// --- the image --------------------------------------------------------------------------------

std::optional<QByteArray> GuardTourMapData::extractImageBytes(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  if (value.typeId() == QMetaType::QByteArray) return value.toByteArray();
  if (value.typeId() == QMetaType::QVariantList) {
    // A list of numbers is taken as one byte per element, and one element that isn't an integer
    // rejects the whole list.
    QByteArray bytes;
    for (const QVariant& element : value.toList()) {
      if (!isInteger(element)) return std::nullopt;
      // Only the low 8 bits count, so -1 and 255 both become the byte 0xFF.
      bytes.append(char(element.toLongLong() & 0xFF));
    }
    return bytes;
  }
  if (value.typeId() != QMetaType::QString) return std::nullopt;
  QString text = value.toString().trimmed();
  if (text.isEmpty()) return std::nullopt;
  // Drops a data URI prefix such as "data:image/png;base64,". The base64 alphabet has no comma, so
  // whatever follows the last one is the payload.
  if (const qsizetype comma = text.lastIndexOf(u','); comma >= 0) text = text.mid(comma + 1);
  // Line breaks inside the text would make the strict decoding below fail.
  text.remove(QRegularExpression(s("\\s")));
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  // The decoded bytes may themselves be base64 text, in which case one more layer is removed. If
  // they don't look like it, they are the image as they stand.
  if (std::optional<QByteArray> nested = tryDecodeNestedBase64(decoded.decoded)) return nested;
  return decoded.decoded;
}

std::optional<QByteArray> GuardTourMapData::tryDecodeNestedBase64(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The decoder does its work during this conversion to QString, so hasError() has a meaning only
  // afterwards. PNG and JPEG data start with bytes that aren't valid UTF-8 and are turned away by
  // that test.
  const QString text = QString(utf8(bytes)).trimmed();
  if (utf8.hasError() || !looksLikeBase64(text)) return std::nullopt;
  const QByteArray::FromBase64Result decoded =
      QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return std::nullopt;
  return decoded.decoded;
}

bool GuardTourMapData::looksLikeBase64(const QString& text) {
  static const QRegularExpression pattern(s("^[A-Za-z0-9+/]+={0,2}$"));
  // The length rules keep short plain words from passing as base64: "abcd" fits the alphabet but
  // is under 16 characters.
  return text.size() >= 16 && text.size() % 4 == 0 && pattern.match(text).hasMatch();
}

QImage GuardTourMapData::decodeImage(const QByteArray& bytes) {
  QBuffer buffer;
  buffer.setData(bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return {};
  // With no format given, the reader recognises it from the content. Data it can't read gives a
  // null image, which the callers test for.
  QImageReader reader(&buffer);
  return reader.read();
}

std::optional<QSizeF> GuardTourMapData::decodeImageSize(const QByteArray& bytes) {
  const QImage image = decodeImage(bytes);
  if (image.isNull()) return std::nullopt;
  return QSizeF(image.size());
}

// --- places -----------------------------------------------------------------------------------

QHash<qint64, QPointF> GuardTourMapData::buildGpsOffsetsForMapView(std::optional<qint64> mapViewId,
                                                                   const QSet<qint64>& excluded,
                                                                   const QList<QVariantMap>& points) const {
  QHash<qint64, QPointF> offsets;
  // The projection needs two reference points; with fewer, no checkpoint gets a place.
  if (!mapViewId || referencePoints_.size() < 2) return offsets;
  for (const QVariantMap& point : points) {
    const QVariant id = point.value(s("id"));
    if (!isInteger(id) || excluded.contains(id.toLongLong())) continue;
    // Checkpoints of other maps would land at meaningless spots on this one. A missing id never
    // matches, because mapViewId is known to hold a value here.
    if (parseMapViewId(point.value(s("primary_map_view_id"))) != mapViewId) continue;
    const std::optional<QList<double>> gps = GuardTourMapProjectionHelper::parseGps(point.value(s("gps")));
    if (!gps) continue;
    if (const auto place = GuardTourMapProjectionHelper::convertGpsToMap(referencePoints_, gps->at(0), gps->at(1))) {
      offsets.insert(id.toLongLong(), *place);
    }
  }
  return offsets;
}

bool GuardTourMapData::updateUserMapOffset(double latitude, double longitude, bool isMapView) {
  if (!isMapView || referencePoints_.size() < 2) return false;
  const std::optional<QPointF> place = GuardTourMapProjectionHelper::convertGpsToMap(referencePoints_, latitude, longitude);
  // A failed projection leaves the user's last place standing, and the result tells the caller
  // that nothing moved.
  if (!place) return false;
  userMapOffset_ = place;
  return true;
}

// --- expected times ----------------------------------------------------------------------------

std::optional<qint64> GuardTourArrivalTimes::parseSecondsToNext(const QVariantMap& point) {
  const auto stored = point.constFind(s("seconds_to_next"));
  // A readable stored value wins, even zero or a negative one. The alert frequency is consulted
  // only when the value is missing, null or not a whole number.
  if (stored != point.constEnd() && !stored->isNull()) {
    if (isInteger(*stored)) return stored->toLongLong();
    bool ok = false;
    const qint64 seconds = stored->toString().toLongLong(&ok);
    if (ok) return seconds;
  }
  const QVariant frequency = point.value(s("alert_frequency"));
  const std::optional<qint64> minutes =
      parseAlertFrequencyMinutes(frequency.isNull() ? std::nullopt : std::optional<QString>(frequency.toString()));
  if (!minutes) return std::nullopt;
  return *minutes * 60;
}

std::optional<qint64> GuardTourArrivalTimes::parseAlertFrequencyMinutes(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  // This pattern isn't anchored, so the schedule may stand anywhere in the text, and it knows
  // weeks and months as well.
  static const QRegularExpression pattern(s("(bymin|byhour|byday|byweek|bymonth);(\\d+)"),
                                          QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch match = pattern.match(*text);
  if (!match.hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 count = match.captured(2).toLongLong(&ok);
  // The pattern takes no sign, so zero is the one readable count left to refuse.
  if (!ok || count == 0) return std::nullopt;
  const QString unit = match.captured(1).toLower();
  // Minutes per unit, with a month taken as 30 days: "ByWeek;2" gives 20160 and "ByMonth;1" gives
  // 43200.
  const qint64 perUnit = unit == u"bymin"    ? 1
                         : unit == u"byhour" ? 60
                         : unit == u"byday"  ? 1440
                         : unit == u"byweek" ? 10080
                                             : 43200;
  qint64 minutes = 0;
  // A count past any calendar is no schedule at all.
  if (__builtin_mul_overflow(count, perUnit * 60, &minutes)) return std::nullopt;
  return count * perUnit;
}

std::optional<QDateTime> GuardTourArrivalTimes::expectedArrivalForCheckpoint(const QList<QVariantMap>& points,
                                                                             qsizetype index,
                                                                             const QDateTime& tourStartedAt) {
  if (index < 0 || index >= points.size()) return std::nullopt;
  qint64 total = 0;
  // The checkpoint's own seconds are included: with 300 and 600 stored, index 1 is expected 900
  // seconds after the start.
  for (qsizetype i = 0; i <= index; ++i) {
    const std::optional<qint64> seconds = parseSecondsToNext(points[i]);
    // One checkpoint without a schedule leaves itself and those after it without an expected time,
    // since the sum can't be carried past it.
    if (!seconds || __builtin_add_overflow(total, *seconds, &total)) return std::nullopt;
  }
  return tourStartedAt.addSecs(total);
}

QString GuardTourArrivalTimes::formatDuration(qint64 milliseconds, const QString& languageCode) {
  // Parts of a minute are dropped: 7500000 ms are 125 minutes, shown as 2 hours and 5 minutes,
  // while 7200000 ms show the hours alone. The value must not be negative, or it would read as
  // less than a minute.
  const qint64 minutes = milliseconds / 60000;
  const QString min = GuardTourStrings::get(languageCode, s("gt_minutes_short"));
  if (minutes < 1) return GuardTourStrings::get(languageCode, s("gt_less_than_1_min"));
  if (minutes < 60) return QString::number(minutes) + u' ' + min;
  const qint64 hours = minutes / 60;
  const qint64 rest = minutes - 60 * hours;
  const QString hr = QString::number(hours) + u' ' + GuardTourStrings::get(languageCode, s("gt_hours_short"));
  return rest != 0 ? hr + u' ' + QString::number(rest) + u' ' + min : hr;
}

namespace {

// "Overdue by 12 min" or "Expected in 5 min" (lower-cased after a name).
QString dueText(const QDateTime& expected, const QDateTime& now, const QString& languageCode, bool lowerCase) {
  // Negative once the expected time has passed; a time equal to now still counts as expected. The
  // sign picks the wording and is removed before formatDuration.
  const qint64 delta = now.msecsTo(expected);
  QString word = GuardTourStrings::get(languageCode, delta < 0 ? s("gt_overdue_by") : s("gt_expected_in"));
  if (lowerCase) word = word.toLower();
  return word + u' ' + GuardTourArrivalTimes::formatDuration(delta < 0 ? -delta : delta, languageCode);
}

}  // namespace

std::optional<QString> GuardTourArrivalTimes::timeToCheckpointLabel(const QList<QVariantMap>& points,
                                                                    std::optional<qint64> checkpointId,
                                                                    qsizetype index, const QDateTime& tourStartedAt,
                                                                    const QDateTime& now, const QString& languageCode) {
  // The id is tested only for being there; the index alone decides which checkpoint is meant.
  if (!checkpointId || index < 0) return std::nullopt;
  const std::optional<QDateTime> expected = expectedArrivalForCheckpoint(points, index, tourStartedAt);
  if (!expected) return std::nullopt;
  return dueText(*expected, now, languageCode, false);
}

std::optional<QString> GuardTourArrivalTimes::timeToNextLabel(const QList<QVariantMap>& points, qint64 nextId,
                                                              const QDateTime& tourStartedAt, const QDateTime& now,
                                                              const QString& languageCode) {
  if (nextId <= 0) return std::nullopt;
  for (qsizetype index = 0; index < points.size(); ++index) {
    const QVariant id = points[index].value(s("id"));
    // The position in the list is needed, not just the record, because the expected time is a sum
    // over the checkpoints before it.
    if (!isInteger(id) || id.toLongLong() != nextId) continue;
    const std::optional<QDateTime> expected = expectedArrivalForCheckpoint(points, index, tourStartedAt);
    // The first checkpoint with the id decides; without an expected time there is no label, and
    // later entries aren't tried.
    if (!expected) return std::nullopt;
    return checkpointNameById(points, nextId) + u' ' + dueText(*expected, now, languageCode, true);
  }
  return std::nullopt;
}

QString GuardTourArrivalTimes::checkpointNameById(const QList<QVariantMap>& points, qint64 id) {
  if (id < 1) return s("--");
  for (const QVariantMap& point : points) {
    const QVariant pointId = point.value(s("id"));
    if (!isInteger(pointId) || pointId.toLongLong() != id) continue;
    const QString name = point.value(s("name")).toString().trimmed();
    // A blank name doesn't end the search: a later entry with the same id may supply one before
    // the dashes are used.
    if (!name.isEmpty()) return name;
  }
  return s("--");
}

}  // namespace gt
