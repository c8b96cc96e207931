/*
 * Holds the process-wide set of callbacks through which the server link drives the reader stream.
 * The static functions look up the one shared instance at call time, so callers need no pointer to
 * the stream.
 */
#include "ktr_server_sync/server/websocket_hooks.h"

#include <QLoggingCategory>

#include "ktr_server_sync/server/server_log.h"

namespace ktr {

Q_LOGGING_CATEGORY(lcServer, "keltrin.server")

WebSocketHooks& WebSocketHooks::instance() {
  static WebSocketHooks hooks;
  return hooks;
}

QCoro::Task<void> WebSocketHooks::runHandleCertificateMismatch() {
  // The local copy keeps the callable and its captures alive across the wait, even if reset()
  // empties the set meanwhile.
  if (auto hook = instance().handleCertificateMismatch) co_await hook();
}

void WebSocketHooks::runClearCertificateMismatch() {
  if (auto hook = instance().clearCertificateMismatch) hook();
}

QCoro::Task<void> WebSocketHooks::runStopWebSocket() {
  if (auto hook = instance().stopWebSocket) co_await hook();
}

QCoro::Task<void> WebSocketHooks::runResetWebSocket() {
  if (auto hook = instance().resetWebSocket) co_await hook();
}

void WebSocketHooks::reset() { instance() = WebSocketHooks{}; }

}  // namespace ktr
