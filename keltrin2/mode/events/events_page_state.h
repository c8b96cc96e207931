#pragma once

#include <QList>
#include <QString>

#include "keltrin2/base/page_mixins.h"
#include "keltrin2/mode/mode_banner_page_state.h"
#include "keltrin2/model/events_info.h"

namespace ktr {

// The event screen's state (opened by navigation::navigateToEvent with the event as its
// argument): the event's name on the green banner, and the side drawer's "switch_event" back to
// the event list. Reads go through the page base to the result screen in event mode, which
// validates them against Model::currentEventsInfo and returns here.
//
// The event is taken from the route once, when the state starts; a synchronisation of the
// "events" table reads it again by its id (the empty event when it is gone) into the screen and
// into Model::currentEventsInfo, and a later rotation keeps what it read. UI thread only.
class EventsPageState : public ModeBannerPageState, protected EventMixin {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QString eventName READ eventName NOTIFY changed)

 public:
  explicit EventsPageState(QObject* parent = nullptr);

  BadgeScanHandlingMode badgeScanHandlingMode() const override { return BadgeScanHandlingMode::handleInBase; }
  Mode getRecordMode() const override { return Mode::events; }
  QList<DrawerTile> getDrawerTiles() const override { return EventMixin::getDrawerTiles(); }
  void tapDrawerTile(const QString& id) override { EventMixin::tapDrawerTile(id); }

  // The event to show instead of the route's; before the state starts.
  void setEvent(const EventsInfo& event);
  void start();
  void componentComplete() override { start(); }

  const EventsInfo& event() const { return event_; }
  QString title() const;
  QString eventName() const { return event_.name; }

 private:
  EventsInfo event_;
  bool eventGiven_ = false;
};

}  // namespace ktr
