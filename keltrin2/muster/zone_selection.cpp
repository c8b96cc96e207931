/*
 * Keeps the ticks of the zone check boxes and the list of selected ids in step, and saves that
 * list after a short delay. setCandidates rebuilds the boxes from the stored selection, or from
 * the ids in memory while a save is pending. A tap changes both, emits changed at once and
 * restarts the timer; the timer or flush then runs save, which stores the ids and announces them.
 */
#include "keltrin2/muster/zone_selection.h"

#include <QLoggingCategory>

#include <algorithm>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/muster/muster_helper.h"
#include "keltrin2/streams/app_streams.h"

namespace ktr {

Q_DECLARE_LOGGING_CATEGORY(lcMuster)

namespace {

QVariantMap toVariant(const ZoneSelectionModel& item) {
  return {{QStringLiteral("id"), item.zone.id},
          {QStringLiteral("name"), item.zone.name},
          {QStringLiteral("selected"), item.isSelected}};
}

}  // namespace

ZoneSelectionState::ZoneSelectionState(QObject* parent) : QObject(parent) {
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDelayMs);
  connect(&saveTimer_, &QTimer::timeout, this, &ZoneSelectionState::save);
}

ZoneSelectionState::~ZoneSelectionState() { flush(); }

void ZoneSelectionState::setCandidates(const QList<KTRZone>& candidates, bool disabled) {
  candidates_ = candidates;
  // Disabling stops further taps but not the timer, so a change made before it is still saved.
  disabled_ = disabled;
  // The operator's own change wins until it is saved; otherwise the stored selection shows.
  if (!saveTimer_.isActive()) readStoredSelection();
  zoneItems_.clear();
  for (const KTRZone& zone : candidates_) {
    // Zone -1 stands for the toggle and gets no box of its own; its name is picked up below.
    if (zone.id == -1) continue;
    zoneItems_ << ZoneSelectionModel{zone, selectedIds_.contains(QString::number(zone.id))};
  }
  // With no zones to list, all_of is true and the toggle shows as ticked.
  const bool allTicked =
      std::all_of(zoneItems_.cbegin(), zoneItems_.cend(), [](const ZoneSelectionModel& item) { return item.isSelected; });
  const auto listedAll =
      std::find_if(candidates_.cbegin(), candidates_.cend(), [](const KTRZone& zone) { return zone.id == -1; });
  allZonesItem_.zone =
      listedAll != candidates_.cend() ? *listedAll : KTRZone{-1, AppLocalizations::translate(QStringLiteral("all_zones"))};
  allZonesItem_.isSelected = allTicked;
  qCDebug(lcMuster).noquote() << QStringLiteral("lstMonitoredZones Length : ") + QString::number(zoneItems_.size());
  qCDebug(lcMuster).noquote() << QStringLiteral("lstSelectedMonitoredZoneIDs Length : ") +
                                     QString::number(selectedIds_.size());
  Q_EMIT changed();
}

void ZoneSelectionState::readStoredSelection() {
  // Splitting an empty text gives one empty entry, not an empty list; save leaves such entries
  // out.
  selectedIds_ = MusterHelper::getMonitoredZones().split(QLatin1Char(','));
}

QVariantList ZoneSelectionState::items() const {
  QVariantList list;
  for (const ZoneSelectionModel& item : zoneItems_) list << toVariant(item);
  return list;
}

QVariantMap ZoneSelectionState::allZonesItem() const { return toVariant(allZonesItem_); }

// Ids are appended as they are ticked, so "3,5" becomes "3,5,4" when zone 4 is ticked. Stored ids
// that have no box are not touched and are saved back with the rest.
void ZoneSelectionState::updateCheckBoxes(ZoneSelectionModel& item, bool ticked) {
  item.isSelected = ticked;
  const QString id = QString::number(item.zone.id);
  if (ticked && !selectedIds_.contains(id)) selectedIds_ << id;
  if (!ticked) selectedIds_.removeAll(id);
}

void ZoneSelectionState::tapToggle() {
  if (disabled_) return;
  // When only some zones are ticked the toggle is off, so a tap ticks them all.
  const bool ticked = !allZonesItem_.isSelected;
  for (ZoneSelectionModel& item : zoneItems_) updateCheckBoxes(item, ticked);
  allZonesItem_.isSelected = ticked;
  Q_EMIT changed();
  persistMonitoredZonesSelection();
}

void ZoneSelectionState::tapZone(qint64 zoneId) {
  if (disabled_) return;
  const auto found = std::find_if(zoneItems_.begin(), zoneItems_.end(),
                                  [zoneId](const ZoneSelectionModel& item) { return item.zone.id == zoneId; });
  if (found == zoneItems_.end()) return;
  const bool ticked = !found->isSelected;
  updateCheckBoxes(*found, ticked);
  allZonesItem_.isSelected =
      ticked && std::all_of(zoneItems_.cbegin(), zoneItems_.cend(),
                            [](const ZoneSelectionModel& item) { return item.isSelected; });
  Q_EMIT changed();
  persistMonitoredZonesSelection();
}

// Starting a running timer begins the delay again: taps at 0, 100 and 200 ms lead to one save at
// about 450 ms.
void ZoneSelectionState::persistMonitoredZonesSelection() { saveTimer_.start(); }

void ZoneSelectionState::flush() {
  if (!saveTimer_.isActive()) return;
  // Stopped before saving, so that a setCandidates call made in answer to the announcement reads
  // the stored selection and sees no pending change.
  saveTimer_.stop();
  save();
}

void ZoneSelectionState::save() {
  QStringList ids;
  for (const QString& id : selectedIds_) {
    if (!id.isEmpty()) ids << id;
  }
  const QString text = ids.join(QLatin1Char(','));
  qCInfo(lcMuster).noquote() << QStringLiteral("sMonitoredZoneIDs: ") + text;
  // Stored before it is announced, so a listener that reads the selection gets the new one.
  MusterHelper::saveMonitoredZones(text);
  MusterZoneChangeStream::instance().setStatus();
}

}  // namespace ktr
