#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

#include "keltrin2/base/page_state.h"
#include "keltrin2/model/events_info.h"

namespace ktr {

// The event list ("/mode/events_selection"), where event mode starts: the events that have not
// ended, 30 a page in the order of their ids, the next page loaded when the list is scrolled to
// its end; a tap highlights an event and shows its details, "begin_event" opens the event screen
// with it. The event begun last is highlighted again on return. A synchronisation of the
// "events" table reloads the list from its first page and keeps the highlight by id.
//
// Pages load on the calling thread (local SQL), one at a time. The list ends with a loading row
// only after a full page, so a last page that is short, or empty, ends the paging. A row that
// does not make an event (a value of the wrong kind, a time that does not read) is left out and
// reported. The list takes no badge reads: the event screen is where reads are taken.
// UI thread only.
class EventsSelectionPageState : public PageState {
  Q_OBJECT
  Q_PROPERTY(QString title READ title NOTIFY changed)
  // Each event as {"index", "id", "name", "selected"}, in the list's order.
  Q_PROPERTY(QVariantList events READ eventRows NOTIFY eventsChanged)
  // The first page has been loaded (the list shows a spinner until then).
  Q_PROPERTY(bool loaded READ loaded NOTIFY eventsChanged)
  // The list ends with a loading row.
  Q_PROPERTY(bool hasMore READ hasMore NOTIFY eventsChanged)
  // The highlighted event's details.
  Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY eventsChanged)
  Q_PROPERTY(QString selectedName READ selectedName NOTIFY eventsChanged)
  Q_PROPERTY(QString selectedStart READ selectedStart NOTIFY eventsChanged)
  Q_PROPERTY(QString selectedEnd READ selectedEnd NOTIFY eventsChanged)

 public:
  static constexpr int kPageSize = 30;

  explicit EventsSelectionPageState(QObject* parent = nullptr);

  // The list itself reads no badges and records nothing, so its frame is that of a settings page
  // (no scan options, no last-scanned picture); the event screen records in event mode.
  Mode getRecordMode() const override { return Mode::settings; }
  // A badge presented here waits for an event to be begun: the way on is the list's own.
  const char* noReadsRefusalKey() const override { return "read_refused_pick_event"; }

  void start();
  void componentComplete() override { start(); }

  QString title() const;
  const QList<EventsInfo>& events() const { return events_; }
  QVariantList eventRows() const;
  bool loaded() const { return loaded_; }
  bool hasMore() const { return hasMore_; }
  int currentPage() const { return currentPage_; }
  const EventsInfo& selectedEvent() const { return selected_; }
  bool hasSelection() const { return selected_.id >= 0; }
  QString selectedName() const { return selected_.name; }
  // "Start date: " and the start, or empty without a start; the same for the end.
  QString selectedStart() const;
  QString selectedEnd() const;

  // The list was scrolled to its end: the next page, when the last one was full.
  Q_INVOKABLE void loadNextPage();
  // A tap on the row of `eventId`.
  Q_INVOKABLE void select(qint64 eventId);
  // "begin_event": nothing while the list is empty; the toast "please_select_an_event_to_begin"
  // without a highlighted event; otherwise the event becomes the current one and its screen
  // replaces the list.
  Q_INVOKABLE void begin();
  // The list from its first page again, the highlight kept by id.
  void reload();

 Q_SIGNALS:
  void eventsChanged();

 private:
  void loadPage();

  QList<EventsInfo> events_;
  int currentPage_ = 1;
  bool hasMore_ = true;
  bool loaded_ = false;
  bool loading_ = false;
  EventsInfo selected_;
};

}  // namespace ktr
