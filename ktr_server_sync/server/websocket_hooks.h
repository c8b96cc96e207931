#pragma once

#include <functional>

#include <qcoro/qcorotask.h>

namespace ktr {

// What the server link asks of the reader stream (the WebSocket service), which registers these
// when it starts. Until then each does nothing.
struct WebSocketHooks {
  // The stream saw, or must treat, a certificate that is not the pinned one: it stops and waits.
  std::function<QCoro::Task<void>()> handleCertificateMismatch;
  // The pinned certificate was confirmed: the stream may connect again.
  std::function<void()> clearCertificateMismatch;
  std::function<QCoro::Task<void>()> stopWebSocket;
  // Drops the connection and connects anew under the current certificate policy.
  std::function<QCoro::Task<void>()> resetWebSocket;

  static WebSocketHooks& instance();
  // Each hook that is set, else nothing.
  static QCoro::Task<void> runHandleCertificateMismatch();
  static void runClearCertificateMismatch();
  static QCoro::Task<void> runStopWebSocket();
  static QCoro::Task<void> runResetWebSocket();
  // Removes every hook.
  static void reset();
};

}  // namespace ktr
