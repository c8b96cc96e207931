/*
 * Connects the reader stream, the profile handling and the battery service to one another at
 * start-up. Frames from the WebSocket service reach the stream's listener through setListener,
 * where commands are first turned into JSON; the other callbacks pass through unchanged.
 * installServerLink puts the stream in place, then sets the hooks through which a profile change
 * or a battery update reaches the code that handles it.
 */
#include "keltrin2/server_link/server_link.h"

#include <QJsonObject>

#include <utility>

#include "keltrin2/badge_layout/badge_layout_helper.h"
#include "keltrin2/common/guarded_zone.h"
#include "keltrin2/navigation/navigation_hooks.h"
#include "keltrin2/server_link/reader_profile_helper.h"
#include "keltrin2/server_link/sync_manager.h"
#include "keltrin2/server_link/websocket_config_helper.h"
#include "keltrin2/services/battery_level_update_service.h"
#include "ktr_server_sync/helpers/text_literal.h"
#include "ktr_server_sync/server/websocket_service.h"

namespace ktr {

namespace {

// The frame as the device-management router reads it: the command and whichever of id, batch
// id and parameters came with it.
QJsonObject frameObject(const ReaderCommandFrame& frame) {
  // An absent optional leaves its key out instead of storing a null: a command with only an id
  // gives mdm_command, command and id.
  QJsonObject object{{s("mdm_command"), true}, {s("command"), frame.command}};
  if (frame.id) object.insert(s("id"), *frame.id);
  if (frame.batchId) object.insert(s("batch_id"), *frame.batchId);
  if (frame.parameters) object.insert(s("parameters"), *frame.parameters);
  return object;
}

}  // namespace

QCoro::Task<void> WebSocketReaderStream::configure() {
  QCoro::Task<void> configuring = WebSocketConfigHelper::configure();
  co_await std::move(configuring);
}

void WebSocketReaderStream::setListener(ReaderStreamListener listener) {
  WebSocketService::Listener forwarded;
  forwarded.onPostActivityDataToServer = std::move(listener.onPostActivityData);
  // The command callback is wrapped only when it is set. A wrapper around an empty std::function
  // would look set to the service and throw std::bad_function_call on the first command.
  if (listener.onCommandFrame) {
    forwarded.onCommandFrame = [onFrame = std::move(listener.onCommandFrame)](const ReaderCommandFrame& frame) {
      onFrame(frameObject(frame));
    };
  }
  forwarded.onTablesUpdated = std::move(listener.onTablesUpdated);
  forwarded.onUpdateReaderProfile = std::move(listener.onReaderProfileUpdated);
  forwarded.onWipeData = std::move(listener.onWipeData);
  WebSocketService::instance().setListener(std::move(forwarded));
}

QCoro::Task<void> WebSocketReaderStream::start() {
  QCoro::Task<void> starting = WebSocketService::instance().startWebSocket();
  co_await std::move(starting);
}

bool WebSocketReaderStream::isStarted() const { return WebSocketService::instance().isStarted(); }

void installServerLink() {
  // A stream installed before (a test's double) stays.
  if (!ReaderStream::hasInstalled()) ReaderStream::install(std::make_shared<WebSocketReaderStream>());
  WebSocketService::instance().installHooks();
  // The task is finished once the profile steps have been started, so awaiting it does not wait
  // for a stream reset or a server check restart. The co_return makes the lambda a coroutine,
  // which its return type needs.
  NavigationHooks::instance().applyReaderProfile = [](bool fromSync) -> QCoro::Task<void> {
    ReaderProfileHelper::instance().onHandleReaderProfileChange(fromSync);
    co_return;
  };
  BadgeLayoutHelper::instance().followLayoutRows();
  BatteryLevelUpdateService::Collaborators battery;
  battery.startPartialSync = [] { detach(SyncManager::instance().callAllListsUpdate()); };
  BatteryLevelUpdateService::instance().setCollaborators(std::move(battery));
}

}  // namespace ktr
