#include "keltrin2/mode/events/events_page_state.h"

#include "keltrin2/database/database_helper.h"
#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/model/app_model.h"
#include "keltrin2/navigation/navigator.h"
#include "keltrin2/streams/app_streams.h"

namespace ktr {

EventsPageState::EventsPageState(QObject* parent) : PageState(Mode::events, parent) {}

void EventsPageState::setEvent(const EventsInfo& event) {
  event_ = event;
  eventGiven_ = true;
}

void EventsPageState::start() {
  if (isMounted()) return;
  initState();
  if (!eventGiven_) {
    const QVariant argument = Navigator::instance().currentArgument();
    if (argument.canConvert<EventsInfo>()) event_ = argument.value<EventsInfo>();
  }
  Model::instance().currentMode = Mode::events;
  // The page's bindings were made before its state started.
  rebuild();
  TablesUpdatedStream::instance().tablesUpdatedStream().listen(this, [this](const QList<UpdateDBResult>& results) {
    for (const UpdateDBResult& result : results) {
      if (result.tableName != QLatin1String("events")) continue;
      // The empty event when it is gone (or cannot be read): the banner then shows no name.
      const EventsInfo event = database_helper::getEventsInfo(event_.id);
      if (!isMounted()) return;
      event_ = event;
      Model::instance().currentEventsInfo = event;
      rebuild();
      return;
    }
  });
}

QString EventsPageState::title() const { return AppLocalizations::translate("events_mode"); }

QUrl EventsPageState::sidePane() const {
  return Navigator::screenComponent(QStringLiteral("ActivityHistoryGridPage")).value_or(QUrl());
}

}  // namespace ktr
