#include "ktr_server_sync/server/live_validation.h"

#include <QByteArray>
#include <QUrl>
#include <exception>
#include <utility>

#include "ktr_server_sync/logging/error_reporting_service.h"
#include "ktr_server_sync/logging/redaction.h"
#include "ktr_server_sync/server/network_factory.h"
#include "ktr_server_sync/server/server_checker.h"
#include "ktr_server_sync/server/server_details.h"
#include "ktr_server_sync/server/server_log.h"
#include "ktr_server_sync/server/server_status.h"
#include "ktr_server_sync/server/server_utils.h"
#include "ktr_server_sync/server/wire_encoding.h"

namespace ktr {
namespace {

// The reader's identity, read once per request. A store that is not loaded yet reads as a reader
// without a server, which the caller treats as "cannot connect".
struct LiveReaderIdentity {
  QString serverUrl;
  qint64 readerId = -1;
  QString guid;
};

LiveReaderIdentity readIdentity() {
  LiveReaderIdentity identity;
  try {
    const ServerDetails& details = ServerDetails::instance();
    identity.serverUrl = details.getServerUrl();
    identity.readerId = details.getReaderId();
    identity.guid = details.getDeviceId();
  } catch (const std::exception&) {
    identity = {};
  }
  return identity;
}

}  // namespace

QString toString(LiveActivityType type) {
  switch (type) {
    case LiveActivityType::ENTRY:
      return QStringLiteral("LiveActivityType.ENTRY");
    case LiveActivityType::EXIT:
      return QStringLiteral("LiveActivityType.EXIT");
  }
  return QStringLiteral("LiveActivityType.unknown");
}

QString LiveActivityRequest::toURL() const {
  return QStringLiteral("&badge_no=") + wire::encodeFormValue(badgeNo) + QStringLiteral("&door_id=") +
         wire::encodeFormValue(QString::number(doorId)) + QStringLiteral("&type=") +
         wire::encodeFormValue(QString::number(static_cast<int>(type)));
}

ServerLiveValidation& ServerLiveValidation::instance() {
  static ServerLiveValidation client;
  return client;
}

QCoro::Task<void> ServerLiveValidation::postLiveValidationDataToServer(ErrorCallback onError,
                                                                       ResponseCallback onResponse,
                                                                       LiveActivityRequest request, int timeoutMs) {
  const auto reportError = [&onError](const QString& message) {
    // The caller's error path must not take the client down with it.
    try {
      if (onError) onError(message);
    } catch (...) {
      qCWarning(lcServer).noquote() << "Live validation error callback failed";
    }
  };

  // The check turns every failure into false, and a busy checker answers false at once: the
  // validator then decides offline, as it must not wait for a check that someone else started.
  const bool reachable = co_await ServerChecker::instance().checkServerConnection(timeoutMs);
  if (!reachable) {
    reportError(QString::fromLatin1(kCanNotConnect));
    co_return;
  }

  const LiveReaderIdentity identity = readIdentity();
  if (identity.serverUrl.isEmpty()) {
    reportError(QString::fromLatin1(kCanNotConnect));
    co_return;
  }

  std::exception_ptr failure;
  QString failureText;
  try {
    const QString body = request.toURL();
    const QByteArray digest = ServerUtils::buildCredential2ForBody(body).toUtf8();
    const QByteArray readerId = QByteArray::number(identity.readerId);
    // Never null: Qt drops a header whose value is a null array, and an empty GUID is still sent.
    const QByteArray guid = identity.guid.isEmpty() ? QByteArray("") : identity.guid.toUtf8();

    HttpRequest post;
    post.method = "POST";
    post.url = QUrl(identity.serverUrl + QStringLiteral("/live_activity/"));
    post.headers = {
        {"Content-Type", "application/x-www-form-urlencoded"},
        {"charset", "utf-8"},
        {"Connection", "close"},
        {"credential_2", digest},
        {"Credential-2", digest},
        {"reader_id", readerId},
        {"Reader-Id", readerId},
        {"reader_guid", guid},
        {"Reader-Guid", guid},
    };
    post.body = body.toUtf8();
    post.timeoutMs = timeoutMs;

    ServerStatusStream::instance().setServerStatus(ServerStatus::UPLOADING);
    HttpResult result = co_await sendHttpRequest(std::move(post));

    int statusCode = 0;
    QString replyBody;
    if (result.replied()) {
      statusCode = result.statusCode;
      replyBody = QString::fromUtf8(result.body);
    } else if (result.failure == HttpResult::Failure::timeout) {
      // The validator judges a missing answer like any other status.
      statusCode = 500;
      replyBody = QString::fromLatin1(kTimeoutBody);
    } else {
      failureText = result.errorText.isEmpty() ? QStringLiteral("transport failure") : result.errorText;
    }

    if (failureText.isEmpty()) {
      ServerStatusStream::instance().setServerStatus(ServerStatus::UPLOADING_COMPLETE);
      qCInfo(lcServer).noquote() << QStringLiteral("Live Validation Response : ") + QString::number(statusCode) +
                                        QStringLiteral(" : ") + redactSecrets(replyBody);
      if (onResponse) onResponse(statusCode, replyBody);
    }
  } catch (...) {
    failure = std::current_exception();
  }

  if (failure || !failureText.isEmpty()) {
    if (failure) failureText = ReportedError(failure).text;
    ServerStatusStream::instance().setServerStatus(ServerStatus::UPLOADING_COMPLETE);
    qCWarning(lcServer).noquote() << QStringLiteral("Error on Live Validation : ") + redactSecrets(failureText);
    reportError(QString::fromLatin1(kErrorOnLiveValidation));
  }
}

}  // namespace ktr
