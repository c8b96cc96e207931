#pragma once

#include <memory>

#include "keltrin2/navigation/reader_stream.h"

namespace ktr {

// The reader stream as the application starts it: the WebSocket service with the application's
// configuration hooks (WebSocketConfigHelper) and listener.
class WebSocketReaderStream final : public ReaderStream {
 public:
  QCoro::Task<void> configure() override;
  void setListener(ReaderStreamListener listener) override;
  QCoro::Task<void> start() override;
  bool isStarted() const override;
};

// Connects the server link at start-up: the reader stream (unless one is installed already), the
// server link's stream hooks, the reaction to a new reader profile and to new badge layouts, and
// the battery report's partial synchronisation.
void installServerLink();

}  // namespace ktr
