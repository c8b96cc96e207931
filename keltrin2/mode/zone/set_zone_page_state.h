#pragma once

#include <QList>
#include <QVariantList>

#include <optional>

#include "keltrin2/base/page_state.h"
#include "keltrin2/model/ktr_zone.h"

namespace ktr {

// The zone list ("/zone", and the side drawer's zone picker of verification mode): the zones of
// the chosen partition and the global ones, the verification zone highlighted. A choice makes
// it the verification zone, announces it on ZoneChangeStream and closes the list; nothing is
// reported to the server. The list follows synchronisations of the "zones" table. UI thread only.
class SetZonePageState : public PageState {
  Q_OBJECT
  // Set before the state starts: the list is the drawer's picker rather than a page.
  Q_PROPERTY(bool inDrawer READ inDrawer WRITE setInDrawer)
  // Each zone as {"index", "id", "name", "selected"}, in the list's order.
  Q_PROPERTY(QVariantList zones READ zoneRows NOTIFY zonesChanged)
  Q_PROPERTY(bool loaded READ loaded NOTIFY zonesChanged)

 public:
  explicit SetZonePageState(QObject* parent = nullptr);

  Mode getRecordMode() const override { return Mode::settings; }

  bool inDrawer() const { return inDrawer_; }
  void setInDrawer(bool inDrawer) { inDrawer_ = inDrawer; }
  void start();
  void componentComplete() override { start(); }

  const QList<KTRZone>& zones() const { return zones_; }
  // The verification zone as the database has it; none when none is chosen or it is gone.
  const std::optional<KTRZone>& selectedZone() const { return selected_; }
  QVariantList zoneRows() const;
  bool loaded() const { return loaded_; }

  // A tap on the row of `zoneId`: stores it, announces it and closes the list. An id that is not
  // in the list changes nothing.
  Q_INVOKABLE void choose(qint64 zoneId);
  // Loads the list and the verification zone again.
  void reload();

 Q_SIGNALS:
  void zonesChanged();
  // The list is done: the drawer closes, or the page goes back.
  void closeRequested();

 private:
  bool inDrawer_ = false;
  bool loaded_ = false;
  QList<KTRZone> zones_;
  std::optional<KTRZone> selected_;
};

}  // namespace ktr
