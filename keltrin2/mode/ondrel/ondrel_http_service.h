#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

namespace ktr {

// The outcome of one HTTP exchange with the door-controller board.
struct OndrelHttpResponse {
  int statusCode = -1;  // -1 when no usable answer came
  QString body;         // as each exchange returns it; empty on failure
  bool success = false;
  std::optional<QString> error;  // none when an answer came
};

// The three exchanges with the board, in plain HTTP on the local network: the status probe
// (GET /status), the challenge (GET /random) and the relay command (POST /send_wiegand). Each
// makes its own connection and closes it before it completes; nothing is kept between calls, and
// exchanges may run side by side. None of them throws; a failure is an unsuccessful response.
//
// The relay command goes first as a hand-built HTTP/1.0 request over a raw connection, read until
// the board closes it; when that fails in any way it is sent again through the HTTP client. The
// HTTP client is the link's own HTTP/1.1 exchange: each request goes out exactly once, on a
// connection of its own, and a board that drops the line is a failure, never a reason to send the
// command once more (a board that acted before dropping it would open the door again). Any answer
// with a status line is an answer, whatever the status. A
// board that has sent a complete "200 OK" answer (its Content-Length met, or a second blank line)
// but keeps the connection open has answered: the answer is taken once the reading pauses for
// the gap limit, and the command is not sent a second time.
//
// Answers are read as they come, on the UI thread's event loop: a board that trickles its answer
// or sends a large one never blocks the UI. The command's body is never logged.
class OndrelHttpService {
 public:
  // Time limits in milliseconds.
  struct Limits {
    int statusConnect = 5000;
    int challengeConnect = 8000;
    // Once the connection stands, the whole answer of a probe or a challenge.
    int answer = 8000;
    int commandConnect = 8000;
    // The longest silence while the raw answer is read.
    int commandGap = 8000;
    // The whole exchange of the second attempt.
    int commandFallback = 8000;
  };
  static Limits limits();
  // Shorter limits for tests; the defaults again with {}.
  static void setLimitsForTests(const Limits& limits);

  // The status probe: success for a 200, whose body (strict UTF-8) comes back. A non-200 answer
  // is unsuccessful without an error text; no answer is "Connection Failed" or
  // "Connection Timeout".
  static QCoro::Task<OndrelHttpResponse> getStatus(QString address, int port);
  // The challenge: on success the body holds the answer's digits only. Failures: "Invalid random
  // number received" (an answer with "error" or without digits), "HTTP " and the status, or
  // "Failed to get random number: " and the transport's text.
  static QCoro::Task<OndrelHttpResponse> getRandomNumber(QString address, int port);
  // The relay command with its form body ("auth=..."). Success: a "200 OK" answer, its body
  // trimmed on the raw path.
  static QCoro::Task<OndrelHttpResponse> sendWiegandAuth(QString address, int port, QString formBody);

  // "http://" + address + ":" + port + path.
  static QUrl boardUrl(const QString& address, int port, const QString& path);
  // The raw request of the first attempt; the Host line carries the host alone.
  static QByteArray buildHttp10Request(const QUrl& url, const QString& body);

  // The user agent the board's firmware is written against, on both attempts.
  static constexpr const char* kUserAgent = "Android-HttpURLConnection";
};

}  // namespace ktr
