#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>

#include <optional>

class QTcpServer;
class QTcpSocket;

namespace keltrin::sim {

// One request as the board simulator received it.
struct BoardRequest {
  int connection = 0;  // the connection it came on, counted from 1
  QByteArray method;
  QString path;
  QByteArray version;  // "HTTP/1.0", "HTTP/1.1"
  QList<QPair<QByteArray, QByteArray>> headers;  // in the order received, names as sent
  QByteArray body;
  QByteArray raw;  // the request's bytes exactly as received
  // A relay command: its deciphered text (zero padding removed), and what the board made of it:
  // "granted", or "refused: " and why.
  std::optional<QString> plaintext;
  QString verdict;
  int status = 0;  // the status it was answered with

  QByteArray header(const QByteArray& name) const;
};

// The door-controller board as the reader sees it, on 127.0.0.1, driven by the event loop of the
// thread that made it. It deciphers relay commands with its own code, never the reader's, so a
// disagreement between the two shows.
//
//   GET /status        200 and the status body.
//   GET /random        "random=" and a fresh challenge of ten digits with its leading zeros;
//                      each challenge opens the relay once.
//   POST /send_wiegand the form body "auth=" and the ciphertext; the board deciphers it with its
//                      key and opens the relay for a plaintext
//                        r=<digits>&random=<a challenge of its own, unused>&direction=<entry|exit>
//                        &wiegand=0x<hex>
//                      answering "relay=1" and "result=2" on two lines; anything else (a wrong
//                      key, a used or unknown challenge, a refused card) "relay=0", "result=1".
//
// The switches below make it misbehave the ways a real board or network can. Every request is
// recorded.
class SimBoard : public QObject {
  Q_OBJECT

 public:
  enum class Challenge { fresh, zero, digitless, twentyDigits, error };

  struct Options {
    quint16 port = 0;  // 0: any free port
    QString key;       // the board's key: up to 16 one-byte characters
    QByteArray statusBody = "OK";
    Challenge challenge = Challenge::fresh;
    // A status answered on a path instead of its normal answer ("/send_wiegand" -> 403).
    QHash<QString, int> statusForPath;
    // Relay command answers: written `trickleBytes` at a time every `trickleMs` milliseconds (0:
    // at once) ...
    int trickleMs = 0;
    qsizetype trickleBytes = 1;
    // ... with this many filler bytes after the verdict's lines ...
    qsizetype oversizeBytes = 0;
    // ... without a Content-Length ...
    bool omitContentLength = false;
    // ... and the connection left open afterwards.
    bool keepOpen = false;
    // Cards (their Wiegand hex, as sent) the board refuses.
    QSet<QString> refusedCards;
    // Paths whose requests the board takes (a relay command is judged and acts) and then drops
    // the connection without a word of answer. Such a request is recorded with status 0.
    QSet<QString> dropWithoutAnswer;
  };

  explicit SimBoard(QObject* parent = nullptr);
  ~SimBoard() override;

  // Listens on 127.0.0.1; false when it cannot.
  bool start(Options options);
  void stop();
  quint16 port() const;
  Options& options() { return options_; }

  const QList<BoardRequest>& requests() const { return requests_; }
  // The requests to one path.
  QList<BoardRequest> requestsTo(const QString& path) const;
  int connectionsOpen() const;
  void clearRequests() { requests_.clear(); }

  // The board's own deciphering: XTEA in the board's byte order, the result as Latin-1 text with
  // its zero padding removed; none for a ciphertext that is not whole 8-byte blocks of hex.
  static std::optional<QString> decipher(const QString& hexCiphertext, const QString& key);

 Q_SIGNALS:
  void requestReceived(const keltrin::sim::BoardRequest& request);

 private:
  struct Connection;
  void onNewConnection();
  void onReadyRead(QTcpSocket* socket);
  void answer(QTcpSocket* socket, BoardRequest request);
  QString judgeCommand(BoardRequest& request);
  QByteArray nextChallenge();
  void write(QTcpSocket* socket, const QByteArray& bytes, bool trickle, bool close);

  QTcpServer* server_ = nullptr;
  Options options_;
  QList<BoardRequest> requests_;
  QHash<QTcpSocket*, Connection*> connections_;
  int connectionCount_ = 0;
  QSet<qint64> openChallenges_;
};

}  // namespace keltrin::sim
