#pragma once

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include "keltrin2/model/ktr_zone.h"

namespace ktr {

// One check box of the monitored-zone selection.
struct ZoneSelectionModel {
  KTRZone zone;
  bool isSelected = false;
};

// The monitored-zone check boxes of the muster screen's zones page (ZoneSelectionCheckBox): the
// candidate zones, the toggle that ticks or unticks them all (the zone -1 when the candidates
// have one, else "all_zones"), and the selection that is saved: 250 ms after the last change,
// once for a burst, and then announced on MusterZoneChangeStream. A change still pending when
// the boxes go is saved then. While no change is pending, the boxes follow the stored selection,
// so a selection changed elsewhere (a new site, the default of all zones) is what they show and
// what a later tap saves. UI thread only.
class ZoneSelectionState : public QObject {
  Q_OBJECT
  // Each candidate as {"id", "name", "selected"}, in list order (without the zone -1).
  Q_PROPERTY(QVariantList items READ items NOTIFY changed)
  // The toggle as {"id", "name", "selected"}.
  Q_PROPERTY(QVariantMap allZonesItem READ allZonesItem NOTIFY changed)
  Q_PROPERTY(bool disabled READ disabled NOTIFY changed)

 public:
  static constexpr int kSaveDelayMs = 250;

  explicit ZoneSelectionState(QObject* parent = nullptr);
  ~ZoneSelectionState() override;

  // The candidates and whether taps change anything; the ticks come from the stored selection
  // unless a change of the operator's is still to be saved.
  void setCandidates(const QList<KTRZone>& candidates, bool disabled);

  QVariantList items() const;
  QVariantMap allZonesItem() const;
  bool disabled() const { return disabled_; }
  const QList<ZoneSelectionModel>& zoneItems() const { return zoneItems_; }
  const ZoneSelectionModel& toggleItem() const { return allZonesItem_; }
  const QStringList& selectedIds() const { return selectedIds_; }
  bool savePending() const { return saveTimer_.isActive(); }

  // A tap on the toggle, or on the row of `zoneId`; nothing while disabled.
  Q_INVOKABLE void tapToggle();
  Q_INVOKABLE void tapZone(qint64 zoneId);
  // Saves a pending change now (the boxes are going).
  void flush();

 Q_SIGNALS:
  void changed();

 private:
  void readStoredSelection();
  void updateCheckBoxes(ZoneSelectionModel& item, bool ticked);
  void persistMonitoredZonesSelection();
  void save();

  QList<KTRZone> candidates_;
  QList<ZoneSelectionModel> zoneItems_;
  ZoneSelectionModel allZonesItem_;
  QStringList selectedIds_;
  bool disabled_ = false;
  QTimer saveTimer_;
};

}  // namespace ktr
