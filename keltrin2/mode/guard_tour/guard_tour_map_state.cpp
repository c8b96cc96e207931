/*
 * Drives the image map of a guard tour: the switch between list and map, the pins, the user's
 * position, taps and zoom. toggleMapView starts the coroutine showMap, which loads into data_,
 * turns the map on and begins tracking if the load succeeded. State changes go through update(),
 * which raises the revision, rebuilds the pins and emits changed, while a new zoom or box size
 * refreshes the pins without it. pins() joins the tour's points and statuses with stored and GPS
 * places, and the pin model turns that list into rows and reports what differs. startTracking
 * returns at once unless isMapView_ is set, so the switch has to come first.
 */
#include "keltrin2/mode/guard_tour/guard_tour_map_state.h"

#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "guard_tour_feature/helpers/guard_tour_map_projection_helper.h"
#include "guard_tour_feature/presentation/guard_tour_map_pins.h"
#include "keltrin2/common/clock.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/mode/guard_tour/app_position_source.h"
#include "keltrin2/mode/guard_tour/guard_tour_points_state.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

Q_LOGGING_CATEGORY(lcGuardTourMap, "keltrin.mode.guard_tour.map")

std::optional<qint64> integerId(const QVariant& id) { return gt::GuardTourMapData::integerId(id); }

}  // namespace

GuardTourMapState::GuardTourMapState(GuardTourPointsViewState* tour) : QObject(tour), tour_(tour) {
  // Scans, reloads and the tour's 30-second refresh move the pins' colours and the times on.
  connect(tour_, &PageState::changed, this, [this] {
    // Nothing is recomputed while the list is shown; toggling to the map ends in update(), which
    // catches up with what changed meanwhile.
    if (isMapView_) update();
  });
}

GuardTourMapState::~GuardTourMapState() { stopTracking(); }

QString GuardTourMapState::text(const char* key) const { return tour_->gtText(QString::fromLatin1(key)); }

void GuardTourMapState::update() {
  // The revision and the pins move on before the signal, so a binding woken by changed() already
  // reads the new values of both.
  ++revision_;
  refreshPins();
  Q_EMIT changed();
}

// Until setPinBox is called, pinBox_ is a default QSizeF of -1 × -1, for which pins() returns an
// empty list.
void GuardTourMapState::refreshPins() { pinModel_.setPins(pins(pinBox_.width(), pinBox_.height())); }

void GuardTourMapState::setPinBox(double width, double height) {
  // A layout pass that reports the same size again costs nothing. A new size rebuilds the pins but
  // emits no changed(), as nothing else here depends on the box.
  if (pinBox_ == QSizeF(width, height)) return;
  pinBox_ = QSizeF(width, height);
  refreshPins();
}

// --- the switch ---------------------------------------------------------------------------------

void GuardTourMapState::toggleMapView() {
  // Leaving the map is immediate and needs no load. The user's last place is dropped so that the
  // next opening doesn't begin with an old dot; the selection stays until showMap resets it.
  if (isMapView_) {
    stopTracking();
    isMapView_ = false;
    data_.clearUserMapOffset();
    update();
    return;
  }
  // One load at a time: a second tap while the map loads changes nothing.
  if (loading_) return;
  // loading_ is held until showMap has its result. The second flag is cleared here so that it
  // records just those reloads of the points that fall within this load.
  loading_ = true;
  pointsLoadedWhileLoading_ = false;
  detach(showMap(QPointer(this)));
}

// Three cases: during a load the reload is noted and showMap handles it after applying its result;
// with the list shown nothing is needed, as opening the map reads the points anew; with the map
// shown the stored offsets are read again at once.
void GuardTourMapState::pointsLoaded() {
  if (loading_) {
    pointsLoadedWhileLoading_ = true;
    return;
  }
  if (!isMapView_) return;
  // The map was opened before the tour's points had loaded (at once after the start): its load
  // found no checkpoint to read the pins of.
  if (const std::shared_ptr<const gt::GuardTourRepository> repository = tour_->repository()) {
    data_.rereadCheckpointOffsets(*repository, tour_->points());
    update();
  }
}

// Static, with a QPointer in place of this, because the object may be destroyed while the load is
// suspended. After the co_await nothing of self may be touched before the pointer has been
// checked.
QCoro::Task<void> GuardTourMapState::showMap(QPointer<GuardTourMapState> self) {
  std::optional<gt::GuardTourMapLoad> load;
  // A missing repository and a failed load end alike: the exception is logged and load stays
  // empty, which the code below takes as the failure case.
  try {
    std::shared_ptr<const gt::GuardTourRepository> repository = self->tour_->repository();
    if (!repository) throw std::logic_error("the tour came without its tables");
    QCoro::Task<gt::GuardTourMapLoad> loading =
        gt::GuardTourMapData::loadImageMapData(std::move(repository), self->tour_->tourId(), self->tour_->points());
    load = co_await std::move(loading);
  } catch (...) {
    qCDebug(lcGuardTourMap) << "Error loading map view.";
  }
  if (!self) co_return;
  // Cleared before the mounted check and before the failure branch, so that no outcome of the load
  // leaves toggleMapView blocked.
  self->loading_ = false;
  if (!self->tour_->isMounted()) co_return;
  // On failure the map is still shown, with whatever data_ held before, and without tracking.
  // Scale and pan are left alone, since no new image came in.
  if (!load) {
    self->stopTracking();
    self->isMapView_ = true;
    self->selected_.reset();
    self->update();
    co_return;
  }
  self->data_.apply(*load);
  // The result just applied was read with the points from before the reload, so the offsets are
  // read once more with the present ones. This has to follow apply() to work on the new map data;
  // exchange reads and clears the flag in one step.
  if (std::exchange(self->pointsLoadedWhileLoading_, false)) {
    if (const std::shared_ptr<const gt::GuardTourRepository> repository = self->tour_->repository()) {
      self->data_.rereadCheckpointOffsets(*repository, self->tour_->points());
    }
  }
  // Set before startTracking() below, which would otherwise return without doing anything.
  self->isMapView_ = true;
  self->selected_.reset();
  self->mapScale_ = 1;
  Q_EMIT self->transformReset();
  Q_EMIT self->scaleChanged();
  self->update();
  if (load->loaded) {
    self->startTracking();
    co_return;
  }
  self->stopTracking();
  // The explanation for a missing image is printed once in this object's life, however often the
  // map is opened.
  if (!self->data_.mapDebugText().isEmpty() && !self->mapDebugPrinted_) {
    qCDebug(lcGuardTourMap).noquote() << self->data_.mapDebugText();
    self->mapDebugPrinted_ = true;
  }
  qCDebug(lcGuardTourMap) << "Map image unavailable for this guard tour.";
}

void GuardTourMapState::dispose() {
  stopTracking();
  // Unlike toggleMapView, this emits no signal and keeps the map data.
  isMapView_ = false;
}

// --- the user's position ----------------------------------------------------------------------

void GuardTourMapState::startTracking() {
  if (!isMapView_) return;
  // The tracker is built on first use and kept, so later openings start the same one again. Its
  // callbacks hold a QPointer and not this, so a late report finds a null pointer after
  // destruction.
  if (!tracker_) {
    const QPointer<GuardTourMapState> self(this);
    tracker_ = std::make_unique<gt::GuardTourLocationTracker>(
        std::make_shared<AppPositionSource>(),
        [self](const gt::GuardTourPosition& position) {
          if (!self || !self->tour_->isMounted()) return;
          // The view is rebuilt only if the new position is reported as having changed the offset.
          if (self->data_.updateUserMapOffset(position.latitude, position.longitude, self->isMapView_)) self->update();
        },
        [self] {
          // Repeated reports of a silent source are ignored after the first, which avoids a redraw
          // and a log line for each.
          if (!self || self->locationOff_) return;
          qCInfo(lcGuardTourMap) << "The position source delivers nothing: location is off";
          self->locationOff_ = true;
          self->update();
        });
  }
  const bool following = tracker_->start();
  // True when the stored flag disagrees with the result: if locationOff_ is true and following now
  // succeeds, true != false holds, so the flag is cleared and the view told. If both already
  // agree, no signal is sent.
  if (following != !locationOff_) {
    locationOff_ = !following;
    update();
  }
  if (!following) qCInfo(lcGuardTourMap) << "Location is off: the map shows no position";
}

void GuardTourMapState::stopTracking() {
  if (tracker_) tracker_->stop();
}

// --- what the map shows -------------------------------------------------------------------------

double GuardTourMapState::imageWidth() const { return gt::GuardTourMapFit::clampedImageWidth(data_.imageWidth()); }
double GuardTourMapState::imageHeight() const { return gt::GuardTourMapFit::clampedImageHeight(data_.imageHeight()); }

// Hands over the ids that have a stored offset together with the points. It is computed once per
// pass and given to placeOf, not worked out again for each checkpoint.
QHash<qint64, QPointF> GuardTourMapState::gpsPlaces() const {
  QSet<qint64> stored;
  for (auto it = data_.checkpointMapOffsets().cbegin(); it != data_.checkpointMapOffsets().cend(); ++it) {
    stored.insert(it.key());
  }
  return data_.buildGpsOffsetsForMapView(data_.selectedMapViewId(), stored, tour_->points());
}

std::optional<QPointF> GuardTourMapState::placeOf(qint64 id, const QHash<qint64, QPointF>& gps) const {
  // A stored offset wins over a GPS place; without either the checkpoint has no pin and counts as
  // unmapped.
  if (const auto stored = data_.checkpointMapOffsets().constFind(id); stored != data_.checkpointMapOffsets().cend()) {
    return *stored;
  }
  if (const auto placed = gps.constFind(id); placed != gps.cend()) return *placed;
  return std::nullopt;
}

QVariantList GuardTourMapState::pins(double width, double height) const {
  QVariantList pins;
  // Besides skipping useless work, this keeps the upper bounds of the clamps below above zero;
  // std::clamp is undefined if the upper bound is less than the lower.
  if (!hasImage() || width <= 0 || height <= 0) return pins;
  const QHash<qint64, QPointF> gps = gpsPlaces();
  const qint64 next = gt::GuardTourCheckpointMapHelper::getNextCheckpointId(tour_->inOrder(), tour_->statuses());
  const std::optional<qint64> selectedId = selected_ ? integerId(selected_->value(s("id"))) : std::nullopt;
  for (const QVariantMap& point : tour_->points()) {
    const std::optional<qint64> id = integerId(point.value(s("id")));
    if (!id) continue;
    const std::optional<QPointF> place = placeOf(*id, gps);
    if (!place) continue;
    // Places are in image pixels and are scaled to the box: x = 250 in an image 1000 wide over a
    // box 500 wide gives 125. A place outside the image, such as x = 1100, would give 550 and is
    // held at the edge, 500.
    const double x = std::clamp(place->x() / imageWidth() * width, 0.0, width);
    const double y = std::clamp(place->y() / imageHeight() * height, 0.0, height);
    const QString name = gt::GuardTourCheckpointMapHelper::checkpointName(point, text("gt_checkpoint_label"));
    const gt::GuardTourMapPin pin = gt::GuardTourMapPin::place(x, y, width, name, mapScale_);
    const bool scanned = tour_->statuses().value(*id) == 1;
    // A scanned checkpoint is never coloured as the next one. Keys added or renamed here have to
    // match pinKeys() to reach the model.
    pins.append(QVariantMap{
        {s("id"), *id},
        {s("name"), name},
        {s("colour"), QColor::fromRgba(gt::GuardTourMapPin::statusColour(scanned, !scanned && *id == next))},
        {s("selected"), selectedId == id},
        {s("x"), x},
        {s("y"), y},
        {s("left"), pin.left},
        {s("top"), pin.top},
        {s("width"), pin.width},
        // The same width before scaling, exact: a zoom step leaves the drawn pin's size alone.
        {s("unitWidth"), gt::GuardTourMapPin::estimatePinWidth(name, 1)},
        {s("height"), pin.height},
        {s("scale"), pin.scale},
        {s("tipOffset"), pin.tipOffset},
        {s("tipAtTop"), pin.tipAtTop},
    });
  }
  return pins;
}

QVariantMap GuardTourMapState::fit(double width, double height) const {
  // The image is centred: a fitted width of 300 in a space of 400 leaves 50 on the left. The card
  // needs both room and a selection, and sits 8 below the fit's bottom edge.
  const gt::GuardTourMapFit fit = gt::GuardTourMapFit::fit(width, height, data_.imageWidth(), data_.imageHeight());
  return {{s("width"), fit.width},
          {s("height"), fit.height},
          {s("left"), (width - fit.width) / 2},
          {s("top"), (height - fit.height) / 2},
          {s("showStatusBox"), fit.showStatusBox},
          {s("showCard"), fit.showCard && selected_.has_value()},
          {s("cardTop"), fit.bottomEdge + 8}};
}

QStringList GuardTourMapState::unmappedPointNames() const {
  const QHash<qint64, QPointF> gps = gpsPlaces();
  QStringList names;
  for (const QVariantMap& point : tour_->points()) {
    const std::optional<qint64> id = integerId(point.value(s("id")));
    // Uses the same lookup as pins(), so a checkpoint listed here is one that gets no pin for lack
    // of a place.
    if (!id || placeOf(*id, gps)) continue;
    const QString name = point.value(s("name")).toString().trimmed();
    // Nameless checkpoints are left out and equal names are merged, so the number in unmappedText
    // counts names: two unplaced checkpoints both called "Gate" show as 1.
    if (!name.isEmpty() && !names.contains(name)) names.append(name);
  }
  return names;
}

QString GuardTourMapState::unmappedText() const {
  const QStringList names = unmappedPointNames();
  if (names.isEmpty()) return {};
  return QString::number(names.size()) + u' ' + text("gt_checkpoints_not_mapped") + s(": ") + names.join(s(", "));
}

QVariantMap GuardTourMapState::status() const {
  const gt::ScannedMap& statuses = tour_->statuses();
  const qint64 total = statuses.size();
  const int scanned = tour_->scannedCount();
  const qint64 next = gt::GuardTourCheckpointMapHelper::getNextCheckpointId(tour_->inOrder(), statuses);
  const std::optional<QString> timeToNext = gt::GuardTourArrivalTimes::timeToNextLabel(
      tour_->points(), next, tour_->tourStartedAt(), Clock::now(), tour_->languageCode());
  // The total > 0 test keeps a tour without statuses from counting as finished, since 0 == 0 would
  // otherwise hold.
  return {
      {s("allScanned"), total > 0 && scanned == total},
      {s("scannedText"), QString(text("gt_scanned") + u' ' + QString::number(scanned) + u'/' + QString::number(total))},
      {s("remainingText"), QString(text("gt_remaining") + u' ' + QString::number(tour_->unscannedCount()))},
      {s("nextName"), gt::GuardTourArrivalTimes::checkpointNameById(tour_->points(), next)},
      {s("timeToNext"), timeToNext.value_or(QString())},
  };
}

// The name comes from the copy of the point taken on the tap, while scanned, next, position and
// time are worked out from the tour's present data.
QVariantMap GuardTourMapState::selected() const {
  if (!selected_) return {};
  const std::optional<qint64> id = integerId(selected_->value(s("id")));
  const bool scanned = gt::GuardTourCheckpointMapHelper::isScanned(tour_->statuses(), id);
  const qint64 nextId = gt::GuardTourCheckpointMapHelper::getNextCheckpointId(tour_->inOrder(), tour_->statuses());
  qsizetype index = -1;
  if (id) {
    const QList<QVariantMap>& points = tour_->points();
    for (qsizetype i = 0; i < points.size() && index < 0; ++i) {
      if (integerId(points[i].value(s("id"))) == id) index = i;
    }
  }
  QString position = text("gt_checkpoint_label");
  // The third of 8 points has index 2 and reads "3 / 8" after the label. If the selected id is no
  // longer among the points, index stays -1 and the label stands alone.
  if (index >= 0) {
    position += u' ' + QString::number(index + 1) + s(" / ") + QString::number(tour_->points().size());
  }
  const std::optional<QString> time = gt::GuardTourArrivalTimes::timeToCheckpointLabel(
      tour_->points(), id, index, tour_->tourStartedAt(), Clock::now(), tour_->languageCode());
  return {
      {s("id"), id ? QVariant(*id) : QVariant()},
      {s("name"), gt::GuardTourCheckpointMapHelper::checkpointName(*selected_, text("gt_checkpoint_label"))},
      {s("scanned"), scanned},
      {s("positionText"), position},
      {s("next"), !scanned && id && *id == nextId},
      {s("nextText"), QString(text("gt_next") + u' ' + text("gt_checkpoint_label").toLower())},
      {s("timeText"), time.value_or(QString())},
  };
}

QVariantMap GuardTourMapState::userDot() const {
  const std::optional<QPointF> place = data_.userMapOffset();
  if (!place) return {};
  return {{s("x"), place->x()}, {s("y"), place->y()}};
}

// --- taps and zoom -------------------------------------------------------------------------------

void GuardTourMapState::tapPin(qint64 checkpointId) {
  if (!tour_->isMounted()) return;
  // With the same pin tapped again the selection is cleared. An id that no point carries leaves
  // the present selection as it was.
  if (selected_ && integerId(selected_->value(s("id"))) == checkpointId) {
    selected_.reset();
  } else {
    for (const QVariantMap& point : tour_->points()) {
      if (integerId(point.value(s("id"))) == checkpointId) {
        selected_ = point;
        break;
      }
    }
  }
  update();
}

void GuardTourMapState::clearSelection() {
  if (!tour_->isMounted() || !selected_) return;
  selected_.reset();
  update();
}

void GuardTourMapState::setMapScale(double scale) {
  // The step is measured from the last accepted scale, so small steps add up: from 1, a call with
  // 1.006 is ignored but a following 1.012 is taken.
  if (!tour_->isMounted() || std::abs(scale - mapScale_) < 0.01) return;
  mapScale_ = scale;
  // Only the pins follow the zoom.
  refreshPins();
  Q_EMIT scaleChanged();
}

// --- the pins' model ------------------------------------------------------------------------------

namespace {
// A role's number is Qt::UserRole plus its position here, and data() uses the same position in
// pinKeys(). The two lists must keep equal length and order: position 3 is "selected" in both.
const QList<QByteArray>& pinRoles() {
  static const QList<QByteArray> roles{"pinId",    "pinName",  "colour",    "selected", "pinLeft", "pinTop",
                                       "unitWidth", "pinScale", "tipOffset", "tipAtTop"};
  return roles;
}
// The keys of GuardTourMapState::pins() in the order of pinRoles().
const QStringList& pinKeys() {
  static const QStringList keys{s("id"),        s("name"),  s("colour"),    s("selected"), s("left"), s("top"),
                                s("unitWidth"), s("scale"), s("tipOffset"), s("tipAtTop")};
  return keys;
}
}  // namespace

QHash<int, QByteArray> GuardTourMapPinModel::roleNames() const {
  QHash<int, QByteArray> names;
  for (int i = 0; i < pinRoles().size(); ++i) names.insert(Qt::UserRole + i, pinRoles()[i]);
  return names;
}

QVariant GuardTourMapPinModel::data(const QModelIndex& index, int role) const {
  const int key = role - Qt::UserRole;
  // Standard roles below Qt::UserRole, such as the display role, give a negative key and so an
  // empty value.
  if (!index.isValid() || index.row() >= pins_.size() || key < 0 || key >= pinKeys().size()) return {};
  return pins_[index.row()].toMap().value(pinKeys()[key]);
}

void GuardTourMapPinModel::setPins(const QVariantList& pins) {
  // Rows are matched by position, so a different count can't be told as single changes and the
  // whole model is reset.
  if (pins.size() != pins_.size()) {
    beginResetModel();
    pins_ = pins;
    endResetModel();
    return;
  }
  // Only the values that changed: a zoom step moves and scales the pins, and the delegates
  // update those properties alone, not their names, colours and bindings on them.
  for (qsizetype row = 0; row < pins.size(); ++row) {
    if (pins[row] == pins_[row]) continue;
    const QVariantMap next = pins[row].toMap();
    const QVariantMap was = pins_[row].toMap();
    QList<int> roles;
    for (int key = 0; key < pinKeys().size(); ++key) {
      if (next.value(pinKeys()[key]) != was.value(pinKeys()[key])) roles.append(Qt::UserRole + key);
    }
    // The row is stored even if no role differs, because pins() also gives values without a role,
    // such as x, y and height. It is stored before the signal, as views read data() in response to
    // it.
    pins_[row] = pins[row];
    if (!roles.isEmpty()) Q_EMIT dataChanged(index(int(row)), index(int(row)), roles);
  }
}

}  // namespace ktr
