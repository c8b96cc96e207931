#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "guard_tour_feature/presentation/guard_tour_location_tracker.h"
#include "guard_tour_feature/presentation/guard_tour_map_data.h"

namespace ktr {

class GuardTourPointsViewState;

// The pins the map draws, one row each, in tour order. A change with as many pins updates the
// rows in place and tells only of those whose values changed, so a zoom step moves the pins
// without rebuilding them.
class GuardTourMapPinModel : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;
  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(pins_.size()); }
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;
  // Rows as GuardTourMapState::pins() gives them.
  void setPins(const QVariantList& pins);

 private:
  QVariantList pins_;
};

// The active tour's image map: the switch between list and map, the map data of the tour's map
// view, the pins, the status box, the unmapped warning, the selected checkpoint's card and the
// user's own place, followed while the map is shown. Part of the active tour's state, which
// owns it; everything it shows comes from that state's points and statuses. UI thread only.
class GuardTourMapState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool mapView READ isMapView NOTIFY changed)
  // Image bytes are loaded (else the map says it has no image).
  Q_PROPERTY(bool hasImage READ hasImage NOTIFY changed)
  Q_PROPERTY(QImage image READ image NOTIFY changed)
  // The image's own pixels: 1000 × 700 when unknown.
  Q_PROPERTY(double imageWidth READ imageWidth NOTIFY changed)
  Q_PROPERTY(double imageHeight READ imageHeight NOTIFY changed)
  // The status box: allScanned, scannedText, remainingText, nextName, timeToNext.
  Q_PROPERTY(QVariantMap status READ status NOTIFY changed)
  // "" while every checkpoint has a place.
  Q_PROPERTY(QString unmappedText READ unmappedText NOTIFY changed)
  // The selected checkpoint's card (empty while none): id, name, scanned, positionText, next,
  // nextText, timeText.
  Q_PROPERTY(QVariantMap selected READ selected NOTIFY changed)
  // The user's place in the image's pixels {x, y}; empty while unknown.
  Q_PROPERTY(QVariantMap userDot READ userDot NOTIFY changed)
  // The map is shown but no position can be followed on this device.
  Q_PROPERTY(bool locationOff READ locationOff NOTIFY changed)
  Q_PROPERTY(double mapScale READ mapScale NOTIFY scaleChanged)
  // The pins over the image's box (setPinBox), kept up to date.
  Q_PROPERTY(QAbstractListModel* pinModel READ pinModel CONSTANT)
  // Moves on with every change: bindings that call pins() or fit() read it to follow them.
  Q_PROPERTY(int revision READ revision NOTIFY changed)

 public:
  explicit GuardTourMapState(GuardTourPointsViewState* tour);
  ~GuardTourMapState() override;

  bool isMapView() const { return isMapView_; }
  bool hasImage() const { return !data_.imageBytes().isEmpty(); }
  QImage image() const { return data_.image(); }
  double imageWidth() const;
  double imageHeight() const;
  QVariantMap status() const;
  QString unmappedText() const;
  QVariantMap selected() const;
  QVariantMap userDot() const;
  bool locationOff() const { return isMapView_ && locationOff_; }
  double mapScale() const { return mapScale_; }
  int revision() const { return revision_; }
  QAbstractListModel* pinModel() { return &pinModel_; }
  const gt::GuardTourMapData& data() const { return data_; }
  // Distinct names of the checkpoints without a place on the shown map view, in tour order.
  QStringList unmappedPointNames() const;

  // The app bar's switch between the list and the map.
  Q_INVOKABLE void toggleMapView();
  // The pins over a shown image of `width` × `height`, in tour order: id, name, colour,
  // selected, left, top, width, unitWidth (before scaling), height, scale, tipOffset, tipAtTop,
  // x, y.
  Q_INVOKABLE QVariantList pins(double width, double height) const;
  // Where the image goes in a space of `width` × `height`: width, height, left, top,
  // showStatusBox, showCard, cardTop.
  Q_INVOKABLE QVariantMap fit(double width, double height) const;
  // The size of the shown image, which pinModel's pins are placed over.
  Q_INVOKABLE void setPinBox(double width, double height);
  // A tap on a pin selects its checkpoint, or clears a selection of that same checkpoint.
  Q_INVOKABLE void tapPin(qint64 checkpointId);
  Q_INVOKABLE void clearSelection();
  // The pan-and-zoom view's scale; steps under 0.01 change nothing.
  Q_INVOKABLE void setMapScale(double scale);
  // The tour's points (re)loaded: a map shown, or being loaded, places them by their stored pins.
  void pointsLoaded();
  // Leaves the map and stops following the position (the screen is going).
  void dispose();

 Q_SIGNALS:
  void changed();
  // The pan-and-zoom view goes back to the whole image.
  void transformReset();
  void scaleChanged();

 private:
  static QCoro::Task<void> showMap(QPointer<GuardTourMapState> self);
  void startTracking();
  void stopTracking();
  void update();
  void refreshPins();
  QHash<qint64, QPointF> gpsPlaces() const;
  std::optional<QPointF> placeOf(qint64 id, const QHash<qint64, QPointF>& gps) const;
  QString text(const char* key) const;

  GuardTourPointsViewState* tour_;
  gt::GuardTourMapData data_;
  bool isMapView_ = false;
  bool loading_ = false;
  // The points loaded while the map was loading: the load read the pins of the points before.
  bool pointsLoadedWhileLoading_ = false;
  bool mapDebugPrinted_ = false;
  bool locationOff_ = false;
  double mapScale_ = 1;
  int revision_ = 0;
  std::optional<QVariantMap> selected_;
  std::unique_ptr<gt::GuardTourLocationTracker> tracker_;
  GuardTourMapPinModel pinModel_;
  QSizeF pinBox_;
};

}  // namespace ktr
