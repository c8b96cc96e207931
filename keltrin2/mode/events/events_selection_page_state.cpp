/*
 * Pages through the events into one growing list and carries the highlighted event over to the
 * event screen. The first page, the next page and a reload after a synchronisation all go through
 * loadPage(), which appends the page that currentPage_ names and then emits eventsChanged;
 * loadNextPage() and reload() only prepare the counters for it. The highlight is a copy held apart
 * from the list, so it outlives a reload, and begin() passes it on.
 */
#include "keltrin2/mode/events/events_selection_page_state.h"

#include <exception>

#include "keltrin2/base/base_utils.h"
#include "keltrin2/base/page_mixins.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigation.h"
#include "keltrin2/streams/app_streams.h"
#include "keltrin2/ui_kit/kit_rules.h"
#include "ktr_server_sync/helpers/text_literal.h"

namespace ktr {
namespace {

// Call only from inside a catch block: std::current_exception() is null anywhere else.
void reportLoadFailure(const char* what) {
  ErrorReportingMixin::logWarning(std::current_exception(), std::nullopt, s("database"), s(what));
}

}  // namespace

EventsSelectionPageState::EventsSelectionPageState(QObject* parent) : PageState(Mode::events, parent) {}

void EventsSelectionPageState::start() {
  // componentComplete() also calls start(); without this check a second call would listen twice
  // and append the first page again.
  if (isMounted()) return;
  initState();
  TablesUpdatedStream::instance().tablesUpdatedStream().listen(this, [this](const QList<UpdateDBResult>& results) {
    if (TablesUpdatedStream::includes(results, QLatin1String("events"))) reload();
  });
  loadPage();
}

void EventsSelectionPageState::loadPage() {
  if (loading_) return;
  loading_ = true;
  // The operator's highlight, else the event begun last.
  const qint64 highlighted = selected_.id >= 0 ? selected_.id : Model::instance().currentEventsInfo.id;
  // Stays empty when the query throws, so a failed page ends the paging until reload() sets
  // hasMore_ again.
  DbRows rows;
  try {
    rows = database_helper::getEvents(currentPage_);
  } catch (...) {
    reportLoadFailure("Error fetching events: ");
  }
  for (const DbRow& row : rows) {
    // Caught per row, so one bad row costs only itself. It still counts towards the page size: 30
    // rows with one bad add 29 events, and hasMore_ stays true.
    try {
      const EventsInfo event = EventsInfo::fromMap(row);
      events_.append(event);
      // Takes the fresh row, so a changed name or time reaches the details. If the id is on a page
      // not loaded yet, selected_ stays as it was until that page comes.
      if (event.id >= 0 && event.id == highlighted) selected_ = event;
    } catch (...) {
      reportLoadFailure("Error fetching events: a row that is no event is left out");
    }
  }
  // Only a full page can have a next one; a failed page has none either.
  hasMore_ = rows.size() >= kPageSize;
  loaded_ = true;
  loading_ = false;
  Q_EMIT eventsChanged();
}

void EventsSelectionPageState::loadNextPage() {
  // Checked before the increment: loadPage() returns at once while loading, and a page number
  // raised for nothing would skip a page.
  if (loading_ || !hasMore_ || !loaded_) return;
  ++currentPage_;
  loadPage();
}

void EventsSelectionPageState::reload() {
  if (loading_ || !isMounted()) return;
  // selected_ is not cleared, as loadPage() looks for its id among the new rows.
  events_.clear();
  currentPage_ = 1;
  hasMore_ = true;
  loadPage();
}

void EventsSelectionPageState::select(qint64 eventId) {
  for (const EventsInfo& event : events_) {
    if (event.id == eventId) {
      selected_ = event;
      Q_EMIT eventsChanged();
      return;
    }
  }
}

void EventsSelectionPageState::begin() {
  if (events_.isEmpty()) return;
  if (selected_.id < 0) {
    ToastHelper::showToast(AppLocalizations::translate("please_select_an_event_to_begin"));
    return;
  }
  // Set before navigating, because the event screen's badge reads are validated against this model
  // value.
  Model::instance().currentEventsInfo = selected_;
  navigation::navigateToEvent(selected_);
}

QString EventsSelectionPageState::title() const { return AppLocalizations::translate("events_mode"); }

QVariantList EventsSelectionPageState::eventRows() const {
  QVariantList rows;
  for (qsizetype index = 0; index < events_.size(); ++index) {
    const EventsInfo& event = events_.at(index);
    rows << QVariantMap{{s("index"), index},
                        {s("id"), event.id},
                        {s("name"), event.name},
                        {s("selected"), selected_.id >= 0 && event.id == selected_.id}};
  }
  return rows;
}

// The time keeps its own order after a right-to-left label: among Arabic words Qt would draw the
// parts of "06-01-2024" as "2024-01-06".
QString EventsSelectionPageState::selectedStart() const {
  return selected_.startTime.isEmpty() ? QString()
                                       : AppLocalizations::translate("start_date_") + s(" ") +
                                             kit_rules::isolateLeftToRight(selected_.startTime);
}

QString EventsSelectionPageState::selectedEnd() const {
  return selected_.endTime.isEmpty() ? QString()
                                     : AppLocalizations::translate("end_date_") + s(" ") +
                                           kit_rules::isolateLeftToRight(selected_.endTime);
}

}  // namespace ktr
