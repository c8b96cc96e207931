/*
 * Runs the board link's exchanges as coroutines and turns each outcome, exceptions included, into
 * a text for the operator. The two probes check the settings, ask the board for its status and
 * report through a callback. A badge takes two requests in a fixed order: the challenge is fetched
 * first because its number goes into the enciphered command, and the answer to that command is
 * then judged with the verdict settings. A step that fails ends the exchange with an unsuccessful
 * result.
 */
#include "keltrin2/mode/ondrel/ondrel_board_service.h"

#include <exception>
#include <utility>

#include "keltrin2/localization/app_localizations.h"
#include "keltrin2/mode/ondrel/ondrel_auth_service.h"
#include "keltrin2/mode/ondrel/ondrel_config_service.h"
#include "keltrin2/mode/ondrel/ondrel_http_service.h"
#include "ktr_server_sync/logging/error_reporting_service.h"

namespace ktr {
namespace {

// The transport's error of a probe, in the operator's language.
QString probeErrorText(const OndrelHttpResponse& response) {
  // A failure without an error text counts as a board that is offline. The timeout is recognised
  // by its exact English wording, so that text must stay the same as the one the transport sets;
  // any other wording gives the general failure message.
  if (!response.error) return AppLocalizations::translate("board_disconnected_or_offline");
  if (*response.error == QLatin1String("Connection Timeout"))
    return AppLocalizations::translate("board_connection_timeout");
  return AppLocalizations::translate("board_connection_failed");
}

// Where an exception that is not a std::exception leaves no text of its own.
QString textOf(const std::exception_ptr& failure) { return ReportedError(failure).text; }

}  // namespace

OndrelBoardService::OndrelBoardService(bool standalone, StatusCallback onStatus)
    : standalone_(standalone), onStatus_(std::move(onStatus)) {}

QCoro::Task<void> OndrelBoardService::checkBoardStatus() const {
  // Copied first: the service may go while the probe runs.
  const bool standalone = standalone_;
  // Calling an empty std::function throws, so a missing callback is replaced by one that does
  // nothing and the reports below need no test.
  const StatusCallback report = onStatus_ ? onStatus_ : [](ConnectionStatus, const QString&) {};
  report(ConnectionStatus::connecting, AppLocalizations::translate("board_checking"));
  try {
    if (!OndrelConfigService::validateConfig(standalone).isValid) {
      report(ConnectionStatus::disconnected, AppLocalizations::translate("board_config_error"));
      co_return;
    }
    QCoro::Task<OndrelHttpResponse> probing =
        OndrelHttpService::getStatus(OndrelConfigService::getOndrelIp(standalone),
                                     OndrelConfigService::getOndrelPort(standalone));
    const OndrelHttpResponse response = co_await std::move(probing);
    if (!response.success) {
      report(ConnectionStatus::disconnected, AppLocalizations::translate("board_connection_failed"));
      co_return;
    }
    report(ConnectionStatus::connected, response.body.isEmpty() ? AppLocalizations::translate("ondrel_board_online")
                                                                : AppLocalizations::translate("board_online"));
  } catch (...) {
    report(ConnectionStatus::disconnected, AppLocalizations::translate("board_connection_failed"));
  }
}

// Unlike the status probe, this one tells a timeout and an offline board apart. `onMessage` is
// taken by value and so lives in the coroutine's frame, which keeps the reference held by `say`
// valid across the co_await.
QCoro::Task<void> OndrelBoardService::checkBoardStatusWithToast(MessageCallback onMessage) const {
  const bool standalone = standalone_;
  const QString prefix = AppLocalizations::translate("ondrel_board_");
  const auto say = [&onMessage](const QString& message) {
    if (onMessage) onMessage(message);
  };
  try {
    const OndrelConfigValidation validation = OndrelConfigService::validateConfig(standalone);
    if (!validation.isValid) {
      say(prefix + validation.message.value_or(QString()));
      co_return;
    }
    say(prefix + AppLocalizations::translate("board_checking_connection"));
    QCoro::Task<OndrelHttpResponse> probing =
        OndrelHttpService::getStatus(OndrelConfigService::getOndrelIp(standalone),
                                     OndrelConfigService::getOndrelPort(standalone));
    const OndrelHttpResponse response = co_await std::move(probing);
    say(prefix +
        (response.success ? AppLocalizations::translate("board_connected_and_online") : probeErrorText(response)));
  } catch (...) {
    say(prefix + AppLocalizations::translate("board_connection_error_") + textOf(std::current_exception()));
  }
}

// The try blocks follow the stages of the exchange, so the place where an exception is caught
// decides which text the caller gets. Address, port and form body are declared ahead of them
// because the sending stage needs what the first stage prepared. The flag is copied before the
// first co_await, and no member is read after it.
QCoro::Task<OndrelResponseResult> OndrelBoardService::processBadgeScanWithResult(QString wiegandHex, bool isEntry,
                                                                                 bool biometricSuccess) const {
  const bool standalone = standalone_;
  QString formBody;
  QString address;
  int port = 0;
  try {
    if (!OndrelConfigService::validateConfig(standalone).isValid)
      co_return {false, AppLocalizations::translate("board_na_configuration_error")};
    address = OndrelConfigService::getOndrelIp(standalone);
    port = OndrelConfigService::getOndrelPort(standalone);
    QCoro::Task<OndrelHttpResponse> challenging = OndrelHttpService::getRandomNumber(address, port);
    const OndrelHttpResponse challenge = co_await std::move(challenging);
    if (!challenge.success) co_return {false, challenge.body};
    const OndrelRandomResult parsed = OndrelAuthService::parseRandomNumber(challenge.body);
    // The parser's own reason is dropped here: the operator sees what the board answered, for
    // example its error text, instead of "Invalid number format".
    if (!parsed.success) co_return {false, challenge.body};
    // This inner block keeps a failure to build the command, such as a key too long for the
    // cipher, apart from the outer handler's general exception text. Nothing has been sent at this
    // point but the request for the challenge.
    try {
      const qint64 readerNumber = OndrelAuthService::generateRandomApplication();
      const QString key = OndrelConfigService::getOndrelPrivateKey(standalone);
      const QString plaintext = OndrelAuthService::buildAuthData(isEntry ? QStringLiteral("entry") : QStringLiteral("exit"),
                                                                 readerNumber, *parsed.number, wiegandHex);
      formBody = OndrelAuthService::buildPostData(OndrelAuthService::encryptAuthData(plaintext, key));
    } catch (...) {
      co_return {false, AppLocalizations::translate("board_na_encryption_failed")};
    }
  } catch (...) {
    co_return {false, AppLocalizations::translate("board_na_exception_occurred")};
  }

  OndrelHttpResponse sent;
  try {
    QCoro::Task<OndrelHttpResponse> sending = OndrelHttpService::sendWiegandAuth(address, port, formBody);
    sent = co_await std::move(sending);
  } catch (...) {
    co_return {false, AppLocalizations::translate("board_na_connection_failed")};
  }
  if (!sent.success) co_return {false, sent.body};
  try {
    // These settings are read after the board has answered, so a change made during the exchange
    // already counts for this verdict. Only the relay flag follows `standalone`; the response type
    // and the success value choose their source by the stored preference.
    const bool relaySense = OndrelConfigService::getOndrelRelaySense(standalone);
    const QString responseType = OndrelConfigService::getOndrelResponseType();
    const QString successValue = OndrelConfigService::getOndrelSuccessBeeps();
    // The parser takes the failure of the finger check, not its success, hence the negation.
    co_return OndrelResponseService::parseResponse(!biometricSuccess, sent.body, responseType, successValue, relaySense);
  } catch (...) {
    // The board has already answered the command by now, so its raw text is kept for the caller,
    // but without a verdict the result stays unsuccessful.
    co_return {false, sent.body};
  }
}

}  // namespace ktr
