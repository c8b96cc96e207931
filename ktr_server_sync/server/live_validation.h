#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QtGlobal>
#include <functional>

namespace ktr {

// The direction a live validation asks about. It travels as its index.
enum class LiveActivityType {
  ENTRY,  // 0
  EXIT,   // 1
};

// "LiveActivityType." + the value's name.
QString toString(LiveActivityType type);

// The question the live validator puts to the server for one scanned badge.
struct LiveActivityRequest {
  QString badgeNo;
  qint64 doorId = -1;  // the reader's current door; -1 when none
  LiveActivityType type = LiveActivityType::ENTRY;

  // "&badge_no=" badge "&door_id=" door "&type=" index. The server reads the body with a standard
  // form parser, so every value goes through the form encoder: a badge holding "&" or "+" cannot
  // add a field or lose a character. No "&credential=" field: the digest travels in the headers.
  QString toURL() const;
};

// Asks the server whether a badge may pass, before the reader decides on its own data.
// Stateless; UI thread only.
class ServerLiveValidation {
 public:
  using ErrorCallback = std::function<void(const QString& message)>;
  // Status code and body of whatever reply came, or 500 "Timeout Error" when none came in time.
  using ResponseCallback = std::function<void(int statusCode, const QString& body)>;

  static constexpr char kCanNotConnect[] = "Can not connect to server";
  static constexpr char kErrorOnLiveValidation[] = "Error on Live Validation";
  static constexpr char kTimeoutBody[] = "Timeout Error";

  static ServerLiveValidation& instance();

  // Checks the server and posts `request` to <server>/live_activity/, both bounded by
  // `timeoutMs`, then calls exactly one of the callbacks; both only when `onResponse` itself
  // throws, which is reported through `onError`. Completes after the callback has run and never
  // throws.
  //
  // An unreachable server, a server check already in progress, or no server address: `onError`
  // with "Can not connect to server", nothing posted, no status announced. Otherwise UPLOADING
  // and UPLOADING_COMPLETE bracket the exchange on the server status stream; a transport
  // failure gives `onError` with "Error on Live Validation".
  QCoro::Task<void> postLiveValidationDataToServer(ErrorCallback onError, ResponseCallback onResponse,
                                                   LiveActivityRequest request, int timeoutMs);

  // Nothing to forget: the client keeps no state. Present so start-up and tests treat every
  // service of the server link alike.
  void reset() {}

 private:
  ServerLiveValidation() = default;
};

}  // namespace ktr
