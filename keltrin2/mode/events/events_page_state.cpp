/*
 * Runs the events screen for one event, taken from setEvent() or else from the route's argument.
 * After the start it listens for table updates and reads the event again by its id, so the banner
 * follows changes to the stored record.
 */
#include "keltrin2/mode/events/events_page_state.h"

#include "keltrin2/base/base_utils.h"
#include "keltrin2/credential_input/grabba_listener.h"
#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/streams/app_streams.h"

namespace ktr {

EventsPageState::EventsPageState(QObject* parent) : ModeBannerPageState(Mode::events, parent) {}

void EventsPageState::setEvent(const EventsInfo& event) {
  event_ = event;
  // Makes start() pass over the route's argument, so this has to be called before it.
  eventGiven_ = true;
}

void EventsPageState::start() {
  if (isMounted()) return;
  initState();
  if (!eventGiven_) {
    const QVariant argument = Navigator::instance().currentArgument();
    if (argument.canConvert<EventsInfo>()) event_ = argument.value<EventsInfo>();
  }
  GrabbaListener::instance().set(base_utils::checkGrabbaStatus(readerProfile().enableGrabba()));
  Model::instance().currentMode = Mode::events;
  // The page's bindings were made before its state started.
  rebuild();
  TablesUpdatedStream::instance().tablesUpdatedStream().listen(this, [this](const QList<UpdateDBResult>& results) {
    // Updates that do not include the events table are ignored, as are those arriving while the
    // page is not mounted.
    if (!TablesUpdatedStream::includes(results, QLatin1String("events")) || !isMounted()) return;
    // The empty event when it is gone (or cannot be read): the banner then shows no name.
    event_ = database_helper::getEventsInfo(event_.id);
    // The process-wide event is replaced along with the page's own, so both hold the same record,
    // the empty one included.
    Model::instance().currentEventsInfo = event_;
    rebuild();
  });
}

QString EventsPageState::title() const { return AppLocalizations::translate("events_mode"); }

}  // namespace ktr
